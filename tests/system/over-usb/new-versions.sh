#!/usr/bin/env bash
# Over USB, after a completed Caspia Mode update the unit is reset: it leaves the bus and comes
# back with new versions, which the window shows, whether OK on the notice was pressed before the
# reset (then the old unit is asked first) or after it; two updates, one of each.
source "$(dirname "$0")/../../support/linux-end-to-end.sh"

reference first-new detected current=0:0.0.3.6 current=1:0.0.2.5 current=2:0.0.2.5
reference second-new detected current=0:0.0.3.7 current=1:0.0.2.6 current=2:0.0.2.7
paint_references

echo "--- over USB, a Caspia Mode update, then the unit's reset: its new versions are shown"
start_device "${versions[@]}" --keep-running "${expect_caspia[@]}" "${expect_caspia[@]}" \
    --new-version control=0.0.3.6 --new-version audio=0.0.2.5 --new-version graphics=0.0.2.5 \
    --new-version control=0.0.3.7 --new-version audio=0.0.2.6 --new-version graphics=0.0.2.7
start_updater
expect_detected 60

caspia_update() {
    begin_update caspia
    wait_for_notice "$complete_title" 900
}
reset_unit() {
    kill -HUP "$device_pid"
    usb_device_wait_log "reset: back on the bus" 60 || fatal "the device did not come back after its reset"
    check "the unit left the bus and came back" usb_device_wait_back 60
}

echo "--- OK on the notice first, then the unit's reset"
caspia_update
before=$(device_counts)
dismiss_notice "$complete_title"
# Two identity requests of 6 bytes on each port.
asked=$(wait_for_more_pieces "$(awk '{ print $1 + 11, $2 + 11, $3 + 11 }' <<<"$before")" 60 0 1 2) || true
check "OK has the unit asked for its versions again ($before, then $asked)" each_grew_by 12 "$before" "$asked" 0 1 2
mouse_away "$win"
check "not reset yet, the unit answers with its old versions, which the window still shows" \
    comes_to_show "$win" 60 detected "$region_current"
reset_unit
check "after its reset the window shows the unit's new versions" comes_to_show "$win" 60 first-new "$region_current"
cp "$work/window.png" "$out/new-versions-after-ok.png"

echo "--- the unit's reset first, then OK on the notice"
caspia_update
reset_unit
dismiss_notice "$complete_title"
mouse_away "$win"
check "the window shows the unit's newer versions" comes_to_show "$win" 60 second-new "$region_current"
cp "$work/window.png" "$out/new-versions-before-ok.png"

stop_device
check "the device found both updates sound (exit status 0)" test "$device_status" -eq 0
check "all six images matched their files byte for byte" \
    test "$(report_count 'checked against byte-exact with .*: OK$')" -eq 6
quit_cleanly
finish_checks
