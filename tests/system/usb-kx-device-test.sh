#!/usr/bin/env bash
# The USB-level KX device (tools/devices/usb-kx-device) behind the kernel's own USB MIDI driver, driven
# with amidi (rawmidi writes, which wait for room in the port's buffer). Runs in the test VM.
#
# Usage: usb-kx-device-test.sh CASE DEVICE FIRMWARE_DIR
#   enumerate   a kernel sequencer client of card KX with exactly the three port names
#   identity    identity requests on two ports answered on the same port, with its version
#   image       an image written with amidi -s arrives byte-exact
#   stall       the same across a 300 ms stall of the device
#   read-rate   the same while the device reads slowly
#   wrong-byte  a changed byte gives a verdict that is not OK
#   disconnect  --disconnect makes the card and its ports go away mid-image
#   stop        --stop-reading makes the rawmidi writer stop making progress
#   drain       what the updater relies on: with the image's tail held in the driver's USB
#               requests (--stop-reading-short) every drain runs out its 50 ms and returns 0;
#               with a device that reads, a drain returns well before that
#   reset       SIGHUP: the device leaves the bus, comes back and reports its --new-version
set -euo pipefail

[ $# -eq 3 ] || { echo "usage: $0 CASE DEVICE FIRMWARE_DIR" >&2; exit 2; }
case=$1 device=$2 firmware=$3
support=$(cd "$(dirname "$0")/../support" && pwd)
source "$support/check.sh"
source "$support/processes.sh"
source "$support/usb-device.sh"
source "$support/device-report.sh"

# A small well-formed image: the control processor's (65 kB), sent on KX Control.
image=$firmware/controlFirmware.syx
[ -f "$image" ] || { echo "FAILED: no $image" >&2; exit 1; }
size=$(stat -c %s "$image")
work=$(mktemp -d)
log=$work/device.log
writer=

cleanup() {
    [ -z "$writer" ] || kill -9 "$writer" 2>/dev/null || true
    usb_device_stop 10 >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT

explain_failure() {
    echo "(device output:)"
    cat "$log" 2>/dev/null || true
}
has() { grep -q -E "$1" "$2"; }

# The device has ended: its report, as it wrote it.
read_report() {
    device_report=$(cat "$log")
    echo "$device_report"
}

# Sends the file with amidi to the port and says how long it took.
send() { # PORT FILE
    local start status=0
    start=$(now)
    timeout 300 amidi -p "hw:$usb_device_card,0,$1" -s "$2" || status=$?
    echo "amidi -s $(basename "$2"): status $status, $(elapsed "$start") s"
    return "$status"
}

# Waits for the device to end by itself (it does once the expected images are in).
device_ends() {
    usb_device_wait_end 60
    read_report
}

# rawmidi's "Tx bytes" of the port's output, from /proc (ALSA's own count of what left its buffer).
tx_bytes() { # SUBDEVICE
    awk -v want="Output $1" '$0 == want { found = 1; next } found && /Tx bytes/ { print $4; exit }' \
        "/proc/asound/card$usb_device_card/midi0"
}

case "$case" in
    enumerate)
        usb_device_start "$device" "$log" --keep-running || fatal "the device's ports were not listed"
        names=$(aconnect -l | awk -v c="client $usb_device_client:" '$1 " " $2 == c { on = 1; next } /^client/ { on = 0 } on && /^    [0-9]/ { sub(/^    [0-9]+ ./, ""); sub(/ *.$/, ""); print }')
        check "the client has exactly the ports KX Control, KX Audio, KX Graphics" \
            [ "$names" = $'KX Control\nKX Audio\nKX Graphics' ]
        aconnect -l >"$work/clients"
        check "it is a kernel client of the card" has "^client $usb_device_client: 'KX' \[type=kernel,card=$usb_device_card\]" "$work/clients"
        check "the card is the unit on dummy_hcd's bus at full speed" \
            has "Tavrek KX at usb-dummy_hcd\.[0-9]+-1, full speed" /proc/asound/cards
        check "rawmidi lists three ports of the card by the same names" [ "$(amidi -l | grep -c -E "hw:$usb_device_card,0,[012] +KX (Control|Audio|Graphics)$")" -eq 3 ]
        usb_device_stop
        check "the device stopped cleanly on SIGTERM" [ "$usb_device_status" -eq 0 ]
        usb_device_wait_gone 30 || true
        check "stopping the device unplugs the card" [ -z "$(usb_device_find_card)" ]
        ;;

    identity)
        usb_device_start "$device" "$log" --keep-running --version control=1.2.3.4 --version audio=3.1.4.1 \
            || fatal "the device's ports were not listed"
        for entry in "0 01020304 00" "1 03010401 10"; do
            read -r port version processor <<<"$entry"
            answer=$(timeout 20 amidi -p "hw:$usb_device_card,0,$port" -S 'F0 7E 7F 06 01 F7' -d -t 3 2>/dev/null | tr -d ' \n')
            expected="F07E000602006A135A0100${version}${processor}"
            check "port $port answers with the identity reply of its version and processor ($answer)" \
                [ "${answer:0:${#expected}}" = "$expected" ]
            check "port $port's reply is 37 bytes" [ "${#answer}" -eq 74 ]
        done
        usb_device_stop
        check "the device counted one identity request on each" \
            [ "$(grep -c -E '^KX (Control|Audio): .*identity requests 1,' "$log")" -eq 2 ]
        ;;

    image | stall | read-rate)
        options=(--expect "control=$image")
        [ "$case" = stall ] && options+=(--stall control=8192:300)
        [ "$case" = read-rate ] && options+=(--read-rate 4000)
        usb_device_start "$device" "$log" "${options[@]}" || fatal "the device's ports were not listed"
        check "amidi wrote the whole image" send 0 "$image"
        device_ends
        check "the device's exit status says it all matched" [ "$usb_device_status" -eq 0 ]
        check "KX Control's verdict is OK" has "^KX Control: images 1, bytes $size, .*verdict OK$" "$log"
        check "the image was checked byte for byte" has "checked against byte-exact with $image: OK" "$log"
        if [ "$case" = stall ]; then
            check "the device stalled" has "stalling for 300 ms; bytes so far: KX Control [0-9]+" "$log"
            pause=$(report_field "KX Control" "longest pause")
            check "the longest pause it saw is the stall's at least ($pause ms)" awk -v p="$pause" 'BEGIN { exit !(p >= 300) }'
        fi
        if [ "$case" = read-rate ]; then
            # The rate bounds the duration from below, however fast or slow the VM runs.
            took=$(report_field "KX Control" "first to last byte")
            check "reading took at least bytes / rate ($took s)" awk -v t="$took" -v n="$size" 'BEGIN { exit !(t >= 0.95 * n / 4000) }'
        fi
        ;;

    wrong-byte)
        wrong=$work/wrong.syx
        cp "$image" "$wrong"
        # One data byte in the middle, changed and still 7-bit: only a byte-exact check finds it.
        offset=$((size / 2))
        old=$(od -An -tu1 -j "$offset" -N1 "$image" | tr -d ' ')
        printf "$(printf '\\%03o' $(((old + 1) % 128)))" | dd of="$wrong" bs=1 seek="$offset" conv=notrunc status=none
        usb_device_start "$device" "$log" --expect "control=$image" || fatal "the device's ports were not listed"
        check "amidi wrote the whole image" send 0 "$wrong"
        device_ends
        check "the device's exit status is 1 (mismatch)" [ "$usb_device_status" -eq 1 ]
        check "the verdict names the changed byte" has "^KX Control: .*verdict MISMATCH: image 1: byte $offset is " "$log"
        ;;

    disconnect)
        usb_device_start "$device" "$log" --expect "control=$image" --disconnect control=8192 \
            || fatal "the device's ports were not listed"
        timeout 300 amidi -p "hw:$usb_device_card,0,0" -s "$image" >"$work/amidi.log" 2>&1 &
        writer=$!
        usb_device_wait_log "disconnected from the bus" 60 || fatal "the device did not disconnect"
        unplugged=$(now)
        check "the card and its client went away" usb_device_wait_gone 30
        echo "card gone $(elapsed "$unplugged") s after the unplug"
        check "no port KX Control is listed any more" lacks "$(aconnect -l)" 'KX Control'
        status=0
        wait "$writer" || status=$?
        writer=
        # A write waiting for room learns of the unplug late: say how late.
        echo "amidi ended with status $status $(elapsed "$unplugged") s after the unplug: $(cat "$work/amidi.log")"
        check "amidi did not succeed" [ "$status" -ne 0 ]
        device_ends
        check "the device's exit status is 0: what came before the unplug is the image's start" [ "$usb_device_status" -eq 0 ]
        check "KX Control's image was cut short at the unplug" has "^KX Control: .*unplugged after [0-9]+ bytes, verdict OK$" "$log"
        ;;

    stop)
        usb_device_start "$device" "$log" --keep-running --stop-reading control=8192 \
            || fatal "the device's ports were not listed"
        timeout 300 amidi -p "hw:$usb_device_card,0,0" -s "$image" >"$work/amidi.log" 2>&1 &
        writer=$!
        usb_device_wait_log "stopped reading" 60 || fatal "the device did not stop reading"
        # The port's buffer and the host's queued transfers fill up; then nothing more moves.
        before=$(tx_bytes 0)
        for _ in $(seq 100); do
            sleep 0.2
            after=$(tx_bytes 0)
            [ "$after" = "$before" ] && break
            before=$after
        done
        sed -n '/^Output 0/,/^Input/p' "/proc/asound/card$usb_device_card/midi0"
        sleep 2
        after=$(tx_bytes 0)
        check "amidi is still writing" kill -0 "$writer"
        check "rawmidi moves no more bytes to the device ($before, then $after of $size)" [ "$after" = "$before" ]
        check "far from the whole image left rawmidi" [ "$after" -lt "$size" ]
        start=$(now)
        kill -TERM "$writer"
        wait "$writer" || true
        writer=
        echo "amidi ended $(elapsed "$start") s after SIGTERM"
        usb_device_stop
        read_report
        got=$(! report_says "KX Control" "images 1," || report_field "KX Control" bytes)
        check "the device holds the image's start, cut short (${got:-no} bytes)" \
            awk -v n="${got:-0}" -v size="$size" 'BEGIN { exit !(n >= 8192 && n < size) }'
        ;;

    drain)
        probe=${KX_RAWMIDI_PROBE:?KX_RAWMIDI_PROBE must name the kx_rawmidi_probe program}
        # drain N: T ms, result R
        drains_where() { awk "/^drain / { n++; t = \$3 + 0; r = \$6 + 0; if (!($1)) bad = 1 } END { exit !(n == $2 && !bad) }" "$work/probe.log"; }

        usb_device_start "$device" "$log" --keep-running --expect "control=$image" --stop-reading-short control=200 \
            || fatal "the device's ports were not listed"
        "$probe" drain "hw:$usb_device_card,0,0" "$image" 3 >"$work/probe.log" 2>&1 || fatal "the probe failed: $(cat "$work/probe.log")"
        cat "$work/probe.log"
        check "the device stopped reading at most 200 bytes short of the image's end" \
            has "stopped reading [0-9]+ image bytes short of the end" "$log"
        check "with the tail in the driver's requests, each drain runs out its wait (40 ms at least) and returns 0" \
            drains_where "t >= 40 && r == 0" 3
        usb_device_stop
        read_report >/dev/null
        got=$(! report_says "KX Control" "images 1," || report_field "KX Control" bytes)
        check "the device holds the image but for its last 200 bytes at most (${got:-no} of $size)" \
            awk -v n="${got:-0}" -v size="$size" 'BEGIN { exit !(n >= size - 200 && n < size) }'

        usb_device_start "$device" "$log" --expect "control=$image" || fatal "the device's ports were not listed"
        "$probe" drain "hw:$usb_device_card,0,0" "$image" 3 >"$work/probe.log" 2>&1 || fatal "the probe failed: $(cat "$work/probe.log")"
        cat "$work/probe.log"
        # The first drain waits for the buffer to empty; the others find nothing held.
        check "with a device that reads, every drain returns 0, the last two well before 50 ms" \
            drains_where "r == 0 && (n == 1 || t < 35)" 3
        device_ends
        check "KX Control's verdict is OK" has "^KX Control: images 1, bytes $size, .*verdict OK$" "$log"
        ;;

    reset)
        usb_device_start "$device" "$log" --keep-running --version control=1.2.3.4 --new-version control=2.0.0.1 \
            || fatal "the device's ports were not listed"
        ask() { timeout 20 amidi -p "hw:$usb_device_card,0,0" -S 'F0 7E 7F 06 01 F7' -d -t 3 2>/dev/null | tr -d ' \n'; }
        before=$(ask)
        check "before the reset it reports 1.2.3.4 ($before)" [ "${before:22:8}" = 01020304 ]
        kill -HUP "$usb_device_pid"
        check "the device says it left the bus" usb_device_wait_log "reset: left the bus" 30
        check "its card went and came back" usb_device_wait_back 60
        after=$(ask)
        check "after the reset it reports 2.0.0.1 ($after)" [ "${after:22:8}" = 02000001 ]
        check "the device says what it reports now" has "reset: back on the bus, reporting KX Control 2.0.0.1, " "$log"
        usb_device_stop
        check "the device stopped cleanly" [ "$usb_device_status" -eq 0 ]
        ;;

    *)
        echo "unknown case $case" >&2
        exit 2
        ;;
esac

finish_checks
