#!/usr/bin/env bash
# Installs, with apt-get, whatever the build and the tests need and this machine lacks.
set -euo pipefail

packages=(cmake make g++ pkg-config juce-modules-source libgtest-dev libasound2-dev libx11-dev fonts-dejavu-core
          xvfb x11-utils xdotool imagemagick dpkg-dev desktop-file-utils libsystemd-dev dbus-daemon python3-dbusmock
          "$@")
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
