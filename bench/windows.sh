#!/bin/sh
# The default one-shot (200 players, 1000000 rounds: 200 million draws) answered by the Linux
# program and by the Windows one under wine, in turns, each started afresh on the same CPUs:
# prints every run's elapsed_ms and each program's least and median (on a busy machine the least
# is the fairer figure). Wine runs the program's own code natively, so the two should be close.
#
#   bench/windows.sh [runs]        (default 5 of each; after make build and make build-windows)
#
# QUILLMERE_CPUS pins both programs (default: every CPU). It ends wine's server for the Windows
# build's prefix before and after, so not while tests of that build run.
set -eu
cd "$(dirname "$0")/.."
runs=${1:-5}
linux_bin=${QUILLMERE_BIN:-build/quillmere}
windows_dir=${QUILLMERE_WINDOWS_BUILD:-build-windows}
for file in "$linux_bin" "$windows_dir/quillmere.exe"; do
    [ -f "$file" ] || { echo "bench/windows.sh: no $file (make build, make build-windows)" >&2; exit 1; }
done
# A network namespace of its own, so that port 3000 is this script's; wine's server, which opens
# the Windows program's sockets, is then started in it too.
if [ -z "${QUILLMERE_BENCH_INNER:-}" ] && unshare -n true 2>/dev/null; then
    exec unshare -n env QUILLMERE_BENCH_INNER=1 sh -c 'ip link set lo up && exec "$0" "$@"' "$0" "$@"
fi
export WINEPREFIX="$(pwd)/$windows_dir/wine"
wineserver=$(command -v /usr/lib/wine/wineserver64 /usr/lib/wine/wineserver wineserver | head -n 1)
"$wineserver" -k 2>/dev/null || true
"$wineserver" -w
pid=
trap '[ -z "$pid" ] || kill -9 $pid 2>/dev/null; "$wineserver" -k 2>/dev/null || true' EXIT

# One run of the program `$@`: starts it, waits until it answers, prints the one-shot's elapsed_ms.
one_shot() {
    # taskset and scripts/run-windows exec the program: $! is its own id.
    if [ -n "${QUILLMERE_CPUS:-}" ]; then
        taskset -c "$QUILLMERE_CPUS" "$@" > /dev/null 2>&1 &
    else
        "$@" > /dev/null 2>&1 &
    fi
    pid=$!
    answered=
    for _ in $(seq 600); do
        if curl -sk -o /dev/null https://127.0.0.1:3000/app.js; then answered=1; break; fi
        sleep 0.05
    done
    [ -n "$answered" ] || { echo "bench/windows.sh: $1 did not answer" >&2; exit 1; }
    curl -sk https://127.0.0.1:3000/api/simulate | sed -n 's/.*"elapsed_ms":\([0-9.]*\).*/\1/p'
    kill -9 $pid
    wait $pid 2>/dev/null || true
    pid=
    # The port is free again before the next start.
    while curl -sk -o /dev/null https://127.0.0.1:3000/app.js; do sleep 0.05; done
}

least() { sort -n | head -n 1; }
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

linux_times=
windows_times=
echo "run  linux_ms  windows_under_wine_ms"
for i in $(seq "$runs"); do
    l=$(one_shot "$linux_bin")
    w=$(one_shot scripts/run-windows "$WINEPREFIX" "$windows_dir/quillmere.exe")
    printf '%s    %.1f    %.1f\n' "$i" "$l" "$w"
    linux_times="$linux_times $l"
    windows_times="$windows_times $w"
done
printf 'least   %.1f    %.1f\n' "$(echo $linux_times | tr ' ' '\n' | least)" "$(echo $windows_times | tr ' ' '\n' | least)"
printf 'median  %.1f    %.1f\n' "$(echo $linux_times | tr ' ' '\n' | median)" "$(echo $windows_times | tr ' ' '\n' | median)"
