#!/usr/bin/env bash
# quillop-clip against ffmpeg on the same recordings: thirteen five-minute MP3 files
# (44.1 kHz stereo 128 kbit/s, made with lame and the arguments quillop gives its
# encoder) in one day folder with a journal that makes them exactly contiguous,
# and a one-hour clip cut from them, 14:00:10 to 15:00:10: it begins in the middle
# of the first file, takes the eleven after it whole and ends inside the last. Cut by
#   1. quillop-clip,
#   2. ffmpeg's concat demuxer with -c copy, -ss/-to before -i (input seeking),
#   3. the same with -ss/-to after -i (packets dropped on the way out),
#   4. as 3, the list giving each file's length ("duration 300").
# It prints the wall time and CPU time of each (hyperfine when installed, Debian
# package "hyperfine"; else a loop over /usr/bin/time) and where each output starts
# and ends against the times asked, read back from the signal in the decoded audio.
# Run by hand; it is no test.
#
#   bench/clip-bench.sh [--runs N] [--binary PATH] [--timer hyperfine|time] [--keep]
#
# N runs per cutter (default 5, after one warm-up). Needs lame, sox, ffmpeg,
# ffprobe, od and /usr/bin/time (Debian package "time") or hyperfine.
# Goals: quillop-clip's start and end within one frame of the times asked, and
# less wall time than every ffmpeg form. Exit status 1 when it misses one.
#
# The signal: second s of the recordings is a tone of 400 + 40 * (s mod 60) Hz for
# 0.9 s, then 0.1 s of silence. The tone's onset after the silence marks the
# second to a fraction of a millisecond and its frequency says which second it is,
# so the first and last seconds of a clip tell what clock time it starts and ends at.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)

runs=5
binary=""
keep=0
timer_choice=""
while (($#)); do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --binary) binary=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    --timer) timer_choice=$2; shift 2 ;;
    -h | --help) sed -n '2,26p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2 ;;
    *) echo "clip-bench: unknown argument: $1" >&2; exit 2 ;;
  esac
done
[[ $runs =~ ^[0-9]+$ ]] && ((runs >= 2 && runs <= 50)) || { echo "clip-bench: --runs takes 2 to 50" >&2; exit 2; }
if [[ -z $binary ]]; then
  for candidate in "$root/build/release/quillop-clip" "$root/build/ci/quillop-clip"; do
    [[ -x $candidate ]] && { binary=$candidate; break; }
  done
fi
[[ -n $binary && -x $binary ]] || { echo "clip-bench: no quillop-clip; build it (release preset) or pass --binary" >&2; exit 2; }
for tool in lame sox ffmpeg ffprobe od; do
  command -v "$tool" >/dev/null || { echo "clip-bench: $tool is missing" >&2; exit 2; }
done
use_hyperfine=0
case $timer_choice in
  "") command -v hyperfine >/dev/null && use_hyperfine=1 ;;
  hyperfine) command -v hyperfine >/dev/null || { echo "clip-bench: hyperfine is missing" >&2; exit 2; }; use_hyperfine=1 ;;
  time) ;;
  *) echo "clip-bench: --timer takes hyperfine or time" >&2; exit 2 ;;
