#!/usr/bin/env bash
# A throwaway PostgreSQL 15 cluster on 127.0.0.1, for the tests and the benchmarks.
#   source scripts/pg.sh; pg_start; ... ; pg_stop
# pg_start exports TARVELO_TEST_PG (a connection text of the database layer, as the superuser
# that makes and fills the databases), TARVELO_TEST_PG_LOOKUP (the same server as the login role
# "consulta", the kind of role a lookup connects as) and PGPORT. The role "clave_prueba" alone
# must give its password, 'Clave-De-Prueba-1'.
# PG_FSYNC=on keeps the disk syncs (off by default: the tests need no durability).

PG_BIN=/usr/lib/postgresql/15/bin

as_postgres() {
  if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# A login role for lookups, as an administrator makes one: no superuser, no server roles, and
# SELECT on every table the superuser creates from now on in each named database (and in the
# databases later copied from them).
pg_lookup_role() { # PORT DATABASE...
  local port="$1"; shift
  psql -q -h 127.0.0.1 -p "$port" -U postgres -d postgres -c "CREATE ROLE consulta LOGIN" >/dev/null
  local db
  for db in "$@"; do
    psql -q -h 127.0.0.1 -p "$port" -U postgres -d "$db" \
      -c "ALTER DEFAULT PRIVILEGES FOR ROLE postgres GRANT SELECT ON TABLES TO consulta" >/dev/null
  done
}

pg_start() {
  PG_DIR="$(mktemp -d /tmp/tarvelo-pg.XXXXXX)"
  [ "$(id -u)" -eq 0 ] && chown postgres "$PG_DIR"
  PGPORT="$(free_port)"
  as_postgres "$PG_BIN/initdb" -D "$PG_DIR/data" -U postgres --auth=trust --encoding=UTF8 --locale=C.UTF-8 >/dev/null
  # One role signs in with a password, for the tests of a wrong one; the rest are trusted.
  as_postgres sed -i '1i host all clave_prueba 127.0.0.1/32 scram-sha-256' "$PG_DIR/data/pg_hba.conf"
  as_postgres "$PG_BIN/pg_ctl" -D "$PG_DIR/data" -l "$PG_DIR/log" -w \
    -o "-p $PGPORT -k $PG_DIR -c listen_addresses=127.0.0.1 -c fsync=${PG_FSYNC:-off}" start >/dev/null
  pg_lookup_role "$PGPORT" template1
  psql -q -h 127.0.0.1 -p "$PGPORT" -U postgres -d postgres \
    -c "CREATE ROLE clave_prueba LOGIN PASSWORD 'Clave-De-Prueba-1'" >/dev/null
  as_postgres "$PG_BIN/createdb" -h 127.0.0.1 -p "$PGPORT" -U postgres tarvelo_test
  export PGPORT PG_DIR
  export TARVELO_TEST_PG="postgresql://postgres@127.0.0.1:$PGPORT/tarvelo_test"
  export TARVELO_TEST_PG_LOOKUP="postgresql://consulta@127.0.0.1:$PGPORT/tarvelo_test"
  echo "PostgreSQL de prueba en 127.0.0.1:$PGPORT"
}

pg_stop() {
  [ -n "${PG_DIR:-}" ] || return 0
  as_postgres "$PG_BIN/pg_ctl" -D "$PG_DIR/data" -m immediate -w stop >/dev/null 2>&1 || true
  rm -rf "$PG_DIR"
  PG_DIR=""
}
