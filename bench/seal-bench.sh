#!/usr/bin/env bash
# quillop-seal and quillop-verify against sha256sum on the same day folder: one day
# of 288 five-minute recordings at 128 kbit/s (4.8 MB each, random bytes: hashing
# doesn't care what they hold; 1.38 GB in all) with a journal, in a folder under
# /dev/shm by default so the disk's speed is left out. It prints the wall time, CPU
# time and peak memory of sealing the day, verifying it with quillop-verify, and
# checking it with `sha256sum -c --strict` (the regulator's way) and
# `minisign -Vm` (the signature alone). Run by hand; it is no test.
#
#   bench/seal-bench.sh [--binary-dir DIR] [--files N] [--folder DIR]
#
# DIR holds quillop-seal and quillop-verify (default build/release, else build/ci).
# Needs sha256sum, minisign and /usr/bin/time (Debian package "time").
# Goal: quillop-seal and quillop-verify within 1.25x of sha256sum's wall time, and
# their memory independent of the files' size (a fixed 64 KiB read buffer).
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
bin=$root/build/release
[[ -x $bin/quillop-seal ]] || bin=$root/build/ci
files=288
base=/dev/shm
while (($#)); do
  case $1 in
    --binary-dir) bin=$2; shift 2 ;;
    --files) files=$2; shift 2 ;;
    --folder) base=$2; shift 2 ;;
    *) echo "usage: $0 [--binary-dir DIR] [--files N] [--folder DIR]" >&2; exit 2 ;;
  esac
done
work=$(mktemp -d "$base/quillop-seal-bench.XXXXXX") || exit 2
trap 'rm -rf "$work"' EXIT
day=$work/audiolog/2026-12-20
mkdir -p "$day"
printf 'event\tfile\n' > "$day/journal.tsv"
for ((i = 0; i < files; i++)); do
  name=$(printf '%02d-%02d-00.mp3' $((i / 12)) $((i % 12 * 5)))
  head -c 4800000 /dev/urandom > "$day/$name"
done
"$bin/quillop-seal" --new-key "$work/keys" > /dev/null || exit 1

measure() {  # label, command...
  local label=$1
  shift
  /usr/bin/time -f "$label: %e s wall, %U+%S s CPU, %M KB peak" "$@" > /dev/null 2> "$work/time.txt"
  tail -1 "$work/time.txt"
  awk '{print $2}' <<< "$(tail -1 "$work/time.txt")" > "$work/$label.wall"
}
echo "one day of $files files, $(du -sh "$day" | cut -f1), in $base:"
measure quillop-seal "$bin/quillop-seal" --key "$work/keys/quillop.key" --log "$work" 2026-12-20
measure quillop-verify "$bin/quillop-verify" --log "$work" 2026-12-20
(cd "$day" && measure sha256sum sha256sum -c --strict SHA256SUMS)
measure minisign minisign -Vm "$day/SHA256SUMS" -p "$work/keys/quillop.pub"
status=0
for tool in quillop-seal quillop-verify; do
  ratio=$(awk -v a="$(cat "$work/$tool.wall")" -v b="$(cat "$work/sha256sum.wall")" 'BEGIN { printf "%.2f", a / b }')
  echo "$tool / sha256sum: ${ratio}x"
  awk -v r="$ratio" 'BEGIN { exit !(r > 1.25) }' && status=1
done
exit $status