esac
((use_hyperfine)) || [[ -x /usr/bin/time ]] || { echo "clip-bench: neither hyperfine nor /usr/bin/time" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/quillop-clip-bench.XXXXXX") || exit 2
cleanup() { if ((keep)); then echo "clip-bench: the work folder stays at $work" >&2; else rm -rf "$work"; fi; }
trap cleanup EXIT
trap 'exit 2' INT TERM

# A zone with a name, as on a station's machine; 20 December is at +01:00 there.
if [[ -e /usr/share/zoneinfo/Europe/Berlin ]]; then export TZ=Europe/Berlin; else export TZ=CET-1; fi
rate=44100
files=13  # 14:00 to 15:05: the hour from 14:00:10 begins in the first and ends in the last
file_seconds=300
day=2026-12-20
from_text="$day 14:00:10" to_text="15:00:10"
from_s=10 to_s=3610  # seconds after 14:00:00, the start of the first file
frame_ms=$(awk -v r="$rate" 'BEGIN { printf "%.3f", 1152 / r * 1000 }')

# --- The recordings --------------------------------------------------------------
log=$work/log
folder=$log/audiolog/$day
mkdir -p "$folder" "$work/pieces"
echo "clip-bench: $binary; making $files files of $file_seconds s in $folder" >&2
for ((m = 0; m < 60; m++)); do
  sox -D -n -r "$rate" -c 2 -b 16 -e signed-integer -t raw "$work/pieces/$m.raw" \
    synth 0.9 sine $((400 + 40 * m)) vol 0.5 pad 0 0.1 || exit 2
done
album=$(sed -n 's/.*kAlbumName = "\(.*\)";.*/\1/p' "$root/src/storage/StationTags.h")
address=$(sed -n 's/.*kStationWebAddress = "\(.*\)";.*/\1/p' "$root/src/storage/StationTags.h")
file_name() { # index -> HH-NN-SS, the file's start (a whole minute from 14:00)
  local minute=$((840 + $1 * file_seconds / 60))
  printf '%02d-%02d-00' $((minute / 60)) $((minute % 60))
}
encode() { # index: second s of the file is piece s mod 60 (the file starts on a whole minute)
  local i=$1 name s pieces=()
  name=$(file_name "$i")
  for ((s = i * file_seconds; s < (i + 1) * file_seconds; s++)); do pieces+=("$work/pieces/$((s % 60)).raw"); done
  # The arguments of EncoderArguments() for 44.1 kHz stereo at 128 kbit/s.
  cat "${pieces[@]}" | lame --quiet -r --little-endian -h -s 44.1 -b 128 -m j --id3v2-latin1 \
    --ta "Date:_$day" --tt "Time:_$name" --tl "$album" --tc "$address" --ty 2026 --tg Soundtrack \
    - "$folder/$name.mp3" 2>"$work/lame.$i.txt"
}
jobs_max=$(($(nproc) / 2))
((jobs_max > 6)) && jobs_max=6
((jobs_max < 1)) && jobs_max=1
for ((i = 0; i < files; i++)); do
  while (($(jobs -rp | wc -l) >= jobs_max)); do wait -n; done
  encode "$i" &
done
wait
# The journal: each file starts where the one before ended, to the frame.
{
  printf 'event\tfile\ttime\tsample_rate\tchannels\tbit_rate\tframes\toffset_frames\tlength_frames\treason\n'
  for ((i = 0; i < files; i++)); do
    name=$(file_name "$i") next=$(file_name $((i + 1)))
    printf 'start\t%s.mp3\t%sT%s.000+01:00\t%d\t2\t128\t\t\t\t%s\n' "$name" "$day" "${name//-/:}" "$rate" \
      "$( ((i == 0)) && echo start || echo split)"
    printf 'end\t%s.mp3\t%sT%s.000+01:00\t\t\t\t%d\t\t\t%s\n' "$name" "$day" "${next//-/:}" \
      $((file_seconds * rate)) "$( ((i == files - 1)) && echo stop || echo split)"
  done
} >"$folder/journal.tsv"
for ((i = 0; i < files; i++)); do f=$folder/$(file_name "$i").mp3; [[ -s $f ]] || { echo "clip-bench: lame failed for $f" >&2; cat "$work"/lame.*.txt >&2; exit 2; }; done

# --- The cutters -----------------------------------------------------------------
# ffmpeg reads the list as it stands, or with each file's clock length from the
# journal ("duration 300"), so that its timestamps restart with every file.
for ((i = 0; i < files; i++)); do
  echo "file '$folder/$(file_name "$i").mp3'" >>"$work/list.txt"
  printf "file '%s'\nduration %d\n" "$folder/$(file_name "$i").mp3" "$file_seconds" >>"$work/list-durations.txt"
done
names=("quillop-clip" "ffmpeg, -ss/-to before -i" "ffmpeg, -ss/-to after -i"
  "ffmpeg, -ss/-to after -i, list with durations")
cutters=${#names[@]}
outputs=() commands=()
for ((c = 0; c < cutters; c++)); do outputs[c]=$work/clip-$c.mp3; done
ffmpeg_common=(ffmpeg -nostdin -hide_banner -v warning -y)
commands=(
  "$(printf '%q ' "$binary" --log "$log" --force "$from_text" "$to_text" "${outputs[0]}")"
  "$(printf '%q ' "${ffmpeg_common[@]}" -ss "$from_s" -to "$to_s" -f concat -safe 0 -i "$work/list.txt" -c copy "${outputs[1]}")"
  "$(printf '%q ' "${ffmpeg_common[@]}" -f concat -safe 0 -i "$work/list.txt" -ss "$from_s" -to "$to_s" -c copy "${outputs[2]}")"
  "$(printf '%q ' "${ffmpeg_common[@]}" -f concat -safe 0 -i "$work/list-durations.txt" -ss "$from_s" -to "$to_s" -c copy "${outputs[3]}")"
)
# What each says while cutting (quillop-clip: what the clip holds) stays beside it.
for ((c = 0; c < cutters; c++)); do
  commands[c]+=" >$(printf '%q' "$work/said.$c") 2>&1"
  bash -c "${commands[c]}" || { echo "clip-bench: ${names[c]} failed: ${commands[c]}" >&2; cat "$work/said.$c" >&2; exit 2; }
  cp "$work/said.$c" "$work/said-first.$c"
done

# Wall and CPU seconds per cutter: "mean sd min max user system" (the files are in the page cache).
declare -a timing=()
if ((use_hyperfine)); then
  hyperfine --shell bash --style none --warmup 1 --runs "$runs" --export-json "$work/hyperfine.json" \
    "${commands[@]}" >"$work/hyperfine.txt" 2>&1 || { cat "$work/hyperfine.txt" >&2; exit 2; }
  # One object per command in the JSON: pick the figures by their keys.
  mapfile -t timing < <(tr -d ' \n' <"$work/hyperfine.json" | sed 's/"exit_codes"/\n/g' | grep -o '"mean".*' |
    sed -E 's/.*"mean":([0-9.e-]+),"stddev":([0-9.e-]+),"median":[0-9.e-]+,"user":([0-9.e-]+),"system":([0-9.e-]+),"min":([0-9.e-]+),"max":([0-9.e-]+).*/\1 \2 \5 \6 \3 \4/')
  timer="hyperfine $(hyperfine --version | awk '{ print $2 }'), 1 warm-up run and $runs runs each"
else
  for ((c = 0; c < cutters; c++)); do
    bash -c "${commands[c]}" >/dev/null 2>&1
    : >"$work/times.$c"
    for ((r = 0; r < runs; r++)); do
      /usr/bin/time -f '%e %U %S' -a -o "$work/times.$c" bash -c "${commands[c]}" >/dev/null 2>&1
    done
    timing[c]=$(awk '{ n++; w[n] = $1; s += $1; u += $2; y += $3; if (n == 1 || $1 < lo) lo = $1; if ($1 > hi) hi = $1 }
      END { m = s / n; for (i = 1; i <= n; i++) v += (w[i] - m) ^ 2
            printf "%.4f %.4f %.4f %.4f %.4f %.4f\n", m, sqrt(v / (n - 1)), lo, hi, u / n, y / n }' "$work/times.$c")
  done
  timer="/usr/bin/time, 1 warm-up run and $runs runs each"
fi
((${#timing[@]} == cutters)) || { echo "clip-bench: could not read the timings" >&2; exit 2; }

# --- Peak memory -------------------------------------------------------------------
# The maximum resident set size (/usr/bin/time's %M) of one run of each cutter on the
# hour, and of quillop-clip and ffmpeg (concat, -c copy, whole files) on a whole day:
# 288 five-minute files, the thirteen recordings again and again under the day's
# names (hard links), with a journal that makes them contiguous.
declare -a peaks=()
peak() { # command -> kB, or "-" without /usr/bin/time
  [[ -x /usr/bin/time ]] || { echo -; return; }
  /usr/bin/time -f %M -o "$work/peak" bash -c "$1" >/dev/null 2>&1
  tail -1 "$work/peak"
}
for ((c = 0; c < cutters; c++)); do peaks[c]=$(peak "${commands[c]}"); done
whole=$work/whole/audiolog/$day
mkdir -p "$whole"
{
  printf 'event\tfile\ttime\tsample_rate\tchannels\tbit_rate\tframes\toffset_frames\tlength_frames\treason\n'
  for ((i = 0; i < 288; i++)); do
    name=$(printf '%02d-%02d-00' $((i * 5 / 60)) $((i * 5 % 60)))
    next=$(printf '%02d:%02d:00' $(((i + 1) * 5 / 60 % 24)) $(((i + 1) * 5 % 60)))
    next_day=$day; ((i == 287)) && next_day=2026-12-21
    ln "$folder/$(file_name $((i % files))).mp3" "$whole/$name.mp3"
    echo "file '$whole/$name.mp3'" >>"$work/list-day.txt"
    printf 'start\t%s.mp3\t%sT%s.000+01:00\t%d\t2\t128\t\t\t\t%s\n' "$name" "$day" "${name//-/:}" "$rate" split
    printf 'end\t%s.mp3\t%sT%s.000+01:00\t\t\t\t%d\t\t\t%s\n' "$name" "$next_day" "$next" $((file_seconds * rate)) split
  done
} >"$whole/journal.tsv"
day_peaks=("$(peak "$(printf '%q ' "$binary" --log "$work/whole" --force "$day 00:00:00" "2026-12-21 00:00:00" "$work/day.mp3")")"
  "$(peak "$(printf '%q ' "${ffmpeg_common[@]}" -f concat -safe 0 -i "$work/list-day.txt" -c copy "$work/day-ffmpeg.mp3")")")
"$binary" --log "$work/whole" --force "$day 00:00:00" "2026-12-21 00:00:00" "$work/day.mp3" >"$work/day.said" 2>&1
day_silences=$(grep -c 'silence:' "$work/day.said" || true)
day_length=$(ffmpeg -nostdin -v error -i "$work/day.mp3" -f s16le -ac 1 -c:a pcm_s16le - | wc -c | awk -v r="$rate" '{ printf "%.4f", $1 / 2 / r }')
rm -f "$work/day.mp3" "$work/day-ffmpeg.mp3"

# --- Where each output starts and ends --------------------------------------------
# Onsets of the tone in raw mono s16le: the first sample of 25 % of full scale or
# more after at least 40 ms below 3 %, and the tone's frequency over the 0.6 s after
# it (rising zero crossings, interpolated). Lines of "sample frequency".
onsets() { # raw
  od -An -v -t d2 -w2 "$1" | awk -v r="$rate" '
    { x = $1; n = NR - 1; a = x < 0 ? -x : x
      if (measuring) {
        if (p < 0 && x >= 0) { t = n - 1 + (-p) / (x - p); if (!c) first = t; last = t; c++ }
        if (n >= until) { if (c > 1) { f = (c - 1) / (last - first) * r; printf "%.2f %.2f\n", at - r / (12 * f), f }; measuring = 0 }
      }
      if (a < 1000) quiet++
      else {
        if (quiet > 0) { run = quiet; left = n }
        quiet = 0
        # The sine starts at phase 0: it crosses half its amplitude 1/12 of a period in.
        if (a >= 8192 && run >= 0.04 * r && n - left < 0.005 * r && !measuring) { at = n; measuring = 1; c = 0; until = n + 0.61 * r; run = 0 }
      }
      p = x }'
}
# The clock second (after 14:00:00) of a tone, the one nearest `expected` with its frequency.
second_of() { # frequency expected
  awk -v f="$1" -v e="$2" 'BEGIN { m = int((f - 400) / 40 + 0.5); if (m < 0 || m > 59 || (f - 400 - 40 * m) ^ 2 > 100) { print "nan"; exit }
    s = int(e + 0.5); d = ((m - s % 60) % 60 + 90) % 60 - 30; print s + d }'
}
declare -a starts=() ends=() start_err=() end_err=() lengths=() frames=()
edge=$((3 * rate))  # samples of each end that are looked at
for ((c = 0; c < cutters; c++)); do
  out=${outputs[c]}
  ffmpeg -nostdin -v error -i "$out" -map 0:a -ac 1 -f s16le -c:a pcm_s16le "$work/decoded.raw" -y || exit 2
  total=$(($(stat -c %s "$work/decoded.raw") / 2))
  head -c $((edge * 2)) "$work/decoded.raw" >"$work/head.raw"
  tail -c $((edge * 2)) "$work/decoded.raw" >"$work/tail.raw"
  rm -f "$work/decoded.raw"
  frames[c]=$(ffprobe -v error -select_streams a:0 -count_packets -show_entries stream=nb_read_packets -of default=nw=1:nk=1 "$out")
  lengths[c]=$(awk -v n="$total" -v r="$rate" 'BEGIN { printf "%.4f", n / r }')
  # The start: the first onset with its whole tone inside the first seconds.
  read -r at freq < <(onsets "$work/head.raw" | head -1)
  second=$(second_of "${freq:-0}" "$(awk -v a="${at:-0}" -v r="$rate" -v f="$from_s" 'BEGIN { print f + a / r }')")
  starts[c]=$(awk -v s="$second" -v a="${at:-0}" -v r="$rate" 'BEGIN { printf "%.4f", s - a / r }')
  # The end: the last onset whose tone is measured inside the last seconds.
  read -r at freq < <(onsets "$work/tail.raw" | tail -1)
  at=$(awk -v a="${at:-0}" -v n="$total" -v e="$edge" 'BEGIN { printf "%.2f", n - e + a }')
  second=$(second_of "${freq:-0}" "$(awk -v a="$at" -v n="$total" -v r="$rate" -v t="$to_s" 'BEGIN { print t - (n - a) / r }')")
  ends[c]=$(awk -v s="$second" -v a="$at" -v n="$total" -v r="$rate" 'BEGIN { printf "%.4f", s + (n - a) / r }')
  start_err[c]=$(awk -v v="${starts[c]}" -v w="$from_s" 'BEGIN { printf "%+.1f", (v - w) * 1000 }')
  end_err[c]=$(awk -v v="${ends[c]}" -v w="$to_s" 'BEGIN { printf "%+.1f", (v - w) * 1000 }')
done

# --- The table -------------------------------------------------------------------
clock() { # seconds after 14:00:00 -> HH:MM:SS.mmm
  awk -v s="$1" 'BEGIN { if (s != s + 0) { print "?"; exit } ms = int(s * 1000 + 0.5)
    printf "%02d:%02d:%02d.%03d", 14 + int(ms / 3600000), int(ms / 60000) % 60, int(ms / 1000) % 60, ms % 1000 }'
}
in_frames() { awk -v e="$1" -v f="$frame_ms" 'BEGIN { printf "%+.2f", e / f }'; }
megabytes() { [[ $1 == - ]] && echo - || awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
failed=0
{
  echo "### Run $(date -u '+%F %T') UTC on $(uname -n) ($(nproc) cores, $(uname -r))"
  echo
  echo "$files files of $file_seconds s, 44.1 kHz stereo 128 kbit/s ($(du -sk "$folder" | awk '{ printf "%.1f", $1 / 1024 }') MB); clip \"$from_text\" to \"$to_text\" (3600 s, $(awk -v r="$rate" 'BEGIN { printf "%.1f", 3600 * r / 1152 }') frames of $frame_ms ms); timer: $timer."
  echo
  echo "| cutter | wall s, mean ± sd (min-max) | CPU s (user + system) | peak RSS MB | output starts at | start error | output ends at | end error | decoded length s | MP3 frames | joins: audio less clock |"
  echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
  for ((c = 0; c < cutters; c++)); do
    read -r mean sd lo hi user sys <<<"${timing[c]}"
    printf '| %s | %.3f ± %.3f (%.3f-%.3f) | %.3f + %.3f | %s | %s | %s ms (%s frames) | %s | %s ms (%s frames) | %s | %s | %+.1f ms |\n' \
      "${names[c]}" "$mean" "$sd" "$lo" "$hi" "$user" "$sys" "$(megabytes "${peaks[c]}")" "$(clock "${starts[c]}")" "${start_err[c]}" \
      "$(in_frames "${start_err[c]}")" "$(clock "${ends[c]}")" "${end_err[c]}" "$(in_frames "${end_err[c]}")" \
      "${lengths[c]}" "${frames[c]}" "$(awk -v l="${lengths[c]}" -v a="${starts[c]}" -v b="${ends[c]}" 'BEGIN { print (l - (b - a)) * 1000 }')"
  done
  echo
  for ((c = 1; c < cutters; c++)); do
    said=$(sed -E 's/^\[[^]]*\] //; s/[0-9]+ >= [0-9]+/A >= B/' "$work/said-first.$c" | sort | uniq -c |
      awk '{ n = $1; sub(/^ *[0-9]+ /, ""); printf "%s`%s` (%s)", (NR > 1 ? "; " : ""), $0, (n == 1 ? "once" : n " times") }')
    [[ -n $said ]] && echo "- ${names[c]} said: $said"
  done
  echo "- a whole day (288 files, 24 h): peak RSS quillop-clip $(megabytes "${day_peaks[0]}") MB, ffmpeg concat $(megabytes "${day_peaks[1]}") MB; quillop-clip's day decodes to $day_length s with $day_silences silent fills"
  read -r q_mean _ <<<"${timing[0]}"
  judge() { if awk "BEGIN { exit !($1) }"; then v=met; else v=MISSED; failed=1; fi; }
  judge "${start_err[0]#+} * ${start_err[0]#+} < $frame_ms * $frame_ms && ${end_err[0]#+} * ${end_err[0]#+} < $frame_ms * $frame_ms"
  echo "- quillop-clip starts ${start_err[0]} ms and ends ${end_err[0]} ms from the times asked (goal: within one frame, $frame_ms ms): $v"
  for ((c = 1; c < cutters; c++)); do
    read -r f_mean _ <<<"${timing[c]}"
    judge "$q_mean < $f_mean"
    echo "- wall time of quillop-clip / ${names[c]}: $(awk -v a="$q_mean" -v b="$f_mean" 'BEGIN { printf "%.2f", a / b }')x (goal: below 1): $v"
  done
}
exit "$failed"
