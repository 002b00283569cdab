# Sourced first by every scenario of tests/app/under-wine/: the shipped Windows updater under
# Wine against a KX unit behind WinMM as Windows has it, the stand-in winmm.dll
# (tools/devices/winmm-kx-device) beside the .exe, loaded instead of Wine's own
# (WINEDLLOVERRIDES=winmm=n,b). Driven from outside like a person, as the Linux end-to-end tests
# do (updater-driving.sh); the window is compared with references painted under Wine by
# kx_render_window_state; the unit checks every byte it receives and writes its report when the
# updater's process ends.
#
# A scenario is run as: SCENARIO.sh UPDATER_EXE STANDIN_DLL CLOSE_EXE RENDER_EXE FIRMWARE_DIR OUT_DIR
# Screenshots and the unit's report go to OUT_DIR/SCENARIO. Needs an X display
# (tools/run-with-xvfb.sh) and WINEPREFIX.
set -euo pipefail

[ $# -eq 6 ] || { echo "usage: $0 UPDATER_EXE STANDIN_DLL CLOSE_EXE RENDER_EXE FIRMWARE_DIR OUT_DIR" >&2; exit 2; }
# Absolute paths: the Windows programs get them as Z:\... paths.
updater=$(realpath "$1") standin=$(realpath "$2") close_request=$(realpath "$3")
render_exe=$(realpath "$4") firmware=$(realpath "$5") out=$(realpath -m "$6")/$(basename "$0" .sh)
[ -n "${DISPLAY:-}" ] || { echo "FAILED: no X display; run this under tools/run-with-xvfb.sh"; exit 1; }
[ -n "${WINEPREFIX:-}" ] || { echo "FAILED: no WINEPREFIX"; exit 1; }

support=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$support/check.sh"
source "$support/processes.sh"
source "$support/on-screen.sh"
source "$support/device-report.sh"
source "$support/updater-driving.sh"

rm -rf "$out"
mkdir -p "$out"
work=$(mktemp -d)
app_log=$out/updater.log
app_log_noise=':trace:loaddll:'
device_log=$out/device.log
counts_line='^winmm-kx-device: pieces so far: '
app_pid= win=

# The updater is asked to close first, so that the stand-in's report is written; one that does
# not (a box up, a call that never returns) is killed.
stop_all() {
    if alive "$app_pid"; then
        timeout 20 wine "$close_request" "$main_title" >/dev/null 2>&1 || true
        wait_until 5 ended "$app_pid" || true
        kill -9 "$app_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap stop_all EXIT

# A path as the Windows programs see it: Wine's drive Z: is the root of the file system.
windows_path() { echo "Z:${1//\//\\}"; }

# The references are painted under Wine, with the fonts the updater's window has there.
render=$work/render.sh
cat >"$render" <<EOF
#!/usr/bin/env bash
arguments=()
for argument in "\$@"; do
    case "\$argument" in /*) arguments+=("Z:\${argument//\\//\\\\}") ;; *) arguments+=("\$argument") ;; esac
done
exec wine "$render_exe" "\${arguments[@]}"
EOF
chmod +x "$render"

# The updater runs from a folder of its own with the stand-in beside it, as a DLL in the
# program's folder is found first.
mkdir -p "$work/app"
cp "$updater" "$work/app/kx-firmware-updater.exe"
cp "$standin" "$work/app/winmm.dll"

versions=(--version control=2.7.1.9 --version audio=3.1.4.1 --version graphics=5.9.2.6)
shown_versions=(current=0:2.7.1.9 current=1:3.1.4.1 current=2:5.9.2.6)
expect_caspia=(--expect "audio=$(windows_path "$firmware/audioApplicationFirmware.syx")"
    --expect "graphics=$(windows_path "$firmware/graphicsApplicationFirmware.syx")"
    --expect "control=$(windows_path "$firmware/controlFirmware.syx")")

start_updater() { # STAND-IN OPTION...
    : >"$device_log"
    (
        cd "$work/app"
        WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-};winmm=n,b" WINEDEBUG=+loaddll KX_WINMM_DEVICE="$*" \
            KX_WINMM_REPORT="$(windows_path "$device_log")" exec wine kx-firmware-updater.exe
    ) >>"$app_log" 2>&1 &
    app_pid=$!
    win=$(wait_window "$main_title" 120) || fatal "the updater did not open its window within 120 s"
    grep -q 'configuration error' "$device_log" && fatal "the stand-in refused its options: $(cat "$device_log")"
    check "the updater loaded the stand-in winmm.dll from its own folder, not Wine's" \
        grep -qiE 'Loaded L"Z:.*\\WINMM\.dll" at [0-9A-F]+: native' "$app_log"
}

# What each port has taken so far, "CONTROL AUDIO GRAPHICS" in firmware pieces (anything but an
# identity request counts), asked of the stand-in through a request file it looks for.
device_counts() {
    local before line
    before=$(grep -c "$counts_line" "$device_log" || true)
    : >"$device_log.request"
    for _ in $(seq 400); do
        if [ "$(grep -c "$counts_line" "$device_log" || true)" -gt "$before" ]; then
            line=$(grep "$counts_line" "$device_log" | tail -n 1 | cut -d';' -f1)
            echo "$(count_in "$line" "KX Control") $(count_in "$line" "KX Audio") $(count_in "$line" "KX Graphics")"
            return 0
        fi
        sleep 0.05
    done
    fatal "the stand-in did not report its counts (is the updater still running?)"
}

unit_done() { grep -q '^winmm-kx-device: done' "$device_log"; }

# Closes the updater as its close button does and waits for the stand-in's final report, which
# it then keeps in device_report.
quit_cleanly() {
    wine "$close_request" "$main_title" >/dev/null 2>&1 || true
    check "the updater quits cleanly when closed" exits_cleanly "$app_pid" 60
    wait_until 30 unit_done || true
    device_report=$(grep -v "$counts_line" "$device_log")
    echo "--- the unit's report"
    sed 's/^/  /' <<<"$device_report"
    grep -q '^winmm-kx-device: done' <<<"$device_report" || fatal "the stand-in wrote no final report"
}

# What the stand-in's driver did for the port: "PORT driver: N long messages ...".
driver_line() { grep "^$1 driver: " <<<"$device_report" || true; }

# Nothing that follows can happen with the unit not detected, so that ends the scenario.
expect_detected() { # SECONDS
    must "the unit is detected and its versions appear (within $1 s)" \
        comes_to_show "$win" "$1" detected "$region_lamp" "$region_current" "$region_available"
}

# A Caspia Mode update from the click to the dismissed completion notice, with every piece of the
# three images, and nothing else, reaching the unit.
complete_caspia_update() {
    begin_update caspia
    mouse_away "$win"
    check "\"Update Firmware\" is disabled during the update" comes_to_show "$win" 60 running "$region_button"
    wait_for_notice "$complete_title" 300
    echo "the Caspia Mode update took $(elapsed "$started") s from OK to the notice"
    sleep 0.5 # for the screenshot only: a box is painted a moment after it appears
    shoot_screen complete
    check "one completion notice and no abort notice" test "$(notices_on_screen)" = "1 0"
    local counts expected
    counts=$(device_counts)
    expected="$(pieces_of controlFirmware) $(pieces_of audioApplicationFirmware) $(pieces_of graphicsApplicationFirmware)"
    check "every piece of the three images reached the unit, and nothing else (control audio graphics: $counts)" \
        test "$counts" = "$expected"
    dismiss_notice "$complete_title"
    expect_rows completed "\"Completed\" for the three application images"
}

# The abort notice after a fault, and nothing sent after it. SETTLE seconds after the notice
# are left out where the driver may still hand on what it had taken before the failure (Windows
# MIDI Services' pipe, during the unit's pause).
expect_abort_then_silence() { # SECONDS [SETTLE]
    wait_for_notice "$aborted_title" "$1"
    echo "the abort notice came $(elapsed "$started") s after OK"
    check "one abort notice and never \"Firmware Update Complete\"" test "$(notices_on_screen)" = "0 1"
    shoot_screen aborted
    local at_notice later settle=${2:-0} when="after the notice"
    [ "$settle" -eq 0 ] || { sleep "$settle"; when="from $settle s after the notice"; }
    at_notice=$(device_counts)
    sleep 2 # any piece in these seconds would be one too many
    later=$(device_counts)
    check "nothing reaches any port $when ($at_notice, 2 s later $later)" test "$at_notice" = "$later"
    dismiss_notice "$aborted_title"
    check "no \"Firmware Update Complete\" came later either" test "$(count_windows "$complete_title")" -eq 0
}

# From the unit's report: "KX Audio" took only the start of its image, and nothing but identity
# requests and firmware reached any port (no note-offs, nothing else).
expect_audio_cut_short() {
    local taken
    taken=$(sed -n 's/.*; firmware pieces \([0-9]*\) in .*/\1/p' <<<"$(driver_line "KX Audio")")
    check "\"KX Audio\" took only the start of its image: ${taken:-no} of $(pieces_of audioApplicationFirmware) pieces" \
        test "${taken:-0}" -gt 0 -a "${taken:-0}" -lt "$(pieces_of audioApplicationFirmware)"
    check "nothing but identity requests and firmware reached any port (no note-offs, nothing else)" \
        lacks "$device_report" "arrived outside any SysEx message"
}

# From the unit's report: every port received exactly its application image and nothing but
# identity requests besides.
expect_caspia_images() {
    local item port file
    for item in "KX Audio:audioApplicationFirmware" "KX Graphics:graphicsApplicationFirmware" \
        "KX Control:controlFirmware"; do
        port=${item%%:*} file=${item#*:}
        check "$port received exactly $file: one image, $(bytes_of "$file") bytes in $(pieces_of "$file") pieces, verdict OK" \
            report_says "$port" "images 1, bytes $(bytes_of "$file"), pieces $(pieces_of "$file")," "verdict OK"
        check "no midiOutReset's note-offs reached $port" \
            mentions "$(driver_line "$port")" " (0 bytes of note-off and sustain-off taken, "
    done
    check "all three images matched their files byte for byte" \
        test "$(report_count 'checked against byte-exact with .*: OK$')" -eq 3
    check "the unit found everything sound (status 0)" report_has '^winmm-kx-device: done, status 0$'
}

# The window states every scenario may come to; a scenario adds its own and paints them all.
reference idle
reference detected detected "${shown_versions[@]}"
reference running detected "${shown_versions[@]}" running
reference completed detected "${shown_versions[@]}" status=1:1 status=3:1 status=0:1 status=1:2 status=3:2 status=0:2
