#!/usr/bin/env bash
# Check-ins per second that QvCentral stores, on loopback, with wrk; SQLite and PostgreSQL.
#   bash bench/central/run.sh [seconds] [connections]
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
cleanup() {
  for pid in "${servers[@]}"; do kill "$pid" 2>/dev/null || true; done
  pg_stop
  rm -rf "$work"
}
trap cleanup EXIT

servers=()
start_server() { # db port
  "$server_bin" --listen "127.0.0.1:$2" --db "$1" --auto-approve >>"$work/server.log" 2>&1 &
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

# Both databases sync each commit to disk, as in production: SQLite (synchronous=FULL) and
# PostgreSQL with fsync on.
PG_FSYNC=on pg_start >/dev/null
bench_one sqlite "sqlite:$work/bench.sqlite"
bench_one psql "$TARVELO_TEST_PG"
createdb -h 127.0.0.1 -p "$PGPORT" -U postgres bench_two
bench_two "psql, dos servidores" "postgresql://postgres@127.0.0.1:$PGPORT/bench_two"
