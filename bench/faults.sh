#!/usr/bin/env bash
# Attacks on the running program, one line each (bench/faults.mjs), and HTTP/2 conformance with
# h2spec when it is on the PATH. Runs the program in a network namespace of its own where the
# system allows it (bench/program.sh). Arguments pick attacks by name, e.g.
# `bench/faults.sh 'head limit'`.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/program.sh

QUILLMERE_PID=$pid node bench/faults.mjs "$@"

if [ $# -eq 0 ] || [[ " $* " == *h2spec* ]]; then
    if command -v "${H2SPEC:-h2spec}" > /dev/null; then
        summary=$("${H2SPEC:-h2spec}" -t -k -h 127.0.0.1 -p 3000 2>&1 | grep -E '^[0-9]+ tests, ' || true)
        printf '%-26s %s\n' 'h2spec' "${summary:-no summary}"
    else
        printf '%-26s %s\n' 'h2spec' 'not on the PATH (set H2SPEC to its binary)'
    fi
fi
