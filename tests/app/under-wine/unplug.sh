#!/usr/bin/env bash
# The unit leaves mid-image: the abort notice, nothing sent afterwards, and what reached the port
# is the start of its image.
source "$(dirname "$0")/../../support/wine-end-to-end.sh"

paint_references

echo "--- the unit leaves in the middle of \"KX Audio\"'s image"
start_updater --names new --unplug audio=100000 "${versions[@]}" "${expect_caspia[@]}"
expect_detected 60
begin_update caspia
expect_abort_then_silence 60
quit_cleanly
expect_audio_cut_short
check "the unit left as told" report_has '^winmm-kx-device: unplugged: '
check "what reached \"KX Audio\" is the start of its image, byte for byte" \
    grep -q '^  image 1: .* (cut short), checked against a prefix of .*audioApplicationFirmware.syx: OK$' \
    <<<"$(grep -A1 '^KX Audio: ' <<<"$device_report")"
finish_checks
