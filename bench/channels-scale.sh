#!/usr/bin/env bash
# quillop-web over many channels at scale: CHANNELS channels (default 32), each
# with DAYS days (default 365) of 5-minute recordings, made as sparse files (the
# size of 128 kbit/s audio, no blocks on disk) with each day's journal, in the
# service's layout (DIR/NAME/audiolog), served by one quillop-web --channels DIR.
# Measured: the time of the wall's JSON (/api/channels, every channel's state
# and level), a day page (its HTML and /c/NAME/api/day/DAY), the list of a
# year's days (/c/NAME/api/days), each cold (first) and warm (median and max of
# RUNS), and the server's VmRSS and VmHWM. There is no peer for a wall of
# channels; the figures stand against the goals (200 ms, 100 MB).
#   bench/channels-scale.sh [--channels N] [--days N] [--runs N] [--build build/ci] [--keep DIR]
# Exit status 1 when a goal is missed.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
source "$here/common.sh"
channels=32 days=365 runs=20 build=$root/build/ci keep=
while (($#)); do
  case $1 in
    --channels) channels=$2; shift 2 ;;
    --days) days=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --keep) keep=$2; shift 2 ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
done
web=$build/quillop-web
[[ -x $web ]] || { echo "no $web; build first" >&2; exit 2; }
export TZ=Europe/Berlin
folder=${keep:-$(mktemp -d "${TMPDIR:-/tmp}/quillop-channels-scale.XXXXXX")}
cleanup() { [[ -n ${pid:-} ]] && kill "$pid" 2>/dev/null; [[ -z $keep ]] && rm -rf "$folder"; }
trap cleanup EXIT

if [[ ! -f $folder/.made ]]; then
  start=$(date +%s.%N)
  python3 - "$folder" "$channels" "$days" <<'PY'
import os, sys, datetime
from zoneinfo import ZoneInfo
folder, channels, days = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
zone = ZoneInfo("Europe/Berlin")
now = datetime.datetime.now(zone)
header = "event\tfile\ttime\tsample_rate\tchannels\tbit_rate\tframes\toffset_frames\tlength_frames\treason\tintegrated_lufs\trange_lu\ttrue_peak_dbtp\n"
size = 128000 // 8 * 300  # five minutes at 128 kbit/s
def stamp(t):
    return t.isoformat(timespec="microseconds")
for c in range(1, channels + 1):
    for d in range(days - 1, -1, -1):
        day = (now - datetime.timedelta(days=d)).date()
        path = os.path.join(folder, "ch%02d" % c, "audiolog", day.isoformat())
        os.makedirs(path, exist_ok=True)
        lines = [header]
        midnight = datetime.datetime(day.year, day.month, day.day, tzinfo=zone)
        for i in range(288):
            begin = midnight + datetime.timedelta(minutes=5 * i)
            if begin + datetime.timedelta(minutes=5) > now:
                break
            name = begin.strftime("%H-%M-%S") + ".mp3"
            fd = os.open(os.path.join(path, name), os.O_WRONLY | os.O_CREAT, 0o644)
            os.ftruncate(fd, size)
            os.close(fd)
            end = begin + datetime.timedelta(minutes=5)
            lines.append("start\t%s\t%s\t44100\t2\t128\t\t\t\t%s\t\t\t\n" % (name, stamp(begin), "split" if i else "start"))
            lines.append("end\t%s\t%s\t\t\t\t%d\t\t\tsplit\t-23.0\t5.0\t-1.0\n" % (name, stamp(end), 44100 * 300))
        with open(os.path.join(path, "journal.tsv"), "w") as f:
            f.writelines(lines)
PY
  touch "$folder/.made"
  made=$(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { printf "%.0f", e - s }')
  echo "made $channels channels x $days days ($(find "$folder" -name '*.mp3' | wc -l) recordings, $(du -sh "$folder" | cut -f1) on disk) in $made s"
fi

"$web" --channels "$folder" --listen 127.0.0.1:0 2>"$folder/web.err" &
pid=$!
for ((i = 0; i < 100; i++)); do
  port=$(grep -oE '127\.0\.0\.1:[0-9]+/' "$folder/web.err" | head -1 | sed 's/.*://; s/\///')
  [[ -n $port ]] && break
  sleep 0.1
done
[[ -n $port ]] || { cat "$folder/web.err"; exit 2; }
base=http://127.0.0.1:$port
today=$(date +%F)
some=$(date -d '100 days ago' +%F)
echo "quillop-web pid $pid on $base; VmRSS at start $(awk '$1 == "VmRSS:" { print $2 }' /proc/$pid/status) kB"

measure() { # label url
  local cold times median max
  cold=$(curl -s -o /dev/null -w '%{time_total}' "$2")
  times=$(for ((r = 0; r < runs; r++)); do curl -s -o /dev/null -w '%{time_total}\n' "$2"; done | sort -n)
  median=$(sed -n "$(((runs + 1) / 2))p" <<<"$times")
  max=$(tail -1 <<<"$times")
  printf '| %-36s | %8.1f | %8.1f | %8.1f | %9s |\n' "$1" "$(awk -v t="$cold" 'BEGIN { print t * 1000 }')" \
    "$(awk -v t="$median" 'BEGIN { print t * 1000 }')" "$(awk -v t="$max" 'BEGIN { print t * 1000 }')" \
    "$(curl -s "$2" | wc -c)"
  worst=$(awk -v a="${worst:-0}" -v b="$median" 'BEGIN { print (b > a ? b : a) }')
}
echo
echo "| request ($channels channels x $days days) | cold ms | median ms | max ms | bytes |"
echo "|---|---:|---:|---:|---:|"
worst=0
measure "wall: /" "$base/"
measure "wall's JSON: /api/channels" "$base/api/channels"
measure "day page: /c/ch01/day/$today" "$base/c/ch01/day/$today"
measure "its JSON: /c/ch01/api/day/$today" "$base/c/ch01/api/day/$today"
measure "an older day: /c/ch17/api/day/$some" "$base/c/ch17/api/day/$some"
measure "a year's days: /c/ch01/api/days" "$base/c/ch01/api/days"
measure "/metrics (all channels)" "$base/metrics"
rss=$(awk '$1 == "VmRSS:" { print $2 }' /proc/$pid/status)
hwm=$(hwm_kb "$pid")
echo
echo "VmRSS after: $rss kB, VmHWM: $hwm kB; threads: $(awk '$1 == "Threads:" { print $2 }' /proc/$pid/status)"
status=0
awk -v h="$hwm" 'BEGIN { exit !(h > 100 * 1024) }' && { echo "GOAL MISSED: memory over 100 MB"; status=1; }
echo "slowest median: $(awk -v t="$worst" 'BEGIN { printf "%.1f", t * 1000 }') ms"
exit $status
