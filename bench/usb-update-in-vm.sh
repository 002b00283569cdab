#!/usr/bin/env bash
# An update by the shipped controller and senders over the kernel's USB MIDI driver, in the test
# VM, against the USB-level KX (tools/devices/usb-kx-device), which checks every image byte for byte.
# Prints the message thread's CPU per piece, the process's CPU per second and, per port, the
# transfer time against the floor; the announcements of sequencer clients and ports that every
# sequencer program received meanwhile (aseqdump -p 0:1); then the device's report. The emulated USB moves only some
# tens of kB/s, well below the updater's pace, so the device holds back all the time: the times
# show the VM, not the updater (bench/kx-pacing-bench measures the pacing itself).
#
#   bash bench/usb-update-in-vm.sh [caspia|full] [BUILD_DIR] [DEVICE OPTION]...
#
# e.g. bench/usb-update-in-vm.sh caspia build --stall audio=200000:300
set -euo pipefail
cd "$(dirname "$0")/.."

kind=${1:-caspia}
build=${2:-build}
shift $(($# < 2 ? $# : 2))
case "$kind" in caspia | full) ;; *) echo "usage: $0 [caspia|full] [BUILD_DIR] [DEVICE OPTION]..." >&2; exit 2 ;; esac

if [ -z "${KX_IN_VM:-}" ]; then
    cmake -S . -B "$build" >/dev/null
    cmake --build "$build" -j"$(nproc)" --target kx-alsa-update-bench usb-kx-device
    exec env KX_IN_VM=1 bash tools/devices/vm/run-in-vm.sh -t 3600 -w "$PWD" -w "$build" -- \
        env KX_IN_VM=1 bash bench/usb-update-in-vm.sh "$kind" "$build" "$@"
fi

firmware=$(sed -n 's/^KX_FIRMWARE_DIR:PATH=\(..*\)$/\1/p' "$build/CMakeCache.txt")
[ -n "$firmware" ] || firmware=$build/resources/firmware
expect=(--expect "audio=$firmware/audioApplicationFirmware.syx" --expect "graphics=$firmware/graphicsApplicationFirmware.syx")
[ "$kind" = full ] && expect+=(--expect "audio=$firmware/audioAssets.syx" --expect "graphics=$firmware/graphicsAssets.syx")
expect+=(--expect "control=$firmware/controlFirmware.syx")

source tests/support/usb-device.sh
log=$(mktemp)
usb_device_start "$build/tools/devices/usb-kx-device/usb-kx-device" "$log" --keep-running "${expect[@]}" "$@"
announcements=$(mktemp)
aseqdump -p 0:1 >"$announcements" 2>&1 &
watcher=$!
for _ in $(seq 100); do grep -q Waiting "$announcements" && break; sleep 0.1; done
status=0
"$build/bench/kx-alsa-update-bench" "$kind" 2>&1 | grep -v '^ALSA lib' || status=$?
sleep 0.5
kill "$watcher" 2>/dev/null || true
wait "$watcher" 2>/dev/null || true
count() { grep -c "$1" "$announcements" || true; }
echo "announced to every sequencer program during the run: $(count 'Client start') client starts," \
    "$(count 'Client exit') client exits, $(count 'Port start') port starts, $(count 'Port exit') port exits"
usb_device_stop
echo "--- the device's report (exit status $usb_device_status)"
cat "$log"
[ "$status" -eq 0 ] && [ "$usb_device_status" -eq 0 ]
