#!/usr/bin/env bash
# Installs every Debian package the project needs. Quiet and quick when all are present.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config mold
  qt6-base-dev qt6-base-private-dev libgl-dev libqcustomplot-dev
  libgtest-dev libgmock-dev libbenchmark-dev libconcurrentqueue-dev nlohmann-json3-dev libasio-dev
  clang-14 libclang-rt-14-dev clang-format
  valgrind hyperfine time xvfb xauth locales netcat-openbsd
  qt6-svg-dev help2man man-db desktop-file-utils appstream dpkg-dev file
  libtango-dev python3-tango tango-test libtango-doc
  mariadb-server tango-db
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
sudo_cmd=""
[ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
export DEBIAN_FRONTEND=noninteractive
# tango-db would otherwise set up a Tango database in the machine's own MariaDB while it installs;
# the tests start a database of their own.
echo "tango-db tango-db/dbconfig-install boolean false" | $sudo_cmd debconf-set-selections
$sudo_cmd apt-get update -qq
$sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
