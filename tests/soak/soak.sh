#!/usr/bin/env bash
# A long run of the real logger: quillop in automatic mode with the shortest split
# the window offers (5 minutes), a continuous signal played into a private
# PulseAudio server, the clock running at normal speed. At the end it compares
# the decoded audio of every file with the wall-clock time of writing, and the
# logger's memory, descriptors and child processes at the start and at the end,
# prints a table and exits 1 when a goal is missed (2 when it could not run).
#
#   tests/soak/soak.sh                          # one hour, the logger from build/ci
#   tests/soak/soak.sh --minutes 180 --binary build/release/quillop
#   tests/soak/soak.sh --seconds 75 --clock "2024-03-07 13:04:40"
#                                               # short: a shifted clock that starts
#                                               # 20 s before a boundary (libfaketime)
# Options:
#   --minutes N | --seconds N  length of the run (default 60 minutes)
#   --clock "YYYY-MM-DD hh:mm:ss"  start the logger's clock there (it then runs normally)
#   --binary PATH              the quillop to run (default: build/ci, build/release, build)
#   --switches "TEXT"          more switches for the logger, e.g. "/st /br 128" or "/dp"
#   --every N                  seconds between samples of the logger (default 60, 5 when short)
#   --keep                     keep the work folder (it is always kept when a goal is missed)
# The samples go to <work folder>/samples.tsv, the logger's standard error to stderr.txt.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
pulse_script=$root/tests/support/private-pulse.sh

seconds=3600
clock=""
binary=""
extra_switches=""
every=""
keep=0
new_file_minutes=5
warmup=10
lead_in=2
lead_out=3

usage() {
  sed -n '2,21p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

while (($#)); do
  case $1 in
    --minutes) seconds=$(($2 * 60)); shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --clock) clock=$2; shift 2 ;;
    --binary) binary=$2; shift 2 ;;
    --switches) extra_switches=$2; shift 2 ;;
    --every) every=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    -h | --help) usage ;;
    *) echo "soak: unknown argument: $1" >&2; usage ;;
  esac
done
[[ $seconds =~ ^[0-9]+$ ]] && ((seconds >= warmup + 10)) || { echo "soak: the run must last at least $((warmup + 10)) s" >&2; exit 2; }
if [[ -z $every ]]; then
  if ((seconds < 600)); then every=5; else every=60; fi
fi
if [[ -z $binary ]]; then
  for candidate in "$root/build/ci/quillop" "$root/build/release/quillop" "$root/build/quillop"; do
    [[ -x $candidate ]] && { binary=$candidate; break; }
  done
fi
[[ -n $binary && -x $binary ]] || { echo "soak: no quillop binary; build it or pass --binary" >&2; exit 2; }
for tool in sox paplay pactl ffmpeg ffprobe; do
  command -v "$tool" >/dev/null || { echo "soak: $tool is missing" >&2; exit 2; }
done
fake_time_library=""
if [[ -n $clock ]]; then
  for candidate in /usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1 /usr/lib/aarch64-linux-gnu/faketime/libfaketime.so.1 \
    /usr/lib/faketime/libfaketime.so.1; do
    [[ -r $candidate ]] && { fake_time_library=$candidate; break; }
  done
  [[ -n $fake_time_library ]] || { echo "soak: --clock needs libfaketime" >&2; exit 2; }
  date -d "$clock" >/dev/null 2>&1 || { echo "soak: not a date and time: $clock" >&2; exit 2; }
fi

# The socket path of the sound server must stay short, so the folder sits near the root.
work=$(mktemp -d "${TMPDIR:-/tmp}/quillop-soak.XXXXXX") || exit 2
export QUILLOP_PULSE_DIR=$work/pulse
logs=$work/logs
mkdir -p "$logs"
samples=$work/samples.tsv
logger_pid=""
player_pid=""
failed=0

