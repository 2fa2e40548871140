#!/usr/bin/env bash
# Installs what is missing, builds in Release and starts the monitor.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$here/build-release"

# Said before the build, not after minutes of it.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "QvTarvelo necesita una pantalla: no hay DISPLAY ni WAYLAND_DISPLAY (pruebe con xvfb-run bash scripts/run.sh)."
  exit 1
fi

bash "$here/scripts/deps.sh"
bash "$here/scripts/build.sh" "$build" Release -DTARVELO_BUILD_TESTS=OFF -DTARVELO_BUILD_BENCH=OFF
if [ "$(id -u)" -eq 0 ]; then
  # Chromium refuses to run as root with its sandbox.
  export QTWEBENGINE_CHROMIUM_FLAGS="${QTWEBENGINE_CHROMIUM_FLAGS:-} --no-sandbox --disable-gpu"
  export QTWEBENGINE_DISABLE_SANDBOX=1
fi

# The report server the monitor talks to by default: started here unless something already
# listens on 127.0.0.1:8080, and stopped again when the monitor closes.
central_pid=""
if ! (exec 3<>/dev/tcp/127.0.0.1/8080) 2>/dev/null; then
  token_file="${XDG_CONFIG_HOME:-$HOME/.config}/QvCentral/clave-admin"
  if [ ! -s "$token_file" ]; then
    # A random administrator token of this installation (there is no built-in one).
    mkdir -p "$(dirname "$token_file")"
    (umask 077; head -c 24 /dev/urandom | base64 | tr -d '/+=\n' >"$token_file")
  fi
  "$build/bin/QvCentral" --listen 127.0.0.1:8080 --admin-token-file "$token_file" >>"$build/qvcentral.log" 2>&1 &
  central_pid=$!
  for _ in $(seq 50); do
    (exec 3<>/dev/tcp/127.0.0.1/8080) 2>/dev/null && break
    sleep 0.1
  done
  if kill -0 "$central_pid" 2>/dev/null; then
    echo "Panel de sucursales: http://127.0.0.1:8080/admin/sucursales (clave de administrador en $token_file)"
  else
    echo "QvCentral no ha arrancado (vea $build/qvcentral.log); el monitor sigue sin servidor."
    central_pid=""
  fi
else
  echo "Panel de sucursales: http://127.0.0.1:8080/admin/sucursales (servidor ya en marcha)"
fi

status=0
"$build/bin/QvTarvelo" "$@" || status=$?
[ -n "$central_pid" ] && kill "$central_pid" 2>/dev/null
exit "$status"
