#!/usr/bin/env bash
# Load on quillop-web while the real logger records into the same log folder:
# CLIENTS clients (default 50) for SECONDS (default 60) each loop, bounded in
# count and time, over byte ranges of finished recordings, ranges of the file
# being written, clips across a split and the JSON pages, all on 127.0.0.1.
# Afterwards: every request must have been answered (a status, not a dropped
# connection), the logger must hold the whole played tone in its files, and
# the server's VmRSS is sampled every second (VmHWM at the end).
#   bench/web-load.sh [--clients N] [--seconds S] [--build build/ci] [--keep]
# Exit status 1 when a request went unanswered or the logger lost audio.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
pulse_script=$root/tests/support/private-pulse.sh
clients=50 seconds=60 build=$root/build/ci keep=0
max_requests=2000  # per client
while (($#)); do
  case $1 in
    --clients) clients=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    -h | --help) sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2 ;;
    *) echo "web-load: unknown argument: $1" >&2; exit 2 ;;
  esac
done
((clients >= 1 && clients <= 200 && seconds >= 5 && seconds <= 600)) || { echo "web-load: 1-200 clients, 5-600 s" >&2; exit 2; }
for tool in curl lame sox ffmpeg ffprobe paplay; do command -v "$tool" >/dev/null || { echo "web-load: $tool is missing" >&2; exit 2; }; done
[[ -x $build/quillop && -x $build/quillop-web ]] || { echo "web-load: build quillop and quillop-web in $build" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/quillop-web-load.XXXXXX") || exit 2
export QUILLOP_PULSE_DIR=$work/pulse
hz=$(getconf CLK_TCK)
source "$here/common.sh"
now() { date +%s.%N; }
quillop_pid="" web_pid=""
cleanup() {
  [[ -n $quillop_pid ]] && kill -9 "$quillop_pid" 2>/dev/null
  [[ -n $web_pid ]] && kill -TERM "$web_pid" 2>/dev/null
  "$pulse_script" stop >/dev/null 2>&1
  if ((keep)); then echo "web-load: the work folder stays at $work" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT
trap 'exit 2' INT TERM

# Finished recordings to seek in and clip across: two 5-minute files at 128 kbit/s stereo.
log=$work/log
fixture=$log/audiolog/2024-03-07
mkdir -p "$fixture"
for name in 10-00-00 10-05-00; do
  sox -q -n -r 44100 -c 2 -b 16 -t raw - synth 300 sine 300-3000 vol 0.3 |
    lame --quiet -r -s 44.1 --bitwidth 16 -m j -b 128 - "$fixture/$name.mp3" 2>/dev/null || exit 2
done
touch -d '1 hour ago' "$fixture"/*.mp3

eval "$("$pulse_script" start)" || exit 2
QT_QPA_PLATFORM=offscreen "$build/quillop" /auto /st "/br 128" /log "$log" </dev/null >"$work/quillop.stderr" 2>&1 &
quillop_pid=$!
"$build/quillop-web" --log "$log" --listen 127.0.0.1:0 >"$work/web.out" 2>"$work/web.err" &
web_pid=$!
port=""
for ((i = 0; i < 100; i++)); do
  port=$(grep -ohE 'http://127\.0\.0\.1:[0-9]+/' "$work/web.out" "$work/web.err" 2>/dev/null | head -1 | sed -E 's/.*:([0-9]+)\//\1/')
  [[ -n $port ]] && break
  sleep 0.1
done
[[ -n $port ]] || { echo "web-load: quillop-web did not start" >&2; cat "$work/web.err" >&2; exit 2; }
base=http://127.0.0.1:$port
sleep 3  # the logger opens its device and starts its first file

# The tone covers the whole load window; the logger must keep every second of it.
tone_seconds=$((seconds + 4))
sox -q -R -n -r 44100 -c 2 -b 16 -e signed-integer -t raw - synth "$tone_seconds" sine 1000 vol 0.5 2>/dev/null |
  paplay --device=quillop_null --raw --rate=44100 --channels=2 --format=s16le &
player_pid=$!
sleep 2

client() { # id deadline -> one line: requests answered unanswered statuses...
  local id=$1 deadline=$2 n=0 answered=0 unanswered=0 code url range live from to
  declare -A codes=()
  while ((n < max_requests && $(date +%s) < deadline)); do
    range=()
    case $(((RANDOM + id) % 5)) in
      0 | 1) # a seek in a finished recording
        from=$((RANDOM * 140))
        url=$base/audio/2024-03-07/10-0$(((RANDOM % 2) * 5))-00.mp3 range=(-r "$from-$((from + 262143))") ;;
      2) # a seek near the end of the file being written
        live=$(curl -s --max-time 10 "$base/api/now" | sed -nE 's/.*"day":"([^"]*)","file":"([^"]*)".*/\1\/\2/p')
        url=$base/audio/${live:-none/none} range=(-r "-65536") ;;
      3) # a clip across the split, 20 s to 2 min long
        from=$((240 + RANDOM % 50)) to=$((from + 20 + RANDOM % 100))
        url=$(printf '%s/clip?from=2024-03-07T10:%02d:%02d&to=2024-03-07T10:%02d:%02d' "$base" $((from / 60)) \
          $((from % 60)) $((to / 60)) $((to % 60))) ;;
      4) url=$base/api/day/$(date +%F) ;;
    esac
    code=$(curl -s -o /dev/null -w '%{http_code}' --max-time 30 "${range[@]}" "$url")
    n=$((n + 1))
    if [[ $code == 000 ]]; then unanswered=$((unanswered + 1)); else answered=$((answered + 1)); fi
    codes[$code]=$((${codes[$code]:-0} + 1))
  done
  local text="" c
  for c in "${!codes[@]}"; do text+=" $c:${codes[$c]}"; done
  echo "$n $answered $unanswered$text"
}

