#!/usr/bin/env bash
# Installs what is missing, builds in Release for /usr and makes the Debian package
# build-deb/qvtarvelo_VERSION_ARCH.deb.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$here/build-deb"

bash "$here/scripts/deps.sh"
cd "$here"
# Debian's hardening flags for packaged programs (read when build-deb is first configured).
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" LDFLAGS="$(dpkg-buildflags --get LDFLAGS)"
export CXXFLAGS LDFLAGS
bash "$here/scripts/build.sh" "$build" Release -DCMAKE_INSTALL_PREFIX=/usr -DTARVELO_BUILD_TESTS=OFF -DTARVELO_BUILD_BENCH=OFF
cd "$build"
rm -f qvtarvelo_*.deb
cpack -G DEB >/dev/null
echo "Paquete: $(ls "$build"/qvtarvelo_*.deb)"
