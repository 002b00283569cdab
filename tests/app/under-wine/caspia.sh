#!/usr/bin/env bash
# The opt-in new-style names ("KX Control", ...), the unit pausing once for 300 ms mid-image:
# detected with the unit's versions; a Caspia Mode update byte-exact on all three ports, and nothing
# but identity requests and pieces reaches the unit.
source "$(dirname "$0")/../../support/wine-end-to-end.sh"

paint_references

echo "--- new-style names: \"KX Control\", ...; a Caspia Mode update, the unit pausing 300 ms mid-image"
start_updater --names new --stall audio=300000:300 "${versions[@]}" "${expect_caspia[@]}"
expect_detected 60
cp "$work/window.png" "$out/detected.png"
complete_caspia_update
quit_cleanly
expect_caspia_images
check "the unit paused for 300 ms as told" report_has 'KX Audio: stalling for 300 ms'
finish_checks
