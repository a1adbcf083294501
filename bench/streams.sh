#!/usr/bin/env bash
# Streams against the one-shot answer of the same run: the time from the request to the last
# byte of each, on an open HTTP/2 connection with curl as the client, taken in turn (medians of
# RUNS); then the context switches of all the program's threads and its futex calls (under
# strace, when it is there) per default stream.
#   bench/streams.sh [CPUS [CLIENT_CPU]]   CPUS: where the program runs (default: anywhere);
#   CLIENT_CPU: where curl runs (default: anywhere).
# Runs in a network namespace of its own where the system allows it (bench/program.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
cpus=${1:-}
client=${2:-}
runs=${RUNS:-7}
if [ -n "$cpus" ] && [ -z "${QUILLMERE_PINNED:-}" ]; then
    exec env QUILLMERE_PINNED=1 taskset -c "$cpus" "$0" "$@"
fi
source bench/program.sh
work=$(mktemp -d)
trap 'kill $pid 2> /dev/null; rm -rf "$work"' EXIT
fetch() { if [ -n "$client" ]; then taskset -c "$client" curl "$@"; else curl "$@"; fi; }
median() { sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
last_byte_ms() {
    fetch -sk --http2 -o /dev/null -w '%{time_total} %{time_appconnect}\n' "https://127.0.0.1:3000$1" |
        awk '{printf "%.3f\n", ($1 - $2) * 1000}'
}
switches() {
    cat /proc/"$pid"/task/*/status 2> /dev/null |
        awk '/^(non)?voluntary_ctxt_switches/ {n += $2} END {print n}'
}

printf '%-30s %12s %12s %12s\n' "run (medians of $runs)" "one-shot ms" "stream ms" "ratio"
for query in "total_players=200&rounds=1000000" "total_players=1000&rounds=10000000"; do
    last_byte_ms "/api/simulate/stream?$query" > /dev/null # warm up
    pairs=$(for _ in $(seq "$runs"); do
        echo "$(last_byte_ms "/api/simulate?$query") $(last_byte_ms "/api/simulate/stream?$query")"
    done)
    printf '%-30s %12.2f %12.2f %12.3f\n' "${query//total_players=/}" \
        "$(awk '{print $1}' <<< "$pairs" | median)" "$(awk '{print $2}' <<< "$pairs" | median)" \
        "$(awk '{printf "%.4f\n", $2 / $1}' <<< "$pairs" | median)"
done

streams=10
before=$(switches)
for _ in $(seq "$streams"); do last_byte_ms /api/simulate/stream > /dev/null; done
after=$(switches)
futexes=-
if command -v strace > /dev/null; then
    strace -f -c -e trace=futex -p "$pid" -o "$work/futex" 2> /dev/null &
    tracer=$!
    sleep 1
    for _ in $(seq "$streams"); do last_byte_ms /api/simulate/stream > /dev/null; done
    kill -INT "$tracer"
    wait "$tracer" 2> /dev/null || true
    futexes=$(awk -v n="$streams" '$NF == "futex" {printf "%.0f", $4 / n}' "$work/futex")
fi
echo "default stream: $(((after - before) / streams)) context switches, ${futexes:--} futex calls per stream"
