#!/usr/bin/env bash
# Runs one black-box test file in a network namespace of its own where the system allows it, so
# that a program already running on port 3000 never blocks the next start. Elsewhere it runs as
# it is.
#
# A Windows program under wine opens its sockets in wine's server, not in itself: where
# QUILLMERE_WINESERVER names it (make test-windows), the file gets a server of its own, started
# in its namespace by the first program and ended with the file, and none of another is left.
set -euo pipefail
cd "$(dirname "$0")"
run='{ [ -z "${QUILLMERE_WINESERVER:-}" ] || { "$QUILLMERE_WINESERVER" -k 2>/dev/null; "$QUILLMERE_WINESERVER" -w; }; }
     status=0; node --test --test-concurrency=1 "$@" || status=$?
     { [ -z "${QUILLMERE_WINESERVER:-}" ] || { "$QUILLMERE_WINESERVER" -k 2>/dev/null; "$QUILLMERE_WINESERVER" -w; }; }
     exit $status'
if unshare -n true 2>/dev/null; then
    exec unshare -n sh -c "ip link set lo up && $run" sh "$@"
fi
exec sh -c "$run" sh "$@"
