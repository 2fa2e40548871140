#!/usr/bin/env bash
# Renders the monitor window and the lookup windows offscreen into docs/ (the pictures in the README).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${TARVELO_SCREENSHOT_BUILD:-$here/build-screenshot}"

bash "$here/scripts/deps.sh"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTARVELO_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target monitor_screenshot lookup_screenshot
export QT_QPA_PLATFORM=offscreen
if [ "$(id -u)" -eq 0 ]; then
  export QTWEBENGINE_CHROMIUM_FLAGS="${QTWEBENGINE_CHROMIUM_FLAGS:-} --no-sandbox --disable-gpu"
  export QTWEBENGINE_DISABLE_SANDBOX=1
fi
mkdir -p "$here/docs"
"$build/bin/monitor_screenshot" "$here/docs/monitor.png"
echo "docs/monitor.png"
"$build/bin/lookup_screenshot" "$here/docs"
