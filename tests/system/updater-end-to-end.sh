#!/usr/bin/env bash
# The shipped updater against the virtual KX device over a real ALSA sequencer, driven from
# outside the way a person would: find the window by its title, click "Update Firmware", answer
# the boxes with the keyboard. What the window shows is checked on screenshots, region by region,
# against the window content painted for the expected state (kx_render_window_state); what the
# device received is checked by the device itself, byte for byte.
#
# The emulated VM is slow and its speed varies, so every step waits for what it means (a window,
# a count of pieces, a picture), never for a fixed time, and says what it found instead.
#
# Usage: updater-end-to-end.sh SCENARIO UPDATER DEVICE X11_CLOSE RENDER FIRMWARE_DIR OUT_DIR
#   caspia  device plugged in after start: detection and its versions; a Caspia Mode update
#           completes byte-exact; dismissing the notice re-enables "Update Firmware"
#   abort   the device unplugs "KX Audio" mid-image: the abort notice, nothing more sent on
#           any port, the rows read "Aborted"
#   quit    closing mid-update asks; Cancel keeps the transfer going; Yes quits and sending stops
#   full    a whole update, all five images byte-exact in order (about two minutes of transfer
#           at least; a benchmark, bench/full-update-in-vm.sh, not a CI test)
# The usb-* scenarios take the USB-level device (tools/usb-kx-device) for DEVICE instead: the
# ports then belong to the kernel's USB MIDI driver, as a real unit's do.
#   usb-caspia        the device holds back (reads slowly, and stalls for 300 ms twice): a
#                     Caspia Mode update still completes byte-exact on all three ports; another
#                     program cannot open a port's substream meanwhile, to append or not
#   usb-stops-reading the device stops reading for good mid-image: the abort notice, never
#                     "Firmware Update Complete", and nothing more leaves
#   usb-stops-short   the device stops reading for good 250 bytes before the end of a Caspia Mode
#                     update, when the whole tail fits the USB MIDI driver's requests and the
#                     port's buffer is empty: the abort notice, never "Firmware Update Complete"
#   usb-unplug        the device leaves the bus mid-image: the abort notice, nothing more leaves
#   usb-new-versions  after a completed Caspia Mode update the unit is reset: it leaves the bus and
#                     comes back with new versions, which the window shows, whether OK on the
#                     notice was pressed before the reset (then the old unit is asked first) or
#                     after it; two updates, one of each
#   usb-held          another program holds "KX Audio" (a sequencer connection that sends to
#                     it): the update is aborted before a single piece reaches any port
# Needs an X display (tools/run-with-xvfb.sh) and an ALSA sequencer (tools/vm/run-in-vm.sh).
set -euo pipefail

[ $# -eq 7 ] || { echo "usage: $0 SCENARIO UPDATER DEVICE X11_CLOSE RENDER FIRMWARE_DIR OUT_DIR" >&2; exit 2; }
scenario=$1 updater=$2 device=$3 close_request=$4 render=$5 firmware=$6 out=$7/$1
case "$scenario" in
caspia | abort | quit | full) usb=false ;;
usb-caspia | usb-stops-reading | usb-stops-short | usb-unplug | usb-held | usb-new-versions) usb=true ;;
*) echo "unknown scenario $scenario" >&2; exit 2 ;;
esac
[ -e /dev/snd/seq ] || { echo "FAILED: no ALSA sequencer here; run this in the test VM (tools/vm/run-in-vm.sh)"; exit 1; }
[ -n "${DISPLAY:-}" ] || { echo "FAILED: no X display; run this under tools/run-with-xvfb.sh"; exit 1; }

rm -rf "$out"
mkdir -p "$out"
work=$(mktemp -d)
app_log=$out/updater.log
device_log=$out/device.log

source "$(dirname "$0")/../support/on-screen.sh"
source "$(dirname "$0")/usb-device.sh"
source "$(dirname "$0")/../support/updater-driving.sh"

# Versions the device reports: not the carried ones (0.0.3.6, 0.0.2.5, 0.0.2.5), and different per port.
versions=(control=2.7.1.9 audio=3.1.4.1 graphics=5.9.2.6)
version_args=()
for v in "${versions[@]}"; do version_args+=(--version "$v"); done
shown_versions=(current=0:2.7.1.9 current=1:3.1.4.1 current=2:5.9.2.6)

