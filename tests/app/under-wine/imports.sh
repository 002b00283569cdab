#!/usr/bin/env bash
# Every function the updater imports from winmm.dll, the stand-in exports. Reads the two files
# only: no display, no Wine. Run as the other scenarios are (the arguments after the stand-in's
# are not used).
set -euo pipefail
[ $# -eq 6 ] || { echo "usage: $0 UPDATER_EXE STANDIN_DLL CLOSE_EXE RENDER_EXE FIRMWARE_DIR OUT_DIR" >&2; exit 2; }
updater=$1 standin=$2
source "$(dirname "$0")/../../support/check.sh"

objdump=x86_64-w64-mingw32-objdump
imports=$($objdump -p "$updater" | awk '/DLL Name:/ { inside = tolower($3) == "winmm.dll"; next }
    inside && $NF ~ /^[a-zA-Z]/ && $1 ~ /^[0-9a-f]+$/ { print $NF }' | sort -u)
exports=$($objdump -p "$standin" | sed -n 's/^\s*\[ *[0-9]*\] \([a-zA-Z][a-zA-Z0-9]*\)$/\1/p' | sort -u)
echo "the updater imports from winmm.dll: $(echo $imports)"
check "the updater imports MIDI functions from winmm.dll ($(wc -w <<<"$imports") functions)" \
    test "$(grep -c '^midi' <<<"$imports")" -gt 0
missing=$(comm -23 <(echo "$imports") <(echo "$exports"))
check "the stand-in exports every one of them${missing:+ (missing: $(echo $missing))}" test -z "$missing"
finish_checks
