#!/usr/bin/env bash
# What a flood of branch IDs costs QvCentral: the dashboard's first page, /metrics and
# /api/sucursales at 100,000 and 1,000,000 branches, SQLite and PostgreSQL.
#   bash bench/central/flood.sh [branches...]     (default: 100000 1000000)
# The branches are written straight into the database (as a flood of check-ins would leave
# them: pending, a tenth late and a tenth down), then the server is started on it and each page
# is fetched five times; the quickest time is shown beside the first one (which, on a server just
# started, includes counting the branches), with the size of the reply and the server's peak
# memory.
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
counts=("$@")
[ "${#counts[@]}" -gt 0 ] || counts=(100000 1000000)
source "$here/bench/central/server_build.sh"
work="$(mktemp -d /tmp/qvcentral-flood.XXXXXX)"
server=""
cleanup() {
  [ -z "$server" ] || kill "$server" 2>/dev/null || true
  pg_stop
  rm -rf "$work"
}
trap cleanup EXIT

start_server() { # db port
  "$server_bin" --listen "127.0.0.1:$2" --db "$1" >>"$work/server.log" 2>&1 &
  server=$!
  for _ in $(seq 600); do # the root only redirects: the first page timed below counts the branches
    curl -s -o /dev/null "http://127.0.0.1:$2/" && return 0
    sleep 0.1
  done
  echo "QvCentral no arranca:"; cat "$work/server.log"; exit 1
}

stop_server() {
  kill "$server"; wait "$server" 2>/dev/null || true
  server=""
}

# The rows: BENCH-n, last check-in now (8 in 10), 5 min ago (1 in 10) or an hour ago (1 in 10).
seed_sql() { # count now-ms  (standard SQL both databases take)
  cat <<SQL
INSERT INTO qv_sucursales (sucursal, estado, primer_registro, ultimo_registro, ultima_direccion, registros)
SELECT 'BENCH-' || n, 'PENDIENTE', $2 - 3600000,
       CASE WHEN n % 10 = 0 THEN $2 - 3600000 WHEN n % 10 = 1 THEN $2 - 300000 ELSE $2 END,
       '10.0.0.1', 1
SQL
}

seed() { # backend count db
  local now_ms
  now_ms=$(( $(date +%s) * 1000 ))
  if [ "$1" = sqlite ]; then
    { echo "BEGIN;"; seed_sql "$2" "$now_ms";
      echo "FROM (WITH RECURSIVE s(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM s WHERE n < $2) SELECT n FROM s);";
      echo "COMMIT;"; } | sqlite3 "${3#sqlite:}"
  else
    { seed_sql "$2" "$now_ms"; echo "FROM generate_series(1, $2) AS n;"; echo "VACUUM ANALYZE qv_sucursales;"; } |
      psql -q -h 127.0.0.1 -p "$PGPORT" -U postgres -d "${3##*/}" >/dev/null
  fi
}

time_page() { # port path
  local best="" first="" line
  for _ in 1 2 3 4 5; do
    line="$(curl -s -o /dev/null -w '%{time_total} %{size_download} %{http_code}' "http://127.0.0.1:$1$2")"
    [ -n "$first" ] || first="${line%% *}"
    if [ -z "$best" ] || awk -v a="${line%% *}" -v b="${best%% *}" 'BEGIN{exit !(a < b)}'; then best="$line"; fi
  done
  read -r seconds bytes code <<<"$best"
  printf '  %-38s %9.1f ms (la primera %9.1f ms) %12s bytes  (HTTP %s)\n' "$2" \
    "$(awk -v s="$seconds" 'BEGIN{print s * 1000}')" "$(awk -v s="$first" 'BEGIN{print s * 1000}')" "$bytes" "$code"
}

# The dashboard as a live network sees it: a check-in has changed the counts before each load.
time_after_checkin() { # port path
  local worst=0 line
  for i in 1 2 3 4 5; do
    curl -s -o /dev/null "http://127.0.0.1:$1/admin/autorizar.asp?Sucursal=NUEVA-$i"
    line="$(curl -s -o /dev/null -w '%{time_total}' "http://127.0.0.1:$1$2")"
    worst="$(awk -v a="$line" -v b="$worst" 'BEGIN{print (a > b) ? a : b}')"
  done
  printf '  %-38s %9.1f ms, la más lenta de cinco, cada una tras un registro\n' "$2" \
    "$(awk -v s="$worst" 'BEGIN{print s * 1000}')"
}

flood_one() { # backend count db
  local port
  port="$(free_port)"
  start_server "$3" "$port"
  stop_server
  seed "$1" "$2" "$3"
  start_server "$3" "$port"
  echo "== $1, $2 sucursales"
  time_page "$port" /metrics
  time_page "$port" /admin/sucursales
  time_page "$port" "/api/sucursales"
  time_page "$port" "/api/sucursales?limite=100&grupo=2&tras=BENCH-5000"
  time_after_checkin "$port" /admin/sucursales
  time_after_checkin "$port" /metrics
  echo "  memoria máxima del servidor: $(awk '/VmHWM/{print $2, $3}' "/proc/$server/status")"
  stop_server
}

pg_start >/dev/null
for count in "${counts[@]}"; do
  flood_one sqlite "$count" "sqlite:$work/flood-$count.sqlite"
  createdb -h 127.0.0.1 -p "$PGPORT" -U postgres "flood_$count"
  flood_one psql "$count" "postgresql://postgres@127.0.0.1:$PGPORT/flood_$count"
done
