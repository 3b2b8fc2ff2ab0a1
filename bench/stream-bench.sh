#!/usr/bin/env bash
# Benchmark of the stream input: the logger recording an internet stream against
# ffmpeg doing the same job (decode, resample, encode with libmp3lame into
# 128 kbit/s files), side by side in one run from one Icecast server on loopback.
# Two mounts, each fed by ffmpeg with pink noise: a 128 kbit/s MP3 stream and a
# 128 kbit/s AAC stream (44.1 kHz stereo). For each, quillop /auto /dp /br 128 /st
# /in URL and ffmpeg -i URL -c:a libmp3lame -b:a 128k -compression_level 2 (lame's
# -h, as the logger gives its lame) -f segment record for N
# seconds at the same time; the script prints, per stream, the CPU time per hour
# and the peak resident memory (VmHWM) of each process of the logger's (the logger
# itself, its stream worker quillop-stream-in, its fingerprint worker, its lame)
# and their sum, beside
# ffmpeg's; the ratio of the sums; and the audio in the files. Run by hand; it is
# no test.
#
#   bench/stream-bench.sh [--seconds N] [--binary PATH] [--keep]
#
# Goals: the logger with its workers and its encoder at most 1.05x the CPU of
# ffmpeg on the same stream, the logger's own peak memory under 40 MB (the sum is
# printed beside it). Exit status 1 when one is missed.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
# shellcheck source=bench/common.sh
. "$here/common.sh"

seconds=120
binary=""
keep=0
while (($#)); do
  case $1 in
    --seconds) seconds=$2; shift 2 ;;
    --binary) binary=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    -h | --help) sed -n '2,19p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2 ;;
    *) echo "stream-bench: unknown argument: $1" >&2; exit 2 ;;
  esac
done
[[ $seconds =~ ^[0-9]+$ ]] && ((seconds >= 20)) || { echo "stream-bench: --seconds needs 20 or more" >&2; exit 2; }
if [[ -z $binary ]]; then
  for candidate in "$root/build/release/quillop" "$root/build/ci/quillop" "$root/build/quillop"; do
    [[ -x $candidate ]] && { binary=$candidate; break; }
  done
fi
[[ -n $binary && -x $binary ]] || { echo "stream-bench: no quillop binary; build it or pass --binary" >&2; exit 2; }
for tool in icecast2 ffmpeg ffprobe python3; do
  command -v "$tool" >/dev/null || { echo "stream-bench: $tool is missing" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/quillop-stream-bench.XXXXXX") || exit 2
hz=$(getconf CLK_TCK)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait_gone "$pid" 3 || kill -9 "$pid" 2>/dev/null; done
  ((keep)) || rm -rf "$work"
}
trap cleanup EXIT

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
owner=""
if ((EUID == 0)); then
  chmod 755 "$work"
  owner="<changeowner><user>nobody</user><group>nogroup</group></changeowner>"
fi
mkdir -p "$work/ice" && chmod 777 "$work/ice"
cat >"$work/ice/icecast.xml" <<EOF
<icecast>
  <limits><sources>4</sources><burst-size>65536</burst-size></limits>
  <authentication><source-password>bench</source-password><admin-user>admin</admin-user>
    <admin-password>bench-admin</admin-password></authentication>
  <hostname>127.0.0.1</hostname>
  <listen-socket><port>$port</port><bind-address>127.0.0.1</bind-address></listen-socket>
  <fileserve>0</fileserve>
  <paths><logdir>$work/ice</logdir><pidfile>$work/ice/icecast.pid</pidfile>
    <webroot>/usr/share/icecast2/web</webroot><adminroot>/usr/share/icecast2/admin</adminroot></paths>
  <logging><accesslog>access.log</accesslog><errorlog>error.log</errorlog><loglevel>2</loglevel></logging>
  <security><chroot>0</chroot>$owner</security>
</icecast>
EOF
icecast2 -c "$work/ice/icecast.xml" >"$work/ice/out.txt" 2>&1 &
pids+=($!)
for ((i = 0; i < 50; i++)); do
  curl -s -o /dev/null "http://127.0.0.1:$port/" 2>/dev/null && break
  python3 -c "import socket; socket.create_connection(('127.0.0.1', $port), 0.2)" 2>/dev/null && break
  sleep 0.1
done

noise=(-f lavfi -i "anoisesrc=color=pink:sample_rate=44100:amplitude=0.3,aformat=channel_layouts=stereo")
ffmpeg -nostdin -loglevel error -re "${noise[@]}" -c:a libmp3lame -b:a 128k -content_type audio/mpeg -f mp3 \
  "icecast://source:bench@127.0.0.1:$port/bench.mp3" >"$work/source-mp3.txt" 2>&1 &
pids+=($!)
ffmpeg -nostdin -loglevel error -re "${noise[@]}" -c:a aac -b:a 128k -content_type audio/aac -f adts \
  "icecast://source:bench@127.0.0.1:$port/bench.aac" >"$work/source-aac.txt" 2>&1 &
pids+=($!)
sleep 3

