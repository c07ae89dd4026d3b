#!/usr/bin/env bash
# Installs what building, running and testing need, on Debian 12 (as root, or through sudo):
#   scripts/install-deps.sh            what building and running need, and the tests' tools
#   scripts/install-deps.sh --build    what building alone needs (the test command installs the
#                                      rest beside its first build)
#   scripts/install-deps.sh --tests    everything, with the tools that check the package
# Quiet and quick when everything is already present.
set -euo pipefail

build=(
    cmake ninja-build g++ pkg-config ccache git
    juce-modules-source
    libjack-jackd2-dev libasound2-dev
    libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev libxcomposite-dev
    libfreetype-dev libfontconfig1-dev fonts-dejavu-core
    libgtest-dev libgmock-dev libbenchmark-dev
    libltc-dev libcpp-httplib-dev help2man patch
)
rest=(
    jackd2 libasound2-plugins
    clang libclang-rt-14-dev
    xvfb xauth x11-apps imagemagick xdotool serdi
    xjadeo ffmpeg sox libsox-fmt-mp3 lame python3-mido python3-rtmidi ola
    pipewire wireplumber pipewire-jack pipewire-alsa dbus-daemon
    chromium
    desktop-file-utils lilv-utils dpkg-dev file
)
case "${1:-}" in
    --build) packages=("${build[@]}") ;;
    # The tests also check the package as Debian does.
    --tests) packages=("${build[@]}" "${rest[@]}" lintian) ;;
    *) packages=("${build[@]}" "${rest[@]}") ;;
esac

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
    # As root directly; otherwise through sudo (which asks for the password), or say what to install.
    as_root=()
    if [ "$(id -u)" -ne 0 ]; then
        if command -v sudo >/dev/null 2>&1; then
            echo "Installing the missing packages needs root: using sudo."
            as_root=(sudo)
        else
            echo "These packages are missing and installing them needs root (sudo is not installed):" >&2
            echo "  apt-get install --no-install-recommends ${missing[*]}" >&2
            echo "Run that as root, then this script again." >&2
            exit 1
        fi
    fi
    echo "Installing: ${missing[*]}"
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
