#!/usr/bin/env bash
# Runs one black-box test file in a network namespace of its own where the system allows it, so
# that sockets left in TIME_WAIT by one file (the program does not ask for address reuse) or a
# program already running on port 3000 never block the next start. Elsewhere it runs as it is.
set -euo pipefail
cd "$(dirname "$0")"
if unshare -n true 2>/dev/null; then
    exec unshare -n sh -c 'ip link set lo up && exec node --test --test-concurrency=1 "$@"' sh "$@"
fi
exec node --test --test-concurrency=1 "$@"
