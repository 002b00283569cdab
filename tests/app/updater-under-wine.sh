#!/usr/bin/env bash
# The Windows updater under Wine, on the X display it is given: its window appears at its
# size and is painted, it repaints a change (the mouse over the button), and it quits with
# status 0 when its close button's request (WM_SYSCOMMAND SC_CLOSE, sent by CLOSE_EXE)
# arrives. Saves a screenshot of the window. Wine's MIDI has no KX device, so the window shows
# "Hardware Not Detected": nothing here tells whether firmware would reach a device.
# Usage: updater-under-wine.sh UPDATER_EXE CLOSE_EXE SCREENSHOT_DIR  (WINEPREFIX and so on in the environment)
set -euo pipefail

updater=$1
close_request=$2
shots=$3
mkdir -p "$shots"
log="$shots/updater-under-wine.log" # Wine and ALSA talk about the missing sound devices

source "$(dirname "$0")/../support/check.sh"
source "$(dirname "$0")/../support/processes.sh"
source "$(dirname "$0")/../support/on-screen.sh"
app_pid=
trap '[ -z "$app_pid" ] || kill "$app_pid" 2>/dev/null || true' EXIT

window_image() { import -window "$1" rgb:- | md5sum; }

# Waits up to SECONDS for the window's picture to differ from the one given.
repaints() {
    local win=$1 before=$2 seconds=$3
    for _ in $(seq $((seconds * 10))); do
        [ "$(window_image "$win")" != "$before" ] && return 0
        sleep 0.1
    done
    return 1
}

wine "$updater" >>"$log" 2>&1 &
app_pid=$!

# The first start in a new Wine prefix sets the prefix up, which takes a while.
win=$(wait_for_window "$main_title" 120 || true)
must "the window appears" test -n "$win"

size=$(xdotool getwindowgeometry "$win" | sed -n 's/ *Geometry: //p')
check "the window is 500 x 452 (it is $size)" test "$size" = "500x452"

# Painted means the pictures and texts are there: a blank or half-drawn window has few colours.
# Painting follows the window's appearance, so the count is taken once it stops changing.
settled=
for _ in $(seq 100); do
    current=$(window_image "$win")
    [ "$current" = "$settled" ] && break
    settled=$current
    sleep 0.2
done
import -window "$win" "$shots/updater-under-wine.png"
echo "screenshot: $shots/updater-under-wine.png"
colours=$(convert "$shots/updater-under-wine.png" -format %k info:)
check "the window is painted ($colours colours)" test "$colours" -gt 100

before=$(window_image "$win")
xdotool mousemove --window "$win" 405 417
check "the window repaints the button under the mouse" repaints "$win" "$before" 30
import -window "$win" "$shots/updater-under-wine-button-over.png"

check "the close request reaches the window" wine "$close_request" "$main_title"
check "the updater quits with status 0 when closed" exits_cleanly "$app_pid" 60
check "its window is gone" gone "$main_title"

finish_checks
