#!/usr/bin/env bash
# The names Windows gives a class-compliant unit ("KX", "MIDIOUT2 (KX)", "MIDIOUT3 (KX)"): detected
# with the unit's versions; a Caspia Mode update byte-exact on all three ports, and nothing but
# identity requests and pieces reaches the unit.
source "$(dirname "$0")/../../support/wine-end-to-end.sh"

paint_references

echo "--- the names Windows gives the unit: \"KX\", \"MIDIOUT2 (KX)\", \"MIDIOUT3 (KX)\"; a Caspia Mode update"
start_updater --names classic "${versions[@]}" "${expect_caspia[@]}"
expect_detected 60
cp "$work/window.png" "$out/detected.png"
complete_caspia_update
quit_cleanly
expect_caspia_images
finish_checks