source "$(dirname "$0")/../support/check.sh"
app_pid=
device_pid=

holder_pid=

stop_all() {
    for p in $app_pid $device_pid $holder_pid; do kill -9 "$p" 2>/dev/null || true; done
    rm -rf "$work"
}
trap stop_all EXIT

# A failure after which the scenario cannot go on: says what is on screen and what the device
# found, whose report names lost input. On stderr: it may be called inside a command
# substitution, which then fails the script.
fatal() {
    {
        echo "FAILED: $*"
        echo "(on screen, top first: $(describe_screen))"
        if [ -n "$app_pid" ] && ! kill -0 "$app_pid" 2>/dev/null; then
            echo "(the updater is no longer running; its output:)"
            tail -n 20 "$app_log" || true
        fi
        if [ -n "$device_pid" ] && kill -0 "$device_pid" 2>/dev/null; then
            kill -TERM "$device_pid" 2>/dev/null || true
            for _ in $(seq 300); do kill -0 "$device_pid" 2>/dev/null || break; sleep 0.1; done
        fi
        echo "(the device's output:)"
        grep -v "$counts_line" "$device_log" | tail -n 20 || true
        echo "$passes passed, $((failures + 1)) failed"
    } >&2
    exit 1
}

start_device() { # OPTIONS...: starts the device and waits until its ports exist
    : >"$device_log"
    if $usb; then
        usb_device_start "$device" "$device_log" --timeout 900 "$@" || fatal "the USB device did not come up"
        device_pid=$usb_device_pid
        return 0
    fi
    "$device" --timeout 900 "$@" >>"$device_log" 2>&1 &
    device_pid=$!
    for _ in $(seq 600); do
        grep -q '^virtual-kx-device: client' "$device_log" && return 0
        alive "$device_pid" || fatal "the virtual device did not start: $(cat "$device_log")"
        sleep 0.1
    done
    fatal "the virtual device did not create its ports within 60 s"
}

# What each port has received so far, as "control audio graphics": firmware pieces from the
# virtual device, everything the kernel had for it when asked (its checking of a whole image may
# delay the answer); bytes from the USB device, all it has read (identity requests included).
counts_line='^virtual-kx-device: pieces so far: '
$usb && counts_line='^usb-kx-device: bytes so far: '
device_counts() {
    local before line
    before=$(grep -c "$counts_line" "$device_log" || true)
    kill -USR1 "$device_pid" 2>/dev/null || fatal "the device is gone"
    for _ in $(seq 1200); do
        if [ "$(grep -c "$counts_line" "$device_log" || true)" -gt "$before" ]; then
            line=$(grep "$counts_line" "$device_log" | tail -n 1)
            echo "$(count_in "$line" "KX Control") $(count_in "$line" "KX Audio") $(count_in "$line" "KX Graphics")"
            return 0
        fi
        sleep 0.05
    done
    fatal "the device did not report its counts"
}

# Stops the device and sets device_status and device_report (its output).
stop_device() {
    if $usb; then
        usb_device_stop 60
        device_status=$usb_device_status
    else
        kill -TERM "$device_pid" 2>/dev/null || true
        device_status=0
        for _ in $(seq 600); do alive "$device_pid" || break; sleep 0.1; done
        alive "$device_pid" && fatal "the virtual device did not stop within 60 s of SIGTERM"
        wait "$device_pid" || device_status=$?
    fi
    device_pid=
    device_report=$(cat "$device_log")
    echo "--- the device's report (exit status $device_status)"
    grep -v "$counts_line" "$device_log" | sed 's/^/  /'
}
report_line() { grep "^$1: " <<<"$device_report" || true; }
pieces_of() { echo $((($(stat -c %s "$firmware/$1.syx") + 255) / 256)); }
bytes_of() { stat -c %s "$firmware/$1.syx"; }

start_updater() {
    "$updater" >>"$app_log" 2>&1 &
    app_pid=$!
    win=$(wait_window "$main_title" 60) || fatal "the updater did not open its window within 60 s"
}

# The device is (or becomes) present: its versions appear beside the carried ones.
expect_detected() { # WINDOW SECONDS
    check "the device is detected and its versions appear (within $2 s)" \
        comes_to_show "$1" "$2" detected "$region_lamp" "$region_current" "$region_available"
    check "the versions shown are the device's, not the carried ones" differs carried "$region_current"
}

