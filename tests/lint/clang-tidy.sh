#!/usr/bin/env bash
# clang-tidy with the project's .clang-tidy over every source file under src/
# (and the headers it includes from there), with the flags of a build's
# compile_commands.json, several files at a time. Exits 1 on any warning, 2 when
# it could not run, 77 when clang-tidy is not installed (CTest counts that as skipped).
#
#   tests/lint/clang-tidy.sh BUILD_FOLDER [JOBS]     # JOBS: default 2
set -uo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-}
jobs=${2:-2}
[[ -n $build && -f $build/compile_commands.json ]] || {
  echo "lint: no compile_commands.json in '${build}'; configure a build first" >&2
  exit 2
}
command -v clang-tidy >/dev/null || { echo "lint: clang-tidy is missing (Debian package clang-tidy)" >&2; exit 77; }

# Every .cpp under src/ must be in the build, or it would go unchecked.
mapfile -t files < <(find "$root/src" -name '*.cpp' | sort)
missing=0
for file in "${files[@]}"; do
  grep -qF "\"file\": \"$file\"" "$build/compile_commands.json" || { echo "lint: $file is not built" >&2; missing=1; }
done
((missing == 0)) || exit 2

src_pattern="^$(printf '%s' "$root/src/" | sed 's/[][\.*^$+?(){}|]/\\&/g')"
# Warning options that only GCC knows (in the build's flags) are no finding of clang's,
# and with -Werror (QUILLOP_WERROR) clang's own compiler warnings would turn into
# errors here; the compiler judges those, this test only the checks.
extra=(-extra-arg=-Wno-unknown-warning-option -extra-arg=-Wno-error)
output=$(mktemp "${TMPDIR:-/tmp}/quillop-lint.XXXXXX") || exit 2
trap 'rm -f "$output"' EXIT

runner=$(command -v run-clang-tidy || command -v run-clang-tidy-14 || true)
if [[ -n $runner ]]; then
  "$runner" -p "$build" -j "$jobs" -quiet -header-filter="$src_pattern" "${extra[@]}" "$src_pattern" >"$output" 2>&1
  status=$?
else
  printf '%s\0' "${files[@]}" |
    xargs -0 -P "$jobs" -n 2 clang-tidy -p "$build" --quiet --header-filter="$src_pattern" "${extra[@]}" >"$output" 2>&1
  status=$?
fi

# A header included by several files is reported once per file; each finding is listed once.
findings=$(sed 's/\x1b\[[0-9;]*m//g' "$output" | grep -E '^[^ ].*: (warning|error): ' | sort -u)
if [[ -n $findings ]]; then
  printf '%s\n' "$findings"
  echo "lint: $(printf '%s\n' "$findings" | wc -l) finding(s) in ${#files[@]} files"
  exit 1
fi
if ((status != 0)); then
  tail -n 40 "$output"
  echo "lint: clang-tidy ended with status $status" >&2
  exit 2
fi
echo "lint: clang-tidy found nothing in ${#files[@]} files"
