# Sourced by the bench scripts that measure the running program. Re-runs the calling script in a
# network namespace of its own where the system allows it, so that nothing else on port 3000 is in
# the way, then starts the program (QUILLMERE_BIN, default build/quillmere), ends it when the
# script ends, and waits until it answers. Sets `binary` and `pid`; `rss_kib` reads its resident
# memory, `switches` its threads' context switches, `futexes_per` its futex calls.
binary=${QUILLMERE_BIN:-build/quillmere}

if [ -z "${QUILLMERE_BENCH_INNER:-}" ] && unshare -n true 2>/dev/null; then
    exec unshare -n env QUILLMERE_BENCH_INNER=1 sh -c 'ip link set lo up && exec "$0" "$@"' "$0" "$@"
fi

# program_cpus, when the caller sets it: the CPUs the program is pinned to. client_cpu: where
# `client` runs the load generator or curl.
if [ -n "${program_cpus:-}" ]; then
    taskset -c "$program_cpus" "$binary" > /dev/null &
else
    "$binary" > /dev/null &
fi
pid=$!
client() { if [ -n "${client_cpu:-}" ]; then taskset -c "$client_cpu" "$@"; else "$@"; fi; }
trap 'kill $pid 2>/dev/null' EXIT
for _ in $(seq 100); do
    curl -sk -o /dev/null https://127.0.0.1:3000/app.js && break
    sleep 0.05
done

rss_kib() { awk '/^VmRSS/ {print $2}' "/proc/$pid/status"; }

# Context switches of all the program's threads so far.
switches() {
    cat /proc/"$pid"/task/*/status 2> /dev/null |
        awk '/^(non)?voluntary_ctxt_switches/ {n += $2} END {print n}'
}
# Futex calls of the program per unit while a command runs: `futexes_per <units> <command...>`,
# under strace; "-" without it.
futexes_per() {
    local units=$1 log tracer
    shift
    if ! command -v strace > /dev/null; then
        "$@" > /dev/null
        echo -
        return
    fi
    log=$(mktemp)
    strace -f -c -e trace=futex -p "$pid" -o "$log" 2> /dev/null &
    tracer=$!
    sleep 1
    "$@" > /dev/null
    kill -INT "$tracer"
    wait "$tracer" 2> /dev/null || true
    awk -v n="$units" '$NF == "futex" {printf "%.2f", $4 / n}' "$log"
    rm -f "$log"
}
