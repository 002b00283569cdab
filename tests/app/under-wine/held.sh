#!/usr/bin/env bash
# Another program has "KX Audio" open: the abort notice, and no firmware byte at all.
source "$(dirname "$0")/../../support/wine-end-to-end.sh"

reference detected-held detected current=0:2.7.1.9 current=2:5.9.2.6 # no version from a port it cannot send to
paint_references

echo "--- another program has \"KX Audio\" open"
start_updater --names new --held audio "${versions[@]}"
must "the unit is detected, with the versions of the two ports the updater can ask" \
    comes_to_show "$win" 60 detected-held "$region_lamp" "$region_current" "$region_available"
open_confirmation normal
started=$(now)
press "$normal_title" Return
expect_abort_then_silence 60
quit_cleanly
check "the stand-in refused the updater the held port" \
    report_has 'midiOutOpen of KX Audio refused with MMSYSERR_ALLOCATED'
for port in "KX Control" "KX Audio" "KX Graphics"; do
    check "not one firmware byte reached \"$port\", nor anything but identity requests" \
        report_says "$port" "images 0, bytes 0," "verdict OK"
done
finish_checks
