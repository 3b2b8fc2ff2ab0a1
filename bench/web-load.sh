#!/usr/bin/env bash
# quillop-web measured, in three parts (--part all|nginx|memory|logger, default all):
#  nginx   side by side with nginx serving the same folder (Debian's nginx-light,
#          for this comparison only), both loaded by wrk on 127.0.0.1: small
#          replies on one kept-alive connection (latency), a 4.8 MB recording at
#          1, 4, 16 and 64 connections (requests/s, p99 latency), quillop-web's
#          VmRSS before, at its highest and after.
#  memory  quillop-web's VmRSS before, highest and after each of: 16 blocks of
#          8 MB of headers at once, 32 wrong logins at once, 20 four-hour clips
#          at once (each on a fresh server).
#  logger  CLIENTS clients (default 50) for SECONDS (default 60) each loop, bounded
#          in count and time, over byte ranges of finished recordings, ranges of
#          the file being written, clips across a split and the JSON pages while
#          the real logger records into the same log folder. Afterwards: every
#          request must have been answered (a status, not a dropped connection),
#          the logger must hold the whole played tone in its files, and the
#          server's VmRSS is sampled every second (VmHWM at the end).
#   bench/web-load.sh [--part P] [--clients N] [--seconds S] [--wrk-seconds S] [--build build/ci] [--keep]
# Exit status 1 when a request went unanswered, the logger lost audio or a memory bound (100 MB) was passed.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
pulse_script=$root/tests/support/private-pulse.sh
clients=50 seconds=60 build=$root/build/ci keep=0 part=all wrk_seconds=5
max_requests=2000  # per client
while (($#)); do
  case $1 in
    --clients) clients=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    --part) part=$2; shift 2 ;;
    --wrk-seconds) wrk_seconds=$2; shift 2 ;;
    -h | --help) sed -n '2,21p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2 ;;
    *) echo "web-load: unknown argument: $1" >&2; exit 2 ;;
  esac
done
((clients >= 1 && clients <= 200 && seconds >= 5 && seconds <= 600)) || { echo "web-load: 1-200 clients, 5-600 s" >&2; exit 2; }
for tool in curl lame sox ffmpeg ffprobe paplay; do command -v "$tool" >/dev/null || { echo "web-load: $tool is missing" >&2; exit 2; }; done
if [[ $part == all || $part == nginx ]]; then
  for tool in nginx wrk; do command -v "$tool" >/dev/null || { echo "web-load: $tool is missing (scripts/setup.sh bench)" >&2; exit 2; }; done