: >"$app_log"
"$close_request" intern
reference idle
reference detected detected "${shown_versions[@]}"
reference carried detected current=0:0.0.3.6 current=1:0.0.2.5 current=2:0.0.2.5
reference running detected "${shown_versions[@]}" running
case "$scenario" in
caspia | full | usb-caspia | usb-new-versions)
    reference completed detected "${shown_versions[@]}" status=1:1 status=3:1 status=0:1 \
        status=$([ "$scenario" = full ] && echo 2 || echo 1):2 \
        status=$([ "$scenario" = full ] && echo 4 || echo 3):2 status=0:2
    ;;
abort | usb-stops-reading | usb-stops-short | usb-unplug | usb-held)
    reference aborted detected "${shown_versions[@]}" status=1:4 status=3:4 status=0:4
    ;;
esac
if [ "$scenario" = usb-new-versions ]; then
    first_new=(control=0.0.3.6 audio=0.0.2.5 graphics=0.0.2.5)
    second_new=(control=0.0.3.7 audio=0.0.2.6 graphics=0.0.2.7)
    reference first-new detected current=0:0.0.3.6 current=1:0.0.2.5 current=2:0.0.2.5
    reference second-new detected current=0:0.0.3.7 current=1:0.0.2.6 current=2:0.0.2.7
fi
# Before the updater starts: a status of 4 also raises an abort notice in the painter.
paint_references

