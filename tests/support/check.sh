# Sourced by the test scripts: `check DESCRIPTION COMMAND...` runs the command, says "ok:" or
# "FAILED:" with the description, and counts passes and failures; `fatal` ends a script that
# cannot go on; `finish_checks` ends one that could. The small predicates below let a check say
# what it compares without a shell of its own.
failures=0
passes=0

check() { # DESCRIPTION COMMAND...
    local what=$1
    shift
    if "$@"; then
        echo "ok: $what"
        passes=$((passes + 1))
    else
        echo "FAILED: $what"
        failures=$((failures + 1))
    fi
}

# A check that the rest of the script depends on: when it fails, the script ends.
must() { # DESCRIPTION COMMAND...
    local before=$failures
    check "$@"
    [ "$failures" -eq "$before" ] || fatal "$1: nothing that follows can be checked"
}

# A failure after which the script cannot go on: says so, with whatever the script's own
# explain_failure adds (what is on screen, what the device found), and ends it. On stderr: it may
# be called inside a command substitution, which then fails the script.
fatal() { # MESSAGE...
    {
        echo "FAILED: $*"
        if declare -F explain_failure >/dev/null; then explain_failure || true; fi
        echo "$passes passed, $((failures + 1)) failed"
    } >&2
    exit 1
}

# The last line of a script: the counts, and its exit status.
finish_checks() {
    echo "$passes passed, $failures failed; took $SECONDS s"
    [ "$failures" -eq 0 ]
}

# TEXT holds PART, taken as it is.
mentions() { # TEXT PART
    [[ $1 == *"$2"* ]]
}

# TEXT has no line that the basic regular expression matches.
lacks() { # TEXT REGEX
    ! grep -q -- "$2" <<<"$1"
}

# The word is one of the lines of LIST.
listed_in() { # WORD LIST
    [ -n "$1" ] && grep -qxF -- "$1" <<<"$2"
}

# Each count of AFTER is at least N more than the one at the same position in BEFORE; counts are
# "CONTROL AUDIO GRAPHICS", positions 0, 1, 2.
each_grew_by() { # N BEFORE AFTER POSITION...
    local n=$1 i
    local before=($2) after=($3)
    shift 3
    for i in "$@"; do
        [ "${after[$i]:-0}" -ge $((${before[$i]:-0} + n)) ] || return 1
    done
}
