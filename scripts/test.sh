#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite through CTest, with a
# throwaway PostgreSQL server on loopback. Extra arguments go to ctest (e.g. -R tst_inifile).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${TARVELO_TEST_BUILD:-$here/build-tests}"

bash "$here/scripts/deps.sh"
# Installed under /usr like the Debian package that the tests build from this tree.
bash "$here/scripts/build.sh" "$build" RelWithDebInfo -DTARVELO_BUILD_BENCH=ON -DCMAKE_INSTALL_PREFIX=/usr

source "$here/scripts/pg.sh"
trap pg_stop EXIT
pg_start

export QT_QPA_PLATFORM=offscreen
cd "$build"
ctest --output-on-failure -j"$(nproc)" "$@"
