# Sourced first by every Linux end-to-end scenario (tests/system/end-to-end/*.sh against the
# virtual device on the ALSA sequencer, tests/system/over-usb/*.sh against the USB-level device
# behind the kernel's USB MIDI driver): the shipped updater driven from outside the way a person
# would, its window checked on screenshots, region by region, against the window content painted
# for the expected state (kx_render_window_state), what the device received checked by the device
# itself, byte for byte.
#
# The emulated VM is slow and its speed varies, so every step waits for what it means (a window,
# a count of pieces, a picture), never for a fixed time, and says what it found instead.
#
# A scenario is run as: SCENARIO.sh UPDATER DEVICE X11_CLOSE RENDER FIRMWARE_DIR OUT_DIR
# DEVICE is tools/devices/virtual-kx-device or tools/devices/usb-kx-device; screenshots and logs go
# to OUT_DIR/SCENARIO. Needs an X display (tools/run-with-xvfb.sh) and an ALSA sequencer
# (tools/devices/vm/run-in-vm.sh).
set -euo pipefail

[ $# -eq 6 ] || { echo "usage: $0 UPDATER DEVICE X11_CLOSE RENDER FIRMWARE_DIR OUT_DIR" >&2; exit 2; }
updater=$1 device=$2 close_request=$3 render=$4 firmware=$5 out=$6/$(basename "$0" .sh)
case "$(basename "$device")" in
virtual-kx-device) usb=false ;;
usb-kx-device) usb=true ;;
*) echo "unknown device program $device" >&2; exit 2 ;;
esac
[ -e /dev/snd/seq ] || { echo "FAILED: no ALSA sequencer here; run this in the test VM (tools/devices/vm/run-in-vm.sh)"; exit 1; }
[ -n "${DISPLAY:-}" ] || { echo "FAILED: no X display; run this under tools/run-with-xvfb.sh"; exit 1; }

support=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$support/check.sh"
source "$support/processes.sh"
source "$support/on-screen.sh"
source "$support/usb-device.sh"
source "$support/device-report.sh"
source "$support/updater-driving.sh"

rm -rf "$out"
mkdir -p "$out"
work=$(mktemp -d)
app_log=$out/updater.log
device_log=$out/device.log
: >"$app_log"
app_pid= win= device_pid= holder_pid=

stop_all() {
    for p in $app_pid $device_pid $holder_pid; do kill -9 "$p" 2>/dev/null || true; done
    rm -rf "$work"
}
trap stop_all EXIT

# Versions the device reports: not the carried ones (0.0.3.6, 0.0.2.5, 0.0.2.5), and different per port.
versions=(--version control=2.7.1.9 --version audio=3.1.4.1 --version graphics=5.9.2.6)
shown_versions=(current=0:2.7.1.9 current=1:3.1.4.1 current=2:5.9.2.6)
# The application images a Caspia Mode update sends, as the device is told to expect them.
expect_caspia=(--expect "audio=$firmware/audioApplicationFirmware.syx"
    --expect "graphics=$firmware/graphicsApplicationFirmware.syx"
    --expect "control=$firmware/controlFirmware.syx")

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

virtual_device_listed() { grep -q '^virtual-kx-device: client' "$device_log" || ! alive "$device_pid"; }

start_device() { # OPTIONS...: starts the device and waits until its ports exist
    : >"$device_log"
    if $usb; then
        usb_device_start "$device" "$device_log" --timeout 900 "$@" || fatal "the USB device did not come up"
        device_pid=$usb_device_pid
        return 0
    fi
    "$device" --timeout 900 "$@" >>"$device_log" 2>&1 &
    device_pid=$!
    wait_until 60 virtual_device_listed || fatal "the virtual device did not create its ports within 60 s"
    grep -q '^virtual-kx-device: client' "$device_log" || fatal "the virtual device did not start: $(cat "$device_log")"
}

# Stops the device and sets device_status and device_report (its output).
stop_device() {
    if $usb; then
        usb_device_stop 60
        device_status=$usb_device_status
    else
        kill -TERM "$device_pid" 2>/dev/null || true
        device_status=0
        wait_until 60 ended "$device_pid" || fatal "the virtual device did not stop within 60 s of SIGTERM"
        wait "$device_pid" || device_status=$?
    fi
    device_pid=
    device_report=$(cat "$device_log")
    echo "--- the device's report (exit status $device_status)"
    grep -v "$counts_line" "$device_log" | sed 's/^/  /'
}

start_updater() {
    "$updater" >>"$app_log" 2>&1 &
    app_pid=$!
    win=$(wait_window "$main_title" 60) || fatal "the updater did not open its window within 60 s"
}

# The device is (or becomes) present: its versions appear beside the carried ones.
expect_detected() { # SECONDS
    check "the device is detected and its versions appear (within $1 s)" \
        comes_to_show "$win" "$1" detected "$region_lamp" "$region_current" "$region_available"
    check "the versions shown are the device's, not the carried ones" differs carried "$region_current"
}

# From the device's report: each port received exactly its application image (in pieces of 256
# bytes where the device sees pieces), each matched its file byte for byte.
expect_caspia_images() {
    local item port file pieces=
    for item in "KX Audio:audioApplicationFirmware" "KX Graphics:graphicsApplicationFirmware" "KX Control:controlFirmware"; do
        port=${item%%:*} file=${item#*:}
        $usb || pieces=" pieces $(pieces_of "$file"),"
        check "$port received exactly $file: one image, $(bytes_of "$file") bytes, verdict OK" \
            report_says "$port" "images 1, bytes $(bytes_of "$file"),$pieces" "verdict OK"
    done
    check "all three images matched their files byte for byte" \
        test "$(report_count 'checked against byte-exact with .*: OK$')" -eq 3
}

# The abort notice up to SECONDS after the device's fault, never "Firmware Update Complete":
# dismissed, the rows then read "Aborted", and no completion notice comes later either.
expect_abort_notice() { # SECONDS
    wait_for_notice "$aborted_title" "$1"
    echo "the abort notice came $(elapsed "$started") s after OK"
    check "one abort notice and never \"Firmware Update Complete\"" test "$(notices_on_screen)" = "0 1"
    dismiss_notice "$aborted_title"
    expect_rows aborted "\"Aborted\""
    check "no \"Firmware Update Complete\" came later either" test "$(count_windows "$complete_title")" -eq 0
}

# After the update's reset the window's close button quits at once.
quit_cleanly() {
    "$close_request" "$win"
    check "after the reset closing quits without asking" exits_cleanly "$app_pid" 60
}

"$close_request" intern
# The window states every scenario may come to; a scenario adds its own and paints them all.
reference idle
reference detected detected "${shown_versions[@]}"
reference carried detected current=0:0.0.3.6 current=1:0.0.2.5 current=2:0.0.2.5
reference running detected "${shown_versions[@]}" running
