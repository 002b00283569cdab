#!/usr/bin/env bash
# The shipped Windows updater under Wine against a KX unit behind WinMM as Windows has it: the
# stand-in winmm.dll (tools/winmm-kx-device) beside the .exe, loaded instead of Wine's own
# (WINEDLLOVERRIDES=winmm=n,b). Driven from outside like a person, as the Linux end-to-end tests
# do (tests/support/updater-driving.sh); the window is compared with references painted under
# Wine by kx_render_window_state; the unit checks every byte it receives and writes its report
# when the updater's process ends.
#
# Usage: updater-under-wine-device.sh SCENARIO UPDATER_EXE STANDIN_DLL CLOSE_EXE RENDER_EXE FIRMWARE_DIR OUT_DIR
#   imports         every function the updater imports from winmm.dll, the stand-in exports
#   classic         the names Windows gives a class-compliant unit ("KX", "MIDIOUT2 (KX)", ...):
#                   detected with the unit's versions; a Caspia Mode update byte-exact on all
#                   three ports, and nothing but identity requests and pieces reaches the unit
#   caspia          the same under the opt-in new-style names ("KX Control", ...), the unit
#                   pausing once for 300 ms mid-image
#   stop-taking     the unit stops taking "KX Audio"'s bytes for good mid-image: the abort
#                   notice, never "Firmware Update Complete", nothing sent afterwards
#   unplug          the unit leaves mid-image: the abort notice, nothing sent afterwards
#   held            another program has "KX Audio" open: the abort notice, no firmware byte at all
#   two-units       two units under the names Windows gives them ("KX", ..., "2- KX", ...): detected;
#                   a Caspia Mode update goes whole to one unit and not a byte to the other, or
#                   ends in the abort notice with no firmware byte sent at all
#   services-pause  Windows MIDI Services (1 s send timeout), the unit pausing 1.5 s: the abort
#                   notice, never "Firmware Update Complete"
#   full            a whole update, all five images byte-exact in order (minutes at the driver's
#                   rate: bench/full-update-under-wine.sh, not a CI test); KX_STANDIN_OPTIONS adds
#                   stand-in options (--names classic, --rate, ...)
# Needs an X display (tools/run-with-xvfb.sh) and WINEPREFIX; the scenarios but imports run
# under Wine.
set -euo pipefail

[ $# -eq 7 ] || {
    echo "usage: $0 SCENARIO UPDATER_EXE STANDIN_DLL CLOSE_EXE RENDER_EXE FIRMWARE_DIR OUT_DIR" >&2
    exit 2
}
# Absolute paths: the Windows programs get them as Z:\... paths.
scenario=$1 updater=$(realpath "$2") standin=$(realpath "$3") close_request=$(realpath "$4")
render_exe=$(realpath "$5") firmware=$(realpath "$6") out=$(realpath -m "$7")/$1
case "$scenario" in
imports | classic | caspia | stop-taking | unplug | held | services-pause | two-units | full) ;;
*) echo "unknown scenario $scenario" >&2; exit 2 ;;
esac

here=$(cd "$(dirname "$0")" && pwd)
source "$here/../support/check.sh"

