#!/usr/bin/env bash
# Checks the Windows installer: 7-Zip finds the updater in it, byte for byte the executable it
# was made from, and a silent install under Wine (into a Wine prefix of its own, thrown away
# afterwards) puts the updater under Program Files with a Start-menu entry and an entry among
# the installed programs, all of which its silent uninstall removes again.
# Usage: check-installer.sh INSTALLER EXPECTED_EXE EXPECTED_VERSION
set -euo pipefail

installer=$1
expected=$2
expected_version=$3
app="Tavrek KX Firmware Updater"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\TavrekKXFirmwareUpdater'

work=$(mktemp -d)
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
trap 'wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT

source "$(dirname "$0")/../../tests/support/check.sh"
echo "installer: $installer ($(stat -c %s "$installer") bytes)"

7z x -y -o"$work/unpacked" "$installer" >"$work/7z.log" || { cat "$work/7z.log"; exit 1; }
check "7-Zip unpacks the updater, identical to the executable built" \
    cmp -s "$work/unpacked/kx-firmware-updater.exe" "$expected"
check "7-Zip unpacks the licence" test -s "$work/unpacked/LICENSE.txt"

# wineserver -w waits until every process of the prefix has ended: the uninstaller, for one,
# copies itself away and runs from there.
wine "$installer" /S >"$work/install.log" 2>&1 || { cat "$work/install.log"; exit 1; }
wineserver -w
dir="$WINEPREFIX/drive_c/Program Files/$app"
link="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/$app.lnk"
check "the updater is installed under Program Files" cmp -s "$dir/kx-firmware-updater.exe" "$expected"
check "the uninstaller is installed" test -s "$dir/Uninstall.exe"
check "the Start menu has the updater" test -s "$link"
version=$(wine reg query "$key" /v DisplayVersion 2>/dev/null | tr -d '\r' | awk '/DisplayVersion/ { print $NF }')
check "the installed programs list version $expected_version (listed: ${version:-nothing})" \
    test "$version" = "$expected_version"

wine "$dir/Uninstall.exe" /S >"$work/uninstall.log" 2>&1 || { cat "$work/uninstall.log"; exit 1; }
wineserver -w
check "the uninstaller removes the updater's folder" test ! -e "$dir"
check "the uninstaller removes the Start-menu entry" test ! -e "$link"
check "the uninstaller removes the entry among the installed programs" \
    bash -c "! wine reg query '$key' >/dev/null 2>&1"

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
