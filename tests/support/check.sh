# Sourced by the test scripts: `check DESCRIPTION COMMAND...` runs the command, says "ok:" or
# "FAILED:" with the description, and counts passes and failures.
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
