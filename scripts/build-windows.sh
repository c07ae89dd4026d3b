#!/usr/bin/env bash
# Cross-builds the Windows program on Debian 12 with MinGW-w64, from Debian's packages only:
#   bash scripts/build-windows.sh            the app and the VST3, packed as
#                                            build-windows/OrvoLtcMonitor-VERSION-win64.zip
#   bash scripts/build-windows.sh --tests    the same and the tests built for Windows, run under wine
#   bash scripts/build-windows.sh --prepare  only what the build needs first: packages, libraries,
#                                            the framework's copy, the wine prefix (the test command
#                                            has it done while it builds and tests the rest)
# Installs what it needs (as root, or through sudo). Libraries that Debian ships for Windows
# only as sources (libpng, libjpeg for the framework's images; GoogleTest and libltc for the
# tests) are fetched as Debian source packages through a private apt list (the system's own
# lists stay untouched) and built once per machine into ~/.cache/orvo-ltc-monitor/windows-deps
# (ORVO_WINDOWS_DEPS_CACHE names another folder), so every clone and build tree uses them.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$root/build-windows
deps=${ORVO_WINDOWS_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/orvo-ltc-monitor/windows-deps}
logs=$out/logs
run_tests=0
prepare_only=0
[ "${1:-}" = "--tests" ] && run_tests=1
[ "${1:-}" = "--prepare" ] && prepare_only=1
mkdir -p "$deps" "$logs"

# Runs one named step with its output in its own log; a failure names the step and the log.
step() {
    local name=$1
    shift
    local log="$logs/$name.log"
    echo "== $name"
    if ! "$@" >"$log" 2>&1; then
        echo "Windows build: step '$name' failed; its log is $log (last lines below)" >&2
        tail -n 30 "$log" >&2
        exit 1
    fi
}

as_root=()
if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null 2>&1 || { echo "Installing packages needs root (or sudo)." >&2; exit 1; }
    as_root=(sudo)
fi

install_packages() {
    local packages=(
        cmake ninja-build ccache dpkg-dev juce-modules-source googletest patch
        g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
        mingw-w64-x86-64-dev libz-mingw-w64-dev
        wine wine64 xvfb xauth imagemagick xdotool
    )
    local missing=()
    for p in "${packages[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        echo "Installing: ${missing[*]}"
        "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
        "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
    fi
}

# Debian's source packages, through an apt list of our own (deb-src for bookworm).
fetch_sources() {
    local apt=$deps/apt
    mkdir -p "$apt/lists/partial" "$deps/src"
    echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm main" >"$apt/sources.list"
    local options=(-o "Dir::Etc::SourceList=$apt/sources.list" -o "Dir::Etc::SourceParts=/nonexistent"
        -o "Dir::State::Lists=$apt/lists" -o "Debug::NoDropPrivs=true")
    apt-get "${options[@]}" update
    # Only the upstream tarballs: the patches are Debian's packaging, not needed here.
    (cd "$deps/src" && apt-get "${options[@]}" --tar-only --download-only source libpng1.6 libjpeg-turbo libltc)
}

# cpp-httplib for the status page: Debian builds it as a library; its upstream source is one
# header, used as it is on Windows.
fetch_httplib() {
    local apt=$deps/apt
    mkdir -p "$apt/lists/partial" "$deps/src" "$deps/prefix/include"
    echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm main" >"$apt/sources.list"
    local options=(-o "Dir::Etc::SourceList=$apt/sources.list" -o "Dir::Etc::SourceParts=/nonexistent"
        -o "Dir::State::Lists=$apt/lists" -o "Debug::NoDropPrivs=true")
    apt-get "${options[@]}" update
    (cd "$deps/src" && apt-get "${options[@]}" --tar-only --download-only source cpp-httplib)
    tar xJf "$deps"/src/cpp-httplib_*.orig.tar.xz -C "$deps/prefix/include" --wildcards --strip-components=1 '*/httplib.h'
}

toolchain=$root/cmake/mingw-w64-x86_64.cmake
cross=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$deps/prefix"
    -DBUILD_SHARED_LIBS=OFF -DCMAKE_POSITION_INDEPENDENT_CODE=ON)

build_png() {
    rm -rf "$deps/build/png" && mkdir -p "$deps/build/png"
    tar xzf "$deps"/src/libpng1.6_*.orig.tar.gz -C "$deps/build/png" --strip-components=1
    cmake -S "$deps/build/png" -B "$deps/build/png/out" "${cross[@]}" -DPNG_SHARED=OFF -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF
    cmake --build "$deps/build/png/out" --target install
}

