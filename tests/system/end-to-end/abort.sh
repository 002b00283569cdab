#!/usr/bin/env bash
# The virtual device unplugs "KX Audio" in the middle of its image: the abort notice, nothing more
# sent on any port, the rows read "Aborted", and what the port got is the image's start.
source "$(dirname "$0")/../../support/linux-end-to-end.sh"

reference aborted detected "${shown_versions[@]}" status=1:4 status=3:4 status=0:4
paint_references # before the updater starts: a status of 4 also raises an abort notice in the painter

echo "--- \"KX Audio\" unplugged in the middle of its image"
unplug_after=1000
start_device "${versions[@]}" --keep-running --unplug "audio=$unplug_after" \
    --expect "audio=$firmware/audioApplicationFirmware.syx"
start_updater
expect_detected 60
begin_update normal
wait_for_notice "$aborted_title" 300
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
dismiss_notice "$aborted_title"
expect_rows aborted "\"Aborted\""
cp "$work/window.png" "$out/after-abort.png"
check "\"Update Firmware\" looks enabled again" comes_to_show "$win" 60 detected "$region_button"

stop_device
check "what reached \"KX Audio\" is the start of its image, byte for byte" \
    report_says "KX Audio" "images 1, bytes $((unplug_after * 256)), pieces $unplug_after," \
    "unplugged after $unplug_after pieces, verdict OK"
quit_cleanly
finish_checks
