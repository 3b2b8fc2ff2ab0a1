#!/usr/bin/env bash
# quillop-find over a month of fingerprints: how long a search of one day and of the
# month takes, whether every airing is found, and how often a spot that never aired
# is "found" (the false-alarm rate), beside what a search without stored
# fingerprints costs (decoding the recordings and fingerprinting them with FFmpeg's
# chromaprint muxer, the per-file way).
#
#   bench/find-bench.sh [--build FOLDER] [--days N] [--keep]
#
# FOLDER is a build folder with quillop-find and the suite's fingerprint_bench
# (default build/release, else build/ci). fingerprint_bench makes N days (default 31)
# of fingerprints through the logger's own fingerprinting and writer: an hour of
# made-up programme (tones, chirps, noise at 11.025 kHz) with a 30 s spot mixed in
# three times an hour at -3, 0 and +2 dB, repeated as one continuous stream, and
# measures what fingerprinting costs per second of audio. The never-aired spots are
# five others of the same kind and an espeak-ng announcement. Needs /usr/bin/time,
# ffmpeg, lame, sox and espeak-ng. Run by hand; it is no test. Goals: a day under
# 2 s, the month under a minute, every airing found, no false match; exit status 1
# when one is missed.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build="" days=31 keep=0
while (($#)); do
  case $1 in
    --build) build=$2; shift 2 ;;
    --days) days=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    -h | --help) sed -n '2,20p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2 ;;
    *) echo "find-bench: unknown argument: $1" >&2; exit 2 ;;
  esac
done
if [[ -z $build ]]; then
  for candidate in "$root/build/release" "$root/build/ci"; do
    [[ -x $candidate/quillop-find && -x $candidate/tests/fingerprint_bench ]] && { build=$candidate; break; }
  done
fi
[[ -n $build && -x $build/quillop-find && -x $build/tests/fingerprint_bench ]] ||
  { echo "find-bench: no quillop-find and tests/fingerprint_bench in a build folder; build them or pass --build" >&2; exit 2; }
[[ $days =~ ^[0-9]+$ ]] && ((days >= 2 && days <= 62)) || { echo "find-bench: --days takes 2 to 62" >&2; exit 2; }
for tool in ffmpeg lame sox espeak-ng; do
  command -v "$tool" >/dev/null || { echo "find-bench: $tool is missing" >&2; exit 2; }