if [ "$scenario" = imports ]; then
    objdump=x86_64-w64-mingw32-objdump
    imports=$($objdump -p "$updater" | awk '/DLL Name:/ { inside = tolower($3) == "winmm.dll"; next }
        inside && $NF ~ /^[a-zA-Z]/ && $1 ~ /^[0-9a-f]+$/ { print $NF }' | sort -u)
    exports=$($objdump -p "$standin" | sed -n 's/^\s*\[ *[0-9]*\] \([a-zA-Z][a-zA-Z0-9]*\)$/\1/p' | sort -u)
    echo "the updater imports from winmm.dll: $(echo $imports)"
    check "the updater imports MIDI functions from winmm.dll ($(wc -w <<<"$imports") functions)" \
        test "$(grep -c '^midi' <<<"$imports")" -gt 0
    missing=$(comm -23 <(echo "$imports") <(echo "$exports"))
    check "the stand-in exports every one of them${missing:+ (missing: $(echo $missing))}" test -z "$missing"
    echo "$passes passed, $failures failed"
    [ "$failures" -eq 0 ]
    exit
fi

[ -n "${DISPLAY:-}" ] || { echo "FAILED: no X display; run this under tools/run-with-xvfb.sh"; exit 1; }
[ -n "${WINEPREFIX:-}" ] || { echo "FAILED: no WINEPREFIX"; exit 1; }

rm -rf "$out"
mkdir -p "$out"
work=$(mktemp -d)
app_log=$out/updater.log
device_log=$out/device.log

source "$here/../support/on-screen.sh"
source "$here/../support/updater-driving.sh"

app_pid=
# The updater is asked to close first, so that the stand-in's report is written; one that does
# not (a box up, a call that never returns) is killed.
stop_all() {
    if [ -n "$app_pid" ] && kill -0 "$app_pid" 2>/dev/null; then
        timeout 20 wine "$close_request" "$main_title" >/dev/null 2>&1 || true
        for _ in $(seq 50); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
        kill -9 "$app_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap stop_all EXIT

fatal() {
    {
        echo "FAILED: $*"
        echo "(on screen, top first: $(describe_screen))"
        if [ -n "$app_pid" ] && ! kill -0 "$app_pid" 2>/dev/null; then
            echo "(the updater is no longer running; its output:)"
            grep -v ':trace:loaddll:' "$app_log" | tail -n 20 || true
        fi
        echo "(the unit's report so far:)"
        grep -v "$counts_line" "$device_log" | tail -n 30 || true
        echo "$passes passed, $((failures + 1)) failed"
    } >&2
    exit 1
}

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

versions=(control=2.7.1.9 audio=3.1.4.1 graphics=5.9.2.6)
shown_versions=(current=0:2.7.1.9 current=1:3.1.4.1 current=2:5.9.2.6)
device_options=()
for v in "${versions[@]}"; do device_options+=(--version "$v"); done
expect_caspia=(--expect "audio=$(windows_path "$firmware/audioApplicationFirmware.syx")"
    --expect "graphics=$(windows_path "$firmware/graphicsApplicationFirmware.syx")"
    --expect "control=$(windows_path "$firmware/controlFirmware.syx")")

start_updater() { # DEVICE OPTION...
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
counts_line='^winmm-kx-device: pieces so far: '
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

# Closes the updater as its close button does and waits for the stand-in's final report.
quit_updater() {
    wine "$close_request" "$main_title" >/dev/null 2>&1 || true
    check "the updater quits cleanly when closed" exits_cleanly "$app_pid" 60
    for _ in $(seq 300); do
        grep -q '^winmm-kx-device: done' "$device_log" && break
        sleep 0.1
    done
    device_report=$(grep -v "$counts_line" "$device_log")
    echo "--- the unit's report"
    sed 's/^/  /' <<<"$device_report"
    grep -q '^winmm-kx-device: done' <<<"$device_report" || fatal "the stand-in wrote no final report"
}
report_line() { grep "^$1: " <<<"$device_report" || true; }
driver_line() { grep "^$1 driver: " <<<"$device_report" || true; }
bytes_of() { stat -c %s "$firmware/$1.syx"; }
pieces_of() { echo $((($(bytes_of "$1") + 255) / 256)); }

# Nothing that follows can happen with the unit not detected, so that ends the scenario.
expect_detected() { # WINDOW SECONDS
    local before=$failures
    check "the unit is detected and its versions appear (within $2 s)" \
        comes_to_show "$1" "$2" detected "$region_lamp" "$region_current" "$region_available"
    [ "$failures" -eq "$before" ] || fatal "the unit is not detected (see $out/mismatch-detected.png)"
}

# A Caspia Mode update from the click to the notice: the mode key, the button, OK.
start_caspia_update() {
    click_at "$win" 250 100 # a click in the window gives it the focus
    press "$main_title" c
    click_update "$win"
    wait_window "$caspia_title" 60 >/dev/null ||
        fatal "the mode key and a click did not bring up the Caspia Mode confirmation"
    confirm_update "$caspia_title"
}

# The abort notice after a fault, and nothing sent after it. SETTLE seconds after the notice
# are left out where the driver may still hand on what it had taken before the failure (Windows
# MIDI Services' pipe, during the unit's pause).
expect_abort() { # SECONDS [SETTLE]
    wait_window "$aborted_title" "$1" >/dev/null ||
        fatal "no \"Firmware Update Aborted\" within $1 s of the update's start"
    echo "the abort notice came $(elapsed "$started") s after OK"
    check "one abort notice and never \"Firmware Update Complete\"" \
        test "$(count_windows "$aborted_title") $(count_windows "$complete_title")" = "1 0"
    shoot_screen aborted
    local at_notice later settle=${2:-0} when="after the notice"
    [ "$settle" -eq 0 ] || { sleep "$settle"; when="from $settle s after the notice"; }
    at_notice=$(device_counts)
    sleep 2 # any piece in these seconds would be one too many
    later=$(device_counts)
    check "nothing reaches any port $when ($at_notice, 2 s later $later)" test "$at_notice" = "$later"
    press "$aborted_title" Return
    check "OK dismisses the notice" gone "$aborted_title"
    check "no \"Firmware Update Complete\" came later either" test "$(count_windows "$complete_title")" -eq 0
}

# Every port received exactly its application image and nothing but identity requests besides.
expect_caspia_images() {
    for item in "KX Audio:audioApplicationFirmware" "KX Graphics:graphicsApplicationFirmware" \
        "KX Control:controlFirmware"; do
        port=${item%%:*} file=${item#*:}
        check "$port received exactly $file: one image, $(bytes_of "$file") bytes in $(pieces_of "$file") pieces, verdict OK" \
            bash -c '[[ "$1" == "$2: images 1, bytes $3, pieces $4,"* && "$1" == *"verdict OK" ]]' _ \
            "$(report_line "$port")" "$port" "$(bytes_of "$file")" "$(pieces_of "$file")"
        check "no midiOutReset's note-offs reached $port" \
            bash -c '[[ "$1" == *" (0 bytes of note-off and sustain-off taken, "* ]]' _ "$(driver_line "$port")"
    done
    check "all three images matched their files byte for byte" \
        test "$(grep -c 'checked against byte-exact with .*: OK$' <<<"$device_report")" -eq 3
    check "the unit found everything sound (status 0)" grep -q '^winmm-kx-device: done, status 0$' <<<"$device_report"
}

reference idle
reference detected detected "${shown_versions[@]}"
reference running detected "${shown_versions[@]}" running
reference detected-held detected current=0:2.7.1.9 current=2:5.9.2.6 # no version from a port it cannot send to
reference completed-full detected "${shown_versions[@]}" status=1:1 status=3:1 status=0:1 status=2:2 status=4:2 status=0:2
reference completed detected "${shown_versions[@]}" status=1:1 status=3:1 status=0:1 status=1:2 status=3:2 status=0:2
paint_references

case "$scenario" in
classic | caspia)
    if [ "$scenario" = classic ]; then
        echo "--- the names Windows gives the unit: \"KX\", \"MIDIOUT2 (KX)\", \"MIDIOUT3 (KX)\"; a Caspia Mode update"
        start_updater --names classic "${device_options[@]}" "${expect_caspia[@]}"
    else
        echo "--- new-style names: \"KX Control\", ...; a Caspia Mode update, the unit pausing 300 ms mid-image"
        start_updater --names new --stall audio=300000:300 "${device_options[@]}" "${expect_caspia[@]}"
    fi
    expect_detected "$win" 60
    cp "$work/window.png" "$out/detected.png"
    started=$(now)
    start_caspia_update
    mouse_away "$win"
    check "\"Update Firmware\" is disabled during the update" comes_to_show "$win" 60 running "$region_button"
    wait_window "$complete_title" 300 >/dev/null || fatal "no \"Firmware Update Complete\" within 300 s"
    echo "the Caspia Mode update took $(elapsed "$started") s from the click to the notice"
    sleep 0.5 # for the screenshot only: a box is painted a moment after it appears
    shoot_screen complete
    check "one completion notice and no abort notice" \
        test "$(count_windows "$complete_title") $(count_windows "$aborted_title")" = "1 0"
    counts=$(device_counts)
    expected_counts="$(pieces_of controlFirmware) $(pieces_of audioApplicationFirmware) $(pieces_of graphicsApplicationFirmware)"
    check "every piece of the three images reached the unit, and nothing else (control audio graphics: $counts)" \
        test "$counts" = "$expected_counts"
    press "$complete_title" Return
    check "OK dismisses the notice" gone "$complete_title"
    mouse_away "$win"
    check "the rows read \"Completed\" for the three application images" \
        comes_to_show "$win" 60 completed "$region_rows"
    quit_updater
    expect_caspia_images
    [ "$scenario" = caspia ] &&
        check "the unit paused for 300 ms as told" grep -q 'KX Audio: stalling for 300 ms' <<<"$device_report"
    ;;

stop-taking | unplug | services-pause)
    case "$scenario" in
    stop-taking)
        echo "--- the unit stops taking \"KX Audio\"'s bytes for good in the middle of its image"
        start_updater --names new --stop-taking audio=100000 "${device_options[@]}"
        ;;
    unplug)
        echo "--- the unit leaves in the middle of \"KX Audio\"'s image"
        start_updater --names new --unplug audio=100000 "${device_options[@]}" "${expect_caspia[@]}"
        ;;
    services-pause)
        echo "--- Windows MIDI Services, which gives up on a send after 1 s; the unit pauses 1.5 s mid-image"
        start_updater --mode services --names new --stall audio=100000:1500 "${device_options[@]}"
        ;;
    esac
    expect_detected "$win" 60
    started=$(now)
    start_caspia_update
    expect_abort 60 "$([ "$scenario" = services-pause ] && echo 3 || echo 0)"
    quit_updater
    taken=$(sed -n 's/.*; firmware pieces \([0-9]*\) in .*/\1/p' <<<"$(driver_line "KX Audio")")
    check "\"KX Audio\" took only the start of its image: ${taken:-no} of $(pieces_of audioApplicationFirmware) pieces" \
        test "${taken:-0}" -gt 0 -a "${taken:-0}" -lt "$(pieces_of audioApplicationFirmware)"
    check "nothing but identity requests and firmware reached any port (no note-offs, nothing else)" \
        bash -c '! grep -q "arrived outside any SysEx message" <<<"$1"' _ "$device_report"
    case "$scenario" in
    stop-taking) check "the unit stopped taking as told" grep -q 'KX Audio: stopped taking for good' <<<"$device_report" ;;
    unplug)
        check "the unit left as told" grep -q '^winmm-kx-device: unplugged: ' <<<"$device_report"
        check "what reached \"KX Audio\" is the start of its image, byte for byte" \
            grep -q '^  image 1: .* (cut short), checked against a prefix of .*audioApplicationFirmware.syx: OK$' \
            <<<"$(grep -A1 '^KX Audio: ' <<<"$device_report")"
        ;;
    services-pause)
        check "the unit paused as told" grep -q 'KX Audio: stalling for 1500 ms' <<<"$device_report"
        check "the service gave up on a send (MMSYSERR_ERROR)" \
            bash -c '[[ "$1" != *" 0 failed sends"* ]]' _ "$(driver_line "KX Audio")"
        ;;
    esac
    ;;

