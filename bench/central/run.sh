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
build="${BENCH_BUILD:-$here/build-bench}"

bash "$here/scripts/deps.sh"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTARVELO_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target QvCentral >/dev/null
server_bin="$build/bin/QvCentral"

source "$here/scripts/pg.sh"
work="$(mktemp -d /tmp/qvcentral-bench.XXXXXX)"
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  pg_stop
  rm -rf "$work"
}
trap cleanup EXIT

start_server() { # db port
  "$server_bin" --listen "127.0.0.1:$2" --db "$1" --auto-approve >>"$work/server.log" 2>&1 &
  server_pid=$!
  for _ in $(seq 100); do
    curl -s -o /dev/null "http://127.0.0.1:$2/metrics" && return 0
    sleep 0.1
  done
  echo "QvCentral no arranca:"; cat "$work/server.log"; exit 1
}

stop_server() {
  kill "$server_pid"; wait "$server_pid" 2>/dev/null || true; server_pid=""
}

stored_checkins() { # port
  curl -s "http://127.0.0.1:$1/metrics" | awk '/^qvcentral_checkins_stored /{print $2}'
}

bench_one() { # name db
  local port acked stored
  port="$(free_port)"
  start_server "$2" "$port"
  wrk -t2 -c"$connections" -d"${seconds}s" --timeout 5s -s "$here/bench/central/checkins.lua" \
    "http://127.0.0.1:$port/" >"$work/wrk.txt"
  stop_server
  start_server "$2" "$port"
  stored="$(stored_checkins "$port")"
  stop_server
  acked="$(awk '/^ACKED/{print $2}' "$work/wrk.txt")"
  echo "== $1 ($connections conexiones, ${seconds} s como mucho)"
  grep -E '^(ACKED|REFUSED|SECONDS|RATE|P|MAX)' "$work/wrk.txt"
  echo "STORED $stored"
  if [ "$stored" -ge "$acked" ]; then
    echo "OK: todos los registros confirmados están guardados (sin confirmar pero guardados: $((stored - acked)))"
  else
    echo "FALLO: se confirmaron $acked registros y solo hay $stored guardados"; return 1
  fi
}

# Both databases sync each commit to disk, as in production: SQLite (synchronous=FULL) and
# PostgreSQL with fsync on.
PG_FSYNC=on pg_start >/dev/null
bench_one sqlite "sqlite:$work/bench.sqlite"
bench_one psql "$TARVELO_TEST_PG"
