#!/usr/bin/env bash
# Benchmark of the logger against the usual ways of recording the same thing:
#   1. quillop /auto (the logger, its loudness meter and its lame encoder),
#   2. arecord piped into lame with the very arguments quillop gives its encoder,
#   3. the same job as the logger's: arecord | tee into that lame and into ffmpeg's
#      loudness meter (ebur128=peak=true),
#   4. ffmpeg capturing from ALSA and encoding with libmp3lame into clock-named segments,
#   5. with --bare, the logger built without its loudness meter and its fingerprints
#      (-DQUILLOP_BENCH_BARE=ON), the logger as it was before them, to hold it to the
#      bounds set then and to show what they cost.
# 1, 2, 3 and 5 record at the same time from one private PulseAudio server while a
# signal (pink noise) is played into it; then ffmpeg records the same signal on its
# own (see below). Once at 44.1 kHz stereo 128 kbit/s and once at 11.025 kHz mono
# 8 kbit/s. It prints, per format, the CPU time of each process (and per hour of
# audio), its peak resident memory, the audio recorded against wall time and the
# share of the played signal in the files, then judges the logger by the goals
# below. Run by hand; it is no test.
#
#   bench/bench.sh [--seconds N] [--binary PATH] [--bare PATH] [--formats "stereo128 mono8"] [--keep]
#
# The signal lasts N seconds (default 60). Needs /usr/bin/time (Debian package
# "time"), arecord, lame, ffmpeg, sox, paplay; uses perf stat where it works.
# Every child of a logger (its lame, any worker process) counts in its CPU figures
# and in its memory: each child's peak (VmHWM) is listed, with the sum.
# Goals: logger plus its children within 1.25x of arecord | lame at 128 kbit/s
# stereo and 1.5x at 8 kbit/s mono, and below arecord | tee | lame + ffmpeg's
# meter; peak memory of the logger process under 40 MB (its workers' and lame's
# printed beside it: the fingerprint worker holds FFmpeg's libraries for chromaprint); 100 % of the played signal in the files; with --bare, that logger within
# 1.05x of arecord | lame and, alone, within 2x of arecord alone. Exit status 1
# when one is missed. The full logger's figures against those two bounds are
# printed for the record.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
pulse_script=$root/tests/support/private-pulse.sh

seconds=60
binary=""
bare_binary=""
formats="stereo128 mono8"
keep=0
lead_in=2
lead_out=3
while (($#)); do
  case $1 in
    --seconds) seconds=$2; shift 2 ;;
    --binary) binary=$2; shift 2 ;;
    --bare | --without-meter) bare_binary=$2; shift 2 ;;
    --formats) formats=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    -h | --help) sed -n '2,31p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2 ;;
    *) echo "bench: unknown argument: $1" >&2; exit 2 ;;
  esac
done
[[ $seconds =~ ^[0-9]+$ ]] && ((seconds >= 10)) || { echo "bench: --seconds needs 10 or more" >&2; exit 2; }
if [[ -z $binary ]]; then
  for candidate in "$root/build/release/quillop" "$root/build/bench/quillop" "$root/build/ci/quillop" "$root/build/quillop"; do
    [[ -x $candidate ]] && { binary=$candidate; break; }
  done
fi
[[ -n $binary && -x $binary ]] || { echo "bench: no quillop binary; build it (Release) or pass --binary" >&2; exit 2; }
[[ -z $bare_binary || -x $bare_binary ]] || { echo "bench: --bare: no binary at $bare_binary" >&2; exit 2; }
[[ -x /usr/bin/time ]] || { echo "bench: /usr/bin/time is missing (apt-get install time)" >&2; exit 2; }
for tool in arecord lame ffmpeg ffprobe sox paplay pactl tee; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing" >&2; exit 2; }
done
use_perf=0
perf stat -e task-clock -x, -o /dev/null true >/dev/null 2>&1 && use_perf=1

work=$(mktemp -d "${TMPDIR:-/tmp}/quillop-bench.XXXXXX") || exit 2
export QUILLOP_PULSE_DIR=$work/pulse
hz=$(getconf CLK_TCK)
declare -a watched=()

