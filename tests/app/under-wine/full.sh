#!/usr/bin/env bash
# A whole update, all five images byte-exact in order: minutes at the driver's rate, so a
# benchmark (bench/full-update-under-wine.sh), not a CI test. KX_STANDIN_OPTIONS adds stand-in
# options (--names classic, --rate, ...).
source "$(dirname "$0")/../../support/wine-end-to-end.sh"

reference completed-full detected "${shown_versions[@]}" status=1:1 status=3:1 status=0:1 status=2:2 status=4:2 status=0:2
paint_references

echo "--- a whole update: all five images${KX_STANDIN_OPTIONS:+ (stand-in options: $KX_STANDIN_OPTIONS)}"
# shellcheck disable=SC2086 # the options are words
start_updater --names new "${versions[@]}" "${expect_caspia[@]:0:2}" \
    --expect "audio=$(windows_path "$firmware/audioAssets.syx")" "${expect_caspia[@]:2:2}" \
    --expect "graphics=$(windows_path "$firmware/graphicsAssets.syx")" "${expect_caspia[@]:4:2}" \
    ${KX_STANDIN_OPTIONS:-}
expect_detected 60
begin_update normal
wait_for_notice "$complete_title" 1500
echo "the whole update took $(elapsed "$started") s from OK to the notice"
sleep 0.5
shoot_screen full-complete
dismiss_notice "$complete_title"
expect_rows completed-full "\"Completed\" (the assets last on their ports)"
quit_cleanly
check "all five images matched their files byte for byte, in order" \
    test "$(report_count 'checked against byte-exact with .*: OK$')" -eq 5
check "the unit found everything sound (status 0)" report_has '^winmm-kx-device: done, status 0$'
finish_checks