case "$scenario" in
caspia)
    echo "--- the device plugged in after the start; a Caspia Mode update"
    start_updater
    check "without a device: red lamp, \"Hardware Not Detected\", no device versions" \
        comes_to_show "$win" 30 idle "$region_lamp" "$region_current" "$region_available"
    start_device "${version_args[@]}" --keep-running \
        --expect "audio=$firmware/audioApplicationFirmware.syx" \
        --expect "graphics=$firmware/graphicsApplicationFirmware.syx" \
        --expect "control=$firmware/controlFirmware.syx"
    expect_detected "$win" 60
    cp "$work/window.png" "$out/detected.png"

    click_at "$win" 250 100 # a click in the window gives it the focus
    press "$main_title" c
    click_update "$win"
    dialog=$(wait_window "$caspia_title" 60) ||
        fatal "the mode key and a click did not bring up the Caspia Mode confirmation"
    check "only the Caspia Mode confirmation is up" test "$(count_windows "$normal_title")" -eq 0
    shoot_screen caspia-confirmation
    started=$(now)
    confirm_update "$caspia_title"
    mouse_away "$win"
    check "\"Update Firmware\" is disabled during the update" comes_to_show "$win" 60 running "$region_button"
    cp "$work/window.png" "$out/mid-update.png"

    box=$(wait_window "$complete_title" 600) || fatal "no \"Firmware Update Complete\" within 600 s"
    transfer_time=$(elapsed "$started")
    echo "the Caspia Mode update took $transfer_time s from OK to the notice"
    sleep 0.5 # for the screenshot only: a box is painted a moment after it appears
    shoot_screen caspia-complete
    check "one completion notice" test "$(count_windows "$complete_title")" -eq 1
    counts=$(device_counts)
    expected_counts="$(pieces_of controlFirmware) $(pieces_of audioApplicationFirmware) $(pieces_of graphicsApplicationFirmware)"
    check "the device received every piece of the three images (control audio graphics: $counts)" \
        test "$counts" = "$expected_counts"

    press "$complete_title" Return
    check "OK dismisses the notice" gone "$complete_title"
    mouse_away "$win"
    # (A shot of the window while a box covers part of it has that part black.)
    check "the rows read \"Completed\" for the three application images" \
        comes_to_show "$win" 60 completed "$region_rows"
    cp "$work/window.png" "$out/after-complete.png"
    check "\"Update Firmware\" looks enabled again" comes_to_show "$win" 60 detected "$region_button"
    click_update "$win"
    dialog=$(wait_window "$normal_title" 60) || true
    check "clicking it again brings up the (normal) confirmation" test -n "$dialog"
    [ -n "$dialog" ] && press "$normal_title" Escape
    check "Cancel closes it" gone "$normal_title"

    stop_device
    check "the device found every image sound (exit status 0)" test "$device_status" -eq 0
    for item in "KX Audio:audioApplicationFirmware" "KX Graphics:graphicsApplicationFirmware" "KX Control:controlFirmware"; do
        port=${item%%:*} file=${item#*:}
        line=$(report_line "$port")
        check "$port received exactly $file: one image, $(bytes_of "$file") bytes, verdict OK" \
            bash -c '[[ "$1" == "$2: images 1, bytes $3, pieces $4,"* && "$1" == *"verdict OK" ]]' _ \
            "$line" "$port" "$(bytes_of "$file")" "$(pieces_of "$file")"
    done
    check "all three images matched their files byte for byte" \
        test "$(grep -c 'checked against byte-exact with .*: OK$' <<<"$device_report")" -eq 3

    "$close_request" "$win"
    check "after the reset closing quits without asking" exits_cleanly "$app_pid" 60
    ;;

abort)
    echo "--- \"KX Audio\" unplugged in the middle of its image"
    unplug_after=1000
    start_device "${version_args[@]}" --keep-running --unplug "audio=$unplug_after" \
        --expect "audio=$firmware/audioApplicationFirmware.syx"
    start_updater
    expect_detected "$win" 60
    click_update "$win"
    dialog=$(wait_window "$normal_title" 60) || fatal "a click on \"Update Firmware\" did not bring up the confirmation"
    started=$(now)
    confirm_update "$normal_title"
    box=$(wait_window "$aborted_title" 300) || fatal "no \"Firmware Update Aborted\" within 300 s"
    echo "the abort notice came $(elapsed "$started") s after OK"
    at_notice=$(device_counts)
    sleep 2 # any piece in these seconds would be one too many
    later=$(device_counts)
    unplug_line=$(grep 'unplugged KX Audio' "$device_log" || true)
    echo "at the unplug: ${unplug_line#*: }; at the notice: $at_notice (control audio graphics)"
    check "the device unplugged \"KX Audio\" after $unplug_after pieces" test -n "$unplug_line"
    check "no piece on any port after the notice ($at_notice, 2 s later $later)" test "$at_notice" = "$later"
    check "nothing reached \"KX Audio\" past the unplug" test "$(cut -d' ' -f2 <<<"$later")" -eq "$unplug_after"
    check "the graphics image was stopped short" \
        test "$(cut -d' ' -f3 <<<"$later")" -lt "$(pieces_of graphicsApplicationFirmware)"
    shoot_screen aborted
    check "one abort notice" test "$(count_windows "$aborted_title")" -eq 1
    press "$aborted_title" Return
    check "OK dismisses the notice" gone "$aborted_title"
    mouse_away "$win"
    check "the rows read \"Aborted\"" comes_to_show "$win" 60 aborted "$region_rows"
    cp "$work/window.png" "$out/after-abort.png"
    check "\"Update Firmware\" looks enabled again" comes_to_show "$win" 60 detected "$region_button"

    stop_device
    line=$(report_line "KX Audio")
    check "what reached \"KX Audio\" is the start of its image, byte for byte" \
        bash -c '[[ "$1" == "KX Audio: images 1, bytes $2, pieces $3,"* && "$1" == *"unplugged after $3 pieces, verdict OK" ]]' _ \
        "$line" $((unplug_after * 256)) "$unplug_after"
    "$close_request" "$win"
    check "after the reset closing quits without asking" exits_cleanly "$app_pid" 60
    ;;

quit)
    echo "--- closing the window in the middle of an update"
    start_device "${version_args[@]}" --keep-running
    start_updater
    expect_detected "$win" 60
    click_update "$win"
    dialog=$(wait_window "$normal_title" 60) || fatal "a click on \"Update Firmware\" did not bring up the confirmation"
    confirm_update "$normal_title"
    flowing=$(wait_for_more_pieces "0 0 0" 120 1 2) ||
        fatal "the update started but \"KX Audio\" and \"KX Graphics\" are not both receiving ($flowing)"
    "$close_request" "$win"
    box=$(wait_window "$quit_title" 60) ||
        fatal "closing mid-update did not ask (no \"Update In Progress\")"
    shoot_screen quit-question
    press "$quit_title" Escape
    check "Cancel closes the question" gone "$quit_title"
    check "no other box is up (on screen: $(describe_screen))" \
        test "$(windows_on_screen | cut -d' ' -f2-)" = "$main_title"
    check "the updater still runs, its window open" \
        bash -c 'kill -0 "$1" && [ "$2" -eq 1 ]' _ "$app_pid" "$(count_windows "$main_title")"
    first=$(device_counts)
    second=$(wait_for_more_pieces "$first" 120 1 2) || true
    echo "pieces (control audio graphics): $first, then $second"
    check "the transfer goes on after Cancel: more pieces on \"KX Audio\" and \"KX Graphics\"" \
        bash -c 'a=($1) b=($2); [ "${b[1]}" -gt "${a[1]}" ] && [ "${b[2]}" -gt "${a[2]}" ]' _ "$first" "$second"
    "$close_request" "$win"
    box=$(wait_window "$quit_title" 60) || fatal "closing again did not ask again"
    press "$quit_title" Return
    check "Yes quits in the middle of the transfer, cleanly" exits_cleanly "$app_pid" 60
    first=$(device_counts)
    sleep 1 # any piece in this second would be one too many
    second=$(device_counts)
    check "nothing is sent once the updater has quit ($first, 1 s later $second)" test "$first" = "$second"
    stop_device
    ;;

