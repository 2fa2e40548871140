#!/usr/bin/env bash
# check_prefix.sh BUILD_DIR PREFIX VERSION
# Installs the build into a temporary root (DESTDIR) and runs the installed programs from
# there: --version of each, QvCentral --help, QvConsulta on the demo database with the
# installed masks file, and the monitor's installation check (its autostart entry must name
# the installed program).
set -euo pipefail
build="$1"; prefix="$2"; version="$3"

work="$(mktemp -d)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FALLO: $*" >&2; exit 1; }

DESTDIR="$work/root" cmake --install "$build" >"$work/install.log"
bin="$work/root$prefix/bin"
share="$work/root$prefix/share"

for program in QvTarvelo QvConsulta QvCentral; do
  [ -x "$bin/$program" ] || fail "$program no está en $bin"
  answer="$("$bin/$program" --version)"
  [ "$answer" = "$program $version" ] || fail "$program --version dice «$answer»"
done

help="$("$bin/QvCentral" --help)"
grep -q -- "--admin-token-file ARCHIVO" <<<"$help" || fail "QvCentral --help: $help"

# The windows run on a virtual X display of their own, answered with real key presses.
Xvfb -displayfd 5 -screen 0 1280x1024x24 -nolisten tcp 5>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb no arranca: $(cat "$work/xvfb.log")"
export DISPLAY=":$(head -n1 "$work/display")" QT_QPA_PLATFORM=xcb
export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" TARVELO_SUITE_DIR="$work/suite"
unset TARVELO_DB
if [ "$(id -u)" -eq 0 ]; then
  export QTWEBENGINE_CHROMIUM_FLAGS="--no-sandbox --disable-gpu" QTWEBENGINE_DISABLE_SANDBOX=1
fi

# focus_window TITLE-PATTERN: waits for the window and gives it the keyboard.
focus_window() {
  local window
  window="$(timeout 60 xdotool search --sync --onlyvisible --name "$1" | head -n1)"
  [ -n "$window" ] || fail "no aparece la ventana $1"
  xdotool windowfocus --sync "$window"
  sleep 0.5
}

timeout 60 "$bin/QvConsulta" --masks "$share/qvtarvelo/mascaras_demo.dat" --return NOMBRE --also CODIGO --key C0003 VT_CLIENTES \
  >"$work/consulta.json" 2>"$work/consulta.err" &
consulta=$!
pids+=($consulta)
focus_window '^Consulta\.\.\.$'
xdotool key Return
status=0
wait "$consulta" || status=$?
[ "$status" -eq 0 ] || fail "QvConsulta terminó con $status: $(cat "$work/consulta.err")"
expected='{"CampoBusqueda":"CODIGO","Cantidades":[],"ValorDevuelto":"Giménez, Celia","Valores":["C0003"]}'
[ "$(cat "$work/consulta.json")" = "$expected" ] || fail "QvConsulta devolvió $(cat "$work/consulta.json")"

# The monitor reports to a port where nobody listens: the check needs no server.
mkdir -p "$XDG_CONFIG_HOME" "$TARVELO_SUITE_DIR"
printf '[ip]\nHost=http://127.0.0.1:9/admin/autorizar.asp?Sucursal=\n' >"$XDG_CONFIG_HOME/tarvelo.ini"
"$bin/QvTarvelo" >"$work/monitor.log" 2>&1 &
monitor=$!
pids+=($monitor)
focus_window '^Tarvelar$'
xdotool key alt+e   # "&Ejecutar al Iniciar Windows"
entry="$XDG_CONFIG_HOME/autostart/Tarvelo.desktop"
for _ in $(seq 100); do [ -s "$entry" ] && grep -q '^QvTarvelo=1' "$TARVELO_SUITE_DIR/DE000re.INI" 2>/dev/null && break; sleep 0.1; done
kill -0 "$monitor" 2>/dev/null || fail "el monitor terminó: $(cat "$work/monitor.log")"
grep -qx "Exec=$bin/QvTarvelo" "$entry" || fail "entrada de inicio automático: $(cat "$entry" 2>/dev/null)"
grep -q '^QvTarvelo=1' "$TARVELO_SUITE_DIR/DE000re.INI" || fail "DE000re.INI: $(cat "$TARVELO_SUITE_DIR/DE000re.INI" 2>/dev/null)"

echo "Programas instalados en $prefix: versión, ayuda, consulta y comprobación de instalación correctas"