done
[[ -x /usr/bin/time ]] || { echo "find-bench: /usr/bin/time is missing (package time)" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/quillop-find-bench.XXXXXX") || exit 2
cleanup() { if ((keep)); then echo "find-bench: the work folder stays at $work" >&2; else rm -rf "$work"; fi; }
trap cleanup EXIT
trap 'exit 2' INT TERM
if [[ -e /usr/share/zoneinfo/Europe/Berlin ]]; then export TZ=Europe/Berlin; else export TZ=CET-1; fi
find=$build/quillop-find
missed=0

echo "== fingerprints of $days days (the logger's own code)"
"$build/tests/fingerprint_bench" "$work" "$days" >"$work/made.txt" || { echo "find-bench: fingerprint_bench failed" >&2; exit 2; }
grep -v '^airing' "$work/made.txt"
bytes=$(du -cb "$work"/audiolog/*/fingerprints.bin | tail -1 | cut -f1)
awk -v b="$bytes" -v d="$days" 'BEGIN { printf "stored: %.1f MB in all, %.2f MB a day, %.1f KB an hour\n", b / 1e6, b / 1e6 / d, b / 1e3 / d / 24 }'
espeak-ng -s 140 -w "$work/announcement.wav" \
  "This is a required announcement from Radio Velmora. Tune in every morning at six for the news, the weather and the traffic." ||
  exit 2
last_day=$(date -d "2026-12-01 + $((days - 1)) days" +%F)

# Runs quillop-find; prints wall s, CPU s, peak MB and how many it found.
timed() {
  local out=$1; shift
  /usr/bin/time -f "%e %U %S %M" -o "$work/time.txt" "$find" --log "$work" --json "$@" >"$out" 2>"$work/find-err.txt" ||
    { cat "$work/find-err.txt" >&2; return 1; }
  read -r wall user sys peak <"$work/time.txt"
  awk -v w="$wall" -v u="$user" -v s="$sys" -v m="$peak" -v n="$(grep -c '"from"' "$out")" \
    'BEGIN { printf "%6.2f s wall  %6.2f s CPU  %5.1f MB peak  %5d found\n", w, u + s, m / 1024, n }'
}

echo
echo "== the spot that aired (3 an hour)"
printf "one day (2026-12-02):  "; timed "$work/day.json" "$work/spot.wav" "2026-12-02 00:00" "2026-12-03 00:00"
day_wall=$(cut -d' ' -f1 "$work/time.txt")
printf "the whole %d days:     " "$days"; timed "$work/month.json" "$work/spot.wav" "2026-12-01 00:00" "$last_day 23:59:59"
month_wall=$(cut -d' ' -f1 "$work/time.txt")
found=$(grep -c '"from"' "$work/month.json")
want=$(sed -n 's/^.* \([0-9]*\) airings.*/\1/p' "$work/made.txt")
echo "airings found: $found of $want"
# The first two hours' airings against the times they were put at.
"$find" --log "$work" --json "$work/spot.wav" "2026-12-01 00:00" "2026-12-01 02:00" >"$work/first.json"
paste <(sed -n 's/^airing //p' "$work/made.txt") <(sed -n 's/.*"from": "\([^"]*\)".*/\1/p' "$work/first.json") |
  while read -r put got; do
    echo "$(date -d "$put" +%s.%N) $(date -d "$got" +%s.%N)"
  done | awk '{ d = $2 - $1; if (d < 0) d = -d; if (d > m) m = d; s += d; n++ }
              END { printf "accuracy (first %d airings): mean %.0f ms, worst %.0f ms from where they were put\n", n, s / n * 1000, m * 1000 }'
awk -v d="$day_wall" -v m="$month_wall" 'BEGIN { exit !(d < 2 && m < 60) }' || { echo "GOAL MISSED: a day under 2 s, a month under a minute"; missed=1; }
[[ $found == "$want" ]] || { echo "GOAL MISSED: every airing found"; missed=1; }

echo
echo "== spots that never aired, over the $days days ($((days * 24)) h)"
false_matches=0
for spot in "$work"/never-*.wav "$work/announcement.wav"; do
  printf "%-18s " "$(basename "$spot")"; timed "$work/never.json" "$spot" "2026-12-01 00:00" "$last_day 23:59:59"
  false_matches=$((false_matches + $(grep -c '"from"' "$work/never.json")))
  for threshold in 0.30 0.35; do
    "$find" --log "$work" --json --threshold $threshold "$spot" "2026-12-01 00:00" "$last_day 23:59:59" >"$work/near.json"
    printf "%-18s   at a threshold of %s: %d found\n" "" "$threshold" "$(grep -c '"from"' "$work/near.json")"
  done
done
echo "false matches at the threshold (0.25): $false_matches in $((6 * days * 24)) spot-hours searched"
((false_matches == 0)) || { echo "GOAL MISSED: no false match"; missed=1; }

echo
echo "== without stored fingerprints: decoding and fingerprinting the recordings (ffmpeg -f chromaprint)"
sox -n -r 44100 -c 2 "$work/programme.wav" synth 600 pinknoise vol 0.3 || exit 2
for format in "128 kbit/s stereo:-b 128" "8 kbit/s mono:-b 8 -m m --resample 11.025"; do
  name=${format%%:*} args=${format#*:}
  # shellcheck disable=SC2086
  lame --quiet $args "$work/programme.wav" "$work/ten.mp3" || exit 2
  /usr/bin/time -f "%e %U %S" -o "$work/time.txt" ffmpeg -nostdin -loglevel error -i "$work/ten.mp3" -f chromaprint -fp_format raw -y "$work/ten.fp"
  read -r wall user sys <"$work/time.txt"
  awk -v n="$name" -v w="$wall" -v c="$(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }')" -v d="$days" \
    'BEGIN { printf "%-18s %.2f s CPU for 10 minutes: %.1f s an hour, %.0f s (%.1f h) for %d days\n", n, c, c * 6, c * 6 * 24 * d, c * 6 * 24 * d / 3600, d }'
done
exit $missed
