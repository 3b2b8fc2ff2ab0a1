#!/usr/bin/env bash
# Sets up, builds and starts the logger. Arguments are passed to quillop,
# for example: scripts/run.sh /auto /br 128 /st
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh run
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
exec build/release/quillop "$@"
