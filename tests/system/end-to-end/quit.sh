#!/usr/bin/env bash
# Closing the window in the middle of an update asks; Cancel keeps the transfer going; Yes quits
# and sending stops.
source "$(dirname "$0")/../../support/linux-end-to-end.sh"

paint_references

echo "--- closing the window in the middle of an update"
start_device "${versions[@]}" --keep-running
start_updater
expect_detected 60
begin_update normal
flowing=$(wait_for_more_pieces "0 0 0" 120 1 2) ||
    fatal "the update started but \"KX Audio\" and \"KX Graphics\" are not both receiving ($flowing)"
"$close_request" "$win"
wait_window "$quit_title" 60 >/dev/null || fatal "closing mid-update did not ask (no \"$quit_title\")"
shoot_screen quit-question
press "$quit_title" Escape
check "Cancel closes the question" gone "$quit_title"
check "no other box is up (on screen: $(describe_screen))" \
    test "$(windows_on_screen | cut -d' ' -f2-)" = "$main_title"
check "the updater still runs, its window open" runs_with_its_window
first=$(device_counts)
second=$(wait_for_more_pieces "$first" 120 1 2) || true
echo "pieces (control audio graphics): $first, then $second"
check "the transfer goes on after Cancel: more pieces on \"KX Audio\" and \"KX Graphics\"" \
    each_grew_by 1 "$first" "$second" 1 2
"$close_request" "$win"
wait_window "$quit_title" 60 >/dev/null || fatal "closing again did not ask again"
press "$quit_title" Return
check "Yes quits in the middle of the transfer, cleanly" exits_cleanly "$app_pid" 60
first=$(device_counts)
sleep 1 # any piece in this second would be one too many
second=$(device_counts)
check "nothing is sent once the updater has quit ($first, 1 s later $second)" test "$first" = "$second"
stop_device
finish_checks
