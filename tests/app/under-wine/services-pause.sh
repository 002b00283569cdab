#!/usr/bin/env bash
# Windows MIDI Services (1 s send timeout), the unit pausing 1.5 s mid-image: the abort notice,
# never "Firmware Update Complete". What the service had taken before the failed send may still
# reach the unit during the pause: only what comes later counts.
source "$(dirname "$0")/../../support/wine-end-to-end.sh"

paint_references

echo "--- Windows MIDI Services, which gives up on a send after 1 s; the unit pauses 1.5 s mid-image"
start_updater --mode services --names new --stall audio=100000:1500 "${versions[@]}"
expect_detected 60
begin_update caspia
expect_abort_then_silence 60 3
quit_cleanly
expect_audio_cut_short
check "the unit paused as told" report_has 'KX Audio: stalling for 1500 ms'
check "the service gave up on a send (MMSYSERR_ERROR)" lacks "$(driver_line "KX Audio")" " 0 failed sends"
finish_checks