cleanup() {
  [[ -n $logger_pid ]] && kill -0 "$logger_pid" 2>/dev/null && kill -9 "$logger_pid" 2>/dev/null
  [[ -n $player_pid ]] && kill "$player_pid" 2>/dev/null
  "$pulse_script" stop >/dev/null 2>&1
  if ((keep == 0 && failed == 0)); then
    rm -rf "$work"
  else
    echo "soak: the work folder stays at $work" >&2
  fi
}
trap cleanup EXIT
trap 'exit 2' INT TERM

now() { date +%s.%N; }
# Seconds since the epoch at which the system booted, from the same moment's two clocks.
boot_epoch() { awk -v now="$(now)" '{ printf "%.3f", now - $1 }' /proc/uptime; }
# A process's start in seconds since the epoch (field 22 of stat counts clock ticks since boot).
start_epoch() {
  local ticks
  ticks=$(sed 's/^.*) //' "/proc/$1/stat" 2>/dev/null | awk '{ print $20 }') || return 1
  [[ -n $ticks ]] || return 1
  awk -v boot="$boot" -v t="$ticks" -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%.3f", boot + t / hz }'
}
status_kb() { awk -v f="$2:" '$1 == f { print $2 }' "/proc/$1/status" 2>/dev/null; }
child_pids() { cat /proc/"$1"/task/*/children 2>/dev/null; }
# The logger's children named $2 (a comm: lame, or the fingerprint worker's "quillop-fingerp").
children_named() {
  local pid count=0
  for pid in $(child_pids "$1"); do [[ $(cat "/proc/$pid/comm" 2>/dev/null) == "$2" ]] && count=$((count + 1)); done
  echo "$count"
}
children_of() { children_named "$1" lame; }
workers_of() { children_named "$1" quillop-fingerp; }
descriptors_of() { find "/proc/$1/fd" -mindepth 1 -maxdepth 1 2>/dev/null | wc -l; }
threads_of() { find "/proc/$1/task" -mindepth 1 -maxdepth 1 2>/dev/null | wc -l; }
mp3_count() { find "$logs" -type f -name '*.mp3' | wc -l; }

sample() { # label -> one line in samples.tsv and the variables s_rss s_hwm s_fds s_children s_workers s_threads
  s_rss=$(status_kb "$logger_pid" VmRSS)
  s_hwm=$(status_kb "$logger_pid" VmHWM)
  s_fds=$(descriptors_of "$logger_pid")
  s_children=$(children_of "$logger_pid")
  s_workers=$(workers_of "$logger_pid")
  s_threads=$(threads_of "$logger_pid")
  printf '%s\t%.1f\t%s\t%s\t%s\t%s\t%s\t%s\n' "$1" "$(awk -v a="$(now)" -v b="$write_start" 'BEGIN { print a - b }')" \
    "$s_rss" "$s_hwm" "$s_fds" "$s_children" "$s_threads" "$(mp3_count)" >>"$samples"
}

boot=$(boot_epoch)
if ! eval "$("$pulse_script" start)"; then
  echo "soak: the private sound server did not start" >&2
  exit 2
fi

# The logger's home and runtime folders lie in the work folder, so that neither
# Qt nor libpulse writes into the user's own.
mkdir -p -m 0700 "$work/home" "$work/run" "$work/config" "$work/cache"
logger_env=(QT_QPA_PLATFORM=offscreen HOME="$work/home" XDG_RUNTIME_DIR="$work/run" XDG_CONFIG_HOME="$work/config"
  XDG_CACHE_HOME="$work/cache")
[[ -n $clock ]] && logger_env+=("LD_PRELOAD=$fake_time_library" "FAKETIME=@$clock" FAKETIME_DONT_FAKE_MONOTONIC=1 FAKETIME_NO_CACHE=1)
# shellcheck disable=SC2206 # the extra switches are meant to split at blanks
switches=(/auto "/nf $new_file_minutes" $extra_switches)
env "${logger_env[@]}" "$binary" "${switches[@]}" /log "$logs" </dev/null >"$work/stderr.txt" 2>&1 &
logger_pid=$!
logger_start=$(now)

# Writing begins when the first encoder starts: its start time marks the beginning.
write_start=""
for _ in $(seq 200); do
  first_child=""
  for pid in $(child_pids "$logger_pid"); do
    [[ $(cat "/proc/$pid/comm" 2>/dev/null) == lame ]] && { first_child=$pid; break; }
  done
  if [[ -n $first_child ]] && write_start=$(start_epoch "$first_child"); then break; fi
  kill -0 "$logger_pid" 2>/dev/null || break
  sleep 0.05
done
if [[ -z $write_start ]]; then
  echo "soak: the logger did not start writing within 10 s:" >&2
  tail -n 20 "$work/stderr.txt" >&2
  failed=1
  exit 2
fi
printf 'label\tseconds\tVmRSS_kB\tVmHWM_kB\tdescriptors\tchildren\tthreads\tfiles\n' >"$samples"
echo "soak: $binary ${switches[*]} /log $logs; $seconds s from $(date -d "@${write_start%.*}" '+%F %T')${clock:+, logger clock from $clock}" >&2

# Pink noise at about -10 dBFS for exactly the length of the run, begun a moment
# after writing began and followed by a few seconds of silence: every second of
# it must be in the files. It never comes near silence, so a gap in a recording
# shows, and the pause on silence stays shut.
sleep "$lead_in"
sox -q -R -n -r 44100 -c 2 -b 16 -e signed-integer -t raw - synth "$seconds" pinknoise vol 0.3 2>/dev/null |
  paplay --device=quillop_null --raw --rate=44100 --channels=2 --format=s16le &
player_pid=$!
play_start=$(now)
sleep "$warmup"
sample start
start_rss=$s_rss start_hwm=$s_hwm start_fds=$s_fds start_children=$s_children start_workers=$s_workers
start_threads=$s_threads
# A player held up by a loaded machine plays on late; it is given half a minute more.
give_up_at=$(awk -v s="$play_start" -v d="$seconds" 'BEGIN { printf "%.3f", s + d + 30 }')
while kill -0 "$player_pid" 2>/dev/null && kill -0 "$logger_pid" 2>/dev/null; do
  awk -v g="$give_up_at" -v n="$(now)" 'BEGIN { exit !(n >= g) }' && break
  for _ in $(seq $((every * 10))); do
    kill -0 "$player_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$logger_pid" 2>/dev/null && sample running
done
player_ran_out=0
kill -0 "$player_pid" 2>/dev/null && player_ran_out=1
wait "$player_pid" 2>/dev/null
player_pid=""
play_end=$(now)
# The capture path holds up to about a second of audio in flight.
sleep "$lead_out"
logger_alive=0
kill -0 "$logger_pid" 2>/dev/null && logger_alive=1
if ((logger_alive)); then
  # Right after a boundary the finished encoder may still be completing its file.
  for _ in $(seq 10); do
    sample end
    ((s_children <= start_children && s_fds <= start_fds)) && break
    sleep 0.5
  done
fi
end_rss=${s_rss:-} end_hwm=${s_hwm:-} end_fds=${s_fds:-} end_children=${s_children:-} end_workers=${s_workers:-}
end_threads=${s_threads:-}
stop_at=$(now)
kill -TERM "$logger_pid" 2>/dev/null
exit_code=""
for _ in $(seq 300); do
  kill -0 "$logger_pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$logger_pid" 2>/dev/null; then
  kill -9 "$logger_pid"
  exit_code="killed after 30 s"
fi
wait "$logger_pid" 2>/dev/null
code=$?
[[ -z $exit_code ]] && exit_code=$code
logger_pid=""

# --- What is on disk --------------------------------------------------------
decoded_total=0
probed_total=0
sounding_total=0
gap_count=0
gap_seconds=0
bad_files=0
bad_names=0
mapfile -t files < <(find "$logs" -type f -name '*.mp3' | sort)

# The signal in a file runs from its first to its last sound. Silence before the
# first sound of the run or after its last belongs to the run (the lead-in and
# lead-out, which may fall across a split and fill whole files); any other
# silence of 50 ms or more is a gap. Prints: sounding seconds, gaps, gap seconds.
analyse() {
  local decode_text=$1 length=$2 delay=$3 padding=$4 first=$5 last=$6
  awk -v len="$length" -v delay="$delay" -v padding="$padding" -v first="$first" -v last="$last" '
    BEGIN { from = delay; to = len - padding }
    function silence(a, b) {
      if (a < 0.01) {
        if (b > from) { if (!first && b - from >= 0.05) { n++; total += b - from }; from = b }
      } else if (b > len - 0.01) {
        if (a < to) { if (!last && to - a >= 0.05) { n++; total += to - a }; to = a }
      } else {
        n++; total += b - a; inside += b - a
      }
    }
    /silence_start:/ { for (i = 1; i <= NF; i++) if ($i == "silence_start:") start = $(i + 1); open = 1 }
    /silence_end:/ { for (i = 1; i <= NF; i++) if ($i == "silence_end:") silence(start < 0 ? 0 : start, $(i + 1)); open = 0 }
    END { if (open) silence(start, len); printf "%.3f %d %.2f\n", (to > from ? to - from - inside : 0), n, total }' "$decode_text"
}

# First pass: decode every file and find the first and the last that hold sound.
declare -a f_rate f_probed f_length f_decoded f_delay f_padding
first_sounding=-1
last_sounding=-1
index=0
for file in "${files[@]}"; do
  rate=$(ffprobe -v error -select_streams a:0 -show_entries stream=sample_rate -of default=nw=1:nk=1 "$file" 2>/dev/null)
  probed=$(ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 "$file" 2>/dev/null)
  bytes=$(ffmpeg -nostdin -hide_banner -i "$file" -af silencedetect=noise=-45dB:duration=0.05 \
    -ac 1 -f s16le -c:a pcm_s16le - 2>"$file.decode.txt" | wc -c)
  decoder_status=${PIPESTATUS[0]}
  if [[ -z $rate || $rate == 0 || $decoder_status != 0 || $bytes == 0 ]]; then
    bad_files=$((bad_files + 1))
    rate=${rate:-0}
  fi
  # Where lame wrote its info frame the decoder drops the encoder's delay and
  # padding; at the low rates the frames are too small for that frame, so the
  # delay (1105 samples) and on average half a frame of padding are taken off here.
  delay=0
  padding=0
  if ! head -c 16384 "$file" | grep -qaE 'Xing|Info'; then
    delay=$(awk -v r="$rate" 'BEGIN { printf "%.5f", (r > 0 ? 1105 / r : 0) }')
    padding=$(awk -v r="$rate" 'BEGIN { printf "%.5f", (r > 0 ? (r <= 24000 ? 288 : 576) / r : 0) }')
  fi
  length=$(awk -v b="$bytes" -v r="$rate" 'BEGIN { printf "%.4f", (r > 0 ? b / 2 / r : 0) }')
  f_rate[index]=$rate f_probed[index]=$probed f_length[index]=$length f_delay[index]=$delay f_padding[index]=$padding
  f_decoded[index]=$(awk -v l="$length" -v d="$delay" -v p="$padding" 'BEGIN { printf "%.3f", l - d - p }')
  read -r sounding _ < <(analyse "$file.decode.txt" "$length" "$delay" "$padding" 1 1)
  if awk -v s="$sounding" 'BEGIN { exit !(s > 0) }'; then
    ((first_sounding < 0)) && first_sounding=$index
    last_sounding=$index
  fi
  index=$((index + 1))
done

# Second pass: the signal and its gaps, file by file.
index=0
for file in "${files[@]}"; do
  rate=${f_rate[index]} probed=${f_probed[index]} decoded=${f_decoded[index]}
  if ((index < first_sounding || index > last_sounding)); then
    # Wholly silent before the signal began or after it ended.
    sounding=0.000 file_gaps=0 file_gap_seconds=0.00
  else
    read -r sounding file_gaps file_gap_seconds < <(analyse "$file.decode.txt" "${f_length[index]}" \
      "${f_delay[index]}" "${f_padding[index]}" $((index == first_sounding)) $((index == last_sounding)))
  fi
  sounding_total=$(awk -v a="$sounding_total" -v b="$sounding" 'BEGIN { printf "%.3f", a + b }')
  gap_count=$((gap_count + file_gaps))
  gap_seconds=$(awk -v a="$gap_seconds" -v b="$file_gap_seconds" 'BEGIN { printf "%.2f", a + b }')
  decoded_total=$(awk -v a="$decoded_total" -v b="$decoded" 'BEGIN { printf "%.3f", a + b }')
  probed_total=$(awk -v a="$probed_total" -v b="${probed:-0}" 'BEGIN { printf "%.3f", a + b }')
  # Every file but the first opens on a boundary of the split.
  name=$(basename "$file" .mp3)
  if ((index > 0)) && ! [[ $name =~ ^[0-9]{2}-([0-9]{2})-00$ && $((10#${BASH_REMATCH[1]} % new_file_minutes)) -eq 0 ]]; then
    bad_names=$((bad_names + 1))
  fi
  printf '%s\t%s Hz\tdecoded %s s\tffprobe %s s\tsounding %s s\tgaps %s (%s s)\n' "${file#"$logs"/}" "$rate" \
    "$decoded" "$probed" "$sounding" "$file_gaps" "$file_gap_seconds" >>"$work/files.tsv"
  index=$((index + 1))
done

writing_seconds=$(awk -v a="$stop_at" -v b="$write_start" 'BEGIN { printf "%.3f", a - b }')
played_seconds=$(awk -v a="$play_end" -v b="$play_start" 'BEGIN { printf "%.1f", a - b }')
reported_lost=$(grep -oE 'about [0-9.]+ s of audio lost' "$work/stderr.txt" | awk '{ s += $2 } END { printf "%.1f", s }')
overrun_lines=$(grep -c 'of audio lost' "$work/stderr.txt")
capture_lost=$(grep -cE 'no audio for|Capture Off' "$work/stderr.txt")
missing=$(awk -v p="$seconds" -v s="$sounding_total" 'BEGIN { printf "%.3f", p - s }')
# The edges of the signal are found to a few milliseconds; the padding of a file
# without the info frame is known to half a frame.
allowed=$(awk -v l="$reported_lost" -v n="${#files[@]}" 'BEGIN { printf "%.3f", l + 0.1 + 0.04 * n }')
beyond_allowed=$(awk -v n="${#files[@]}" 'BEGIN { printf "%.3f", 0.1 + 0.04 * n }')

expected_files=""
near_edge=0
if ((${#files[@]} > 0)); then
  first=$(basename "${files[0]}" .mp3)
  IFS=- read -r h m s <<<"$first"
  first_of_day=$((10#$h * 3600 + 10#$m * 60 + 10#$s))
  split=$((new_file_minutes * 60))
  last_of_run=$(awk -v f="$first_of_day" -v w="$writing_seconds" 'BEGIN { printf "%d", f + w }')
  expected_files=$((1 + last_of_run / split - first_of_day / split))
  # A boundary within a second or two of the end may or may not have been reached.
  near_edge=$(((last_of_run % split) < 2 || (last_of_run % split) > split - 2))
fi

# --- The table ----------------------------------------------------------------
judge() { if eval "$1"; then verdict=ok; else verdict=MISSED; failed=1; fi; }
row() { printf '| %-46s | %-10s | %-22s | %-28s | %-6s |\n' "$@"; }
flat() { awk -v a="$1" -v b="$2" -v slack="$3" 'BEGIN { exit !(b - a <= slack) }'; }
memory_slack=$(awk -v a="${start_hwm:-0}" 'BEGIN { printf "%d", 1024 + a * 0.02 }')

files_ok="(( ${#files[@]} > 0 && bad_files == 0 && bad_names == 0 ))"
if [[ -n $expected_files ]]; then
  if ((near_edge)); then
    files_ok+=" && (( ${#files[@]} >= expected_files - 1 && ${#files[@]} <= expected_files ))"
  else
    files_ok+=" && (( ${#files[@]} == expected_files ))"
  fi
fi

echo
echo "Soak run: $(awk -v s="$seconds" 'BEGIN { printf "%.1f min", s / 60 }') of signal, split every $new_file_minutes min${clock:+, logger clock from $clock}"
echo "Logger: $binary ${switches[*]} /log <folder>"
echo
row "measure" "start" "end" "goal" "result"
row "----------------------------------------------" "----------" "----------------------" "----------------------------" "------"
judge "$files_ok"
row "files made (misnamed / undecodable)" "" "${#files[@]} ($bad_names / $bad_files)" "one per split: ${expected_files:-?}" "$verdict"
row "signal played, s (wall clock of the player)" "" "$seconds ($played_seconds)" "" ""
row "signal in the files, s" "" "$sounding_total" "" ""
judge "awk -v m=$missing -v a=$allowed 'BEGIN { exit !(m <= a) }'"
row "signal missing, s (overruns reported: s, lines)" "" "$missing ($reported_lost, $overrun_lines)" "<= reported + $(awk -v a="$allowed" -v l="$reported_lost" 'BEGIN { printf "%.2f", a - l }')" "$verdict"
judge "awk -v m=$missing -v a=$beyond_allowed 'BEGIN { exit !(-m <= a) }'"
row "signal beyond what was played, s" "" "$(awk -v m="$missing" 'BEGIN { printf "%.3f", (m < 0 ? -m : 0) }')" "<= $beyond_allowed" "$verdict"
judge "((gap_count == 0))"
row "silent gaps inside the signal (s)" "" "$gap_count ($gap_seconds)" "0" "$verdict"
row "decoded audio, s (ffprobe durations)" "" "$decoded_total ($probed_total)" "" ""
row "wall-clock time of writing, s" "" "$writing_seconds" "" ""
row "writing began after the logger started, s" "" "$(awk -v a="$write_start" -v b="$logger_start" 'BEGIN { printf "%.3f", a - b }')" "" ""
judge "((capture_lost == 0))"
row "capture lost (\"no audio\" / Capture Off)" "" "$capture_lost" "0" "$verdict"
judge "[[ -n '$end_hwm' ]] && flat '$start_hwm' '$end_hwm' $memory_slack"
row "logger peak memory VmHWM, kB" "${start_hwm:-}" "${end_hwm:-}" "flat: +$memory_slack at most" "$verdict"
judge "[[ -n '$end_rss' ]] && flat '$start_rss' '$end_rss' $memory_slack"
row "logger resident memory VmRSS, kB" "${start_rss:-}" "${end_rss:-}" "flat: +$memory_slack at most" "$verdict"
judge "[[ -n '$end_fds' ]] && ((end_fds <= start_fds))"
row "open descriptors of the logger" "${start_fds:-}" "${end_fds:-}" "flat" "$verdict"
judge "[[ -n '$end_children' ]] && ((end_children <= start_children && start_children == 1))"
row "encoders of the logger (lame)" "${start_children:-}" "${end_children:-}" "flat (one encoder)" "$verdict"
judge "[[ -n '$end_workers' ]] && ((start_workers == 1 && end_workers == 1))"
row "fingerprint workers of the logger" "${start_workers:-}" "${end_workers:-}" "one" "$verdict"
judge "[[ -n '$end_threads' ]] && ((end_threads <= start_threads))"
row "threads of the logger" "${start_threads:-}" "${end_threads:-}" "flat" "$verdict"
judge "((player_ran_out == 0))"
row "player ended in time" "" "$((1 - player_ran_out))" "1" "$verdict"
judge "[[ '$exit_code' == 0 ]]"
row "exit status after SIGTERM" "" "$exit_code" "0" "$verdict"
echo
if ((${#files[@]} <= 30)); then
  cat "$work/files.tsv"
  echo
fi
if ((failed)); then
  echo "soak: a goal was missed; the end of the logger's standard error:"
  grep -v 'XDG_RUNTIME_DIR' "$work/stderr.txt" | tail -n 20
  exit 1
fi
echo "soak: every goal met"
exit 0
