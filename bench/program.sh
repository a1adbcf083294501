# Sourced by the bench scripts that measure the running program. Re-runs the calling script in a
# network namespace of its own where the system allows it, so that nothing else on port 3000 is in
# the way, then starts the program (QUILLMERE_BIN, default build/quillmere), ends it when the
# script ends, and waits until it answers. Sets `binary` and `pid`; `rss_kib` reads its resident
# memory.
binary=${QUILLMERE_BIN:-build/quillmere}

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

rss_kib() { awk '/^VmRSS/ {print $2}' "/proc/$pid/status"; }
