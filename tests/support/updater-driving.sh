# Sourced by the end-to-end scenarios through linux-end-to-end.sh and wine-end-to-end.sh: the
# updater's window regions and the steps a person takes, each bounded in time and ending the
# scenario with what is on screen when it cannot go on. Needs check.sh, processes.sh and
# on-screen.sh. The platform's file provides:
#   app_pid, win      the updater's process and main window
#   app_log           its output; app_log_noise, lines of it that say nothing (a regex)
#   device_pid        the device's process where it is one (it writes its report when stopped)
#   device_log        the device's report as it grows; counts_line, its lines that give counts
#   work, out         a scratch folder and the folder for screenshots
#   render            the program that paints reference window contents (kx_render_window_state)
#   device_counts     prints the firmware pieces each port has received so far, "CONTROL AUDIO GRAPHICS"

# Regions of the window (its content is 500 x 452): geometry WxH+X+Y.
region_lamp=219x14+10+417   # lamp and "Hardware Detected" / "Hardware Not Detected"
region_current=200x64+10+215 # the device's versions
region_available=200x64+250+215
region_rows=400x57+13+340    # the three status rows
region_button=150x30+330+402 # "Update Firmware", faded while disabled

# What fatal adds: what is on screen, the updater's last words if it has ended, and what the
# device found (a device that is its own process is stopped first: its report names lost input).
explain_failure() {
    echo "(on screen, top first: $(describe_screen))"
    if [ -n "${app_pid:-}" ] && ! alive "$app_pid"; then
        echo "(the updater is no longer running; its output:)"
        grep -v -e "${app_log_noise:-^$}" "$app_log" | tail -n 20 || true
    fi
    if alive "${device_pid:-}"; then
        kill -TERM "$device_pid" 2>/dev/null || true
        wait_until 30 ended "$device_pid" || true
    fi
    echo "(the device's report so far:)"
    grep -v "$counts_line" "$device_log" | tail -n 30 || true
}

# Waits up to SECONDS for a window titled TITLE and prints its id; gives up early when the
# updater is gone.
wait_window() { # TITLE SECONDS
    local deadline=$(($(date +%s) + $2)) id
    while :; do
        id=$(window_titled "$1") && { echo "$id"; return 0; }
        alive "$app_pid" && [ "$(date +%s)" -le "$deadline" ] || return 1
        sleep 0.3
    done
}

# Screenshots, each bounded in time.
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
    local before=$1 deadline=$(($(date +%s) + $2)) now
    shift 2
    while :; do
        now=$(device_counts) && [ -n "$now" ] || return 1
        each_grew_by 1 "$before" "$now" "$@" && { echo "$now"; return 0; }
        [ "$(date +%s)" -lt "$deadline" ] || { echo "$now"; return 1; }
        sleep 0.5
    done
}

# The update confirmation brought up as a person does: for the Caspia Mode a click that gives
# the window the focus and the mode key, then "Update Firmware".
open_confirmation() { # caspia|normal
    if [ "$1" = caspia ]; then
        click_at "$win" 250 100
        press "$main_title" c
        click_update "$win"
        wait_window "$caspia_title" 60 >/dev/null ||
            fatal "the mode key and a click did not bring up the Caspia Mode confirmation"
    else
        click_update "$win"
        wait_window "$normal_title" 60 >/dev/null ||
            fatal "a click on \"Update Firmware\" did not bring up the confirmation"
    fi
}

# OK on the update confirmation titled TITLE, then the evidence that the update started: the
# box gone and pieces reaching the device. Only a key press that was lost on its way (the box
# still up, on top with the focus, and nothing sent) is pressed again, with OK's own key, which
# no other box answers; whatever the updater did instead fails the scenario. Sets started, the
# time of OK.
confirm_update() { # TITLE
    local title=$1 attempt counts before
    before=$(total_of "$(device_counts)")
    started=$(now)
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

# An update from the click to the evidence that it runs.
begin_update() { # caspia|normal
    open_confirmation "$1"
    confirm_update "$([ "$1" = caspia ] && echo "$caspia_title" || echo "$normal_title")"
}

# Waits up to SECONDS for the notice titled TITLE; the scenario cannot go on without it.
wait_for_notice() { # TITLE SECONDS
    wait_window "$1" "$2" >/dev/null || fatal "no \"$1\" within $2 s"
}

# "COMPLETE ABORTED": how many completion and abort notices are up.
notices_on_screen() { echo "$(count_windows "$complete_title") $(count_windows "$aborted_title")"; }

runs_with_its_window() { alive "$app_pid" && [ "$(count_windows "$main_title")" -eq 1 ]; }

dismiss_notice() { # TITLE
    press "$1" Return
    check "OK dismisses the notice" gone "$1"
}

# The status rows, with the mouse off the button, come to show the reference.
expect_rows() { # REFERENCE WHAT_THEY_READ
    mouse_away "$win"
    check "the rows read $2" comes_to_show "$win" 60 "$1" "$region_rows"
}
