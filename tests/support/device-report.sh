# Sourced by the scripts that read what a stand-in KX device (tools/devices) reported: a line per
# port, "KX Audio: images 1, bytes 767939, pieces 3000, ..., verdict OK", each followed by a line
# per image, and the program's own lines. The scripts keep the report in device_report and the
# firmware files the device compares with in the folder $firmware.

# The port's line, "PORT: images ...".
report_line() { grep "^$1: " <<<"$device_report" || true; } # PORT

# The port's line begins "PORT: BEGINNING" and ends with ENDING (both taken as they are).
report_says() { # PORT BEGINNING [ENDING]
    local line
    line=$(report_line "$1")
    [[ $line == "$1: $2"* && $line == *"${3:-}" ]]
}

# A number of the port's line: FIELD is what comes before it ("images", "bytes", "longest pause").
report_field() { report_line "$1" | sed -n "s/.*[:,] $2 \([0-9.]*\).*/\1/p"; } # PORT FIELD

report_has() { grep -q -- "$1" <<<"$device_report"; }          # REGEX (basic)
report_count() { grep -c -- "$1" <<<"$device_report" || true; } # REGEX (basic)

bytes_of() { stat -c %s "$firmware/$1.syx"; } # IMAGE, e.g. controlFirmware
pieces_of() { echo $((($(bytes_of "$1") + 255) / 256)); }