full)
    echo "--- a whole update: all five images"
    start_device "${version_args[@]}" --keep-running \
        --expect "audio=$firmware/audioApplicationFirmware.syx" --expect "audio=$firmware/audioAssets.syx" \
        --expect "graphics=$firmware/graphicsApplicationFirmware.syx" --expect "graphics=$firmware/graphicsAssets.syx" \
        --expect "control=$firmware/controlFirmware.syx"
    start_updater
    expect_detected "$win" 60
    click_update "$win"
    dialog=$(wait_window "$normal_title" 60) || fatal "a click on \"Update Firmware\" did not bring up the confirmation"
    started=$(now)
    confirm_update "$normal_title"
    shoot_screen full-mid-update
    box=$(wait_window "$complete_title" 1200) || fatal "no \"Firmware Update Complete\" within 1200 s"
    transfer_time=$(elapsed "$started")
    echo "the whole update took $transfer_time s from OK to the notice"
    sleep 0.5 # for the screenshot only
    shoot_screen full-complete
    press "$complete_title" Return
    check "OK dismisses the notice" gone "$complete_title"
    mouse_away "$win"
    check "the rows read \"Completed\" (the assets last on their ports)" \
        comes_to_show "$win" 60 completed "$region_rows"
    stop_device
    check "the device found every image sound (exit status 0)" test "$device_status" -eq 0
    for item in "KX Audio:audioApplicationFirmware:audioAssets" "KX Graphics:graphicsApplicationFirmware:graphicsAssets"; do
        IFS=: read -r port app assets <<<"$item"
        check "$port received its two images, $(bytes_of "$app") + $(bytes_of "$assets") bytes, verdict OK" \
            bash -c '[[ "$1" == "$2: images 2, bytes $3, pieces $4,"* && "$1" == *"verdict OK" ]]' _ \
            "$(report_line "$port")" "$port" $(($(bytes_of "$app") + $(bytes_of "$assets"))) \
            $(($(pieces_of "$app") + $(pieces_of "$assets")))
    done
    check "\"KX Control\" received its image, verdict OK" \
        bash -c '[[ "$1" == "KX Control: images 1, bytes $2,"* && "$1" == *"verdict OK" ]]' _ \
        "$(report_line "KX Control")" "$(bytes_of controlFirmware)"
    check "all five images matched their files byte for byte, in order" \
        test "$(grep -c 'checked against byte-exact with .*: OK$' <<<"$device_report")" -eq 5
    "$close_request" "$win"
    check "after the reset closing quits without asking" exits_cleanly "$app_pid" 60
    ;;
