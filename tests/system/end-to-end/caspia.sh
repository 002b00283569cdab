#!/usr/bin/env bash
# The virtual device plugged in after the updater has started: detection and its versions; a
# Caspia Mode update completes byte-exact; dismissing the notice re-enables "Update Firmware".
source "$(dirname "$0")/../../support/linux-end-to-end.sh"

reference completed detected "${shown_versions[@]}" status=1:1 status=3:1 status=0:1 status=1:2 status=3:2 status=0:2
paint_references # before the updater starts: a status of 4 also raises an abort notice in the painter

echo "--- the device plugged in after the start; a Caspia Mode update"
start_updater
check "without a device: red lamp, \"Hardware Not Detected\", no device versions" \
    comes_to_show "$win" 30 idle "$region_lamp" "$region_current" "$region_available"
start_device "${versions[@]}" --keep-running "${expect_caspia[@]}"
expect_detected 60
cp "$work/window.png" "$out/detected.png"

open_confirmation caspia
check "only the Caspia Mode confirmation is up" test "$(count_windows "$normal_title")" -eq 0
shoot_screen caspia-confirmation
confirm_update "$caspia_title"
mouse_away "$win"
check "\"Update Firmware\" is disabled during the update" comes_to_show "$win" 60 running "$region_button"
cp "$work/window.png" "$out/mid-update.png"

wait_for_notice "$complete_title" 600
echo "the Caspia Mode update took $(elapsed "$started") s from OK to the notice"
sleep 0.5 # for the screenshot only: a box is painted a moment after it appears
shoot_screen caspia-complete
check "one completion notice" test "$(count_windows "$complete_title")" -eq 1
counts=$(device_counts)
expected_counts="$(pieces_of controlFirmware) $(pieces_of audioApplicationFirmware) $(pieces_of graphicsApplicationFirmware)"
check "the device received every piece of the three images (control audio graphics: $counts)" \
    test "$counts" = "$expected_counts"

dismiss_notice "$complete_title"
# (A shot of the window while a box covers part of it has that part black.)
expect_rows completed "\"Completed\" for the three application images"
cp "$work/window.png" "$out/after-complete.png"
check "\"Update Firmware\" looks enabled again" comes_to_show "$win" 60 detected "$region_button"
click_update "$win"
dialog=$(wait_window "$normal_title" 60) || true
check "clicking it again brings up the (normal) confirmation" test -n "$dialog"
[ -n "$dialog" ] && press "$normal_title" Escape
check "Cancel closes it" gone "$normal_title"

stop_device
check "the device found every image sound (exit status 0)" test "$device_status" -eq 0
expect_caspia_images
quit_cleanly
finish_checks
