#!/usr/bin/env bash
# A private PostgreSQL server that a test may stop and start again without disturbing the
# shared one of scripts/pg.sh.
#   pg_private.sh start            prints "CONNECTION-TEXT DIR PORT LOOKUP-TEXT" (database
#                                  "postgres"; the lookup's text as the login role "consulta")
#   pg_private.sh stop DIR         stops it at once, as a crash or a power cut would
#   pg_private.sh resume DIR PORT  starts it again on the same port
#   pg_private.sh destroy DIR      stops it and removes its files
set -euo pipefail
here="$(cd "$(dirname "$0")/../../.." && pwd)"
source "$here/scripts/pg.sh"

case "$1" in
  start)
    dir="$(mktemp -d /tmp/tarvelo-pg-private.XXXXXX)"
    [ "$(id -u)" -eq 0 ] && chown postgres "$dir"
    port="$(free_port)"
    # Nothing here needs to survive a crash: skip the disk syncs that make initdb slow.
    as_postgres "$PG_BIN/initdb" -D "$dir/data" -U postgres --auth=trust --encoding=UTF8 \
      --locale=C.UTF-8 --no-sync >/dev/null
    as_postgres "$PG_BIN/pg_ctl" -D "$dir/data" -l "$dir/log" -w \
      -o "-p $port -k $dir -c listen_addresses=127.0.0.1 -c fsync=off" start >/dev/null
    pg_lookup_role "$port" postgres
    echo "postgresql://postgres@127.0.0.1:$port/postgres $dir $port postgresql://consulta@127.0.0.1:$port/postgres"
    ;;
  stop)
    as_postgres "$PG_BIN/pg_ctl" -D "$2/data" -m immediate -w stop >/dev/null
    ;;
  resume)
    as_postgres "$PG_BIN/pg_ctl" -D "$2/data" -l "$2/log" -w \
      -o "-p $3 -k $2 -c listen_addresses=127.0.0.1 -c fsync=off" start >/dev/null
    ;;
  destroy)
    PG_DIR="$2" pg_stop
    ;;
esac