full)
    echo "--- a whole update: all five images${KX_STANDIN_OPTIONS:+ (stand-in options: $KX_STANDIN_OPTIONS)}"
    # shellcheck disable=SC2086 # the options are words
    start_updater --names new "${device_options[@]}" "${expect_caspia[@]:0:2}" \
        --expect "audio=$(windows_path "$firmware/audioAssets.syx")" "${expect_caspia[@]:2:2}" \
        --expect "graphics=$(windows_path "$firmware/graphicsAssets.syx")" "${expect_caspia[@]:4:2}" \
        ${KX_STANDIN_OPTIONS:-}
    expect_detected "$win" 60
    click_update "$win"
    wait_window "$normal_title" 60 >/dev/null || fatal "a click on \"Update Firmware\" did not bring up the confirmation"
    started=$(now)
    confirm_update "$normal_title"
    wait_window "$complete_title" 1500 >/dev/null || fatal "no \"Firmware Update Complete\" within 1500 s"
    echo "the whole update took $(elapsed "$started") s from OK to the notice"
    sleep 0.5
    shoot_screen full-complete
    press "$complete_title" Return
    check "OK dismisses the notice" gone "$complete_title"
    mouse_away "$win"
    check "the rows read \"Completed\" (the assets last on their ports)" \
        comes_to_show "$win" 60 completed-full "$region_rows"
    quit_updater
    check "all five images matched their files byte for byte, in order" \
        test "$(grep -c 'checked against byte-exact with .*: OK$' <<<"$device_report")" -eq 5
    check "the unit found everything sound (status 0)" grep -q '^winmm-kx-device: done, status 0$' <<<"$device_report"
    ;;

