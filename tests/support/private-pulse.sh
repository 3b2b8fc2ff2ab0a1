#!/usr/bin/env bash
# A private PulseAudio server for trying quillop (or any ALSA program) without a
# sound card: a null sink is the default sink, its monitor the default source,
# so whatever is played into the sink arrives at ALSA's "default" capture device
# in real time. Everything lives in one private folder; no system or user
# configuration is read or written. Works as root and as an ordinary user.
#
#   eval "$(tests/support/private-pulse.sh start)"   # start; sets PULSE_SERVER & co. in this shell
#   build/quillop /auto ...                          # records from the private server
#   tests/support/private-pulse.sh tone 5 1000 0.5   # play 5 s of 1 kHz at half scale into the sink
#   tests/support/private-pulse.sh play file.wav     # play a WAV file into the sink
#   tests/support/private-pulse.sh stop              # end the server and remove its folder
#   tests/support/private-pulse.sh env               # print the variables again
#
# Start the server before the program: ALSA sends "default" to PulseAudio only
# if a server is reachable when the program first opens a sound device.
# The folder is $QUILLOP_PULSE_DIR, or ${TMPDIR:-/tmp}/quillop-pulse-<uid>.
set -euo pipefail

folder=${QUILLOP_PULSE_DIR:-${TMPDIR:-/tmp}/quillop-pulse-$(id -u)}
sink=quillop_null
socket=$folder/run/native

client_env() {
  echo "export PULSE_SERVER=unix:$socket"
  echo "export PULSE_CLIENTCONFIG=$folder/client.conf"
  echo "export PULSE_COOKIE=$folder/cookie"
  echo "export PULSE_RUNTIME_PATH=$folder/run/pulse"
}

use_client_env() {
  # Without a runtime path of its own, libpulse links one into ~/.config/pulse.
  export PULSE_SERVER=unix:$socket PULSE_CLIENTCONFIG=$folder/client.conf PULSE_COOKIE=$folder/cookie \
    PULSE_RUNTIME_PATH=$folder/run/pulse
  unset PULSE_SINK PULSE_SOURCE
}

running() {
  [[ -f $folder/pid ]] && kill -0 "$(cat "$folder/pid")" 2>/dev/null
}

start() {
  if running; then
    client_env
    return 0
  fi
  if ((${#socket} > 100)); then
    echo "private-pulse: folder path too long for a socket: $folder" >&2
    exit 1
  fi
  mkdir -p "$folder"/{run,home,config,state}
  chmod 700 "$folder" "$folder/run"
  rm -f "$socket"
  echo "autospawn = no" >"$folder/client.conf"
  # The protocol module comes last: once the socket takes connections, the defaults are set.
  cat >"$folder/server.pa" <<EOF
load-module module-null-sink sink_name=$sink format=s16le rate=44100 channels=2
set-default-sink $sink
set-default-source $sink.monitor
load-module module-native-protocol-unix auth-anonymous=1 socket=$socket
EOF
  env -u DBUS_SESSION_BUS_ADDRESS -u PULSE_SERVER -u PULSE_SINK -u PULSE_SOURCE \
    HOME="$folder/home" XDG_RUNTIME_DIR="$folder/run" XDG_CONFIG_HOME="$folder/config" \
    PULSE_RUNTIME_PATH="$folder/run/pulse" PULSE_STATE_PATH="$folder/state" \
    PULSE_COOKIE="$folder/cookie" PULSE_CLIENTCONFIG="$folder/client.conf" \
    setsid pulseaudio --daemonize=no --exit-idle-time=-1 -n -F "$folder/server.pa" \
    --use-pid-file=no --log-target=stderr --log-level=notice \
    </dev/null >>"$folder/pulse.log" 2>&1 &
  echo $! >"$folder/pid"
  use_client_env
  for _ in $(seq 100); do
    if ! running; then
      echo "private-pulse: pulseaudio ended at start-up:" >&2
      tail -n 20 "$folder/pulse.log" >&2
      exit 1
    fi
    if pactl info >/dev/null 2>&1; then
      client_env
      return 0
    fi
    sleep 0.1
  done
  echo "private-pulse: pulseaudio did not take clients within 10 s:" >&2
  tail -n 20 "$folder/pulse.log" >&2
  stop
  exit 1
}

stop() {
  if [[ -f $folder/pid ]]; then
    local pid
    pid=$(cat "$folder/pid")
    if kill -0 "$pid" 2>/dev/null; then
      kill "$pid"
      for _ in $(seq 50); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
      done
      kill -9 "$pid" 2>/dev/null || true
    fi
  fi
  if [[ -d $folder && -f $folder/server.pa ]]; then
    rm -rf "$folder"
  fi
}

need_server() {
  running || { echo "private-pulse: not running; start it first" >&2; exit 1; }
  use_client_env
}

case ${1:-} in
  start) start ;;
  stop) stop ;;
  env) client_env ;;
  play)
    need_server
    exec paplay --device="$sink" "${2:?a WAV file to play}"
    ;;
  tone)
    need_server
    seconds=${2:-5} hertz=${3:-1000} level=${4:-0.5}
    sox -q -n -r 44100 -c 2 -b 16 -e signed-integer -t raw - synth "$seconds" sine "$hertz" vol "$level" |
      paplay --device="$sink" --raw --rate=44100 --channels=2 --format=s16le
    ;;
  *)
    echo "usage: $0 start|stop|env|play FILE|tone [SECONDS [HZ [LEVEL]]]" >&2
    exit 2
    ;;
esac