usb-caspia)
    echo "--- over USB, a device that holds back: it reads slowly and stalls twice for 300 ms"
    start_device "${version_args[@]}" --keep-running --read-rate 40000 \
        --stall audio=200000:300 --stall graphics=400000:300 \
        --expect "audio=$firmware/audioApplicationFirmware.syx" \
        --expect "graphics=$firmware/graphicsApplicationFirmware.syx" \
        --expect "control=$firmware/controlFirmware.syx"
    start_updater
    expect_detected "$win" 60
    click_at "$win" 250 100 # a click in the window gives it the focus
    press "$main_title" c
    click_update "$win"
    dialog=$(wait_window "$caspia_title" 60) ||
        fatal "the mode key and a click did not bring up the Caspia Mode confirmation"
    started=$(now)
    confirm_update "$caspia_title"
    # Another program that opens the port's substream to write between two pieces, as a program
    # would (and, to append, as the OSS emulation's /dev/midi always does).
    probe=${KX_RAWMIDI_PROBE:?KX_RAWMIDI_PROBE must name the kx_rawmidi_probe program}
    for port in 1 2; do
        for mode in "" append; do
            status=0
            said=$("$probe" open "hw:$usb_device_card,0,$port" $mode 2>&1) || status=$?
            check "mid-image, another program's open of the port's substream is refused ($said)" test "$status" -eq 0
        done
    done
    box=$(wait_window "$complete_title" 900) || fatal "no \"Firmware Update Complete\" within 900 s"
    echo "the Caspia Mode update over USB took $(elapsed "$started") s from OK to the notice"
    at_notice=$(device_counts)
    echo "bytes at the notice (control audio graphics): $at_notice, of" \
        "$(bytes_of controlFirmware) $(bytes_of audioApplicationFirmware) $(bytes_of graphicsApplicationFirmware)" \
        "and two identity requests (12 bytes) on each port"
    check "one completion notice, no abort notice" \
        test "$(count_windows "$complete_title") $(count_windows "$aborted_title")" = "1 0"
    press "$complete_title" Return
    check "OK dismisses the notice" gone "$complete_title"
    mouse_away "$win"
    check "the rows read \"Completed\" for the three application images" \
        comes_to_show "$win" 60 completed "$region_rows"

    stop_device
    check "the device held back as told (two stalls)" test "$(grep -c 'stalling for 300 ms' <<<"$device_report")" -eq 2
    check "the device found every image sound (exit status 0)" test "$device_status" -eq 0
    for item in "KX Audio:audioApplicationFirmware" "KX Graphics:graphicsApplicationFirmware" "KX Control:controlFirmware"; do
        port=${item%%:*} file=${item#*:}
        check "$port received exactly $file: one image, $(bytes_of "$file") bytes, verdict OK" \
            bash -c '[[ "$1" == "$2: images 1, bytes $3,"* && "$1" == *"verdict OK" ]]' _ \
            "$(report_line "$port")" "$port" "$(bytes_of "$file")"
    done
    check "all three images matched their files byte for byte" \
        test "$(grep -c 'checked against byte-exact with .*: OK$' <<<"$device_report")" -eq 3
    "$close_request" "$win"
    check "after the reset closing quits without asking" exits_cleanly "$app_pid" 60
    ;;

usb-stops-reading | usb-unplug)
    if [ "$scenario" = usb-unplug ]; then
        echo "--- over USB, the device leaves the bus in the middle of \"KX Audio\"'s image"
        fault=(--disconnect audio=100000) fault_line='disconnected from the bus'
    else
        echo "--- over USB, the device stops reading for good in the middle of \"KX Audio\"'s image"
        fault=(--stop-reading audio=100000) fault_line='stopped reading'
    fi
    start_device "${version_args[@]}" --keep-running "${fault[@]}"
    start_updater
    expect_detected "$win" 60
    click_update "$win"
    dialog=$(wait_window "$normal_title" 60) || fatal "a click on \"Update Firmware\" did not bring up the confirmation"
    confirm_update "$normal_title"
    started=$(now)
    usb_device_wait_log "$fault_line" 600 || fatal "the device did not $fault_line"
    box=$(wait_window "$aborted_title" 300) || fatal "no \"Firmware Update Aborted\" within 300 s of the device's fault"
    echo "the abort notice came $(elapsed "$started") s after OK's effect was seen"
    check "one abort notice and never \"Firmware Update Complete\"" \
        test "$(count_windows "$aborted_title") $(count_windows "$complete_title")" = "1 0"
    press "$aborted_title" Return
    check "OK dismisses the notice" gone "$aborted_title"
    mouse_away "$win"
    check "the rows read \"Aborted\"" comes_to_show "$win" 60 aborted "$region_rows"
    check "no \"Firmware Update Complete\" came later either" test "$(count_windows "$complete_title")" -eq 0
    stop_device
    line=$(report_line "KX Audio")
    check "\"KX Audio\" got only the start of its image ($line)" \
        bash -c '[[ "$1" == "KX Audio: images 1, bytes "* ]] && b=${1#*bytes } && [ "${b%%,*}" -lt "$2" ]' _ \
        "$line" "$(bytes_of audioApplicationFirmware)"
    "$close_request" "$win"
    check "after the reset closing quits without asking" exits_cleanly "$app_pid" 60
    ;;

