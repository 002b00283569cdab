# Helpers for test scripts that need the KX at USB level (tools/devices/usb-kx-device) in the
# test VM, behind the kernel's USB MIDI driver. Source this file, then:
#
#   usb_device_start DEVICE LOG [OPTION]...
#       starts DEVICE (the usb-kx-device program) with the options, its output going to LOG, and
#       waits until the card "KX" and its three sequencer ports are listed. Sets usb_device_pid,
#       usb_device_card (the ALSA card number: rawmidi ports hw:CARD,0,0 .. hw:CARD,0,2) and
#       usb_device_client (the sequencer client: ports CLIENT:0 .. CLIENT:2 are KX Control,
#       KX Audio, KX Graphics). Prints how long that took; fails with a message after
#       $KX_USB_WAIT seconds (default 60).
#   usb_device_wait_log PATTERN [SECONDS]
#       waits until the device's output has a line matching the extended regex PATTERN.
#   usb_device_wait_gone [SECONDS]
#       waits until the card and its sequencer client have gone (after --disconnect).
#   usb_device_wait_back [SECONDS]
#       after a reset (SIGHUP: the device leaves the bus and comes back), waits until a card of the
#       device on a new USB address is listed with its three ports; sets usb_device_card and
#       usb_device_client.
#   usb_device_stop [SECONDS]
#       stops the device (SIGTERM) unless it has ended by itself, waits for it (default 30 s,
#       then SIGKILL) and sets usb_device_status to its exit status. Its report is in LOG.
#   usb_device_wait_end [SECONDS]
#       the same, but first gives the device up to SECONDS (default 60) to end by itself, as it
#       does once the images given with --expect are in: what a writer has handed to the kernel
#       may still be on its way when the writer returns.
#   usb_device_output_held SUBDEVICE
#       true while another program has the port's rawmidi output open.

source "$(dirname "${BASH_SOURCE[0]}")/processes.sh"

usb_device_pid=
usb_device_log=
usb_device_card=
usb_device_client=
usb_device_status=
usb_device_address=

# Card number of the device's card, if listed: its long name names dummy_hcd's bus.
usb_device_find_card() {
    sed -n 's/^ *\([0-9][0-9]*\) \[KX *\]: USB-Audio - KX$/\1/p' /proc/asound/cards 2>/dev/null | head -n 1
}

# Bus and device number of the card's USB device: a new one each time the device connects.
usb_device_find_address() { # CARD
    cat "/proc/asound/card$1/usbbus" 2>/dev/null || true
}

# Sequencer client of the card, once all three of its ports are there.
usb_device_find_client() { # CARD
    aconnect -l 2>/dev/null | awk -v card="$1" '
        /^client / { client = ""; if ($0 ~ "type=kernel,card=" card "]") { client = $2; sub(":", "", client); ports = 0 } }
        client != "" && /^    [0-9]+ .(KX Control|KX Audio|KX Graphics) *.$/ { if (++ports == 3) { print client; exit } }'
}

# True once the card and its three ports are listed (sets usb_device_card and usb_device_client),
# or once the device has ended.
usb_device_listed() {
    alive "$usb_device_pid" || return 0
    usb_device_card=$(usb_device_find_card)
    [ -n "$usb_device_card" ] && usb_device_client=$(usb_device_find_client "$usb_device_card")
    [ -n "$usb_device_client" ]
}

usb_device_card_gone() { [ -z "$(usb_device_find_card)" ]; }

usb_device_start() { # DEVICE LOG [OPTION]...
    local device=$1 wait=${KX_USB_WAIT:-60} start
    usb_device_log=$2
    shift 2
    usb_device_card= usb_device_client= usb_device_status=

    [ -d /dev/gadget ] || { echo "usb device: no /dev/gadget (run this in the test VM, tools/devices/vm/run-in-vm.sh)" >&2; return 1; }

    # A card of an earlier run goes away on its own time; do not take it for the new one.
    wait_until "$wait" usb_device_card_gone ||
        { echo "usb device: the card of an earlier device is still listed" >&2; return 1; }

    start=$(now)
    "$device" "$@" >"$usb_device_log" 2>&1 &
    usb_device_pid=$!

    if ! wait_until "$wait" usb_device_listed; then
        echo "usb device: the card KX and its three ports were not listed within $wait s; cards:" >&2
        cat /proc/asound/cards >&2
        aconnect -l >&2 || true
        echo "(device output:)" >&2
        cat "$usb_device_log" >&2
        return 1
    fi
    if ! alive "$usb_device_pid"; then
        echo "usb device: $device ended before its ports were listed; its output:" >&2
        cat "$usb_device_log" >&2
        usb_device_pid=
        return 1
    fi

    usb_device_address=$(usb_device_find_address "$usb_device_card")
    echo "usb device: card $usb_device_card, client $usb_device_client, listed $(awk -v a="$start" -v b="$(now)" 'BEGIN { printf "%.2f", b - a }') s after start"
}

usb_device_wait_log() { # PATTERN [SECONDS]
    wait_until "${2:-60}" grep -q -E "$1" "$usb_device_log" 2>/dev/null && return 0
    echo "usb device: no line matching '$1' within ${2:-60} s; output:" >&2
    cat "$usb_device_log" >&2
    return 1
}

# Neither the card nor its sequencer client is listed.
usb_device_gone() {
    usb_device_card_gone && ! aconnect -l 2>/dev/null | grep -q "^client [0-9]*: 'KX' \[type=kernel"
}

usb_device_wait_gone() { # [SECONDS]
    wait_until "${1:-30}" usb_device_gone && return 0
    echo "usb device: the card KX is still listed after ${1:-30} s" >&2
    return 1
}

# A card of the device on another USB address than before is listed with its three ports; then
# sets usb_device_card, usb_device_client and usb_device_address.
usb_device_back() {
    local card address client
    card=$(usb_device_find_card)
    [ -n "$card" ] && address=$(usb_device_find_address "$card")
    [ -n "${address:-}" ] && [ "$address" != "$usb_device_address" ] || return 1
    client=$(usb_device_find_client "$card")
    [ -n "$client" ] || return 1
    usb_device_card=$card usb_device_client=$client usb_device_address=$address
}

usb_device_wait_back() { # [SECONDS]
    wait_until "${1:-60}" usb_device_back && return 0
    echo "usb device: the card KX did not come back within ${1:-60} s" >&2
    return 1
}

usb_device_stop() { # [SECONDS]
    local limit=${1:-30}
    [ -n "$usb_device_pid" ] || return 0
    kill -0 "$usb_device_pid" 2>/dev/null && kill -TERM "$usb_device_pid" 2>/dev/null
    if ! wait_until "$limit" ended "$usb_device_pid"; then
        echo "usb device: did not stop within $limit s; killing it" >&2
        kill -KILL "$usb_device_pid" 2>/dev/null
    fi
    usb_device_status=0
    wait "$usb_device_pid" || usb_device_status=$?
    usb_device_pid=
}

usb_device_wait_end() { # [SECONDS]
    wait_until "${1:-60}" ended "$usb_device_pid" || true
    usb_device_stop 10
}

# Another program has the port's rawmidi output open (any sequencer connection that writes to it
# holds it).
usb_device_output_held() { # SUBDEVICE
    grep -A2 "^Output $1\$" "/proc/asound/card$usb_device_card/midi0" 2>/dev/null | grep -q 'Owner PID'
}
