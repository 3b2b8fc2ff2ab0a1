#!/usr/bin/env bash
# Installs the Debian packages Quillop needs, and nothing else:
#   scripts/setup.sh run    to build and run the programs (scripts/run.sh)
#   scripts/setup.sh test   that and the test tools (scripts/test.sh; the default)
#   scripts/setup.sh bench  that and the benchmarks' peers and load tools (bench/)
# Uses apt-get directly as root, through sudo otherwise.
set -euo pipefail

run_packages=(
  # build (the release preset builds no tests)
  g++ cmake make pkg-config qt6-base-dev libasound2-dev libpulse-dev libsystemd-dev
  # the loudness measurement and the CRC of its figures
  libebur128-dev zlib1g-dev
  # the fingerprints of the capture, quillop-find's decoding of a spot and the stream input (FFmpeg's libraries)
  libchromaprint-dev libavformat-dev libavcodec-dev libswresample-dev libavutil-dev
  # quillop-web: the HTTP server library (event-driven), the password hash, the evidence tar
  libmicrohttpd-dev libsodium-dev libarchive-dev
  # run: the encoder, and fonts for the window
  lame fonts-dejavu-core
)
test_packages=(
  # the test suite's framework
  libgtest-dev libgmock-dev
  # a private sound server reached through ALSA's default device, signal
  # generation, decoding (two decoders, to compare) and tag reading, and a shifted clock in zones with summer time
  pulseaudio pulseaudio-utils libasound2-plugins alsa-utils sox ffmpeg mpg123 id3v2 libfaketime tzdata
  # the stream input's servers: Icecast (fed by ffmpeg) and python3's http.server for HLS
  icecast2 python3
  # the listen-back page in a real browser (and cpp-httplib: the tests' WebDriver client)
  chromium chromium-driver libcpp-httplib-dev
  # speech for the spots the fingerprint tests air
  espeak-ng
  # the sealed archive checked by the standard tools themselves
  minisign coreutils
  # lint (ctest -L lint)
  clang-tidy
)
# The benchmarks only (bench/): nginx serves the same folder beside quillop-web (never
# used by Quillop itself, and a daemon the tests don't need), wrk loads both, time counts.
bench_packages=(nginx-light curl wrk time)

case "${1:-test}" in
  run) packages=("${run_packages[@]}") ;;
  test) packages=("${run_packages[@]}" "${test_packages[@]}") ;;
  bench) packages=("${run_packages[@]}" "${test_packages[@]}" "${bench_packages[@]}") ;;
  *) echo "usage: scripts/setup.sh [run|test|bench]" >&2; exit 2 ;;
esac

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$package")
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

echo "Installing: ${missing[*]}" >&2
as_root=()
if [[ $(id -u) -ne 0 ]]; then
  command -v sudo >/dev/null || { echo "Not root and no sudo: install ${missing[*]} by hand." >&2; exit 1; }
  as_root=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
