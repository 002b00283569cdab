#!/usr/bin/env bash
# Wraps a PNG of 256 x 256 pixels into an .ico file of one image (the PNG itself, unchanged).
# Usage: png-to-ico.sh IN.png OUT.ico
set -euo pipefail
size=$(stat -c %s "$1")

byte() { printf "\\$(printf '%03o' $(($1 & 255)))"; }
le16() { byte "$1"; byte $(($1 >> 8)); }
le32() { le16 $(($1 & 65535)); le16 $(($1 >> 16)); }

{
    le16 0; le16 1; le16 1                   # reserved, type 1 (icon), one image
    byte 0; byte 0; byte 0; byte 0           # 256 x 256 (written as 0), no palette, reserved
    le16 1; le16 32; le32 "$size"; le32 22   # planes, bits per pixel, bytes, offset
    cat "$1"
} >"$2.tmp"
mv "$2.tmp" "$2"