fi
[[ -x $build/quillop && -x $build/quillop-web ]] || { echo "web-load: build quillop and quillop-web in $build" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/quillop-web-load.XXXXXX") || exit 2
export QUILLOP_PULSE_DIR=$work/pulse
hz=$(getconf CLK_TCK)
source "$here/common.sh"
now() { date +%s.%N; }
quillop_pid="" web_pid="" nginx_pid=""
failed=0
cleanup() {
  [[ -n $quillop_pid ]] && kill -9 "$quillop_pid" 2>/dev/null
  [[ -n $web_pid ]] && kill -TERM "$web_pid" 2>/dev/null
  [[ -n $nginx_pid ]] && kill -QUIT "$nginx_pid" 2>/dev/null
  "$pulse_script" stop >/dev/null 2>&1
  if ((keep)); then echo "web-load: the work folder stays at $work" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT
trap 'exit 2' INT TERM

# Finished recordings to seek in and clip across: two 5-minute files at 128 kbit/s stereo.
log=$work/log
# Dated yesterday: the logger's housekeeping deletes day folders older than its
# /old days (90), and an older fixture would vanish under the load.
day=$(date -d yesterday +%F) hours_day=$(date -d '2 days ago' +%F)
fixture=$log/audiolog/$day
mkdir -p "$fixture"
for name in 10-00-00 10-05-00; do
  sox -q -n -r 44100 -c 2 -b 16 -t raw - synth 300 sine 300-3000 vol 0.3 |
    lame --quiet -r -s 44.1 --bitwidth 16 -m j -b 128 - "$fixture/$name.mp3" 2>/dev/null || exit 2
done
touch -d '1 hour ago' "$fixture"/*.mp3

rss_mb() { awk '$1 == "VmRSS:" { printf "%.1f", $2 / 1024 }' "/proc/$1/status" 2>/dev/null; }
hwm_mb() { awk '$1 == "VmHWM:" { printf "%.1f", $2 / 1024 }' "/proc/$1/status" 2>/dev/null; }
# Starts quillop-web with extra arguments; sets web_pid and port.
start_web() {
  "$build/quillop-web" --log "$log" --listen 127.0.0.1:0 "$@" >"$work/web.out" 2>"$work/web.err" &
  web_pid=$!
  port=""
  for ((i = 0; i < 100; i++)); do
    port=$(grep -ohE 'http://127\.0\.0\.1:[0-9]+/' "$work/web.err" 2>/dev/null | head -1 | sed -E 's/.*:([0-9]+)\//\1/')
    [[ -n $port ]] && break
    sleep 0.1
  done
  [[ -n $port ]] || { echo "web-load: quillop-web did not start" >&2; cat "$work/web.err" >&2; exit 2; }
}
stop_web() { kill -TERM "$web_pid"; wait "$web_pid" 2>/dev/null; web_pid=""; }
# wrk's figures of one run: requests/s, mean latency and p99 in ms.
wrk_run() { # connections url
  local threads=$(($1 < 4 ? $1 : 4))
  wrk -t "$threads" -c "$1" -d "${wrk_seconds}s" --latency "$2" 2>&1 | awk '
    function ms(v) { if (v ~ /us$/) return v / 1000; if (v ~ /ms$/) return v + 0; if (v ~ /s$/) return v * 1000; return v }
    $1 == "Latency" && $2 != "Distribution" { mean = ms($2) } $1 == "99%" { p99 = ms($2) } $1 == "Requests/sec:" { rps = $2 }
    END { printf "%.0f %.3f %.3f\n", rps, mean, p99 }'
}

nginx_part() {
  local nport conf=$work/nginx/nginx.conf user=""
  mkdir -p "$work/nginx"
  nport=$(awk 'BEGIN { srand(); print 20000 + int(rand() * 20000) }')
  [[ $(id -u) -eq 0 ]] && user="user root;"
  # The same answer as /api/day, as a file, for the small replies.
  start_web
  curl -s "http://127.0.0.1:$port/api/day/$day" >"$log/audiolog/day.json"
  cat >"$conf" <<CONF
$user
daemon off;
worker_processes auto;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  sendfile on; tcp_nopush on; tcp_nodelay on;
  keepalive_requests 1000000;
  types { audio/mpeg mp3; application/json json; }
  server { listen 127.0.0.1:$nport; root $log/audiolog; }
}
CONF
  nginx -p "$work/nginx" -c "$conf" &
  nginx_pid=$!
  sleep 0.5
  curl -sf -o /dev/null "http://127.0.0.1:$nport/day.json" || { echo "web-load: nginx did not start" >&2; cat "$work/nginx/error.log" >&2; exit 2; }
  local before=$(rss_mb "$web_pid") q n c
  echo "quillop-web and nginx $(nginx -v 2>&1 | sed 's/.*\///') side by side ($(nproc) cores, wrk ${wrk_seconds} s a run, 127.0.0.1)"
  read -r q_rps q_mean q_p99 < <(wrk_run 1 "http://127.0.0.1:$port/api/day/$day")
  read -r n_rps n_mean n_p99 < <(wrk_run 1 "http://127.0.0.1:$nport/day.json")
  echo "  small reply ($(wc -c <"$log/audiolog/day.json") bytes), 1 kept-alive connection:"
  echo "    quillop-web /api/day: $q_rps/s, mean ${q_mean} ms, p99 ${q_p99} ms"
  echo "    nginx (the same bytes as a file): $n_rps/s, mean ${n_mean} ms, p99 ${n_p99} ms"
  echo "  recording ($(wc -c <"$fixture/10-00-00.mp3") bytes), requests/s and p99 ms:"
  echo "    connections  quillop-web          nginx                ratio"
  for c in 1 4 16 64; do
    read -r q_rps q_mean q_p99 < <(wrk_run "$c" "http://127.0.0.1:$port/audio/$day/10-00-00.mp3")
    read -r n_rps n_mean n_p99 < <(wrk_run "$c" "http://127.0.0.1:$nport/$day/10-00-00.mp3")
    printf '    %-11s  %6s/s p99 %8s ms  %6s/s p99 %8s ms  %s\n' "$c" "$q_rps" "$q_p99" "$n_rps" "$n_p99" \
      "$(ratio "$q_rps" "$n_rps")"
  done
  local peak=$(hwm_mb "$web_pid")
  sleep 2
  echo "  quillop-web VmRSS: $before MB before, $peak MB at the highest (VmHWM), $(rss_mb "$web_pid") MB after"
  kill -QUIT "$nginx_pid"; wait "$nginx_pid" 2>/dev/null; nginx_pid=""
  rm -f "$log/audiolog/day.json"
  stop_web
}

# quillop-web's memory before, at its highest and 2 s after one load; fails above 100 MB.
memory_line() { # label before
  local peak=$(hwm_mb "$web_pid") after
  sleep 2
  after=$(rss_mb "$web_pid")
  echo "  $1: VmRSS $2 MB before, $peak MB at the highest, $after MB after"
  awk -v p="$peak" 'BEGIN { exit !(p < 100) }' || failed=1
}

memory_part() {
  echo "quillop-web's memory under loads ($(nproc) cores)"
  # 16 blocks of 8 MB of headers at once.
  awk 'BEGIN { for (i = 0; i < 8192; i++) { printf "X-Filler-%d: ", i; for (j = 0; j < 1000; j++) printf "a"; printf "\n" } }' >"$work/headers"
  start_web
  local before=$(rss_mb "$web_pid") codes
  for ((i = 0; i < 16; i++)); do curl -s -o /dev/null -w '%{http_code}\n' -H @"$work/headers" "http://127.0.0.1:$port/" >"$work/flood.$i" & done
  wait $(jobs -p | grep -v "^$web_pid$") 2>/dev/null
  codes=$(cat "$work"/flood.* | sort | uniq -c | awk '{ printf "%s %s; ", $2, $1 }')
  # (curl reports 000: the server answers 431 and closes while curl is still sending)
  memory_line "16 x 8 MB of headers at once (curl's codes: ${codes% ; })" "$before"
  stop_web

  # 32 wrong logins at once from 32 addresses (Argon2id, 64 MiB a hash; one
  # address's attempts are answered one a second and slower, see the README).
  echo "sales:$(echo right | "$build/quillop-web" --hash-password)" >"$work/users"
  start_web --users "$work/users"
  before=$(rss_mb "$web_pid")
  for ((i = 0; i < 32; i++)); do
    curl -s -o /dev/null -w '%{http_code}\n' --max-time 60 --interface "127.0.0.$((10 + i))" -u "sales:guess$i" \
      "http://127.0.0.1:$port/api/now" >"$work/login.$i" &
  done
  wait $(jobs -p | grep -v "^$web_pid$") 2>/dev/null
  codes=$(cat "$work"/login.* | sort | uniq -c | awk '{ printf "%s %s; ", $2, $1 }')
  memory_line "32 wrong logins at once (answers: ${codes% ; })" "$before"
  stop_web

  # 20 four-hour clips at once, each a different range, read to the end: four
  # hours of 5-minute files (hard links of the two above, as other names).
  local hours=$log/audiolog/$hours_day minute name
  mkdir -p "$hours"
  for ((minute = 0; minute < 250; minute += 5)); do
    printf -v name '%02d-%02d-00.mp3' $((minute / 60)) $((minute % 60))
    ln "$fixture/10-0$(((minute / 5) % 2 * 5))-00.mp3" "$hours/$name"
  done
  start_web
  before=$(rss_mb "$web_pid")
  for ((i = 0; i < 20; i++)); do
    curl -s -o /dev/null -w '%{http_code} %{size_download}\n' "http://127.0.0.1:$port/clip?from=${hours_day}T00:00:$(printf %02d $i)&to=${hours_day}T04:00:$(printf %02d $i)" >"$work/clip.$i" &
  done
  wait $(jobs -p | grep -v "^$web_pid$") 2>/dev/null
  codes=$(awk '{ printf "%s %.0f MB\n", $1, $2 / 1048576 }' "$work"/clip.* | sort | uniq -c | awk '{ printf "%d x %s %s %s; ", $1, $2, $3, $4 }')
  memory_line "20 four-hour clips at once (${codes% ; })" "$before"
  stop_web
  rm -rf "$hours"
}

[[ $part == all || $part == nginx ]] && nginx_part
[[ $part == all || $part == memory ]] && memory_part
[[ $part == all || $part == logger ]] || exit "$failed"

eval "$("$pulse_script" start)" || exit 2
QT_QPA_PLATFORM=offscreen "$build/quillop" /auto /st "/br 128" /log "$log" </dev/null >"$work/quillop.stderr" 2>&1 &
quillop_pid=$!
start_web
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
        url=$base/audio/$day/10-0$(((RANDOM % 2) * 5))-00.mp3 range=(-r "$from-$((from + 262143))") ;;
      2) # a seek near the end of the file being written
        live=$(curl -s --max-time 10 "$base/api/now" | sed -nE 's/.*"day":"([^"]*)","file":"([^"]*)".*/\1\/\2/p')
        url=$base/audio/${live:-none/none} range=(-r "-65536") ;;
      3) # a clip across the split, 20 s to 2 min long
        from=$((240 + RANDOM % 50)) to=$((from + 20 + RANDOM % 100))
        url=$(printf '%s/clip?from=%sT10:%02d:%02d&to=%sT10:%02d:%02d' "$base" "$day" $((from / 60)) \
          $((from % 60)) "$day" $((to / 60)) $((to % 60))) ;;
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
