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
program_cpus=${1:-}
client_cpu=${2:-}
runs=${RUNS:-7}
source bench/program.sh
median() { sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
last_byte_ms() {
    client curl -sk --http2 -o /dev/null -w '%{time_total} %{time_appconnect}\n' "https://127.0.0.1:3000$1" |
        awk '{printf "%.3f\n", ($1 - $2) * 1000}'
}
printf "%-40s %12s %12s %12s\n" "run (medians of $runs)" "one-shot ms" "stream ms" "ratio"
for query in "total_players=200&rounds=1000000" "total_players=1000&rounds=10000000"; do
    last_byte_ms "/api/simulate/stream?$query" > /dev/null # warm up
    pairs=$(for _ in $(seq "$runs"); do
        echo "$(last_byte_ms "/api/simulate?$query") $(last_byte_ms "/api/simulate/stream?$query")"
    done)
    printf "%-40s %12.2f %12.2f %12.3f\n" "$query" \
        "$(awk '{print $1}' <<< "$pairs" | median)" "$(awk '{print $2}' <<< "$pairs" | median)" \
        "$(awk '{printf "%.4f\n", $2 / $1}' <<< "$pairs" | median)"
done

streams=10
stream_runs() { for _ in $(seq "$streams"); do last_byte_ms /api/simulate/stream > /dev/null; done; }
before=$(switches)
stream_runs
after=$(switches)
futexes=$(futexes_per "$streams" stream_runs)
echo "default stream: $(((after - before) / streams)) context switches, $futexes futex calls per stream"
