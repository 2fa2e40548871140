#!/usr/bin/env bash
# Check-ins per second that QvCentral stores, on loopback, with wrk; SQLite and PostgreSQL.
#   bash bench/central/run.sh [seconds] [connections]
# The machine's own limit is measured on the same run: nginx (one worker) serving a static
# reply of the same size to the same wrk script; each rate is also given as a ratio of it.
# Each run is bounded in time (seconds, default 10, at most 60) and so in count; the branches
# are BENCH_BRANCHES per wrk thread (default 5000). Afterwards the server is restarted and the
# check-ins stored in the database are counted: every acknowledged one must be there (a few
# more may be: the replies that wrk abandoned at its deadline).
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
seconds="${1:-10}"
[ "$seconds" -le 60 ] || seconds=60
connections="${2:-32}"
source "$here/bench/central/server_build.sh"
work="$(mktemp -d /tmp/qvcentral-bench.XXXXXX)"
nginx_pid=""
cleanup() {
  for pid in "${servers[@]}"; do kill "$pid" 2>/dev/null || true; done
  [ -z "$nginx_pid" ] || kill "$nginx_pid" 2>/dev/null || true
  pg_stop
  rm -rf "$work"
}
trap cleanup EXIT

servers=()
start_server() { # db port  (wrk's connections all come from one address)
  "$server_bin" --listen "127.0.0.1:$2" --db "$1" --auto-approve --max-connections-per-address 1000 \
    >>"$work/server.log" 2>&1 &
  servers+=($!)
  for _ in $(seq 100); do
    curl -s -o /dev/null "http://127.0.0.1:$2/metrics" && return 0
    sleep 0.1
  done
  echo "QvCentral no arranca:"; cat "$work/server.log"; exit 1
}

stop_servers() {
  for pid in "${servers[@]}"; do kill "$pid"; wait "$pid" 2>/dev/null || true; done
  servers=()
}

stored_checkins() { # port
  curl -s "http://127.0.0.1:$1/metrics" | awk '/^qvcentral_checkins_stored /{print $2}'
}

report() { # name wrk-outputs...
  local name="$1" acked=0 stored port
  shift
  port="$(free_port)"
  start_server "$db" "$port"
  stored="$(stored_checkins "$port")"
  stop_servers
  for out in "$@"; do acked=$((acked + $(awk '/^ACKED/{print $2}' "$out"))); done
  echo "== $name ($connections conexiones por servidor, ${seconds} s)"
  for out in "$@"; do grep -E '^(ACKED|REFUSED|RATE|P|MAX)' "$out" | paste -sd' ' -; done
  echo "STORED $stored"
  awk -v name="$name" -v nginx="$nginx_rate" '/^RATE/{sum += $2} END{printf "RATIO %.2f del de nginx (%s)\n", sum / nginx, name}' "$@"
  if [ "$stored" -ge "$acked" ]; then
    echo "OK: los $acked registros confirmados están guardados (sin confirmar pero guardados: $((stored - acked)))"
  else
    echo "FALLO: se confirmaron $acked registros y solo hay $stored guardados"; return 1
  fi
}

run_wrk() { # port output
  wrk -t2 -c"$connections" -d"${seconds}s" --timeout 5s -s "$here/bench/central/checkins.lua" \
    "http://127.0.0.1:$1/" >"$2"
}

bench_one() { # name db
  local port
  db="$2"
  port="$(free_port)"
  start_server "$db" "$port"
  run_wrk "$port" "$work/wrk.txt"
  stop_servers
  report "$1" "$work/wrk.txt"
}

# Two servers on one PostgreSQL database, as behind a load balancer, loaded at once with the
# same branches.
bench_two() { # name db
  local port1 port2 first
  db="$2"
  port1="$(free_port)"; port2="$(free_port)"
  start_server "$db" "$port1"
  start_server "$db" "$port2"
  run_wrk "$port1" "$work/wrk1.txt" &
  first=$!
  run_wrk "$port2" "$work/wrk2.txt"
  wait "$first"
  stop_servers
  report "$1" "$work/wrk1.txt" "$work/wrk2.txt"
}

# nginx serving a check-in's reply as a file, with one worker, on a port of its own.
bench_nginx() {
  local port
  port="$(free_port)"
  start_server "sqlite:$work/reply.sqlite" "$port"
  mkdir -p "$work/nginx/www/admin" "$work/nginx/logs"
  curl -s -o "$work/nginx/www/admin/autorizar.asp" "http://127.0.0.1:$port/admin/autorizar.asp?Sucursal=BENCH-1-1"
  stop_servers
  port="$(free_port)"
  cat >"$work/nginx/nginx.conf" <<CONF
user root;
worker_processes 1;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  keepalive_requests 1000000;
  server {
    listen 127.0.0.1:$port;
    root $work/nginx/www;
    default_type "text/html; charset=utf-8";
  }
}
CONF
  /usr/sbin/nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -e "$work/nginx/logs/error.log" &
  nginx_pid=$!
  for _ in $(seq 50); do
    curl -s -o /dev/null "http://127.0.0.1:$port/admin/autorizar.asp" && break
    sleep 0.1
  done
  run_wrk "$port" "$work/nginx.txt"
  kill "$nginx_pid"; wait "$nginx_pid" 2>/dev/null || true
  nginx_pid=""
  nginx_rate="$(awk '/^RATE/{print $2}' "$work/nginx.txt")"
  echo "== nginx, un proceso de trabajo, la misma respuesta como archivo ($connections conexiones, ${seconds} s)"
  grep -E '^(ACKED|REFUSED|RATE|P|MAX)' "$work/nginx.txt" | paste -sd' ' -
}

# Both databases sync each commit to disk, as in production: SQLite (synchronous=FULL) and
# PostgreSQL with fsync on.
PG_FSYNC=on pg_start >/dev/null
bench_nginx
bench_one sqlite "sqlite:$work/bench.sqlite"
bench_one psql "$TARVELO_TEST_PG"
createdb -h 127.0.0.1 -p "$PGPORT" -U postgres bench_two
bench_two "psql, dos servidores" "postgresql://postgres@127.0.0.1:$PGPORT/bench_two"
