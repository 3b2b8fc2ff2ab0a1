# Helpers shared by the benchmark scripts: /proc figures and the analysis of
# recorded files (decoded length, the played signal in them, gaps inside).

# utime+stime, cutime+cstime in clock ticks (fields 14-17 of stat).
cpu_self() { sed 's/^.*) //' "/proc/$1/stat" 2>/dev/null | awk '{ print $12 + $13 }'; }
cpu_reaped() { sed 's/^.*) //' "/proc/$1/stat" 2>/dev/null | awk '{ print $14 + $15 }'; }
# CPU nanoseconds of every thread the process has now (first field of each schedstat):
# ticks are 10 ms, too coarse for a process that uses a few milliseconds a second.
cpu_ns() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ s += $1 } END { printf "%.0f", s }'; }
cpu_sum() { local pid total=0; for pid in "$@"; do total=$((total + $(cpu_ns "$pid"))); done; echo "$total"; }
hwm_kb() { awk '$1 == "VmHWM:" { print $2 }' "/proc/$1/status" 2>/dev/null; }
children_of() { cat /proc/"$1"/task/*/children 2>/dev/null; }
# The logger's first lame (it has other children too: its fingerprint worker).
lame_child_of() {
  local c
  for c in $(children_of "$1"); do [[ $(cat "/proc/$c/comm" 2>/dev/null) == lame ]] && { echo "$c"; return; }; done
}
wait_gone() { # pid seconds
  local i
  for ((i = 0; i < $2 * 10; i++)); do kill -0 "$1" 2>/dev/null || return 0; sleep 0.1; done
  return 1
}
time_field() { # file "label": the value of a line of /usr/bin/time -v
  awk -F': ' -v l="$2" '{ sub(/^[ \t]+/, "", $1) } $1 == l { print $2 }' "$1"
}
time_cpu() { awk -v u="$(time_field "$1" "User time (seconds)")" -v s="$(time_field "$1" "System time (seconds)")" \
  'BEGIN { printf "%.3f", u + s }'; }
time_rss_mb() { awk -v k="$(time_field "$1" "Maximum resident set size (kbytes)")" 'BEGIN { printf "%.1f", k / 1024 }'; }
ticks_s() { awk -v t="$1" -v hz="$hz" 'BEGIN { printf "%.3f", t / hz }'; }
ns_s() { awk -v n="$1" 'BEGIN { printf "%.4f", n / 1e9 }'; }
per_hour() { awk -v c="$1" -v a="$2" 'BEGIN { printf "%.2f", (a > 0 ? c / a * 3600 : 0) }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

# Decoded audio of a set of files and the played signal in them (sounding audio
# from its first to its last sound, less any silence of 50 ms or more inside).
# lame leaves its delay and padding in files too small for its info frame.
analyse() { # folder -> "files decoded sounding gaps"
  local files=() file index=0 last rate bytes delay padding length
  mapfile -t files < <(find "$1" -type f -name '*.mp3' | sort)
  last=$((${#files[@]} - 1))
  local decoded_total=0 sounding_total=0 gap_total=0
  for file in "${files[@]}"; do
    rate=$(ffprobe -v error -select_streams a:0 -show_entries stream=sample_rate -of default=nw=1:nk=1 "$file" 2>/dev/null)
    rate=${rate:-0}
    bytes=$(ffmpeg -nostdin -hide_banner -i "$file" -af silencedetect=noise=-45dB:duration=0.05 \
      -ac 1 -f s16le -c:a pcm_s16le - 2>"$file.decode.txt" | wc -c)
    delay=0 padding=0
    if ! head -c 16384 "$file" | grep -qaE 'Xing|Info'; then
      delay=$(awk -v r="$rate" 'BEGIN { printf "%.5f", (r > 0 ? 1105 / r : 0) }')
      padding=$(awk -v r="$rate" 'BEGIN { printf "%.5f", (r > 0 ? (r <= 24000 ? 288 : 576) / r : 0) }')
    fi
    length=$(awk -v b="$bytes" -v r="$rate" 'BEGIN { printf "%.4f", (r > 0 ? b / 2 / r : 0) }')
    read -r d s g < <(awk -v len="$length" -v delay="$delay" -v padding="$padding" \
      -v first=$((index == 0)) -v last=$((index == last)) '
      BEGIN { from = delay; to = len - padding }
      function silence(a, b) {
        if (a < 0.01) {
          if (b > from) { if (!first && b - from >= 0.05) n++; from = b }
        } else if (b > len - 0.01) {
          if (a < to) { if (!last && to - a >= 0.05) n++; to = a }
        } else {
          n++; inside += b - a
        }
      }
      /silence_start:/ { for (i = 1; i <= NF; i++) if ($i == "silence_start:") start = $(i + 1); open = 1 }
      /silence_end:/ { for (i = 1; i <= NF; i++) if ($i == "silence_end:") silence(start < 0 ? 0 : start, $(i + 1)); open = 0 }
      END { if (open) silence(start, len)
            printf "%.3f %.3f %d\n", len - delay - padding, (to > from ? to - from - inside : 0), n }' "$file.decode.txt")
    decoded_total=$(awk -v a="$decoded_total" -v b="$d" 'BEGIN { printf "%.3f", a + b }')
    sounding_total=$(awk -v a="$sounding_total" -v b="$s" 'BEGIN { printf "%.3f", a + b }')
    gap_total=$((gap_total + g))
    index=$((index + 1))
  done
  echo "${#files[@]} $decoded_total $sounding_total $gap_total"
}

# Every thread of a process now: "tid name cpu_ns switches" (the switches, voluntary
# and not, count its wake-ups).
threads_snap() { # pid
  local t
  for t in /proc/"$1"/task/*; do
    [[ -r $t/schedstat ]] || continue
    echo "${t##*/} $(tr ' ' _ <"$t/comm") $(awk '{ print $1 }' "$t/schedstat") $(awk '/^(non)?voluntary_ctxt_switches/ { s += $2 } END { print s + 0 }' "$t/status")"
  done 2>/dev/null
}
# Between two snapshots over `seconds`: each thread's CPU milliseconds per second and
# wake-ups per second, busiest first, as "name ms/s (wake-ups/s)" joined by ", ".
threads_line() { # before after seconds
  awk -v dt="$3" 'NR == FNR { c[$1] = $3; w[$1] = $4; next }
    ($1 in c) { printf "%.3f %s %.1f\n", ($3 - c[$1]) / 1e6 / dt, $2, ($4 - w[$1]) / dt }' "$1" "$2" |
    sort -rn | awk '{ printf "%s%s %.2f ms/s (%.1f/s)", (NR > 1 ? ", " : ""), $2, $1, $3 }'
}
# Every child of a process now: "pid name cpu_ns VmHWM_kB".
children_snap() { # pid
  local c
  for c in $(children_of "$1"); do
    # Named by its program (comm keeps only 15 bytes: quillop-fingerp...).
    local name
    name=$(tr '\0' '\n' <"/proc/$c/cmdline" 2>/dev/null | head -n 1)
    name=${name##*/}
    echo "$c ${name:-$(tr ' ' _ <"/proc/$c/comm" 2>/dev/null)} $(cpu_ns "$c") $(hwm_kb "$c")"
  done
}
# From snapshots appended over a run ("pid name cpu_ns hwm" lines), each kind of
# child by name: its largest VmHWM in MB and how many processes of it were seen,
# as "name MB (N)" joined by ", "; and the sum of the names' largest ("total MB").
children_hwm() { # file
  awk '$4 != "" { if ($4 > h[$1]) h[$1] = $4; n[$1] = $2 }
    END { for (p in h) { if (h[p] > m[n[p]]) m[n[p]] = h[p]; k[n[p]]++ }
          for (x in m) printf "%s %.1f %d\n", x, m[x] / 1024, k[x] }' "$1" | sort
}
# The CPU seconds each kind of child used between the snapshot `before` and the
# last one of `seen` (snapshots appended over the window, the one at its end last):
# a child that began after `before` counts from 0, one that ended inside the window
# up to its last snapshot. As "name s" lines.
children_cpu() { # before seen
  awk 'NR == FNR { c[$1] = $3; next } { last[$1] = $3; n[$1] = $2 }
    END { for (p in last) d[n[p]] += last[p] - ((p in c) ? c[p] : 0); for (x in d) printf "%s %.4f\n", x, d[x] / 1e9 }' "$1" "$2" | sort
}
