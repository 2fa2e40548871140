#!/usr/bin/env bash
# Sourced by the QvCentral benchmarks: builds the server in Release (after installing what is
# missing) and loads the throwaway PostgreSQL helpers. Sets server_bin.
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${BENCH_BUILD:-$here/build-bench}"

bash "$here/scripts/deps.sh"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTARVELO_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target QvCentral >/dev/null
server_bin="$build/bin/QvCentral"

source "$here/scripts/pg.sh"