usb-stops-short)
    short=250
    echo "--- over USB, the device stops reading for good $short bytes before the end of a Caspia Mode update"
    start_device "${version_args[@]}" --keep-running --stop-reading-short "$short" \
        --expect "audio=$firmware/audioApplicationFirmware.syx" \
        --expect "graphics=$firmware/graphicsApplicationFirmware.syx" \
        --expect "control=$firmware/controlFirmware.syx"
    start_updater
    expect_detected "$win" 60
    click_at "$win" 250 100 # a click in the window gives it the focus
    press "$main_title" c
    click_update "$win"
    dialog=$(wait_window "$caspia_title" 60) ||
        fatal "the mode key and a click did not bring up the Caspia Mode confirmation"
    confirm_update "$caspia_title"
    usb_device_wait_log 'stopped reading [0-9]+ image bytes short' 900 || fatal "the device did not stop reading near the end"
    stopped=$(now)
    stop_line=$(grep -E 'stopped reading [0-9]+ image bytes short' "$device_log")
    echo "${stop_line#*: }"
    # Whichever notice comes first: "Complete" would come as soon as the port's buffer is empty,
    # the abort only once the tail has not been taken for the no-progress bound (5 s).
    outcome=
    for _ in $(seq 1200); do
        [ "$(count_windows "$complete_title")" -eq 0 ] || { outcome=complete; break; }
        [ "$(count_windows "$aborted_title")" -eq 0 ] || { outcome=aborted; break; }
        sleep 0.1
    done
    echo "the ${outcome:-no} notice came $(elapsed "$stopped") s after the device stopped reading"
    shoot_screen "usb-stops-short-${outcome:-none}"
    check "the abort notice, never \"Firmware Update Complete\" (came: ${outcome:-nothing within 120 s})" \
        test "$outcome" = aborted
    for title in "$aborted_title" "$complete_title"; do
        [ "$(count_windows "$title")" -eq 0 ] || press "$title" Return
    done
    check "OK dismisses the notice" gone "$aborted_title"
    mouse_away "$win"
    check "the rows read \"Aborted\"" comes_to_show "$win" 60 aborted "$region_rows"
    check "no \"Firmware Update Complete\" came later either" test "$(count_windows "$complete_title")" -eq 0
    stop_device
    missing=0
    for item in "KX Audio:audioApplicationFirmware" "KX Graphics:graphicsApplicationFirmware" "KX Control:controlFirmware"; do
        port=${item%%:*} file=${item#*:}
        got=$(report_line "$port" | sed -n 's/^[^:]*: images [0-9]*, bytes \([0-9]*\),.*/\1/p')
        missing=$((missing + $(bytes_of "$file") - ${got:-0}))
    done
    said=$(sed -n 's/.*stopped reading \([0-9]*\) image bytes short.*/\1/p' <<<"$stop_line")
    check "the device holds all of the three images but their last $said bytes (missing: $missing, at most $short)" \
        bash -c '[ "$1" -eq "$2" ] && [ "$1" -gt 0 ] && [ "$1" -le "$3" ]' _ "$missing" "$said" "$short"
    "$close_request" "$win"
    check "after the reset closing quits without asking" exits_cleanly "$app_pid" 60
    ;;

usb-new-versions)
    echo "--- over USB, a Caspia Mode update, then the unit's reset: its new versions are shown"
    expect=()
    for _ in 1 2; do
        expect+=(--expect "audio=$firmware/audioApplicationFirmware.syx"
            --expect "graphics=$firmware/graphicsApplicationFirmware.syx"
            --expect "control=$firmware/controlFirmware.syx")
    done
    new_versions=()
    for v in "${first_new[@]}" "${second_new[@]}"; do new_versions+=(--new-version "$v"); done
    start_device "${version_args[@]}" "${new_versions[@]}" --keep-running "${expect[@]}"
    start_updater
    expect_detected "$win" 60

    caspia_update() {
        click_at "$win" 250 100 # a click in the window gives it the focus
        press "$main_title" c
        click_update "$win"
        dialog=$(wait_window "$caspia_title" 60) ||
            fatal "the mode key and a click did not bring up the Caspia Mode confirmation"
        confirm_update "$caspia_title"
        box=$(wait_window "$complete_title" 900) || fatal "no \"Firmware Update Complete\" within 900 s"
    }
    reset_unit() {
        kill -HUP "$device_pid"
        usb_device_wait_log "reset: back on the bus" 60 || fatal "the device did not come back after its reset"
        check "the unit left the bus and came back" usb_device_wait_back 60
    }

    echo "--- OK on the notice first, then the unit's reset"
    caspia_update
    before=$(device_counts)
    press "$complete_title" Return
    check "OK dismisses the notice" gone "$complete_title"
    # Two identity requests of 6 bytes on each port.
    asked=$(wait_for_more_pieces "$(awk '{ print $1 + 11, $2 + 11, $3 + 11 }' <<<"$before")" 60 0 1 2) || true
    check "OK has the unit asked for its versions again ($before, then $asked)" \
        bash -c 'a=($1) b=($2); for i in 0 1 2; do [ "${b[$i]}" -ge $((a[i] + 12)) ] || exit 1; done' _ "$before" "$asked"
    mouse_away "$win"
    check "not reset yet, the unit answers with its old versions, which the window still shows" \
        comes_to_show "$win" 60 detected "$region_current"
    reset_unit
    check "after its reset the window shows the unit's new versions" \
        comes_to_show "$win" 60 first-new "$region_current"
    cp "$work/window.png" "$out/new-versions-after-ok.png"

    echo "--- the unit's reset first, then OK on the notice"
    caspia_update
    reset_unit
    press "$complete_title" Return
    check "OK dismisses the notice" gone "$complete_title"
    mouse_away "$win"
    check "the window shows the unit's newer versions" comes_to_show "$win" 60 second-new "$region_current"
    cp "$work/window.png" "$out/new-versions-before-ok.png"

    stop_device
    check "the device found both updates sound (exit status 0)" test "$device_status" -eq 0
    check "all six images matched their files byte for byte" \
        test "$(grep -c 'checked against byte-exact with .*: OK$' <<<"$device_report")" -eq 6
    "$close_request" "$win"
    check "after the reset closing quits without asking" exits_cleanly "$app_pid" 60
    ;;

