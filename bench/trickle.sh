#!/usr/bin/env bash
# 100 clients that trickle the largest answer: the program's memory while they hold it, and how
# many are left after 70 s (bench/trickle.mjs). Runs in a network namespace of its own where the
# system allows it.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${QUILLMERE_BENCH_INNER:-}" ] && unshare -n true 2>/dev/null; then
    exec unshare -n env QUILLMERE_BENCH_INNER=1 sh -c 'ip link set lo up && exec "$0" "$@"' "$0" "$@"
fi
QUILLMERE_BIN=${QUILLMERE_BIN:-build/quillmere} node bench/trickle.mjs
