#!/usr/bin/env bash
# The libFuzzer target for the command-line switches, run by hand (it is not part
# of the CMake build or of the test suite):
#
#   fuzz/build-and-run.sh [SECONDS]      # default 60
#
# Builds fuzz/switches_fuzzer.cpp with the start-up sources it needs using clang++
# (-fsanitize=fuzzer,address,undefined; Debian's clang-14 and libclang-rt-14-dev)
# into build/fuzz, linking Qt6Core through pkg-config, then fuzzes for SECONDS with
# the corpus in build/fuzz/corpus (seeded from the switch names on the first run)
# and the dictionary fuzz/switches.dict. A finding stops the run and is left as
# build/fuzz/crash-* (or leak-*, timeout-*); replay one with
#   build/fuzz/switches_fuzzer build/fuzz/crash-...
# (The fuzzer changes into a temporary folder of its own, so every path it is
# given is absolute.)
# Exit status: 0 when the time ran out without a finding.
set -euo pipefail

seconds="${1:-60}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
out="$root/build/fuzz"
mkdir -p "$out/corpus"

cxx="${CXX_FUZZ:-clang++}"
command -v "$cxx" >/dev/null || cxx=clang++-14
qt_flags="$(pkg-config --cflags --libs Qt6Core)"

sources=(
  "$here/switches_fuzzer.cpp"
  "$root/src/app/StartUp.cpp"
  "$root/src/state/Conversions.cpp"
  "$root/src/state/RecorderState.cpp"
  "$root/src/storage/PathTest.cpp"
  "$root/src/platform/Messages.cpp"
)

# shellcheck disable=SC2086  # qt_flags is a list of flags
"$cxx" -std=c++20 -g -O1 -fPIC -fno-omit-frame-pointer \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root/src" -I"$here" "${sources[@]}" $qt_flags -o "$out/switches_fuzzer"

# A few seeds: one argument vector per file, arguments separated by NUL bytes;
# the first byte picks the locale.
if [ -z "$(ls -A "$out/corpus")" ]; then
  printf '\x00/auto\x00/br\x00128\x00/st' >"$out/corpus/seed-auto"
  printf '\x01/log\x00data\x00/nf15\x00/db 50' >"$out/corpus/seed-log"
  printf '\x02/dur-5/sec 1,5/disk 1e999/old NaN' >"$out/corpus/seed-numbers"
  printf '\x03/log a/AudioLog/b /dp/sf/dk' >"$out/corpus/seed-cut"
  printf '\x01/log\x00-x\x00/LOG\x00St\xc3\xb6rfall \xc3\xa4' >"$out/corpus/seed-names"
fi

cd "$out"
exec ./switches_fuzzer -max_total_time="$seconds" -max_len=512 -timeout=5 \
  -dict="$here/switches.dict" -artifact_prefix="$out/" -print_final_stats=1 "$out/corpus"
