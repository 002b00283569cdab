# Sourced by the test scripts: time, processes, and waiting for a condition, each bounded.

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }'; } # since START, in s
alive() { [ -n "$1" ] && kill -0 "$1" 2>/dev/null; }
ended() { ! alive "$1"; }

# True as soon as COMMAND is, trying every tenth of a second; false once SECONDS have passed
# (the command is tried once more at the end).
wait_until() { # SECONDS COMMAND...
    local deadline=$(($(date +%s) + $1))
    shift
    until "$@"; do
        [ "$(date +%s)" -lt "$deadline" ] || { "$@"; return; }
        sleep 0.1
    done
}

# Waits up to SECONDS for the process (a child of this shell) to end; true if it ended with
# status 0. The updater's app_pid is forgotten once it has ended, so that nothing is done to
# another process that gets its number.
exits_cleanly() { # PID SECONDS
    local pid=$1 status=0
    wait_until "$2" ended "$pid" || return 1
    wait "$pid" || status=$?
    [ "$pid" != "${app_pid:-}" ] || app_pid=
    return "$status"
}
