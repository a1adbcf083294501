#!/usr/bin/env bash
# Measures runs of the program as a client sees them: the default one-shot run and two wide runs
# against the plain one-draw-at-a-time loop (from engine_bench, measured right before each run so
# that both see the same machine), streams against the one-shot answer of the same run with curl
# as the client, what a stream costs in hand-offs between threads, and the memory held five
# seconds after 8 concurrent runs of 67,108,864 players. Each line gives the median over
# several rounds of measurements and the target it is held to. Runs the program in a network
# namespace of its own where the system allows it, so that nothing else on port 3000 is in the way.
set -euo pipefail
cd "$(dirname "$0")/.."
engine_bench=${ENGINE_BENCH:-$(dirname "${QUILLMERE_BIN:-build/quillmere}")/bench/engine_bench}
runs=${RUNS:-7}
source bench/program.sh

median() { sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
# Draws per nanosecond of the plain loop over the default run, one pass.
plain_loop() {
    "$engine_bench" --benchmark_filter='^scalar_loop' --benchmark_min_time=0.01 2>/dev/null |
        awk '/^scalar_loop/ {v = $NF; sub("^Gdraws=", "", v); sub("/s$", "", v); print v}'
}
# Draws per nanosecond of a one-shot run, from the run's own time in the answer.
one_shot() {
    curl -sk "https://127.0.0.1:3000/api/simulate?total_players=$1&rounds=$2" | tail -c 80 |
        sed 's/.*"elapsed_ms"://; s/}//' | awk -v d="$(($1 * $2))" '{printf "%.3f\n", d / ($1 * 1e6)}'
}

idle=$(rss_kib)
one_shot 200 1000000 > /dev/null # warm up
samples=$(for _ in $(seq "$runs"); do
    echo "$(plain_loop) $(one_shot 200 1000000) $(one_shot 1000000 100) $(one_shot 67108864 3)"
done)
col() { awk -v c="$1" '{print $c}' <<< "$samples" | median | xargs printf "%.2f"; }
ratio_col() { awk -v a="$1" -v b="$2" '{printf "%.3f\n", $a / $b}' <<< "$samples" | median | xargs printf "%.2f"; }

printf '%-46s %9s %8s %s\n' "figure (medians of $runs)" "draws/ns" "ratio" "target"
printf '%-46s %9s %8s %s\n' "plain loop, 200 x 1,000,000" "$(col 1)" 1 "anchor"
printf '%-46s %9s %8s %s\n' "one-shot, the default run 200 x 1,000,000" "$(col 2)" "$(ratio_col 2 1)" \
    ">= 9 x the plain loop"
printf '%-46s %9s %8s %s\n' "one-shot 1,000,000 x 100" "$(col 3)" "$(ratio_col 3 2)" \
    ">= 0.6 x the default run"
printf '%-46s %9s %8s %s\n' "one-shot 67,108,864 x 3" "$(col 4)" "$(ratio_col 4 2)" \
    ">= 0.6 x the default run"

# Streams against the one-shot answer of the same run, each the time from the request to its
# last byte on an open connection, with curl as the client; the two taken in turn.
last_byte_ms() {
    curl -sk -o /dev/null -w '%{time_total} %{time_appconnect}\n' "https://127.0.0.1:3000$1" |
        awk '{printf "%.3f\n", ($1 - $2) * 1000}'
}
stream_against_answer() {
    local query=$1 target=$2 pairs
    pairs=$(for _ in $(seq "$runs"); do
        echo "$(last_byte_ms "/api/simulate?$query") $(last_byte_ms "/api/simulate/stream?$query")"
    done)
    local answer stream
    answer=$(awk '{print $1}' <<< "$pairs" | median)
    stream=$(awk '{print $2}' <<< "$pairs" | median)
    printf '%-46s %9s %8s %s\n' "stream ${3}: last event $stream ms" "-" \
        "$(awk -v s="$stream" -v a="$answer" 'BEGIN {printf "%.2f", s / a}')" \
        "<= $target x the one-shot answer ($answer ms)"
}
stream_against_answer "" 1.25 "200 x 1,000,000"
stream_against_answer "total_players=1000&rounds=10000000" 1.10 "1000 x 10,000,000"

# What the default stream costs in hand-offs between threads: context switches of all the
# program's threads, and futex calls (under strace, when it is there), per stream.
streams=20
stream_runs() { for _ in $(seq "$streams"); do last_byte_ms /api/simulate/stream > /dev/null; done; }
before=$(switches)
stream_runs
after=$(switches)
futexes=$(futexes_per "$streams" stream_runs)
printf '%-46s %9s %8s %s\n' "default stream: hand-offs" "-" "-" \
    "$(((after - before) / streams)) context switches, ${futexes:--} futex calls per stream"

pids=()
for _ in $(seq 8); do
    curl -sk -o /dev/null "https://127.0.0.1:3000/api/simulate?total_players=67108864&rounds=3" &
    pids+=($!)
done
wait "${pids[@]}"
sleep 5
held=$(rss_kib)
printf '%-46s %9s %8s %s\n' "resident 5 s after 8 runs of 67,108,864" "$((held / 1024)) MiB" \
    "-" "<= 64 MiB (idle: $((idle / 1024)) MiB)"
