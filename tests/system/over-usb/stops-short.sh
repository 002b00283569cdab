#!/usr/bin/env bash
# Over USB, the device stops reading for good 250 bytes before the end of a Caspia Mode update,
# when the whole tail fits the USB MIDI driver's requests and the port's buffer is empty: the
# abort notice, never "Firmware Update Complete".
source "$(dirname "$0")/../../support/linux-end-to-end.sh"

reference aborted detected "${shown_versions[@]}" status=1:4 status=3:4 status=0:4
paint_references

short=250
echo "--- over USB, the device stops reading for good $short bytes before the end of a Caspia Mode update"
start_device "${versions[@]}" --keep-running --stop-reading-short "$short" "${expect_caspia[@]}"
start_updater
expect_detected 60
begin_update caspia
usb_device_wait_log 'stopped reading [0-9]+ image bytes short' 900 || fatal "the device did not stop reading near the end"
stopped=$(now)
stop_line=$(grep -E 'stopped reading [0-9]+ image bytes short' "$device_log")
echo "${stop_line#*: }"
# Whichever notice comes first: "Complete" would come as soon as the port's buffer is empty,
# the abort only once the tail has not been taken for the no-progress bound (5 s).
notice_up() { [ "$(notices_on_screen)" != "0 0" ]; }
wait_until 120 notice_up || true
case "$(notices_on_screen)" in
"0 0") outcome= ;;
"0 "*) outcome=aborted ;;
*) outcome=complete ;;
esac
echo "the ${outcome:-no} notice came $(elapsed "$stopped") s after the device stopped reading"
shoot_screen "usb-stops-short-${outcome:-none}"
check "the abort notice, never \"Firmware Update Complete\" (came: ${outcome:-nothing within 120 s})" \
    test "$outcome" = aborted
for title in "$aborted_title" "$complete_title"; do
    [ "$(count_windows "$title")" -eq 0 ] || press "$title" Return
done
check "OK dismisses the notice" gone "$aborted_title"
expect_rows aborted "\"Aborted\""
check "no \"Firmware Update Complete\" came later either" test "$(count_windows "$complete_title")" -eq 0

stop_device
missing=0
for item in "KX Audio:audioApplicationFirmware" "KX Graphics:graphicsApplicationFirmware" "KX Control:controlFirmware"; do
    port=${item%%:*} file=${item#*:}
    got=$(report_field "$port" bytes)
    missing=$((missing + $(bytes_of "$file") - ${got:-0}))
done
said=$(sed -n 's/.*stopped reading \([0-9]*\) image bytes short.*/\1/p' <<<"$stop_line")
check "the device holds all of the three images but their last $said bytes (missing: $missing, at most $short)" \
    test "$missing" -eq "$said" -a "$missing" -gt 0 -a "$missing" -le "$short"
quit_cleanly
finish_checks
