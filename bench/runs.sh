#!/usr/bin/env bash
# Measures runs of the program as a client sees them, side by side in one go: the plain
# one-draw-at-a-time loop (the anchor, from engine_bench), the default one-shot run, two wide
# runs, the default stream, and the memory held five seconds after 8 concurrent runs of
# 67,108,864 players. Each figure is the median of several; each line gives its ratio and the
# target it is held to. Runs the program in a network namespace of its own where the system
# allows it, so that nothing else on port 3000 is in the way.
set -euo pipefail
cd "$(dirname "$0")/.."
binary=${QUILLMERE_BIN:-build/quillmere}
engine_bench=${ENGINE_BENCH:-$(dirname "$binary")/bench/engine_bench}
runs=${RUNS:-7}

if [ -z "${QUILLMERE_BENCH_INNER:-}" ] && unshare -n true 2>/dev/null; then
    exec unshare -n env QUILLMERE_BENCH_INNER=1 sh -c 'ip link set lo up && exec "$0" "$@"' "$0" "$@"
fi

# The anchor first, while the program is not running.
scalar=$("$engine_bench" --benchmark_filter='^scalar_loop' 2>/dev/null |
    awk '/^scalar_loop/ {sub("/s$", "", $NF); print $NF}')

"$binary" > /dev/null &
pid=$!
trap 'kill $pid 2>/dev/null' EXIT
for _ in $(seq 100); do
    curl -sk -o /dev/null https://127.0.0.1:3000/app.js && break
    sleep 0.05
done

rss_kib() { awk '/^VmRSS/ {print $2}' "/proc/$pid/status"; }
median() { sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
# The run's own time, as the answer gives it.
elapsed_ms() {
    curl -sk "https://127.0.0.1:3000/api/simulate?$1" | tail -c 80 | sed 's/.*"elapsed_ms"://; s/}//'
    echo
}
# The time from the request to the last byte of the answer, on an open connection.
answer_ms() {
    curl -sk -o /dev/null -w '%{time_total} %{time_appconnect}\n' "https://127.0.0.1:3000/api/simulate?$1" |
        awk '{printf "%.3f\n", ($1 - $2) * 1000}'
}
draws_per_ns() { awk -v d="$1" -v ms="$2" 'BEGIN {printf "%.2f", d / (ms * 1e6)}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }

idle=$(rss_kib)
elapsed_ms "" > /dev/null # warm up
default_ms=$(for _ in $(seq "$runs"); do elapsed_ms ""; done | median)
default_answer_ms=$(for _ in $(seq "$runs"); do answer_ms ""; done | median)
wide_ms=$(for _ in $(seq "$runs"); do elapsed_ms "total_players=1000000&rounds=100"; done | median)
huge_ms=$(for _ in $(seq "$runs"); do elapsed_ms "total_players=67108864&rounds=3"; done | median)

default_rate=$(draws_per_ns 200000000 "$default_ms")
wide_rate=$(draws_per_ns 100000000 "$wide_ms")
huge_rate=$(draws_per_ns 201326592 "$huge_ms")

printf '%-52s %10s %9s %s\n' "figure" "draws/ns" "ratio" "target"
printf '%-52s %10.2f %9s %s\n' "plain loop, 200 x 1,000,000 (engine_bench)" "$scalar" 1.00 anchor
printf '%-52s %10s %9s %s\n' "one-shot default run ($default_ms ms)" "$default_rate" \
    "$(ratio "$default_rate" "$scalar")" ">= 9 x the plain loop"
printf '%-52s %10s %9s %s\n' "one-shot 1,000,000 x 100 ($wide_ms ms)" "$wide_rate" \
    "$(ratio "$wide_rate" "$default_rate")" ">= 0.60 x the default run"
printf '%-52s %10s %9s %s\n' "one-shot 67,108,864 x 3 ($huge_ms ms)" "$huge_rate" \
    "$(ratio "$huge_rate" "$default_rate")" ">= 0.60 x the default run"

stream_ms=$(RUNS=$runs node bench/stream_timing.mjs | awk '/^median/ {print $(NF-1)}')
printf '%-52s %10s %9s %s\n' "default stream, last event ($stream_ms ms)" "-" \
    "$(ratio "$stream_ms" "$default_answer_ms")" "<= 1.25 x the one-shot answer ($default_answer_ms ms)"

pids=()
for _ in $(seq 8); do
    curl -sk -o /dev/null "https://127.0.0.1:3000/api/simulate?total_players=67108864&rounds=3" &
    pids+=($!)
done
wait "${pids[@]}"
sleep 5
held=$(rss_kib)
printf '%-52s %10s %9s %s\n' "resident 5 s after 8 runs of 67,108,864 players" "$((held / 1024)) MiB" \
    "$(ratio "$held" "$idle")" "<= 64 MiB (idle: $((idle / 1024)) MiB)"
