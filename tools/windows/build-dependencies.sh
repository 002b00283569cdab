#!/usr/bin/env bash
# Builds the libraries that Debian packages for Linux only, for MinGW-w64, from Debian's own
# sources: libpng and libjpeg-turbo (JUCE's image loaders use the system's) and GoogleTest.
# zlib comes packaged (libz-mingw-w64-dev). They go into a prefix under /var/cache/kx-mingw
# (KX_MINGW_CACHE) whose name changes with this script and the compiler, so a second run finds
# them built; the prefix is the last line printed. Progress and logs go to stderr.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"

compiler=x86_64-w64-mingw32-gcc-posix
key="$( { cat "$0" "$root/cmake/MinGW64Toolchain.cmake"; "$compiler" --version | head -n 1
          dpkg-query -W -f='${Version}' googletest; } | sha256sum | cut -c1-16)"
cache=${KX_MINGW_CACHE:-/var/cache/kx-mingw}
prefix="$cache/$key"

if [ -f "$prefix/.complete" ]; then
    echo "$prefix"
    exit 0
fi

# The machine's apt sources may list binary packages only.
sources=/etc/apt/sources.list.d/kx-debian-sources.sources
if ! grep -rqs "^Types:.*deb-src" /etc/apt/sources.list.d/ && ! grep -qs "^deb-src" /etc/apt/sources.list; then
    printf '%s\n' "Types: deb-src" "URIs: http://deb.debian.org/debian" "Suites: bookworm" "Components: main" \
        "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg" >"$sources"
    apt-get update -qq >&2
fi

work=$(mktemp -d)
trap 'rm -rf "$work" "$prefix.partial"' EXIT
staging="$prefix.partial"
rm -rf "$staging"
mkdir -p "$staging/include" "$staging/lib"
jobs=$(nproc)

cd "$work"
echo "Fetching the sources of libpng and libjpeg-turbo" >&2
# _apt cannot read a private temporary folder; the download itself is checked by apt as usual.
apt-get source -qq libpng1.6 libjpeg-turbo >source.log 2>&1 || { cat source.log >&2; exit 1; }

echo "Building libpng for MinGW" >&2
png=$(find . -maxdepth 1 -type d -name 'libpng1.6-*' | head -n 1)
cp "$png/scripts/pnglibconf.h.prebuilt" "$png/pnglibconf.h"
mkdir png-objects
for c in png pngerror pngget pngmem pngpread pngread pngrio pngrtran pngrutil pngset pngtrans pngwio pngwrite \
         pngwtran pngwutil; do
    "$compiler" -O2 -c "$png/$c.c" -I"$png" -o "png-objects/$c.o" &
    [ "$(jobs -r | wc -l)" -lt "$jobs" ] || wait -n
done
wait
x86_64-w64-mingw32-ar rcs "$staging/lib/libpng16.a" png-objects/*.o
cp "$png/png.h" "$png/pngconf.h" "$png/pnglibconf.h" "$staging/include/"

echo "Building libjpeg-turbo for MinGW" >&2
jpeg=$(find . -maxdepth 1 -type d -name 'libjpeg-turbo-*' | head -n 1)
cmake -S "$jpeg" -B jpeg-build -DCMAKE_TOOLCHAIN_FILE="$root/cmake/MinGW64Toolchain.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$staging" \
    -DENABLE_SHARED=OFF -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF >jpeg.log 2>&1 || { cat jpeg.log >&2; exit 1; }
cmake --build jpeg-build -j"$jobs" --target install >>jpeg.log 2>&1 || { tail -n 50 jpeg.log >&2; exit 1; }
# JUCE's loader includes the library's internal header too.
cp "$jpeg/jpegint.h" "$staging/include/"
# jconfig.h leaves out its boolean when windows.h has declared one already, but JUCE includes
# jpeglib.h inside a namespace of its own after windows.h and then needs the namespace's own.
# Both are unsigned char, so declaring it always is harmless.
sed -i -e '/^#ifndef __RPCNDR_H__/{N;N;s/^#ifndef __RPCNDR_H__[^\n]*\n\(typedef unsigned char boolean;\)\n#endif/\1/}' \
    "$staging/include/jconfig.h"
grep -q '^typedef unsigned char boolean;' "$staging/include/jconfig.h" || {
    echo "jconfig.h does not declare boolean as expected" >&2
    exit 1
}

echo "Building GoogleTest for MinGW" >&2
cmake -S /usr/src/googletest -B gtest-build -DCMAKE_TOOLCHAIN_FILE="$root/cmake/MinGW64Toolchain.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$staging" -DBUILD_GMOCK=OFF >gtest.log 2>&1 ||
    { cat gtest.log >&2; exit 1; }
cmake --build gtest-build -j"$jobs" --target install >>gtest.log 2>&1 || { tail -n 50 gtest.log >&2; exit 1; }

touch "$staging/.complete"
rm -rf "$prefix"
mv "$staging" "$prefix"
echo "$prefix"
