#!/usr/bin/env bash
# Builds the Debian package from the release preset (ORTA_PACKAGE_PRESET names another: CI uses
# relwithdebinfo, the optimisation a packager builds with) and checks what a user of the installed
# package meets: the panel reaches its device dialog with its icon, kor-scan runs, its manual page
# shows, the desktop files validate.
#
# On a developer's machine the package is unpacked into a scratch root (a temporary directory,
# removed at the end), where the programs find their files as under /usr; nothing is installed.
# In CI (CI=true, as CI services set it, or ORTA_PACKAGE_INSTALL=system) the package is
# installed on the machine with apt-get, so that its dependencies are resolved too, then removed
# again, and the check fails if any of its files is left. That needs root, or sudo for apt-get.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

package=orta-control-panel
app_id=io.github.quorix.OrtaControlPanel
preset=${ORTA_PACKAGE_PRESET:-release}
build=build/$preset

fail() {
  echo "check_package: $*" >&2
  exit 1
}

mode=scratch
if [ "${ORTA_PACKAGE_INSTALL:-}" = system ] || [ "${CI:-}" = true ]; then
  mode=system
fi
sudo_cmd=""
[ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"

if [ "$mode" = system ] &&
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
  fail "$package is installed already; remove it first (apt-get remove --purge $package)"
fi

cmake --preset "$preset" --log-level=WARNING >/dev/null
cmake --build --preset "$preset" -- --quiet
rm -rf "$build/package"
cpack --config "$build/CPackConfig.cmake" -B "$build/package" -G DEB >/dev/null
debs=("$build"/package/${package}_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one package in $build/package"
deb=${debs[0]}
echo "package: $deb"

depends=$(dpkg-deb --field "$deb" Depends)
echo "depends: $depends"
grep -q 'libqt6widgets6' <<<"$depends" || fail "the dependencies were not found from the binaries"

work=$(mktemp -d)
installed=0
tango_installed=0
cleanup() {
  [ "$installed" -eq 1 ] && $sudo_cmd apt-get remove --purge -y -qq "$package" >/dev/null 2>&1
  [ "$tango_installed" -eq 1 ] && $sudo_cmd apt-get remove --purge -y -qq orta-tango-server >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT

# root: where the package's /usr lands.
if [ "$mode" = system ]; then
  root=""
  export DEBIAN_FRONTEND=noninteractive
  $sudo_cmd apt-get install -y -qq "./$deb" >/dev/null
  installed=1
  dpkg -L "$package" >"$work/files"
else
  root="$work/root"
  dpkg-deb -x "$deb" "$root"
  echo "unpacked into a scratch root (CI=true installs it on the machine)"
fi
mkdir -p "$work/state"

# The panel as the desktop starts it: from the PATH, with no resource directory set.
probe=$(KOR_SIM_STATE_DIR="$work/state" LD_PRELOAD="$PWD/$build/lib/orta-dialog-probe.so" \
  PATH="$root/usr/bin:$PATH" QT_QPA_PLATFORM=offscreen timeout 60 \
  env -u ORTA_RESOURCE_DIR orta-control-panel 2>/dev/null) ||
  fail "the installed panel did not reach its device dialog with its icon: ${probe:-no output}"
echo "$probe"
grep -qx 'dialog: Select Orta / Keth Device' <<<"$probe" || fail "unexpected first dialog"

kor_scan="$root/usr/bin/kor-scan"
[ "$mode" = system ] && kor_scan=kor-scan
version=$("$kor_scan" --version) || fail "kor-scan --version failed"
echo "$version" | head -n 1
grep -q "^kor-scan [0-9]" <<<"$version" || fail "kor-scan --version printed no version"
KOR_SIM_STATE_DIR="$work/state" KOR_SIM_SYSTEMS=Orta "$kor_scan" --auto >/dev/null ||
  fail "the installed kor-scan selected no simulated system"

if [ "$mode" = system ]; then
  man -P cat kor-scan 2>/dev/null | grep -q 'kor-scan - select a Kor system' ||
    fail "man kor-scan does not show the manual page"
else
  man -P cat -l "$root/usr/share/man/man1/kor-scan.1.gz" 2>/dev/null |
    grep -q 'kor-scan - select a Kor system' || fail "the manual page of kor-scan does not show"
fi

desktop-file-validate "$root/usr/share/applications/$app_id.desktop" ||
  fail "desktop entry invalid"
appstreamcli validate --no-net "$root/usr/share/metainfo/$app_id.metainfo.xml" >/dev/null ||
  fail "metainfo invalid"
for size in 16 22 24 32 48 64 128 256; do
  [ -s "$root/usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png" ] ||
    fail "no ${size}px icon"
done
[ -s "$root/usr/share/icons/hicolor/scalable/apps/$app_id.svg" ] || fail "no scalable icon"
[ -s "$root/usr/share/doc/$package/LICENSE" ] || fail "no licence in the documentation directory"

# The Tango device server's own package, where the build has it: it depends on libtango, the
# panel's package does not, and the server it holds answers and has its manual page.
tango_package=orta-tango-server
tango_debs=("$build"/package/${tango_package}_*.deb)
if [ -f "${tango_debs[0]}" ]; then
  tango_depends=$(dpkg-deb --field "${tango_debs[0]}" Depends)
  echo "$tango_package depends: $tango_depends"
  grep -q 'libtango9' <<<"$tango_depends" || fail "$tango_package does not depend on libtango9"
  ! grep -q 'libqt6' <<<"$tango_depends" || fail "$tango_package depends on Qt"
  ! grep -q 'libtango' <<<"$depends" || fail "$package depends on libtango"
  if [ "$mode" = system ]; then
    $sudo_cmd apt-get install -y -qq "./${tango_debs[0]}" >/dev/null
    tango_installed=1
    OrtaServer --version | grep -q '^OrtaServer [0-9]' ||
      fail "OrtaServer --version printed no version"
    man -P cat OrtaServer 2>/dev/null | grep -q 'serve Orta synthesisers' ||
      fail "man OrtaServer does not show the manual page"
    $sudo_cmd apt-get remove --purge -y -qq "$tango_package" >/dev/null
    tango_installed=0
    [ ! -e /usr/bin/OrtaServer ] || fail "OrtaServer is left after removing $tango_package"
  else
    tango_root="$work/tango-root"
    dpkg-deb -x "${tango_debs[0]}" "$tango_root"
    "$tango_root/usr/bin/OrtaServer" --version | grep -q '^OrtaServer [0-9]' ||
      fail "OrtaServer --version printed no version"
    man -P cat -l "$tango_root/usr/share/man/man1/OrtaServer.1.gz" 2>/dev/null |
      grep -q 'serve Orta synthesisers' || fail "the manual page of OrtaServer does not show"
  fi
fi

if [ "$mode" = scratch ]; then
  echo "check_package: the package unpacks and works (not installed on this machine)"
  exit 0
fi

$sudo_cmd apt-get remove --purge -y -qq "$package" >/dev/null
installed=0

# Every file of the package is gone, and every directory too unless another package owns it.
left=0
while IFS= read -r path; do
  [ "$path" = "/." ] && continue
  if [ -d "$path" ]; then
    dpkg -S "$path" >/dev/null 2>&1 && continue
    echo "left behind: $path/"
    left=1
  elif [ -e "$path" ] || [ -L "$path" ]; then
    echo "left behind: $path"
    left=1
  fi
done <"$work/files"
[ "$left" -eq 0 ] || fail "removing the package left files behind"
echo "check_package: the package installs, works and removes cleanly"