build_jpeg() {
    rm -rf "$deps/build/jpeg" && mkdir -p "$deps/build/jpeg"
    tar xzf "$deps"/src/libjpeg-turbo_*.orig.tar.gz -C "$deps/build/jpeg" --strip-components=1
    cmake -S "$deps/build/jpeg" -B "$deps/build/jpeg/out" "${cross[@]}" -DENABLE_SHARED=OFF -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF
    cmake --build "$deps/build/jpeg/out" --target install
    # The framework reads the library's internal declarations too, as Debian's package allows.
    cp "$deps/build/jpeg/jpegint.h" "$deps/prefix/include/"
    # The framework includes the header inside a namespace of its own, after windows.h: the
    # type must be declared there too (the same unsigned char the library was built with).
    sed -i 's|^#ifndef __RPCNDR_H__ .*|#if 1 /* declared in every namespace that includes this, as the library was built */|' \
        "$deps/prefix/include/jconfig.h"
}

build_gtest() {
    cmake -S /usr/src/googletest -B "$deps/build/gtest" "${cross[@]}" -Dgtest_disable_pthreads=OFF
    cmake --build "$deps/build/gtest" --target install
}

# libltc is an independent LTC implementation the tests hold our signal path against;
# it is never linked into the product.
build_ltc() {
    rm -rf "$deps/build/ltc" && mkdir -p "$deps/build/ltc"
    tar xzf "$deps"/src/libltc_*.orig.tar.gz -C "$deps/build/ltc" --strip-components=1
    local src=$deps/build/ltc/src
    for f in ltc decoder encoder timecode; do
        x86_64-w64-mingw32-gcc-posix -O2 -c "$src/$f.c" -I"$src" -o "$src/$f.o"
    done
    mkdir -p "$deps/prefix/lib" "$deps/prefix/include"
    rm -f "$deps/prefix/lib/libltc.a"
    x86_64-w64-mingw32-ar rcs "$deps/prefix/lib/libltc.a" "$src"/{ltc,decoder,encoder,timecode}.o
    cp "$src/ltc.h" "$deps/prefix/include/"
}

step packages install_packages
# Built again when the recipes above change.
recipes=$(declare -f fetch_sources build_png build_jpeg build_gtest build_ltc | sha256sum | cut -c1-16)
if [ "$(cat "$deps/.built" 2>/dev/null)" != "$recipes" ]; then
    step sources fetch_sources
    step libpng build_png
    step libjpeg build_jpeg
    step googletest build_gtest
    step libltc build_ltc
    echo "$recipes" >"$deps/.built"
fi

[ -f "$deps/prefix/include/httplib.h" ] || step httplib fetch_httplib

# The framework as Debian ships it, with the mends in cmake/juce-patches (each says why) applied
# to a copy of its modules: made again when a patch or the package changes.
juce=$out/juce
prepare_framework() {
    rm -rf "$juce" && mkdir -p "$juce"
    cp -r /usr/share/juce/modules "$juce/modules"
    local config
    config=$(dirname "$(ls /usr/lib/*/cmake/JUCE-*/JUCEConfig.cmake | head -n 1)")
    cp -r "$config" "$juce/cmake"
    sed -i "s|/usr/share/juce/modules|$juce/modules|g" "$juce/cmake"/*.cmake
    for p in "$root"/cmake/juce-patches/*.patch; do
        patch -d "$juce/modules" -p1 --forward --batch <"$p"
    done
}
framework_key=$( (dpkg-query -W -f='${Version}' juce-modules-source; cat "$root"/cmake/juce-patches/*.patch) | sha256sum | cut -c1-16)
if [ "$(cat "$juce/.prepared" 2>/dev/null)" != "$framework_key" ]; then
    step framework prepare_framework
    echo "$framework_key" >"$juce/.prepared"
fi

# The framework's VST3 step marks the bundle's desktop.ini with Windows' attrib tool, which
# only matters to Explorer: on this build machine there is none, so a no-op stands in.
mkdir -p "$out/host-tools"
printf '#!/bin/sh\nexit 0\n' >"$out/host-tools/attrib"
chmod +x "$out/host-tools/attrib"
export PATH="$out/host-tools:$PATH"

# One wine prefix of the build's own, quiet.
export WINEPREFIX=$out/wineprefix WINEDEBUG=-all

if [ $prepare_only = 1 ]; then
    [ -d "$WINEPREFIX/drive_c" ] || step wine-prefix wineboot --init
    exit 0
fi

tests=OFF
[ $run_tests = 1 ] && tests=ON
step configure cmake -S "$root" -B "$out/app" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release -DJUCE_DIR="$juce/cmake" \
    -DORVO_WINDOWS_DEPS="$deps/prefix" -DORVO_BUILD_TESTS=$tests -DORVO_BUILD_BENCHMARKS=OFF
step build cmake --build "$out/app"
step package cmake --build "$out/app" --target windows_zip
ls "$out"/app/OrvoLtcMonitor-*-win64.zip

if [ $run_tests = 1 ]; then
    [ -d "$WINEPREFIX/drive_c" ] || step wine-prefix wineboot --init
    # One program at a time, each after the wine server of the one before has gone: one
    # that is shutting down as the next program starts resets its connection.
    for name in $(ctest --test-dir "$out/app" -N | sed -n 's/^ *Test *#[0-9]*: //p'); do
        wineserver -w
        ctest --test-dir "$out/app" --output-on-failure -R "^${name}\$"
    done
fi
