#!/usr/bin/env bash
# Renders the monitor window (reporting to a QvCentral of its own on a free loopback port) and the
# lookup windows offscreen into docs/ (the pictures in the README and docs/operador.md).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${TARVELO_SCREENSHOT_BUILD:-$here/build-screenshot}"

bash "$here/scripts/deps.sh"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTARVELO_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target monitor_screenshot lookup_screenshot QvCentral
export QT_QPA_PLATFORM=offscreen
if [ "$(id -u)" -eq 0 ]; then
  export QTWEBENGINE_CHROMIUM_FLAGS="${QTWEBENGINE_CHROMIUM_FLAGS:-} --no-sandbox --disable-gpu"
  export QTWEBENGINE_DISABLE_SANDBOX=1
fi

work="$(mktemp -d)"
port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
"$build/bin/QvCentral" --listen "127.0.0.1:$port" --db "sqlite:$work/central.sqlite" --auto-approve >"$work/central.log" 2>&1 &
central=$!
trap 'kill "$central" 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 50); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.1
done

mkdir -p "$here/docs"
"$build/bin/monitor_screenshot" "$here/docs/monitor.png" "http://127.0.0.1:$port/admin/autorizar.asp?Sucursal="
echo "docs/monitor.png"
"$build/bin/lookup_screenshot" "$here/docs"
