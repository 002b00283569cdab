#!/usr/bin/env bash
# The Windows build, cross-compiled on this Debian machine with MinGW-w64, and its checks under
# Wine: the unit tests, the updater shown and closed on a private Xvfb, the updater against a KX
# unit behind a stand-in winmm.dll (updater_under_wine_*), and the installer unpacked, installed
# and uninstalled. Works from a fresh Debian 12 machine as root; a second
# run reuses the MinGW libraries built from source (/var/cache/kx-mingw) and the build tree.
# Wine's own MIDI is no test of delivery; the stand-in winmm.dll is WinMM as Microsoft documents it.
set -euo pipefail
cd "$(dirname "$0")/.."

start=$SECONDS
step() { echo "== $1 ($((SECONDS - start)) s)"; }

step "Installing the cross compiler, Wine and NSIS"
bash tools/install-dependencies.sh g++-mingw-w64-x86-64-posix libz-mingw-w64-dev dpkg-dev wine wine64 nsis p7zip-full

step "MinGW libraries"
prefix=$(bash tools/windows/build-dependencies.sh | tail -n 1)

build=${KX_WINDOWS_BUILD_DIR:-build-win64}
step "Configuring $build"
mkdir -p "$build"
# -O2 as in the Linux tree, without its debug information: the installer ships this executable.
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/MinGW64Toolchain.cmake -DKX_MINGW_PREFIX="$prefix" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
    -DKX_WARNINGS_AS_ERRORS=ON >"$build/configure.log" 2>&1 || { cat "$build/configure.log"; exit 1; }

step "Building the updater, its installer, the unit tests and the stand-in WinMM"
cmake --build "$build" -j"$(nproc)" --target kx-firmware-updater kx_windows_installer kx_tests kx_windows_close \
    kx_winmm_standin kx_render_window_state

# The build ran its own tools under Wine in this prefix too; no wineserver stays behind.
wine_prefix="$(cd "$build" && pwd)/wine-prefix"
trap 'WINEPREFIX="$wine_prefix" wineserver -k 2>/dev/null || true' EXIT
step "Testing under Wine"
ctest --test-dir "$build" --output-on-failure

ls -l "$build/app/kx-firmware-updater.exe" "$build/installer/kx-firmware-updater.exe" \
    "$build"/kx-firmware-updater-*-win64-setup.exe
step "Windows build and tests done"
