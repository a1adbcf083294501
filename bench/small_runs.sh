#!/usr/bin/env bash
# Tiny one-shot runs against a static page on the same server: h2load's requests per second for
# each over HTTP/2 (8 connections) and HTTP/1.1 (32 connections), taken in turn, medians of
# ROUNDS, and the ratio from each round; then the context switches of all the program's threads
# and its futex calls (under strace, when it is there) per tiny one-shot.
#   bench/small_runs.sh [CPUS [CLIENT_CPU]]   CPUS: where the program runs (default: anywhere);
#   CLIENT_CPU: where h2load runs (default: anywhere).
# Runs in a network namespace of its own where the system allows it (bench/program.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
program_cpus=${1:-}
client_cpu=${2:-}
requests=${REQUESTS:-20000}
rounds=${ROUNDS:-3}
command -v h2load > /dev/null || { echo "small_runs: h2load is not installed (make bench installs it)"; exit 1; }
source bench/program.sh
rps() { # <path> <h2load arguments...>
    local path=$1
    shift
    client h2load "$@" "https://127.0.0.1:3000$path" 2>&1 |
        sed -n 's/^finished in [^,]*, \([0-9.]*\) req\/s.*/\1/p'
}
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
tiny=("/api/simulate?total_players=1&rounds=1" "/api/simulate?total_players=200&rounds=1000")
printf '%-58s %10s %10s %7s\n' "tiny one-shot against GET / (medians of $rounds)" "req/s" "/ req/s" "ratio"
for protocol in "h2 -c 8 -m 1" "h1 --h1 -c 32"; do
    read -r name args <<< "$protocol"
    for run in "${tiny[@]}"; do
        # shellcheck disable=SC2086
        pairs=$(for _ in $(seq "$rounds"); do
            echo "$(rps "$run" -n "$requests" $args) $(rps / -n "$requests" $args)"
        done)
        printf '%-58s %10.0f %10.0f %7.2f\n' "$name ${run#/api/simulate?}" \
            "$(awk '{print $1}' <<< "$pairs" | median)" "$(awk '{print $2}' <<< "$pairs" | median)" \
            "$(awk '{printf "%.3f\n", $1 / $2}' <<< "$pairs" | median)"
    done
done

n=5000
tiny_load() { client h2load -n "$n" -c 8 "https://127.0.0.1:3000${tiny[0]}" > /dev/null 2>&1; }
before=$(switches)
tiny_load
after=$(switches)
futexes=$(futexes_per "$n" tiny_load)
echo "h2 ${tiny[0]#/api/simulate?}: $(awk -v a="$after" -v b="$before" -v n="$n" \
    'BEGIN {printf "%.2f", (a - b) / n}') context switches, $futexes futex calls per request"
