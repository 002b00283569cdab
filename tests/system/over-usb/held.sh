#!/usr/bin/env bash
# Over USB, another program holds "KX Audio" (a sequencer connection that sends to it): the update
# is aborted before a single piece reaches any port.
source "$(dirname "$0")/../../support/linux-end-to-end.sh"

reference aborted detected "${shown_versions[@]}" status=1:4 status=3:4 status=0:4
paint_references

echo "--- over USB, another program holds \"KX Audio\": a connection that sends to it"
start_device "${versions[@]}" --keep-running
# A MIDI file of one note and ten minutes' rest: aplaymidi keeps its connection that long.
printf 'MThd\0\0\0\6\0\0\0\1\0\140MTrk\0\0\0\16\0\220\74\100\207\204\0\200\74\0\0\377\57\0' >"$work/hold.mid"
aplaymidi -p "$usb_device_client:1" "$work/hold.mid" >>"$device_log" 2>&1 &
holder_pid=$!
wait_until 10 usb_device_output_held 1 || true
check "the other program holds \"KX Audio\" for writing" usb_device_output_held 1
start_updater
check "the device is detected" comes_to_show "$win" 60 detected "$region_lamp"
open_confirmation normal
press "$normal_title" Return
wait_for_notice "$aborted_title" 60
check "one abort notice and never \"Firmware Update Complete\"" test "$(notices_on_screen)" = "0 1"
shoot_screen usb-held-aborted
dismiss_notice "$aborted_title"
kill "$holder_pid" 2>/dev/null || true
holder_pid=
stop_device
for port in "KX Control" "KX Audio" "KX Graphics"; do
    check "not one firmware byte reached \"$port\"" report_says "$port" "images 0, bytes 0,"
done
quit_cleanly
finish_checks
