# Sourced by the scripts that drive the updater's windows from outside on a bare X display
# (tools/run-with-xvfb.sh). Without a window manager every window is a child of the root
# window, and xwininfo lists those top first; a box that is not on top does not get the keys.
# Needs check.sh and processes.sh.

# The updater's window and its boxes, by title.
main_title='Tavrek KX Firmware Updater'
normal_title='Important Firmware Update Information'
caspia_title='Important Firmware Update Information (Caspia Mode)'
complete_title='Firmware Update Complete'
aborted_title='Firmware Update Aborted'
quit_title='Update In Progress'

# The viewable top-level windows, top first, one "ID TITLE" per line. Read with xwininfo, which
# skips a window that vanishes while it looks: Debian 12's `xdotool search` exits on one instead,
# and Wine makes and drops windows while it starts a program.
windows_on_screen() {
    local id title
    { xwininfo -root -children 2>/dev/null || true; } | sed -n 's/^ *\(0x[0-9a-f]*\) "\(.*\)": (.*$/\1 \2/p' |
        while read -r id title; do
            if xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable'; then echo "$id $title"; fi
        done
}

# A window of the updater, in the words of a failure message.
describe_window() { # TITLE
    case "$1" in
    "$quit_title") echo "the quit box (\"$1\")" ;;
    "$aborted_title") echo "an abort notice (\"$1\")" ;;
    "$complete_title") echo "a completion notice (\"$1\")" ;;
    "$normal_title"*) echo "the update confirmation (\"$1\")" ;;
    "$main_title") echo "the main window" ;;
    *) echo "\"$1\"" ;;
    esac
}

# What is on screen, top first, for a failure message. (No process substitution: the test VM
# has no /dev/fd.)
describe_screen() {
    windows_on_screen | {
        text=
        while read -r line; do
            text+="${text:+, then }$(describe_window "${line#* }")"
        done
        echo "${text:-nothing}"
    }
}

# Prints the id of the top-most window if its title is TITLE.
top_window_titled() { # TITLE
    local top
    top=$(windows_on_screen | head -n 1)
    [ -n "$top" ] && [ "${top#* }" = "$1" ] && echo "${top%% *}"
}

# Waits up to SECONDS until the window titled TITLE is on top and has the keyboard focus (it is
# given the focus once on top), and prints its id.
window_ready() { # TITLE SECONDS
    local deadline=$(($(date +%s) + $2)) id
    while :; do
        if id=$(top_window_titled "$1"); then
            timeout 20 xdotool windowfocus --sync "$id" 2>/dev/null || true
            if [ "$(timeout 20 xdotool getwindowfocus 2>/dev/null || true)" = "$((id))" ] && [ "$(top_window_titled "$1")" = "$id" ]; then
                echo "$id"
                return 0
            fi
        fi
        [ "$(date +%s)" -lt "$deadline" ] || return 1
        sleep 0.2
    done
}

# Presses KEY in the window titled TITLE, once it is on top with the focus; else says what is
# there instead (on stdout) and returns false.
press_in() { # TITLE KEY
    local id
    if ! id=$(window_ready "$1" 30); then
        echo "$(describe_window "$1") is not on top with the focus; on screen, top first: $(describe_screen)"
        return 1
    fi
    timeout 20 xdotool keydown "$2" sleep 0.15 keyup "$2"
}

# How many windows titled TITLE are on screen.
count_windows() { # TITLE
    windows_on_screen | cut -d' ' -f2- | grep -Fxc -- "$1" || true
}

# The id of a window titled TITLE, if one is on screen.
window_titled() { # TITLE
    local id
    id=$(windows_on_screen | grep -F -- " $1" | while read -r i t; do [ "$t" = "$1" ] && echo "$i"; done | head -n 1)
    [ -n "$id" ] && echo "$id"
}

# Waits up to SECONDS for a window titled TITLE and prints its id.
wait_for_window() { # TITLE SECONDS
    wait_until "$2" window_titled "$1"
}

no_window_titled() { [ "$(count_windows "$1")" -eq 0 ]; }

# True once no window titled TITLE is on screen, within SECONDS (30 by default).
gone() { # TITLE [SECONDS]
    wait_until "${2:-30}" no_window_titled "$1"
}

# xdotool, bounded in time.
x() { timeout 20 xdotool "$@" || fatal "xdotool $* did not succeed"; }

# The key, the way a hand presses it, into the window titled TITLE once that is on top with
# the focus: a key meant for one box must never answer another that came up over it.
press() { # TITLE KEY
    local why
    why=$(press_in "$1" "$2") || fatal "$2 was not pressed: $why"
}

# Places in the updater's window.
click_at() { x mousemove --window "$1" "$2" "$3" click 1; } # WINDOW X Y
click_update() { click_at "$1" 405 417; }                   # "Update Firmware"
mouse_away() { x mousemove --window "$1" 250 100; }         # over the background, off the button
