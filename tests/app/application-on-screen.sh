#!/usr/bin/env bash
# Drives the updater from outside, on the X display it is given, the way a person would:
# closing the window with and without an update, a second launch, and updates on an in-memory
# device, one of them with the keyboard alone. Saves a screenshot of each state, and of each of
# the boxes, into the folder given.
# Usage: application-on-screen.sh UPDATER UPDATER_WITH_DEVICE X11_CLOSE SCREENSHOT_DIR
set -euo pipefail

updater=$1
updater_with_device=$2
close_request=$3
shots=$4
mkdir -p "$shots"
: >"$shots/updaters.log" # what the updaters print (ALSA complains without a MIDI sequencer)

support=$(dirname "$0")/../support
source "$support/check.sh"
source "$support/processes.sh"
source "$support/on-screen.sh"
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done' EXIT

find_window() { wait_for_window "$1" 30 || true; }
explain_failure() { echo "(on screen, top first: $(describe_screen))"; }

# press, for the update with the keyboard alone. JUCE handles the window system's events only
# when new ones arrive; focus changes it has read in a round trip of its own wait for the next
# event, and a key handled after them can find no component focused. A property change on the
# window is such an event, and changes nothing else.
key_in() { # TITLE KEY
    local id
    id=$(window_ready "$1" 30) || fatal "$(describe_window "$1") is not on top with the focus"
    xprop -id "$id" -f _KX_TEST_FLUSH 8s -set _KX_TEST_FLUSH 1
    sleep 0.3
    timeout 20 xdotool keydown "$2" sleep 0.15 keyup "$2"
}
shoot() { import -window root "$shots/$1.png"; echo "screenshot: $shots/$1.png"; }
# A box is painted a moment after it is mapped; the shots are for people, the checks do not read them.
shoot_box() { sleep 0.5; shoot "$1"; }

start() { # PROGRAM: starts it and waits for its window
    "$1" 2>>"$shots/updaters.log" &
    started_pid=$!
    pids+=("$started_pid")
    started_window=$(find_window "$main_title")
    [ -n "$started_window" ] || fatal "no window from $1"
    sleep 0.5
}

"$close_request" intern

echo "--- closing without an update"
start "$updater"
shoot idle
"$close_request" "$started_window"
check "closing the idle window quits at once, without asking" exits_cleanly "$started_pid" 30

echo "--- closing while an aborted update is on screen"
start "$updater"
app=$started_pid
win=$started_window
click_update "$win"
dialog=$(find_window "$normal_title")
check "Update asks for confirmation" test -n "$dialog"
shoot_box confirmation
press "$normal_title" Return
notice=$(find_window "$aborted_title")
check "OK without a device ends in the abort notice" test -n "$notice"
shoot_box aborted
"$close_request" "$win"
box=$(find_window "$quit_title")
check "closing before the notice is dismissed asks first" test -n "$box"
shoot_box quit-confirmation
press "$quit_title" Escape
check "Cancel closes the question" gone "$quit_title"
check "Cancel leaves the updater running" alive "$app"
check "Cancel leaves its window open" test "$(count_windows "$main_title")" -eq 1
press "$aborted_title" Return
check "the abort notice goes when dismissed" gone "$aborted_title"
"$close_request" "$win"
check "after the notice is dismissed closing quits without asking" exits_cleanly "$app" 30

echo "--- a second launch"
start "$updater"
first=$started_pid
first_window=$started_window
"$updater" 2>>"$shots/updaters.log" &
second=$!
pids+=("$second")
check "a second instance ends by itself" exits_cleanly "$second" 30
check "the first instance goes on" alive "$first"
check "only one window is open" test "$(count_windows "$main_title")" -eq 1
"$close_request" "$first_window"
check "the first instance then quits" exits_cleanly "$first" 30

echo "--- a Caspia Mode update on a device, to its end"
start "$updater_with_device"
app=$started_pid
win=$started_window
sleep 1
shoot detected
click_at "$win" 250 100 # a click in the window gives it the focus
press "$main_title" c
click_update "$win"
dialog=$(find_window "$caspia_title")
check "the mode key and a click ask for confirmation in Caspia Mode" test -n "$dialog"
shoot_box caspia-confirmation
press "$caspia_title" Return
box=$(wait_for_window "$complete_title" 300 || true)
check "the update ends in the completion notice" test -n "$box"
shoot_box complete
"$close_request" "$win"
box=$(find_window "$quit_title")
check "closing before the completion notice is dismissed still asks" test -n "$box"
press "$quit_title" Escape
check "Cancel closes the question" gone "$quit_title"
press "$complete_title" Return
check "the completion notice goes when dismissed" gone "$complete_title"

echo "--- a whole update on a device"
click_update "$win"
dialog=$(find_window "$normal_title")
check "Update asks for confirmation on a device" test -n "$dialog"
press "$normal_title" Return
check "OK starts the transfer" gone "$normal_title"
sleep 3
shoot mid-update
"$close_request" "$win"
box=$(find_window "$quit_title")
check "closing during the transfer asks first" test -n "$box"
# The window system's close request comes whatever is modal: closing again stacks nothing, so
# one Cancel leaves no question behind.
"$close_request" "$win"
press "$quit_title" Escape
check "one Cancel closes the question, however often the window was closed" gone "$quit_title"
before=$(import -window "$win" rgb:- | md5sum)
changed=false
for _ in $(seq 300); do
    sleep 0.2
    [ "$(import -window "$win" rgb:- | md5sum)" != "$before" ] && { changed=true; break; }
done
check "the transfer goes on after Cancel (the window changes)" $changed
check "the updater still runs" alive "$app"
"$close_request" "$win"
box=$(find_window "$quit_title")
check "closing again asks again" test -n "$box"
press "$quit_title" Return
check "Yes quits in the middle of the transfer, cleanly" exits_cleanly "$app" 30

echo "--- a Caspia Mode update on a device with the keyboard alone"
start "$updater_with_device"
app=$started_pid
win=$started_window
sleep 1
# key_in gives the window the focus as a window manager does, without a click.
key_in "$main_title" Tab
sleep 0.5
shoot keyboard-focus
key_in "$main_title" c
key_in "$main_title" space
dialog=$(find_window "$caspia_title")
check "Tab, the mode key and Space ask for confirmation in Caspia Mode" test -n "$dialog"
key_in "$caspia_title" Return
box=$(wait_for_window "$complete_title" 300 || true)
check "Return on the box starts the update, which ends in the completion notice" test -n "$box"
key_in "$complete_title" Return
check "Return dismisses the notice" gone "$complete_title"
"$close_request" "$win"
check "the update over, closing quits without asking" exits_cleanly "$app" 30

finish_checks
