#!/usr/bin/env bash
# How the engine scales over the CPUs it is given: one-shot runs of several shapes, each timed by
# the run's own elapsed_ms, with the program pinned to the first CPU of the set and to the whole
# set, and then to the whole set with a busy loop pinned to its last CPU. The two servers are
# started in turn for every round, so that all see the same machine; each figure is the median
# over the rounds of the ratio from one round.
#   bench/scaling.sh [CPUS [CLIENT_CPU]]    CPUS: the set to pin the program to (default: every
#   CPU this script may use);
#   CLIENT_CPU: where curl runs (default: anywhere).
# Runs in a network namespace of its own where the system allows it.
set -euo pipefail
cd "$(dirname "$0")/.."
cpus=${1:-$(taskset -pc $$ | awk '{print $NF}')}
client=${2:-}
rounds=${RUNS:-5}
binary=${QUILLMERE_BIN:-build/quillmere}
if [ -z "${QUILLMERE_BENCH_INNER:-}" ] && unshare -n true 2> /dev/null; then
    exec unshare -n env QUILLMERE_BENCH_INNER=1 sh -c 'ip link set lo up && exec "$0" "$@"' "$0" "$@"
fi

# The CPUs of the set, one per line, in order.
expand() {
    tr ',' '\n' <<< "$1" | while IFS=- read -r a b; do seq "$a" "${b:-$a}"; done
}
first=$(expand "$cpus" | head -1)
last=$(expand "$cpus" | tail -1)
width=$(expand "$cpus" | wc -l)
pinned() { if [ -n "$client" ]; then taskset -c "$client" "$@"; else "$@"; fi; }

pid=
busy=
stop_all() {
    [ -n "$pid" ] && kill "$pid" 2> /dev/null && wait "$pid" 2> /dev/null || true
    [ -n "$busy" ] && kill "$busy" 2> /dev/null && wait "$busy" 2> /dev/null || true
    pid= busy=
}
trap stop_all EXIT
start() {
    taskset -c "$1" "$binary" > /dev/null &
    pid=$!
    for _ in $(seq 200); do
        curl -sk -o /dev/null https://127.0.0.1:3000/app.js && return
        sleep 0.05
    done
    echo "scaling: the program did not answer" >&2
    exit 1
}
elapsed() {
    pinned curl -sk "https://127.0.0.1:3000/api/simulate?total_players=$1&rounds=$2" | tail -c 80 |
        sed 's/.*"elapsed_ms"://; s/}//'
    echo
}
shapes=("200 1000000 default" "1000000 100 wide" "10 1000000 tiny" "1000 10000000 long"
    "67108864 3 huge")
# One line per shape: the best of three runs' times on one server, after a warm-up run.
measure() {
    for shape in "${shapes[@]}"; do
        set -- $shape
        elapsed "$1" "$2" > /dev/null
        for _ in 1 2 3; do elapsed "$1" "$2"; done | sort -g | head -1
    done
}

samples=()
for _ in $(seq "$rounds"); do
    start "$first"
    one=$(measure)
    stop_all
    start "$cpus"
    all=$(measure)
    taskset -c "$last" sh -c 'while :; do :; done' &
    busy=$!
    loaded=$(measure)
    stop_all
    samples+=("$(paste <(echo "$one") <(echo "$all") <(echo "$loaded"))")
done

median() { sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
printf '%-34s %10s %10s %10s %s\n' "shape (medians of $rounds)" "1 CPU ms" "$width CPUs" \
    "% linear" "busy neighbour / quiet"
for i in "${!shapes[@]}"; do
    set -- ${shapes[$i]}
    rows=$(for s in "${samples[@]}"; do sed -n "$((i + 1))p" <<< "$s"; done)
    one=$(awk '{print $1}' <<< "$rows" | median)
    all=$(awk '{print $2}' <<< "$rows" | median)
    lin=$(awk -v w="$width" '{printf "%.1f\n", 100 * $1 / ($2 * w)}' <<< "$rows" | median)
    busy_ratio=$(awk '{printf "%.3f\n", $3 / $2}' <<< "$rows" | median)
    printf '%-34s %10.2f %10.2f %10s %sx\n' "$3 ($1 x $2)" "$one" "$all" "$lin" "$busy_ratio"
done
