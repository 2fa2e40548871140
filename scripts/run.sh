#!/usr/bin/env bash
# Installs what is missing, builds in Release and starts the monitor.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$here/build-release"

bash "$here/scripts/deps.sh"
bash "$here/scripts/build.sh" "$build" Release -DTARVELO_BUILD_TESTS=OFF -DTARVELO_BUILD_BENCH=OFF

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "QvTarvelo necesita una pantalla: no hay DISPLAY ni WAYLAND_DISPLAY (pruebe con xvfb-run bash scripts/run.sh)."
  exit 1
fi
if [ "$(id -u)" -eq 0 ]; then
  # Chromium refuses to run as root with its sandbox.
  export QTWEBENGINE_CHROMIUM_FLAGS="${QTWEBENGINE_CHROMIUM_FLAGS:-} --no-sandbox --disable-gpu"
  export QTWEBENGINE_DISABLE_SANDBOX=1
fi
exec "$build/bin/QvTarvelo" "$@"
