#!/usr/bin/env bash
# Measures the running program: requests per second for GET / over HTTP/2 (4 connections x 10
# streams) and HTTP/1.1 (4 connections) with h2load, the memory it holds when idle, and the time
# to the first and the last event of a default stream. Runs the program in a network namespace
# of its own where the system allows it, so that nothing else on port 3000 is in the way.
set -euo pipefail
cd "$(dirname "$0")/.."
binary=${QUILLMERE_BIN:-build/quillmere}
requests=${REQUESTS:-50000}

if [ -z "${QUILLMERE_BENCH_INNER:-}" ] && unshare -n true 2>/dev/null; then
    exec unshare -n env QUILLMERE_BENCH_INNER=1 sh -c 'ip link set lo up && exec "$0" "$@"' "$0" "$@"
fi

"$binary" > /dev/null &
pid=$!
trap 'kill $pid 2>/dev/null' EXIT
for _ in $(seq 100); do
    curl -sk -o /dev/null https://127.0.0.1:3000/app.js && break
    sleep 0.05
done

rss() { awk '/^VmRSS/ {print $2 " kB"}' "/proc/$pid/status"; }
echo "idle memory after start-up: $(rss) resident, $(awk '/^Threads/ {print $2}' /proc/$pid/status) threads"

echo "GET / over HTTP/2, 4 connections x 10 streams, $requests requests:"
h2load -n "$requests" -c 4 -m 10 https://127.0.0.1:3000/ | grep -E '^(finished in|requests:|status codes:)'
echo "GET / over HTTP/1.1, 4 connections, $requests requests:"
h2load --h1 -n "$requests" -c 4 https://127.0.0.1:3000/ | grep -E '^(finished in|requests:|status codes:)'

echo "idle memory after the load: $(rss) resident"
echo "default stream (200 players, 1000000 rounds, 1000 events) over HTTP/2:"
node bench/stream_timing.mjs
