#!/usr/bin/env bash
# Installs every Debian package the build, the program and the tests need (Debian 12).
set -euo pipefail

packages=(
  build-essential cmake
  qt6-base-dev qt6-webengine-dev
  libqt6sql6-sqlite libqt6sql6-psql libqt6sql6-odbc libsqlite3-dev libpq-dev pkgconf
  unixodbc-dev odbc-postgresql libsqliteodbc
  postgresql
  xvfb xauth xdotool fonts-dejavu-core fonts-liberation2
  wrk curl python3 sqlite3 nginx-light prometheus libnss3-tools openssl
  qt6-translations-l10n
  dpkg-dev file lintian systemd
  man-db
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "Instalando: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