two-units)
    echo "--- two units: \"KX\", \"MIDIOUT2 (KX)\", \"MIDIOUT3 (KX)\" and \"2- KX\", \"MIDIOUT2 (2- KX)\", ..."
    start_updater --names classic --units 2 "${device_options[@]}" "${expect_caspia[@]}"
    local_before=$failures
    check "a unit is detected" comes_to_show "$win" 60 detected "$region_lamp"
    [ "$failures" -eq "$local_before" ] || fatal "no unit is detected"
    started=$(now)
    click_at "$win" 250 100
    press "$main_title" c
    click_update "$win"
    wait_window "$caspia_title" 60 >/dev/null || fatal "the mode key and a click did not bring up the Caspia Mode confirmation"
    press "$caspia_title" Return
    for _ in $(seq 3000); do
        [ "$(count_windows "$complete_title")$(count_windows "$aborted_title")" = 00 ] || break
        alive "$app_pid" || break
        sleep 0.1
    done
    outcome=$(count_windows "$complete_title")$(count_windows "$aborted_title")
    shoot_screen two-units-outcome
    case "$outcome" in
    10) echo "the update completed" && press "$complete_title" Return ;;
    01) echo "the update was aborted" && press "$aborted_title" Return ;;
    *) fatal "neither \"Firmware Update Complete\" nor \"Firmware Update Aborted\" within 300 s (on screen: $(describe_screen))" ;;
    esac
    quit_updater
    images_of() { # UNIT_PREFIX: the images each port of that unit received, "C A G"
        local port
        for port in "KX Control" "KX Audio" "KX Graphics"; do
            sed -n "s/^$1$port: images \([0-9]*\),.*/\1/p" <<<"$device_report"
        done | tr '\n' ' ' | sed 's/ $//'
    }
    first=$(images_of "") second=$(images_of "unit 2 ")
    echo "images per port (control audio graphics): the first unit $first, the second $second"
    if [ "$outcome" = 10 ]; then
        check "the whole update went to one unit, and not a byte to the other" \
            test "$first $second" = "1 1 1 0 0 0" -o "$first $second" = "0 0 0 1 1 1"
        check "what it received is sound, byte for byte where the first unit got it" \
            bash -c '! grep -q "MISMATCH" <<<"$1"' _ "$device_report"
    else
        check "the abort came before a single firmware byte reached either unit" \
            test "$first $second" = "0 0 0 0 0 0"
    fi
    ;;

held)
    echo "--- another program has \"KX Audio\" open"
    start_updater --names new --held audio "${device_options[@]}"
    local_before=$failures
    check "the unit is detected, with the versions of the two ports the updater can ask" \
        comes_to_show "$win" 60 detected-held "$region_lamp" "$region_current" "$region_available"
    [ "$failures" -eq "$local_before" ] || fatal "the unit is not detected"
    started=$(now)
    click_update "$win"
    wait_window "$normal_title" 60 >/dev/null || fatal "a click on \"Update Firmware\" did not bring up the confirmation"
    press "$normal_title" Return
    expect_abort 60
    quit_updater
    check "the stand-in refused the updater the held port" \
        grep -q 'midiOutOpen of KX Audio refused with MMSYSERR_ALLOCATED' <<<"$device_report"
    for port in "KX Control" "KX Audio" "KX Graphics"; do
        check "not one firmware byte reached \"$port\", nor anything but identity requests" \
            bash -c '[[ "$1" == "$2: images 0, bytes 0,"* && "$1" == *"verdict OK" ]]' _ "$(report_line "$port")" "$port"
    done
    ;;
esac

echo "$passes passed, $failures failed; the scenario took $SECONDS s"
[ "$failures" -eq 0 ]