deadline=$(($(date +%s) + seconds))
for ((c = 0; c < clients; c++)); do client "$c" "$deadline" >"$work/client.$c" & done
: >"$work/memory"
started=$(now)
while (($(date +%s) < deadline)); do
  awk '$1 == "VmRSS:" { print $2 }' "/proc/$web_pid/status" >>"$work/memory"
  sleep 1
done
wait $(jobs -p | grep -v "^$player_pid$" | grep -v "^$quillop_pid$" | grep -v "^$web_pid$") 2>/dev/null
elapsed=$(awk -v a="$started" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }')
hwm=$(hwm_kb "$web_pid")
wait "$player_pid"
sleep 2
kill -TERM "$quillop_pid"
wait_gone "$quillop_pid" 20 || echo "web-load: quillop did not stop" >&2
quillop_pid=""

total=0 answered=0 unanswered=0 statuses=""
for ((c = 0; c < clients; c++)); do
  read -r n a u rest <"$work/client.$c"
  total=$((total + n)) answered=$((answered + a)) unanswered=$((unanswered + u)) statuses+=" $rest"
done
status_table=$(tr ' ' '\n' <<<"$statuses" | awk -F: 'NF == 2 { s[$1] += $2 } END { for (k in s) printf "%s: %d, ", k, s[k] }' | sed 's/, $//')
read -r rss_first rss_mid rss_last rss_max < <(awk '{ v[NR] = $1; if ($1 > m) m = $1 } END {
  q = int(NR / 4); if (q < 1) q = 1; printf "%.1f %.1f %.1f %.1f\n", v[q] / 1024, v[int(NR / 2)] / 1024, v[NR] / 1024, m / 1024 }' "$work/memory")
read -r files decoded sounding gaps < <(analyse "$log/audiolog/$(date +%F)")
failed=0
((unanswered == 0)) || failed=1
awk -v s="$sounding" -v t="$tone_seconds" 'BEGIN { exit !(s >= t - 0.2) }' || failed=1
((gaps == 0)) || failed=1

cat <<REPORT
quillop-web under load while quillop records ($(nproc) cores, $clients clients, ${seconds} s)
  requests: $total in $elapsed s ($(awk -v n="$total" -v s="$elapsed" 'BEGIN { printf "%.0f", n / s }')/s); answered $answered, unanswered $unanswered
  statuses: $status_table
  server VmRSS MB: at 1/4 $rss_first, at 1/2 $rss_mid, at the end $rss_last, highest sample $rss_max; VmHWM $(awk -v k="$hwm" 'BEGIN { printf "%.1f", k / 1024 }') MB
  logger: $files file(s), $decoded s decoded, the ${tone_seconds} s tone sounding for $sounding s, $gaps gap(s) inside
  result: $( ((failed)) && echo FAILED || echo ok)
REPORT
exit "$failed"
