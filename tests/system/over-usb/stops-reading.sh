#!/usr/bin/env bash
# Over USB, the device stops reading for good in the middle of "KX Audio"'s image: the abort
# notice, never "Firmware Update Complete", and nothing more leaves.
source "$(dirname "$0")/../../support/linux-end-to-end.sh"

reference aborted detected "${shown_versions[@]}" status=1:4 status=3:4 status=0:4
paint_references

echo "--- over USB, the device stops reading for good in the middle of \"KX Audio\"'s image"
start_device "${versions[@]}" --keep-running --stop-reading audio=100000
start_updater
expect_detected 60
begin_update normal
usb_device_wait_log 'stopped reading' 600 || fatal "the device did not stop reading"
expect_abort_notice 300
stop_device
check "\"KX Audio\" got only the start of its image ($(report_line "KX Audio"))" \
    test "$(report_field "KX Audio" images)" = 1 -a "$(report_field "KX Audio" bytes)" -lt "$(bytes_of audioApplicationFirmware)"
quit_cleanly
finish_checks
