#!/usr/bin/env bash
# How far behind /live/NAME runs: lame fed a tone at real time (as the logger
# feeds it: 44.1 kHz stereo, 128 kbit/s, into a file), quillop-web serving that
# folder, and a listener reading /live/NAME. From the times each byte reached
# the file and the listener: lame's own buffering (audio fed -> in the file),
# the server's (in the file -> at the listener: the 200 ms poll), and where a
# listener starts (2 s of audio before the file's end). Also 50 listeners at
# once: the slowest one's lag, and the server's CPU time.
#   bench/live-lag.sh [--seconds S] [--listeners N] [--build build/ci]
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
seconds=20 listeners=50 build=$root/build/ci
while (($#)); do
  case $1 in
    --seconds) seconds=$2; shift 2 ;;
    --listeners) listeners=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
done
folder=$(mktemp -d "${TMPDIR:-/tmp}/quillop-live-lag.XXXXXX")
trap 'kill $pid 2>/dev/null; rm -rf "$folder"' EXIT
mkdir -p "$folder/fm/audiolog/$(date +%F)"
file=$folder/fm/audiolog/$(date +%F)/$(date +%H-%M-%S).mp3
: >"$file"
"$build/quillop-web" --channel fm="$folder/fm" --listen 127.0.0.1:0 2>"$folder/web.err" &
pid=$!
for ((i = 0; i < 100; i++)); do
  port=$(grep -oE '127\.0\.0\.1:[0-9]+/' "$folder/web.err" | head -1 | sed 's/.*://; s/\///')
  [[ -n $port ]] && break
  sleep 0.1
done
python3 - "$file" "$port" "$seconds" "$listeners" "$pid" <<'PY'
import os, socket, subprocess, sys, threading, time, math, struct
path, port, seconds, count, pid = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
rate, block = 44100, 882  # 20 ms blocks
lame = subprocess.Popen(["lame", "--quiet", "-r", "--little-endian", "-h", "-s", "44.1", "-b", "128", "-m", "j",
                         "--tt", "lag", "-", path], stdin=subprocess.PIPE)
growth = []  # (time, size)
done = False
def watch():
    last = -1
    while not done:
        size = os.path.getsize(path)
        if size != last:
            growth.append((time.monotonic(), size)); last = size
        time.sleep(0.002)
threading.Thread(target=watch, daemon=True).start()
def cpu():
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
class Listener(threading.Thread):
    def __init__(self):
        super().__init__(daemon=True); self.arrivals = []; self.body = b""; self.head = None
    def run(self):
        s = socket.create_connection(("127.0.0.1", port))
        s.sendall(b"GET /live/fm HTTP/1.1\r\nHost: x\r\n\r\n")
        raw = b""
        s.settimeout(1.0)
        while not done:
            try:
                got = s.recv(65536)
            except socket.timeout:
                continue
            if not got: break
            raw += got
            if self.head is None and b"\r\n\r\n" in raw:
                self.head, raw = raw.split(b"\r\n\r\n", 1)
            if self.head is not None:
                # de-chunk what is whole
                while True:
                    line = raw.find(b"\r\n")
                    if line < 0: break
                    size = int(raw[:line], 16)
                    if len(raw) < line + 2 + size + 2: break
                    self.body += raw[line + 2:line + 2 + size]; raw = raw[line + 2 + size + 2:]
                    self.arrivals.append((time.monotonic(), len(self.body)))
        s.close()
start = time.monotonic()
phase = 0
t = 0
one = Listener()
crowd = []
cpu0 = None
n = 0
while t < seconds:
    samples = b"".join(struct.pack("<hh", int(8000 * math.sin(2 * math.pi * 440 * (n + i) / rate)),
                                   int(8000 * math.sin(2 * math.pi * 440 * (n + i) / rate))) for i in range(block))
    target = start + n / rate
    now = time.monotonic()
    if target > now: time.sleep(target - now)
    lame.stdin.write(samples); lame.stdin.flush()
    n += block; t = n / rate
    if phase == 0 and t >= 3:
        one.start(); phase = 1
    if phase == 1 and t >= 6:
        cpu0 = cpu(); t0 = time.monotonic()
        crowd = [Listener() for _ in range(count)]
        for c in crowd: c.start()
        phase = 2
time.sleep(1.0)
cpu1 = cpu(); t1 = time.monotonic()
done = True
lame.stdin.close(); lame.wait()
data = open(path, "rb").read()
def lag(listener):
    body = listener.body
    if len(body) < 64: return None
    s = data.find(body[:64])
    lags = []
    gi = 0
    for at, size in listener.arrivals[1:]:  # the first is what the file held when it came
        want = s + size
        while gi < len(growth) and growth[gi][1] < want: gi += 1
        if gi < len(growth): lags.append(at - growth[gi][0])
    return s, sorted(lags)
def pct(v, p): return v[min(len(v) - 1, int(p * len(v)))] * 1000
# lame's own buffering: when the audio ending a frame was fed, against when the frame reached the file.
head = data.find(b"\xff\xfb")
frame = 417.96  # bytes a 128 kbit/s 44.1 kHz frame holds on average
lame_lags = []
for when, size in growth[1:]:
    frames = (size - head) / frame
    fed = start + frames * 1152 / rate
    lame_lags.append(when - fed)
lame_lags.sort()
s, lags = lag(one)
print("lame's buffering (fed -> in the file): median %.0f ms, p95 %.0f ms, max %.0f ms; the file grew %d times in %d s"
      % (pct(lame_lags, .5), pct(lame_lags, .95), lame_lags[-1] * 1000, len(growth), seconds))
print("the server (in the file -> at one listener): median %.0f ms, p95 %.0f ms, max %.0f ms over %d chunks"
      % (pct(lags, .5), pct(lags, .95), lags[-1] * 1000, len(lags)))
first = one.arrivals[0]
print("a listener starts %d bytes (%.2f s of audio) before the file's end" % (
    next(size for when, size in growth if when >= first[0] - 0.001) - s if growth else 0,
    (next(size for when, size in growth if when >= first[0] - 0.001) - s) / 16000.0))
worst = []
for c in crowd:
    r = lag(c)
    if r: worst.append(r[1][-1])
print("%d listeners at once: all got audio: %s; the slowest one's worst lag %.0f ms; server CPU %.2f s in %.1f s"
      % (count, len(worst) == count, max(worst) * 1000 if worst else -1, cpu1 - cpu0, t1 - t0))
PY
