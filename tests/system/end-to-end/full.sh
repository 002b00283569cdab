#!/usr/bin/env bash
# A whole update, all five images byte-exact in order: about two minutes of transfer at least, so
# a benchmark (bench/full-update-in-vm.sh), not one of CI's tests.
source "$(dirname "$0")/../../support/linux-end-to-end.sh"

reference completed detected "${shown_versions[@]}" status=1:1 status=3:1 status=0:1 status=2:2 status=4:2 status=0:2
paint_references

echo "--- a whole update: all five images"
start_device "${versions[@]}" --keep-running \
    --expect "audio=$firmware/audioApplicationFirmware.syx" --expect "audio=$firmware/audioAssets.syx" \
    --expect "graphics=$firmware/graphicsApplicationFirmware.syx" --expect "graphics=$firmware/graphicsAssets.syx" \
    --expect "control=$firmware/controlFirmware.syx"
start_updater
expect_detected 60
begin_update normal
shoot_screen full-mid-update
wait_for_notice "$complete_title" 1200
echo "the whole update took $(elapsed "$started") s from OK to the notice"
sleep 0.5 # for the screenshot only
shoot_screen full-complete
dismiss_notice "$complete_title"
expect_rows completed "\"Completed\" (the assets last on their ports)"
stop_device
check "the device found every image sound (exit status 0)" test "$device_status" -eq 0
for item in "KX Audio:audioApplicationFirmware:audioAssets" "KX Graphics:graphicsApplicationFirmware:graphicsAssets"; do
    IFS=: read -r port app assets <<<"$item"
    check "$port received its two images, $(bytes_of "$app") + $(bytes_of "$assets") bytes, verdict OK" \
        report_says "$port" "images 2, bytes $(($(bytes_of "$app") + $(bytes_of "$assets"))), pieces $(($(pieces_of "$app") + $(pieces_of "$assets")))," "verdict OK"
done
check "\"KX Control\" received its image, verdict OK" \
    report_says "KX Control" "images 1, bytes $(bytes_of controlFirmware)," "verdict OK"
check "all five images matched their files byte for byte, in order" \
    test "$(report_count 'checked against byte-exact with .*: OK$')" -eq 5
quit_cleanly
finish_checks
