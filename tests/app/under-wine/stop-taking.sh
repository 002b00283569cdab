#!/usr/bin/env bash
# The unit stops taking "KX Audio"'s bytes for good mid-image: the abort notice, never "Firmware
# Update Complete", nothing sent afterwards.
source "$(dirname "$0")/../../support/wine-end-to-end.sh"

paint_references

echo "--- the unit stops taking \"KX Audio\"'s bytes for good in the middle of its image"
start_updater --names new --stop-taking audio=100000 "${versions[@]}"
expect_detected 60
begin_update caspia
expect_abort_then_silence 60
quit_cleanly
expect_audio_cut_short
check "the unit stopped taking as told" report_has 'KX Audio: stopped taking for good'
finish_checks
