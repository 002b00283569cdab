#!/usr/bin/env bash
# A whole update (all five images, normal mode) by the shipped Windows updater under Wine, against
# the stand-in winmm.dll with its unit behind the in-box driver, whose midiOutLongMsg blocks at the
# driver's rate (75 KiB/s unless --rate says otherwise): drives it on screen like the
# updater_under_wine_* tests, then prints per port the time from the start of its first firmware
# piece to the end of its last against the floor, the pieces times the larger of 3 ms and the
# driver's own time per 256-byte piece. Minutes of transfer, so it is no test.
#
#   bash bench/full-update-under-wine.sh [BUILD_DIR] [STAND-IN OPTION]...
#       (default build-win64, configured by tools/run-windows-tests.sh; options as in
#       tools/devices/winmm-kx-device/StandinOptions.cpp, e.g. --names classic or --rate 40000)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build-win64}
shift || true
[ -f "$build/CMakeCache.txt" ] || { echo "configure $build first: bash tools/run-windows-tests.sh" >&2; exit 2; }
cmake --build "$build" -j2 --target kx-firmware-updater kx_winmm_standin kx_windows_close kx_render_window_state

firmware=$(sed -n 's/^KX_FIRMWARE_DIR:PATH=\(..*\)$/\1/p' "$build/CMakeCache.txt")
[ -n "$firmware" ] || firmware=$build/resources/firmware
out=$build/screenshots/under-wine
wine_prefix=$(cd "$build" && pwd)/wine-prefix

status=0
KX_STANDIN_OPTIONS="$*" WINEPREFIX=$wine_prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
    bash tools/run-with-xvfb.sh bash tests/app/under-wine/full.sh \
    "$build/app/kx-firmware-updater.exe" "$build/tools/devices/winmm-kx-device/winmm.dll" \
    "$build/tests/app/kx_windows_close.exe" "$build/tests/system/kx_render_window_state.exe" \
    "$firmware" "$out" || status=$?

echo
echo "=== time per port against its floor (stand-in options: ${*:-none})"
echo "    floor: the pieces times the larger of 3 ms and the driver's time per 256-byte piece, at its"
echo "    nominal rate, and at the time its midiOutLongMsg calls really took under Wine (mean per call)"
printf '%-12s %8s %10s %10s %8s %14s %14s %8s\n' port pieces "time s" "floor s" ratio "ms per piece" "ms per call" ratio
sed -n 's/^\(KX [A-Za-z]*\) driver: \([0-9]*\) long messages (\([0-9]*\) bytes), \([0-9.]*\) s in midiOutLongMsg.*; firmware pieces \([0-9]*\) in \([0-9.]*\) s from .* = \([0-9.]*\) s, \([0-9.]*\) x floor$/\1 \2 \3 \4 \5 \6 \7 \8/p' \
    "$out/full/device.log" | while read -r kx port messages bytes inCalls pieces seconds floor ratio; do
    awk -v name="$kx $port" -v m="$messages" -v c="$inCalls" -v p="$pieces" -v s="$seconds" -v f="$floor" -v r="$ratio" \
        'BEGIN { call = 1000 * c / m; per = (call > 3 ? call : 3);
                 printf "%-12s %8d %10.3f %10.3f %8.3f %14.3f %14.3f %8.3f\n", name, p, s, f, r, 1000 * s / p, call, s / (p * per / 1000) }'
done
exit "$status"