cpu_tree() { # pid: ticks of the process and its living children, and those it reaped
  local total child
  total=$(($(cpu_self "$1") + $(cpu_reaped "$1")))
  for child in $(children_of "$1"); do total=$((total + $(cpu_self "$child") + $(cpu_reaped "$child"))); done
  echo "$total"
}
comm_of() { cat "/proc/$1/comm" 2>/dev/null; }
mb() { awk -v k="${1:-0}" 'BEGIN { printf "%.1f", k / 1024 }'; }

declare -A result
for mount in bench.mp3 bench.aac; do
  url="http://127.0.0.1:$port/$mount"
  mkdir -p "$work/$mount/quillop" "$work/$mount/ffmpeg"
  env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen "$binary" /auto /dp /br 128 /st \
    /log "$work/$mount/quillop" /in "$url" >"$work/$mount/quillop.txt" 2>&1 &
  logger=$!
  pids+=("$logger")
  # lame's quality 2, as the logger's "-h" asks of its lame (libmp3lame's own default is 5).
  ffmpeg -nostdin -loglevel error -i "$url" -c:a libmp3lame -b:a 128k -compression_level 2 -ar 44100 -ac 2 -f segment \
    -segment_time 300 -strftime 1 "$work/$mount/ffmpeg/%H-%M-%S.mp3" >"$work/$mount/ffmpeg.txt" 2>&1 &
  peer=$!
  pids+=("$peer")
  sleep "$seconds"
  # The figures just before the stop: the logger's children are living then.
  logger_ticks=$(cpu_tree "$logger")
  logger_own=$(cpu_self "$logger")
  logger_reaped=$(cpu_reaped "$logger")  # the lame of a file completed at a split
  logger_hwm=$(hwm_kb "$logger")
  worker_ticks=0 worker_hwm=0 lame_ticks=0 lame_hwm=0 prints_ticks=0 prints_hwm=0
  for child in $(children_of "$logger"); do
    case $(comm_of "$child") in
      quillop-stream*) worker_ticks=$((worker_ticks + $(cpu_self "$child"))); worker_hwm=$(hwm_kb "$child") ;;
      quillop-fingerp*) prints_ticks=$((prints_ticks + $(cpu_self "$child"))); prints_hwm=$(hwm_kb "$child") ;;
      lame) lame_ticks=$((lame_ticks + $(cpu_self "$child"))); lame_hwm=$(hwm_kb "$child") ;;
    esac
  done
  peer_ticks=$(cpu_tree "$peer")
  peer_hwm=$(hwm_kb "$peer")
  kill -INT "$logger" "$peer"
  wait_gone "$logger" 20
  wait_gone "$peer" 10
  read -r qfiles qdecoded _ _ < <(analyse "$work/$mount/quillop")
  read -r ffiles fdecoded _ _ < <(analyse "$work/$mount/ffmpeg")
  result[$mount]="$(ticks_s "$logger_ticks") $(ticks_s "$peer_ticks") $logger_hwm $worker_hwm $lame_hwm $peer_hwm $qdecoded $fdecoded $(ticks_s "$logger_own") $(ticks_s "$worker_ticks") $(ticks_s "$lame_ticks") $prints_hwm $(ticks_s "$prints_ticks") $(ticks_s "$logger_reaped")"
done

fail=0
for mount in bench.mp3 bench.aac; do
  read -r qcpu fcpu qhwm whwm lhwm fhwm qdec fdec own wcpu lcpu phwm pcpu rcpu <<<"${result[$mount]}"
  r=$(ratio "$qcpu" "$fcpu")
  sum_hwm=$((qhwm + whwm + lhwm + phwm))
  echo "$mount: CPU s/h and peak MB of each process"
  printf '  %-22s %9s %9s\n' process "CPU s/h" "peak MB"
  printf '  %-22s %9s %9s\n' "quillop (logger)" "$(per_hour "$own" "$seconds")" "$(mb "$qhwm")"
  printf '  %-22s %9s %9s\n' "quillop-stream-in" "$(per_hour "$wcpu" "$seconds")" "$(mb "$whwm")"
  printf '  %-22s %9s %9s\n' "quillop-fingerprint" "$(per_hour "$pcpu" "$seconds")" "$(mb "$phwm")"
  printf '  %-22s %9s %9s\n' "lame" "$(per_hour "$lcpu" "$seconds")" "$(mb "$lhwm")"
  printf '  %-22s %9s %9s\n' "ended children" "$(per_hour "$rcpu" "$seconds")" "-"
  printf '  %-22s %9s %9s\n' "sum of the logger's" "$(per_hour "$qcpu" "$seconds")" "$(mb "$sum_hwm")"
  printf '  %-22s %9s %9s\n' "ffmpeg" "$(per_hour "$fcpu" "$seconds")" "$(mb "$fhwm")"
  printf '  CPU ratio (sum / ffmpeg) %s; audio in the files: quillop %s s, ffmpeg %s s\n' "$r" "$qdec" "$fdec"
  awk -v r="$r" 'BEGIN { exit !(r > 1.05) }' && fail=1
  ((qhwm > 40 * 1024)) && fail=1
done
echo "CPU per hour of wall time (the sum: the logger, its worker, its lame and any they reaped); peak memory (VmHWM)."
exit $fail
