#!/usr/bin/env bash
# Serving side by side with nginx: the program and a tuned nginx serve the same bytes over TLS 1.3
# with the same suite and group, and h2load measures each in turn (interleaved, three rounds,
# medians). Prints requests per second and server CPU time per request for both, and their
# ratios; then the program's idle memory and the time to the last event of a default stream.
#   bench/serving.sh [CPUS [CLIENT_CPU]]   CPUS: where the program and nginx run, nginx with a
#   worker for each (default: anywhere, nginx with a worker per CPU); CLIENT_CPU: where h2load
#   runs (default: anywhere).
# Runs in a network namespace of its own where the system allows it (bench/program.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
program_cpus=${1:-}
client_cpu=${2:-}
requests=${REQUESTS:-40000}
rounds=${ROUNDS:-3}
command -v nginx > /dev/null || { echo "serving: nginx is not installed (make bench installs it)"; exit 1; }
source bench/program.sh
program=$pid

work=$(mktemp -d)
chmod 755 "$work"
cleanup() {
    kill "$program" 2> /dev/null || true
    [ -f "$work/nginx.pid" ] && kill "$(cat "$work/nginx.pid")" 2> /dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# nginx: the same files, a certificate of the same kind, TLS 1.3 only, HTTP/2, no logs.
mkdir -p "$work/www"
# The script as the program serves it, which the build joins from the files of web/app.
cp web/index.html web/styles.css "${QUILLMERE_APP_JS:-build/web/app.js}" "$work/www/"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 -subj /CN=localhost \
    -keyout "$work/key.pem" -out "$work/cert.pem" 2> /dev/null
nginx_workers=auto
if [ -n "$program_cpus" ]; then
    nginx_workers=$(tr ',' '\n' <<< "$program_cpus" | awk -F- '{n += ($2 == "" ? 1 : $2 - $1 + 1)} END {print n}')
fi
cat > "$work/nginx.conf" <<EOF
worker_processes $nginx_workers;
pid $work/nginx.pid;
error_log $work/error.log;
events { worker_connections 4096; }
http {
    access_log off;
    sendfile on;
    tcp_nodelay on;
    open_file_cache max=64;
    keepalive_requests 1000000;
    client_body_temp_path $work; proxy_temp_path $work; fastcgi_temp_path $work;
    uwsgi_temp_path $work; scgi_temp_path $work;
    server {
        listen 127.0.0.1:3443 ssl http2;
        ssl_certificate $work/cert.pem;
        ssl_certificate_key $work/key.pem;
        ssl_protocols TLSv1.3;
        ssl_ecdh_curve X25519;
        ssl_session_cache shared:tls:1m;
        root $work/www;
        location = / { default_type "text/html; charset=utf-8"; try_files /index.html =404; }
        location = /app.js { default_type "application/javascript; charset=utf-8"; }
        types { }
    }
}
EOF
if [ -n "$program_cpus" ]; then
    taskset -c "$program_cpus" nginx -c "$work/nginx.conf" -e "$work/error.log"
else
    nginx -c "$work/nginx.conf" -e "$work/error.log"
fi
for _ in $(seq 200); do
    curl -sk -o /dev/null https://127.0.0.1:3443/app.js && break
    sleep 0.05
done

# CPU seconds of the program, or of every nginx process.
cpu_of() {
    local total=0 pid
    for pid in "$@"; do
        total=$(awk -v t="$total" '{ print t + ($14 + $15) / 100 }' "/proc/$pid/stat")
    done
    echo "$total"
}
# This nginx's own processes: its master and the master's workers, not another nginx's.
nginx_pids() { local master; master=$(cat "$work/nginx.pid"); echo "$master $(pgrep -P "$master" | tr '\n' ' ')"; }

# One h2load run: prints "<requests per second> <CPU microseconds per request>".
measure() { # <which: program|nginx> <h2load arguments...>
    local which=$1 port=3000 pids_now
    shift
    [ "$which" = nginx ] && port=3443
    if [ "$which" = nginx ]; then pids_now=$(nginx_pids); else pids_now=$program; fi
    local before after out
    # shellcheck disable=SC2086
    before=$(cpu_of $pids_now)
    out=$(client h2load "$@" "https://127.0.0.1:$port${path}" 2>&1)
    # shellcheck disable=SC2086
    after=$(cpu_of $pids_now)
    local rps done
    rps=$(sed -n 's/^finished in [^,]*, \([0-9.]*\) req\/s.*/\1/p' <<< "$out")
    done=$(sed -n 's/^requests: .* \([0-9]*\) succeeded.*/\1/p' <<< "$out")
    awk -v r="$rps" -v a="$after" -v b="$before" -v n="$done" \
        'BEGIN { printf "%s %.1f\n", r, (n > 0 ? (a - b) * 1e6 / n : 0) }'
}

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

compare() { # <title> <path> <h2load arguments...>
    local title=$1
    path=$2
    shift 2
    local p_rps=() p_cpu=() n_rps=() n_cpu=() line
    for _ in $(seq "$rounds"); do
        read -r -a line <<< "$(measure program "$@")"
        p_rps+=("${line[0]}"); p_cpu+=("${line[1]}")
        read -r -a line <<< "$(measure nginx "$@")"
        n_rps+=("${line[0]}"); n_cpu+=("${line[1]}")
    done
    local pr pc nr nc
    pr=$(printf '%s\n' "${p_rps[@]}" | median); pc=$(printf '%s\n' "${p_cpu[@]}" | median)
    nr=$(printf '%s\n' "${n_rps[@]}" | median); nc=$(printf '%s\n' "${n_cpu[@]}" | median)
    echo "$title"
    awk -v pr="$pr" -v pc="$pc" -v nr="$nr" -v nc="$nc" 'BEGIN {
        printf "  program %9.0f req/s, %6.1f us CPU/request\n", pr, pc
        printf "  nginx   %9.0f req/s, %6.1f us CPU/request\n", nr, nc
        printf "  ratio   %9.2f x nginx req/s, %5.2f x nginx CPU/request\n", pr / nr, pc / nc
    }'
}

compare "HTTP/1.1 GET / (32 connections, $requests requests), medians of $rounds:" / \
    --h1 -n "$requests" -c 32
compare "HTTP/1.1 GET /app.js (32 connections, $requests requests), medians of $rounds:" /app.js \
    --h1 -n "$requests" -c 32
compare "HTTP/2 GET /app.js (4 connections x 10 streams, $requests requests), medians of $rounds:" /app.js \
    -n "$requests" -c 4 -m 10

echo "program idle memory after the load: $(rss_kib) kB resident"
echo "default stream (200 players, 1000000 rounds, 1000 events) over HTTP/2:"
client node bench/stream_timing.mjs
