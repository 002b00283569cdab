# Sourced by the scripts that drive the shipped updater end to end (tests/system/updater-end-to-end.sh
# on Linux, tests/app/updater-under-wine-device.sh under Wine): the updater's window titles and
# regions, and the steps a person takes, each bounded in time and failing the scenario with what
# is on screen. Needs on-screen.sh and check.sh sourced first. The sourcing script provides:
#   fatal MESSAGE   ends the scenario, saying what is on screen and what the device found
#   app_pid         the updater's process
#   work, out       a scratch folder and the folder for screenshots
#   render          the program that paints reference window contents (kx_render_window_state)
#   device_counts   prints the firmware pieces each port has received so far, "CONTROL AUDIO GRAPHICS"

main_title='Tavrek KX Firmware Updater'
normal_title='Important Firmware Update Information'
caspia_title='Important Firmware Update Information (Caspia Mode)'
complete_title='Firmware Update Complete'
aborted_title='Firmware Update Aborted'
quit_title='Update In Progress'

# Regions of the window (its content is 500 x 452): geometry WxH+X+Y.
region_lamp=219x14+10+417   # lamp and "Hardware Detected" / "Hardware Not Detected"
region_current=200x64+10+215 # the device's versions
region_available=200x64+250+215
region_rows=400x57+13+340    # the three status rows
region_button=150x30+330+402 # "Update Firmware", faded while disabled

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }'; }
alive() { [ -n "$1" ] && kill -0 "$1" 2>/dev/null; }

# Waits up to SECONDS for a window titled TITLE and prints its id; gives up early when the
# updater is gone.
wait_window() { # TITLE SECONDS
    local deadline=$(($(date +%s) + $2)) id
    while :; do
        id=$(wait_for_window "$1" 0) && { echo "$id"; return 0; }
        alive "$app_pid" && [ "$(date +%s)" -le "$deadline" ] || return 1
        sleep 0.3
    done
}

# Waits up to SECONDS for the process to end; true if it ended with status 0.
exits_cleanly() {
    local pid=$1 seconds=$2 status
    for _ in $(seq $((seconds * 10))); do
        if ! alive "$pid"; then
            status=0
            wait "$pid" || status=$?
            [ "$pid" = "$app_pid" ] && app_pid=
            return "$status"
        fi
        sleep 0.1
    done
    return 1
}

# xdotool and import, each bounded in time.
x() { timeout 20 xdotool "$@" || fatal "xdotool $* did not succeed"; }

# The key, the way a hand presses it, into the window titled TITLE once that is on top with
# the focus: a key meant for one box must never answer another that came up over it.
press() { # TITLE KEY
    local why
    why=$(press_in "$1" "$2") || fatal "$2 was not pressed: $why"
}
click_at() { x mousemove --window "$1" "$2" "$3" click 1; }
click_update() { click_at "$1" 405 417; }
mouse_away() { x mousemove --window "$1" 250 100; } # over the background, off the button
shoot_screen() {
    timeout 30 import -window root "$out/$1.png" || fatal "no screenshot of the screen"
    echo "screenshot: $out/$1.png"
}
shoot_window() { timeout 30 import -window "$1" "$work/window.png" || fatal "no screenshot of the window"; }

# The window content as it should look after these reports (see kx_render_window_state);
# painted all at once by paint_references.
references=()
reference() { # NAME REPORT...
    local name=$1
    shift
    [ ${#references[@]} -eq 0 ] || references+=(--)
    references+=("$work/$name.png" "$@")
}
paint_references() {
    "$render" "${references[@]}" >>"$out/render.log" 2>&1 || fatal "cannot paint the references: $(cat "$out/render.log")"
}

# How many pixels of REGION differ noticeably between the last window shot and a reference.
differing_pixels() { # REFERENCE REGION
    local n
    n=$(compare -metric AE -fuzz 12% "$work/window.png[$2]" "$work/$1.png[$2]" null: 2>&1 >/dev/null || true)
    [[ "$n" =~ ^[0-9]+$ ]] && echo "$n" || echo 999999
}

# True when every region of the last window shot shows what the reference shows.
shows() { # REFERENCE REGION...
    local reference=$1 region n
    shift
    for region in "$@"; do
        n=$(differing_pixels "$reference" "$region")
        if [ "$n" -gt 8 ]; then
            cp "$work/window.png" "$out/mismatch-$reference.png"
            cp "$work/$reference.png" "$out/expected-$reference.png"
            echo "  ($n pixels of $region differ from $reference: see $out/mismatch-$reference.png)"
            return 1
        fi
    done
}

differs() { # REFERENCE REGION: the region plainly does not show the reference
    [ "$(differing_pixels "$1" "$2")" -gt 50 ]
}

# Takes window shots until the regions show the reference, for up to SECONDS.
comes_to_show() { # WINDOW SECONDS REFERENCE REGION...
    local window=$1 deadline=$(($(date +%s) + $2))
    shift 2
    while :; do
        shoot_window "$window"
        shows "$@" >/dev/null && return 0
        [ "$(date +%s)" -le "$deadline" ] && alive "$app_pid" || { shows "$@"; return 1; }
        sleep 0.5
    done
}

count_in() { sed -n "s/.*$2 \([0-9][0-9]*\).*/\1/p" <<<"$1"; }
total_of() { local c=($1); echo $((c[0] + c[1] + c[2])); }

# Waits up to SECONDS until the ports named (by position: 0 control, 1 audio, 2 graphics) have
# received more pieces than in COUNTS; prints the counts then.
wait_for_more_pieces() { # COUNTS SECONDS POSITION...
    local before=($1) deadline=$(($(date +%s) + $2)) now more i
    shift 2
    while :; do
        now=$(device_counts) && [ -n "$now" ] || return 1
        more=true
        local c=($now)
        for i in "$@"; do [ "${c[$i]}" -gt "${before[$i]}" ] || more=false; done
        $more && { echo "$now"; return 0; }
        [ "$(date +%s)" -lt "$deadline" ] || { echo "$now"; return 1; }
        sleep 0.5
    done
}

# OK on the update confirmation titled TITLE, then the evidence that the update started: the
# box gone and pieces reaching the device. Only a key press that was lost on its way (the box
# still up, on top with the focus, and nothing sent) is pressed again, with OK's own key, which
# no other box answers; whatever the updater did instead fails the scenario.
confirm_update() { # TITLE
    local title=$1 attempt counts before
    before=$(total_of "$(device_counts)")
    press "$title" Return
    for attempt in 1 2 3; do
        if gone "$title" 60; then
            for _ in $(seq 240); do
                counts=$(device_counts)
                if [ "$(total_of "$counts")" -gt "$before" ]; then
                    echo "ok: OK closes the confirmation and pieces reach the device ($counts)"
                    passes=$((passes + 1))
                    return 0
                fi
                sleep 0.5
            done
            fatal "the confirmation closed but no piece reached the device within 120 s"
        fi
        counts=$(device_counts)
        [ "$(total_of "$counts")" -eq "$before" ] ||
            fatal "pieces reach the device ($counts) but the confirmation is still up"
        window_ready "$title" 5 >/dev/null ||
            fatal "the confirmation is still up but not on top with the focus"
        [ "$attempt" -lt 3 ] || break
        echo "(the confirmation is still up, on top with the focus, and nothing was sent: its OK key again)"
        x keydown o sleep 0.15 keyup o
    done
    fatal "the confirmation took none of three presses of OK"
}
