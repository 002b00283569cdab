#!/usr/bin/env bash
# Two units under the names Windows gives them ("KX", ..., "2- KX", ...): detected; a Caspia Mode
# update goes whole to one unit and not a byte to the other, or ends in the abort notice with no
# firmware byte sent at all.
source "$(dirname "$0")/../../support/wine-end-to-end.sh"

paint_references

echo "--- two units: \"KX\", \"MIDIOUT2 (KX)\", \"MIDIOUT3 (KX)\" and \"2- KX\", \"MIDIOUT2 (2- KX)\", ..."
start_updater --names classic --units 2 "${versions[@]}" "${expect_caspia[@]}"
must "a unit is detected" comes_to_show "$win" 60 detected "$region_lamp"
open_confirmation caspia
press "$caspia_title" Return
notice_or_end() { [ "$(notices_on_screen)" != "0 0" ] || ! alive "$app_pid"; }
wait_until 300 notice_or_end || true
outcome=$(notices_on_screen)
shoot_screen two-units-outcome
case "$outcome" in
"1 0") echo "the update completed" && press "$complete_title" Return ;;
"0 1") echo "the update was aborted" && press "$aborted_title" Return ;;
*) fatal "neither \"$complete_title\" nor \"$aborted_title\" within 300 s (on screen: $(describe_screen))" ;;
esac
quit_cleanly

images_of() { # UNIT_PREFIX: the images each port of that unit received, "C A G"
    local port
    for port in "KX Control" "KX Audio" "KX Graphics"; do
        sed -n "s/^$1$port: images \([0-9]*\),.*/\1/p" <<<"$device_report"
    done | tr '\n' ' ' | sed 's/ $//'
}
first=$(images_of "") second=$(images_of "unit 2 ")
echo "images per port (control audio graphics): the first unit $first, the second $second"
if [ "$outcome" = "1 0" ]; then
    check "the whole update went to one unit, and not a byte to the other" \
        test "$first $second" = "1 1 1 0 0 0" -o "$first $second" = "0 0 0 1 1 1"
    check "what it received is sound, byte for byte where the first unit got it" lacks "$device_report" MISMATCH
else
    check "the abort came before a single firmware byte reached either unit" test "$first $second" = "0 0 0 0 0 0"
fi
finish_checks
