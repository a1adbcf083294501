#!/usr/bin/env bash
# Runs one black-box test file in a network namespace of its own where the system allows it, so
# that a program already running on port 3000 never blocks the next start. Elsewhere it runs as
# it is.
set -euo pipefail
cd "$(dirname "$0")"
if unshare -n true 2>/dev/null; then
    exec unshare -n sh -c 'ip link set lo up && exec node --test --test-concurrency=1 "$@"' sh "$@"
fi
exec node --test --test-concurrency=1 "$@"
