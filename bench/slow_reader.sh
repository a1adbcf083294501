#!/usr/bin/env bash
# An honest slow HTTP/1.1 reader beside one that reads nothing, as the program's sockets show them
# (bench/slow_reader.mjs). Runs in a network namespace of its own where the system allows it.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${QUILLMERE_BENCH_INNER:-}" ] && unshare -n true 2>/dev/null; then
    exec unshare -n env QUILLMERE_BENCH_INNER=1 sh -c 'ip link set lo up && exec "$0" "$@"' "$0" "$@"
fi
QUILLMERE_BIN=${QUILLMERE_BIN:-build/quillmere} node bench/slow_reader.mjs