usb-held)
    echo "--- over USB, another program holds \"KX Audio\": a connection that sends to it"
    start_device "${version_args[@]}" --keep-running
    # A MIDI file of one note and ten minutes' rest: aplaymidi keeps its connection that long.
    printf 'MThd\0\0\0\6\0\0\0\1\0\140MTrk\0\0\0\16\0\220\74\100\207\204\0\200\74\0\0\377\57\0' >"$work/hold.mid"
    aplaymidi -p "$usb_device_client:1" "$work/hold.mid" >>"$device_log" 2>&1 &
    holder_pid=$!
    for _ in $(seq 100); do
        grep -A2 '^Output 1$' "/proc/asound/card$usb_device_card/midi0" 2>/dev/null | grep -q 'Owner PID' && break
        sleep 0.1
    done
    check "the other program holds \"KX Audio\" for writing" \
        bash -c 'grep -A2 "^Output 1$" "$1" | grep -q "Owner PID"' _ "/proc/asound/card$usb_device_card/midi0"
    before=$(device_counts)
    start_updater
    check "the device is detected" comes_to_show "$win" 60 detected "$region_lamp"
    click_update "$win"
    dialog=$(wait_window "$normal_title" 60) || fatal "a click on \"Update Firmware\" did not bring up the confirmation"
    press "$normal_title" Return
    box=$(wait_window "$aborted_title" 60) || fatal "no \"Firmware Update Aborted\" within 60 s"
    check "one abort notice and never \"Firmware Update Complete\"" \
        test "$(count_windows "$aborted_title") $(count_windows "$complete_title")" = "1 0"
    shoot_screen usb-held-aborted
    press "$aborted_title" Return
    check "OK dismisses the notice" gone "$aborted_title"
    kill "$holder_pid" 2>/dev/null || true
    holder_pid=
    stop_device
    for port in "KX Control" "KX Audio" "KX Graphics"; do
        check "not one firmware byte reached \"$port\"" \
            bash -c '[[ "$1" == "$2: images 0, bytes 0,"* ]]' _ "$(report_line "$port")" "$port"
    done
    "$close_request" "$win"
    check "after the reset closing quits without asking" exits_cleanly "$app_pid" 60
    ;;
esac

echo "$passes passed, $failures failed; the scenario took $SECONDS s"
[ "$failures" -eq 0 ]