cleanup() {
  for pid in "${watched[@]}"; do kill -9 "$pid" 2>/dev/null; done
  "$pulse_script" stop >/dev/null 2>&1
  if ((keep)); then echo "bench: the work folder stays at $work" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT
trap 'exit 2' INT TERM

now() { date +%s.%N; }
source "$here/common.sh"

results=$work/results.md
failed=0

run_format() { # name
  local name=$1 switches rate channels ffmpeg_rate ffmpeg_bitrate goal
  case $name in
    stereo128) switches=(/st "/br 128") rate=44100 channels=2 ffmpeg_rate=44100 ffmpeg_bitrate=128k goal=1.25 ;;
    mono8) switches=("/br 8") rate=11025 channels=1 ffmpeg_rate=8000 ffmpeg_bitrate=8k goal=1.5 ;;
    *) echo "bench: unknown format $name (stereo128, mono8)" >&2; return 2 ;;
  esac
  local dir=$work/$name
  mkdir -p "$dir"/{quillop,bare,arecord,tee,ffmpeg}

  # A process under libfaketime (as in the end-to-end tests) leaves the fontconfig
  # caches stale for everyone else, and the next Qt start rebuilds them (about 0.3 s
  # of CPU). The caches are brought up to date first, as on a machine in service.
  fc-list >/dev/null 2>&1
  local quillop_start
  quillop_start=$(now)
  # 1. The logger, under /usr/bin/time: its figures hold the logger and every encoder it reaped.
  /usr/bin/time -v -o "$dir/quillop.time" env QT_QPA_PLATFORM=offscreen "$binary" /auto /dp "/nf 5" "${switches[@]}" \
    /log "$dir/quillop" </dev/null >"$dir/quillop.stderr" 2>&1 &
  local time_pid=$! quillop_pid="" lame_pid="" i
  for ((i = 0; i < 100; i++)); do
    quillop_pid=$(children_of "$time_pid" | awk '{ print $1 }')
    [[ -n $quillop_pid ]] && lame_pid=$(lame_child_of "$quillop_pid")
    [[ -n $lame_pid ]] && break
    sleep 0.1
  done
  [[ -n $lame_pid ]] || { echo "bench: quillop did not start its encoder:" >&2; cat "$dir/quillop.stderr" >&2; return 2; }
  watched+=("$quillop_pid")
  # 5. The logger without its loudness meter, beside it.
  local bare_time_pid="" bare_pid="" bare_lame_pid=""
  if [[ -n $bare_binary ]]; then
    fc-list >/dev/null 2>&1
    /usr/bin/time -v -o "$dir/bare.time" env QT_QPA_PLATFORM=offscreen "$bare_binary" /auto /dp "/nf 5" "${switches[@]}" \
      /log "$dir/bare" </dev/null >"$dir/bare.stderr" 2>&1 &
    bare_time_pid=$!
    for ((i = 0; i < 100; i++)); do
      bare_pid=$(children_of "$bare_time_pid" | awk '{ print $1 }')
      [[ -n $bare_pid ]] && bare_lame_pid=$(lame_child_of "$bare_pid")
      [[ -n $bare_lame_pid ]] && break
      sleep 0.1
    done
    [[ -n $bare_lame_pid ]] || { echo "bench: the logger without meter did not start its encoder:" >&2; cat "$dir/bare.stderr" >&2; return 2; }
    watched+=("$bare_pid")
  fi
  # 2. arecord | lame, with the encoder arguments quillop gave its lame (the output path replaced).
  local lame_args=()
  mapfile -d '' -t lame_args <"/proc/$lame_pid/cmdline"
  unset 'lame_args[0]'
  lame_args=("${lame_args[@]}")
  lame_args[${#lame_args[@]} - 1]=$dir/arecord/recording.mp3
  /usr/bin/time -v -o "$dir/arecord.time" bash -c 'echo $$ >"$0"; exec arecord -q -D default -f S16_LE -r "$1" -c "$2" -t raw' \
    "$dir/arecord.pid" "$rate" "$channels" 2>"$dir/arecord.stderr" |
    /usr/bin/time -v -o "$dir/lame.time" bash -c 'echo $$ >"$0"; exec lame "$@"' "$dir/lame.pid" "${lame_args[@]}" \
      2>"$dir/lame.stderr" &
  local others_start arecord_pid="" pipe_lame_pid="" ffmpeg_pid=""
  others_start=$(now)
  for ((i = 0; i < 50; i++)); do
    [[ -s $dir/arecord.pid && -s $dir/lame.pid ]] && break
    sleep 0.1
  done
  arecord_pid=$(cat "$dir/arecord.pid") pipe_lame_pid=$(cat "$dir/lame.pid")
  watched+=("$arecord_pid" "$pipe_lame_pid")
  # 3. The logger's job done by the usual tools: arecord | tee, one copy into lame,
  # the other into ffmpeg's EBU R128 meter with true peak (its summary at the end;
  # the lines of each 100 ms at the verbose level, so not printed).
  local tee_lame_args=("${lame_args[@]}")
  tee_lame_args[${#tee_lame_args[@]} - 1]=$dir/tee/recording.mp3
  mkfifo "$dir/tee.fifo"
  /usr/bin/time -v -o "$dir/tee-lame.time" bash -c 'echo $$ >"$0"; exec lame "$@" <"${0%.pid}.fifo"' \
    "$dir/tee.pid" "${tee_lame_args[@]}" 2>"$dir/tee-lame.stderr" &
  /usr/bin/time -v -o "$dir/tee-arecord.time" bash -c 'echo $$ >"$0"; exec arecord -q -D default -f S16_LE -r "$1" -c "$2" -t raw' \
    "$dir/tee-arecord.pid" "$rate" "$channels" 2>"$dir/tee-arecord.stderr" |
    /usr/bin/time -v -o "$dir/tee-tee.time" bash -c 'echo $$ >"$0"; exec tee "$1"' "$dir/tee-tee.pid" "$dir/tee.fifo" |
    /usr/bin/time -v -o "$dir/tee-ffmpeg.time" bash -c 'echo $$ >"$0"; exec ffmpeg -nostdin -hide_banner -loglevel info -f s16le -ar "$1" -ac "$2" -i - -af ebur128=peak=true:framelog=verbose -f null -' \
      "$dir/tee-ffmpeg.pid" "$rate" "$channels" 2>"$dir/tee-ffmpeg.stderr" &
  local tee_arecord_pid="" tee_pid="" tee_lame_pid="" tee_ffmpeg_pid=""
  for ((i = 0; i < 50; i++)); do
    [[ -s $dir/tee-arecord.pid && -s $dir/tee-tee.pid && -s $dir/tee.pid && -s $dir/tee-ffmpeg.pid ]] && break
    sleep 0.1
  done
  tee_arecord_pid=$(cat "$dir/tee-arecord.pid") tee_pid=$(cat "$dir/tee-tee.pid") tee_lame_pid=$(cat "$dir/tee.pid")
  tee_ffmpeg_pid=$(cat "$dir/tee-ffmpeg.pid")
  watched+=("$tee_arecord_pid" "$tee_pid" "$tee_lame_pid" "$tee_ffmpeg_pid")
  sleep "$lead_in"

  # The signal, played once for all. Samples of /proc bracket the steady part.
  sox -q -R -n -r 44100 -c 2 -b 16 -e signed-integer -t raw - synth "$seconds" pinknoise vol 0.3 2>/dev/null |
    paplay --device=quillop_null --raw --rate=44100 --channels=2 --format=s16le &
  local player_pid=$!
  sleep 2
  local perf_pid=""
  if ((use_perf)); then
    perf stat --no-inherit -e task-clock -x, -o "$dir/perf.txt" -p "$quillop_pid" 2>/dev/null &
    perf_pid=$!
  fi
  local t1 q1 q1_ticks qc1 a1 l1 f1 live1=0 c
  threads_snap "$quillop_pid" >"$dir/threads1"
  children_snap "$quillop_pid" >"$dir/children1"
  [[ -n $bare_pid ]] && threads_snap "$bare_pid" >"$dir/bare-threads1" && children_snap "$bare_pid" >"$dir/bare-children1"
  t1=$(now) q1=$(cpu_ns "$quillop_pid") q1_ticks=$(cpu_self "$quillop_pid") qc1=$(cpu_reaped "$quillop_pid")
  for c in $(children_of "$quillop_pid"); do live1=$((live1 + $(cpu_ns "$c"))); done
  a1=$(cpu_ns "$arecord_pid") l1=$(cpu_ns "$pipe_lame_pid")
  local p1 b1=0 bl1=0 bc1=0
  p1=$(cpu_sum "$tee_arecord_pid" "$tee_pid" "$tee_lame_pid" "$tee_ffmpeg_pid")
  if [[ -n $bare_pid ]]; then
    b1=$(cpu_ns "$bare_pid") bc1=$(cpu_reaped "$bare_pid")
    for c in $(children_of "$bare_pid"); do bl1=$((bl1 + $(cpu_ns "$c"))); done
  fi
  # Every child's peak memory, sampled while the signal plays (a child's VmHWM is
  # gone with it).
  local h
  while kill -0 "$player_pid" 2>/dev/null; do
    children_snap "$quillop_pid" | tee -a "$dir/children-seen" >>"$dir/children-window"
    [[ -n $bare_pid ]] && children_snap "$bare_pid" >>"$dir/bare-children-seen"
    sleep 0.5
  done
  wait "$player_pid" 2>/dev/null
  local t2 q2 q2_ticks qc2 a2 l2 f2 live2=0 quillop_hwm
  t2=$(now)
  threads_snap "$quillop_pid" >"$dir/threads2"
  children_snap "$quillop_pid" >"$dir/children2"
  cat "$dir/children2" >>"$dir/children-window"
  [[ -n $bare_pid ]] && threads_snap "$bare_pid" >"$dir/bare-threads2" && children_snap "$bare_pid" >"$dir/bare-children2"
  q2=$(cpu_ns "$quillop_pid") q2_ticks=$(cpu_self "$quillop_pid") qc2=$(cpu_reaped "$quillop_pid")
  for c in $(children_of "$quillop_pid"); do live2=$((live2 + $(cpu_ns "$c"))); done
  a2=$(cpu_ns "$arecord_pid") l2=$(cpu_ns "$pipe_lame_pid")
  local p2 b2=0 bl2=0 bc2=0 bare_hwm=0
  p2=$(cpu_sum "$tee_arecord_pid" "$tee_pid" "$tee_lame_pid" "$tee_ffmpeg_pid")
  if [[ -n $bare_pid ]]; then
    b2=$(cpu_ns "$bare_pid") bc2=$(cpu_reaped "$bare_pid")
    for c in $(children_of "$bare_pid"); do bl2=$((bl2 + $(cpu_ns "$c"))); done
  fi
  [[ -n $perf_pid ]] && kill -INT "$perf_pid" 2>/dev/null && wait "$perf_pid" 2>/dev/null
  sleep "$lead_out"

  # Stop all at once: the loggers as an operator closing its window, arecord as by Ctrl+C.
  quillop_hwm=$(hwm_kb "$quillop_pid")
  [[ -n $bare_pid ]] && bare_hwm=$(hwm_kb "$bare_pid")
  children_snap "$quillop_pid" >>"$dir/children-seen"
  [[ -n $bare_pid ]] && children_snap "$bare_pid" >>"$dir/bare-children-seen"
  local q_last b_last=""
  q_last=$(cpu_self "$quillop_pid")
  [[ -n $bare_pid ]] && b_last=$(cpu_self "$bare_pid")
  local stop_at
  stop_at=$(now)
  kill -TERM "$quillop_pid"
  [[ -n $bare_pid ]] && kill -TERM "$bare_pid"
  kill -INT "$arecord_pid" "$tee_arecord_pid"
  # The loggers' own CPU time, read until they are gone (a zombie still shows it).
  while kill -0 "$quillop_pid" 2>/dev/null || { [[ -n $bare_pid ]] && kill -0 "$bare_pid" 2>/dev/null; }; do
    c=$(cpu_self "$quillop_pid")
    [[ -n $c ]] && q_last=$c
    h=$(hwm_kb "$quillop_pid")
    [[ -n $h ]] && quillop_hwm=$h
    if [[ -n $bare_pid ]]; then
      c=$(cpu_self "$bare_pid")
      [[ -n $c ]] && b_last=$c
      h=$(hwm_kb "$bare_pid")
      [[ -n $h ]] && bare_hwm=$h
    fi
    sleep 0.05
  done
  wait_gone "$pipe_lame_pid" 20
  wait_gone "$tee_lame_pid" 20
  wait_gone "$tee_ffmpeg_pid" 20
  wait

  # 3. ffmpeg, on its own with the same signal: ALSA in, libmp3lame out (quality 2 as
  # lame -h), 5-minute segments named by the clock. Beside the others it would skew
  # them: PulseAudio serves a source at the lowest latency any client asks for, and
  # ffmpeg's small request made arecord's own CPU time about eight times larger.
  /usr/bin/time -v -o "$dir/ffmpeg.time" bash -c 'echo $$ >"$0"; exec ffmpeg "$@"' "$dir/ffmpeg.pid" \
    -nostdin -hide_banner -loglevel error -f alsa -channels "$channels" -sample_rate "$rate" -i default \
    -c:a libmp3lame -b:a "$ffmpeg_bitrate" -ar "$ffmpeg_rate" -ac "$channels" -compression_level 2 \
    -f segment -segment_time 300 -segment_atclocktime 1 -strftime 1 "$dir/ffmpeg/%Y-%m-%d_%H-%M-%S.mp3" \
    2>"$dir/ffmpeg.stderr" &
  local ffmpeg_start f1 f2 tf1 tf2 ffmpeg_stop
  ffmpeg_start=$(now)
  for ((i = 0; i < 50; i++)); do
    [[ -s $dir/ffmpeg.pid ]] && break
    sleep 0.1
  done
  ffmpeg_pid=$(cat "$dir/ffmpeg.pid")
  watched+=("$ffmpeg_pid")
  sleep "$lead_in"
  sox -q -R -n -r 44100 -c 2 -b 16 -e signed-integer -t raw - synth "$seconds" pinknoise vol 0.3 2>/dev/null |
    paplay --device=quillop_null --raw --rate=44100 --channels=2 --format=s16le &
  player_pid=$!
  sleep 2
  tf1=$(now) f1=$(cpu_ns "$ffmpeg_pid")
  wait "$player_pid" 2>/dev/null
  tf2=$(now) f2=$(cpu_ns "$ffmpeg_pid")
  sleep "$lead_out"
  ffmpeg_stop=$(now)
  kill -INT "$ffmpeg_pid"
  wait_gone "$ffmpeg_pid" 20 || kill -9 "$ffmpeg_pid"
  wait

  # --- Figures ---------------------------------------------------------------
  local q_files q_decoded q_sounding q_gaps a_files a_decoded a_sounding a_gaps f_files f_decoded f_sounding f_gaps
  read -r q_files q_decoded q_sounding q_gaps < <(analyse "$dir/quillop")
  read -r a_files a_decoded a_sounding a_gaps < <(analyse "$dir/arecord")
  read -r f_files f_decoded f_sounding f_gaps < <(analyse "$dir/ffmpeg")
  local t_files t_decoded t_sounding t_gaps b_files=0 b_decoded=0 b_sounding=0 b_gaps=0
  read -r t_files t_decoded t_sounding t_gaps < <(analyse "$dir/tee")
  [[ -n $bare_pid ]] && read -r b_files b_decoded b_sounding b_gaps < <(analyse "$dir/bare")
  local q_wall a_wall f_wall f_steady
  f_wall=$(awk -v a="$ffmpeg_stop" -v b="$ffmpeg_start" 'BEGIN { printf "%.2f", a - b }')
  f_steady=$(awk -v a="$tf2" -v b="$tf1" 'BEGIN { printf "%.3f", a - b }')
  q_wall=$(awk -v a="$stop_at" -v b="$quillop_start" 'BEGIN { printf "%.2f", a - b }')
  a_wall=$(awk -v a="$stop_at" -v b="$others_start" 'BEGIN { printf "%.2f", a - b }')
  local steady
  steady=$(awk -v a="$t2" -v b="$t1" 'BEGIN { printf "%.3f", a - b }')

  local q_alone q_all a_cpu l_cpu al_cpu f_cpu
  q_alone=$(ticks_s "$q_last")
  q_all=$(time_cpu "$dir/quillop.time")
  a_cpu=$(time_cpu "$dir/arecord.time") l_cpu=$(time_cpu "$dir/lame.time") f_cpu=$(time_cpu "$dir/ffmpeg.time")
  al_cpu=$(awk -v a="$a_cpu" -v b="$l_cpu" 'BEGIN { printf "%.3f", a + b }')
  local ta_cpu tt_cpu tl_cpu tf_cpu t_cpu b_all=""
  ta_cpu=$(time_cpu "$dir/tee-arecord.time") tt_cpu=$(time_cpu "$dir/tee-tee.time")
  tl_cpu=$(time_cpu "$dir/tee-lame.time") tf_cpu=$(time_cpu "$dir/tee-ffmpeg.time")
  t_cpu=$(awk -v a="$ta_cpu" -v b="$tt_cpu" -v c="$tl_cpu" -v d="$tf_cpu" 'BEGIN { printf "%.3f", a + b + c + d }')
  [[ -n $bare_pid ]] && b_all=$(time_cpu "$dir/bare.time")
  # Steady rates, CPU seconds per hour of audio while the signal played (start-up and shut-down left out).
  local sq_alone sq_all sa sl sal sf perf_alone=""
  # An encoder reaped inside the window counts in clock ticks; everything else in nanoseconds.
  sq_alone=$(per_hour "$(ns_s $((q2 - q1)))" "$steady")
  sq_all=$(per_hour "$(awk -v n=$((q2 + live2 - q1 - live1)) -v t="$(ticks_s $((qc2 - qc1)))" 'BEGIN { printf "%.4f", n / 1e9 + t }')" "$steady")
  sa=$(per_hour "$(ns_s $((a2 - a1)))" "$steady") sl=$(per_hour "$(ns_s $((l2 - l1)))" "$steady")
  sal=$(per_hour "$(ns_s $((a2 + l2 - a1 - l1)))" "$steady") sf=$(per_hour "$(ns_s $((f2 - f1)))" "$f_steady")
  local st sb_alone sb_all
  st=$(per_hour "$(ns_s $((p2 - p1)))" "$steady")
  sb_alone=$(per_hour "$(ns_s $((b2 - b1)))" "$steady")
  sb_all=$(per_hour "$(awk -v n=$((b2 + bl2 - b1 - bl1)) -v t="$(ticks_s $((bc2 - bc1)))" 'BEGIN { printf "%.4f", n / 1e9 + t }')" "$steady")
  if [[ -s $dir/perf.txt ]]; then
    perf_alone=$(awk -F, '$3 == "task-clock" || $3 ~ /task-clock/ { printf "%.2f", $1 / 1000 }' "$dir/perf.txt")
    [[ -n $perf_alone ]] && perf_alone=$(per_hour "$perf_alone" "$steady")
  fi

  local q_rss a_rss l_rss f_rss
  q_rss=$(awk -v k="$quillop_hwm" 'BEGIN { printf "%.1f", k / 1024 }')
  # The logger's children by name: each one's largest peak, how many ran, their
  # steady CPU; the sums with the logger's own peak, with and without its lame.
  local kids_rows="" kids_list="" q_sum_rss q_workers_rss kid mb count cpu
  while read -r kid mb count; do
    cpu=$(awk -v k="$kid" '$1 == k { print $2 }' <(children_cpu "$dir/children1" "$dir/children-window"))
    kids_rows+="| quillop: its $kid (largest of $count) | | | $(per_hour "${cpu:-0}" "$steady") | $mb | | | | | |"$'\n'
    kids_list+="${kids_list:+, }$kid $mb MB"
  done < <(children_hwm "$dir/children-seen")
  q_sum_rss=$(awk -v q="$q_rss" '{ s += $2 } END { printf "%.1f", q + s }' <(children_hwm "$dir/children-seen"))
  q_workers_rss=$(awk -v q="$q_rss" '$1 != "lame" { s += $2 } END { printf "%.1f", q + s }' <(children_hwm "$dir/children-seen"))
  local q_threads b_threads="" b_sum_rss=""
  q_threads=$(threads_line "$dir/threads1" "$dir/threads2" "$steady")
  a_rss=$(time_rss_mb "$dir/arecord.time") l_rss=$(time_rss_mb "$dir/lame.time") f_rss=$(time_rss_mb "$dir/ffmpeg.time")
  local t_rss b_rss
  t_rss="$(time_rss_mb "$dir/tee-arecord.time") + $(time_rss_mb "$dir/tee-tee.time") + $(time_rss_mb "$dir/tee-lame.time") + $(time_rss_mb "$dir/tee-ffmpeg.time")"
  b_rss=$(awk -v k="$bare_hwm" 'BEGIN { printf "%.1f", k / 1024 }')
  if [[ -n $bare_pid ]]; then
    b_threads=$(threads_line "$dir/bare-threads1" "$dir/bare-threads2" "$steady")
    b_sum_rss=$(awk -v q="$b_rss" '{ s += $2 } END { printf "%.1f", q + s }' <(children_hwm "$dir/bare-children-seen"))
  fi
  local b_alone=""
  [[ -n $bare_pid ]] && b_alone=$(ticks_s "${b_last:-0}")

  local signal_pct_q signal_pct_a signal_pct_f
  signal_pct_q=$(awk -v s="$q_sounding" -v p="$seconds" 'BEGIN { printf "%.2f", s / p * 100 }')
  signal_pct_a=$(awk -v s="$a_sounding" -v p="$seconds" 'BEGIN { printf "%.2f", s / p * 100 }')
  signal_pct_f=$(awk -v s="$f_sounding" -v p="$seconds" 'BEGIN { printf "%.2f", s / p * 100 }')
  local signal_pct_t signal_pct_b
  signal_pct_t=$(awk -v s="$t_sounding" -v p="$seconds" 'BEGIN { printf "%.2f", s / p * 100 }')
  signal_pct_b=$(awk -v s="$b_sounding" -v p="$seconds" 'BEGIN { printf "%.2f", s / p * 100 }')

  {
    echo
    echo "### $name: $rate Hz, $channels channel(s), ${ffmpeg_bitrate}bit/s; signal $seconds s (steady window $steady s; load average after it $(cut -d' ' -f1-3 /proc/loadavg))"
    echo
    echo "| recorder / process | CPU s, whole run | CPU s per hour of audio, whole run | CPU s per hour, steady | peak RSS MB | files | audio s | wall s | audio / wall | signal in files |"
    echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
    echo "| quillop: logger process alone | $q_alone | $(per_hour "$q_alone" "$q_decoded") | $sq_alone${perf_alone:+ (perf stat: $perf_alone)} | $q_rss | | | | | |"
    printf '%s' "$kids_rows"
    echo "| **quillop: logger + its children** | $q_all | $(per_hour "$q_all" "$q_decoded") | $sq_all | $q_sum_rss | $q_files | $q_decoded | $q_wall | $(ratio "$q_decoded" "$q_wall") | $signal_pct_q % ($q_gaps gaps) |"
    echo "| arecord alone | $a_cpu | $(per_hour "$a_cpu" "$a_decoded") | $sa | $a_rss | | | | | |"
    echo "| lame (fed by arecord) | $l_cpu | $(per_hour "$l_cpu" "$a_decoded") | $sl | $l_rss | | | | | |"
    echo "| **arecord \\| lame** | $al_cpu | $(per_hour "$al_cpu" "$a_decoded") | $sal | $a_rss + $l_rss | $a_files | $a_decoded | $a_wall | $(ratio "$a_decoded" "$a_wall") | $signal_pct_a % ($a_gaps gaps) |"
    echo "| arecord \\| tee: arecord, tee, lame, ffmpeg ebur128 | $ta_cpu, $tt_cpu, $tl_cpu, $tf_cpu | | | | | | | | |"
    echo "| **arecord \\| tee into lame and ffmpeg ebur128=peak=true** | $t_cpu | $(per_hour "$t_cpu" "$t_decoded") | $st | $t_rss | $t_files | $t_decoded | $a_wall | $(ratio "$t_decoded" "$a_wall") | $signal_pct_t % ($t_gaps gaps) |"
    echo "| **ffmpeg (ALSA + libmp3lame)** | $f_cpu | $(per_hour "$f_cpu" "$f_decoded") | $sf | $f_rss | $f_files | $f_decoded | $f_wall | $(ratio "$f_decoded" "$f_wall") | $signal_pct_f % ($f_gaps gaps) |"
    if [[ -n $bare_pid ]]; then
      echo "| quillop without meter and fingerprints: logger alone | $b_alone | $(per_hour "$b_alone" "$b_decoded") | $sb_alone | $b_rss | | | | | |"
      echo "| quillop without meter and fingerprints: logger + its children | $b_all | $(per_hour "$b_all" "$b_decoded") | $sb_all | $b_sum_rss | $b_files | $b_decoded | | | $signal_pct_b % ($b_gaps gaps) |"
    fi
    echo
    echo "Logger CPU before the signal: $(ticks_s "$q1_ticks") s in its first $(awk -v a="$t1" -v b="$quillop_start" 'BEGIN { printf "%.1f", a - b }') s (start-up);" \
      "after it: $(ticks_s $((q_last - q2_ticks))) s in the last $(awk -v a="$stop_at" -v b="$t2" 'BEGIN { printf "%.1f", a - b }') s and the shut-down."
    echo
    echo "Peak memory (VmHWM): the logger $q_rss MB${kids_list:+, its children: $kids_list}; together $q_sum_rss MB."
    echo
    echo "The logger's threads, steady (CPU and wake-ups per second): $q_threads."
    [[ -n $b_threads ]] && echo && echo "Without meter and fingerprints: $b_threads."
    echo
  } >>"$results"

  # Goals, judged on the whole run (as measured); the steady ratios beside them.
  local g1 g2 g3 g4 v r1 r2
  judge() { if awk "BEGIN { exit !($1) }"; then v=met; else v=MISSED; failed=1; fi; }
  r1=$(ratio "$(per_hour "$q_all" "$q_decoded")" "$(per_hour "$al_cpu" "$a_decoded")")
  judge "$r1 <= $goal"
  g1="logger + its children / arecord | lame: ${r1}x whole run, $(ratio "$sq_all" "$sal")x steady (goal <= $goal): $v"
  r2=$(ratio "$(per_hour "$q_all" "$q_decoded")" "$(per_hour "$t_cpu" "$t_decoded")")
  judge "$r2 < 1"
  g2="logger + its children / arecord | tee into lame and ffmpeg's meter: ${r2}x whole run, $(ratio "$sq_all" "$st")x steady (goal < 1): $v"
  judge "$q_rss < 40"
  g3="peak memory of the logger process (capture, loudness meter, encoder feed): $q_rss MB (goal < 40): $v; with its workers $q_workers_rss MB, with its lame too $q_sum_rss MB (for the record)"
  judge "$seconds - $q_sounding <= 0.1 + 0.04 * $q_files && $q_gaps == 0"
  g4="played signal in the logger's files: $signal_pct_q % ($q_sounding of $seconds s, $q_gaps gaps; goal 100 %): $v"
  printf -- '- %s\n' "$g1" "$g2" "$g3" "$g4" >>"$results"
  # The bounds set before the loudness meter and the fingerprints: judged for the
  # logger built without them, printed for the record for the full logger.
  local r3 r4
  if [[ -n $bare_pid ]]; then
    r3=$(ratio "$(per_hour "$b_all" "$b_decoded")" "$(per_hour "$al_cpu" "$a_decoded")")
    judge "$r3 <= 1.05"
    printf -- '- without meter and fingerprints, logger + its children / arecord | lame: %sx whole run, %sx steady (goal <= 1.05): %s\n' \
      "$r3" "$(ratio "$sb_all" "$sal")" "$v" >>"$results"
    r4=$(ratio "$(per_hour "$b_alone" "$b_decoded")" "$(per_hour "$a_cpu" "$a_decoded")")
    judge "$r4 <= 2"
    printf -- '- without meter and fingerprints, logger alone / arecord alone: %sx whole run, %sx steady (goal <= 2): %s\n' \
      "$r4" "$(ratio "$sb_alone" "$sa")" "$v" >>"$results"
    printf -- '- what the meter and the fingerprints cost the logger, steady: %s CPU s per hour\n' \
      "$(awk -v a="$sq_alone" -v b="$sb_alone" 'BEGIN { printf "%.2f", a - b }')" >>"$results"
  fi
  printf -- '- for the record: logger + its children / arecord | lame: %sx whole run, %sx steady (at most 1.05 before the meter)\n' \
    "$r1" "$(ratio "$sq_all" "$sal")" >>"$results"
  printf -- '- for the record: logger alone / arecord alone: %sx whole run, %sx steady (at most 2 before the meter)\n' \
    "$(ratio "$(per_hour "$q_alone" "$q_decoded")" "$(per_hour "$a_cpu" "$a_decoded")")" "$(ratio "$sq_alone" "$sa")" >>"$results"
}

echo "bench: $binary; signal $seconds s per format; work folder $work" >&2
if ! eval "$("$pulse_script" start)"; then
  echo "bench: the private sound server did not start" >&2
  exit 2
fi
{
  echo "## Benchmark run $(date -u '+%F %T') UTC on $(uname -n) ($(nproc) cores, $(uname -r); load average $(cut -d' ' -f1-3 /proc/loadavg))"
  echo
  echo "Command: \`bench/bench.sh --seconds $seconds --formats \"$formats\" --binary $binary${bare_binary:+ --bare $bare_binary}\`"
  echo "quillop, arecord | lame and arecord | tee into lame and ffmpeg's meter${bare_binary:+ and quillop without meter and fingerprints} record at"
  echo "the same time from one private PulseAudio server (null sink, its monitor as the ALSA default source) while"
  echo "a pink-noise signal is played, and are stopped together; then"
  echo "ffmpeg records the same signal alone (beside the others its low-latency request to PulseAudio makes"
  echo "every client of the source wake more often: arecord's own CPU time grew about eightfold)."
} >"$results"
for format in $formats; do
  run_format "$format" || { failed=1; echo "bench: $format could not run" >&2; }
done
cat "$results"
((failed)) && exit 1
exit 0
