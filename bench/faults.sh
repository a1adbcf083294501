#!/usr/bin/env bash
# Attacks on the running program, one line each (bench/faults.mjs), HTTP/2 conformance with
# h2spec when it is on the PATH, and what the program takes from outside it: an OpenSSL
# configuration named by OPENSSL_CONF, the files it opens, a memory control group's limit. Runs
# the program in a network namespace of its own where the system allows it (bench/program.sh).
# Arguments pick attacks by name, e.g. `bench/faults.sh 'trickled head'`.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/program.sh

QUILLMERE_PID=$pid node bench/faults.mjs "$@"

if [ $# -eq 0 ] || [[ " $* " == *h2spec* ]]; then
    if command -v "${H2SPEC:-h2spec}" > /dev/null; then
        summary=$("${H2SPEC:-h2spec}" -t -k -h 127.0.0.1 -p 3000 2>&1 | grep -E '^[0-9]+ tests, ' || true)
        printf '%-28s %s\n' 'h2spec' "${summary:-no summary}"
    else
        printf '%-28s %s\n' 'h2spec' 'not on the PATH (set H2SPEC to its binary)'
    fi
fi
[ $# -eq 0 ] || [[ " $* " == *outside* ]] || exit 0

# The rest starts the program on its own, each time: the one above goes first.
kill "$pid" 2> /dev/null || true
wait "$pid" 2> /dev/null || true
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Starts the program with the given command prefix; waits until it answers or ends.
start() {
    "$@" "$binary" > "$work/out" 2> "$work/err" &
    started=$!
    for _ in $(seq 200); do
        curl -sk -o /dev/null https://127.0.0.1:3000/app.js && return 0
        kill -0 "$started" 2> /dev/null || return 1
        sleep 0.05
    done
    return 1
}
# Ends what start began: the program, and strace when it runs the program.
stop() {
    kill $(pgrep -P "$started") "$started" 2> /dev/null || true
    wait "$started" 2> /dev/null || true
}

# A configuration that lets only FIPS-approved implementations run.
printf 'openssl_conf = openssl_init\n[openssl_init]\nalg_section = evp\n[evp]\ndefault_properties = fips=yes\n' > "$work/fips.cnf"
if start env OPENSSL_CONF="$work/fips.cnf"; then
    answer=$(curl -sk -o /dev/null -w '%{http_code}' 'https://127.0.0.1:3000/api/simulate?rounds=10')
    printf '%-28s %s\n' 'OPENSSL_CONF fips-only' "starts and serves (status $answer)"
else
    printf '%-28s %s\n' 'OPENSSL_CONF fips-only' "does not start: $(head -c 200 "$work/err")"
fi
stop

if command -v strace > /dev/null; then
    if start strace -f -qq -e trace=open,openat -o "$work/trace"; then
        curl -sk -o /dev/null --max-time 10 'https://127.0.0.1:3000/api/simulate?rounds=10' || true
    fi
    stop
    opened=$(grep -c 'openssl\.cnf' "$work/trace" || true)
    printf '%-28s %s\n' 'files opened' "$(grep -v ENOENT "$work/trace" | grep -oE '"/[^"]*"' | sort -u | tr '\n' ' ' | head -c 300); OpenSSL configuration opened $opened times"
else
    printf '%-28s %s\n' 'files opened' 'strace is not installed'
fi

# A memory control group of 8 GiB: the largest stream must fit its quarter.
group=/sys/fs/cgroup/memory/quillmere-bench-$$
if mkdir "$group" 2> /dev/null; then
    echo $((8 << 30)) > "$group/memory.limit_in_bytes"
    if start sh -c 'echo $$ > "$1/cgroup.procs" && exec "$0"' "$binary" "$group"; then
        code=$(curl -sk -o /dev/null -w '%{http_code}' --max-time 3 \
            'https://127.0.0.1:3000/api/simulate/stream?total_players=67108864&rounds=4294967295' || true)
        printf '%-28s %s\n' 'largest stream, 8 GiB group' "status $code"
    fi
    stop
    rmdir "$group" 2> /dev/null || true
else
    printf '%-28s %s\n' 'largest stream, 8 GiB group' 'no memory control group can be made here'
fi
