#!/usr/bin/env bash
# check_package.sh BUILD_DIR VERSION
# Builds the Debian package from the build, lists it, checks that it holds the programs, the
# menu entry, the icon, the manual pages (English, and Spanish under es/), the guides and the unit, has its
# dependencies filled in, passes lintian without errors, and that its unit passes systemd-analyze verify.
set -euo pipefail
build="$1"; version="$2"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FALLO: $*" >&2; exit 1; }

cd "$build"
rm -f qvtarvelo_*.deb
cpack -G DEB >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "cpack -G DEB"; }
deb="$build/qvtarvelo_${version}_amd64.deb"
[ -f "$deb" ] || fail "no se ha generado $deb"

dpkg-deb -c "$deb" | tee "$work/contents"
for path in \
    ./usr/bin/QvTarvelo ./usr/bin/QvConsulta ./usr/bin/QvCentral \
    ./usr/share/applications/qvtarvelo.desktop \
    ./usr/share/icons/hicolor/48x48/apps/qvtarvelo.png ./usr/share/icons/hicolor/scalable/apps/qvtarvelo.svg \
    ./usr/share/man/man1/QvTarvelo.1.gz ./usr/share/man/man1/QvConsulta.1.gz ./usr/share/man/man1/QvCentral.1.gz \
    ./usr/share/man/es/man1/QvTarvelo.1.gz ./usr/share/man/es/man1/QvConsulta.1.gz ./usr/share/man/es/man1/QvCentral.1.gz \
    ./usr/lib/systemd/system/qvcentral.service ./etc/default/qvcentral \
    ./usr/share/qvtarvelo/mascaras_demo.dat ./usr/share/qvtarvelo/qvcentral-alertas.yml \
    ./usr/share/doc/qvtarvelo/README.md ./usr/share/doc/qvtarvelo/docs/operador.md \
    ./usr/share/doc/qvtarvelo/docs/administracion.md ./usr/share/doc/qvtarvelo/docs/desarrollo.md \
    ./usr/share/doc/qvtarvelo/docs/monitor.png; do
  grep -q " $path\$" "$work/contents" || fail "el paquete no tiene $path"
done

[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "versión del paquete: $(dpkg-deb -f "$deb" Version)"
depends="$(dpkg-deb -f "$deb" Depends)"
for dependency in libqt6sql6-sqlite libqt6core6 libqt6webenginewidgets6 libqt6network6 libpq5 libodbc2; do
  grep -q "\b$dependency\b" <<<"$depends" || fail "Depends sin $dependency: $depends"
done

lintian_status=0
lintian --fail-on error "$deb" >"$work/lintian" 2>&1 || lintian_status=$?
grep -v 'running with root privileges' "$work/lintian" || true
[ "$lintian_status" -eq 0 ] || fail "lintian informa de errores"

# The unit inside the unpacked package, beside the system's own units it refers to.
dpkg-deb -x "$deb" "$work/root"
mkdir -p "$work/root/lib/systemd"
cp -r /lib/systemd/system "$work/root/lib/systemd/"
verify="$(cd "$work" && MANPATH="$work/root/usr/share/man" systemd-analyze verify --root="$work/root" qvcentral.service 2>&1)" \
  || fail "systemd-analyze verify: $verify"
[ -z "$verify" ] || fail "systemd-analyze verify: $verify"

echo "Paquete $(basename "$deb"): contenido, dependencias, lintian y unidad correctos"
