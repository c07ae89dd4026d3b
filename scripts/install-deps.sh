#!/usr/bin/env bash
# Installs what building, running and testing need, on Debian 12 as root.
# Quiet and quick when everything is already present.
set -euo pipefail

packages=(
    cmake ninja-build g++ pkg-config ccache git
    juce-modules-source
    libjack-jackd2-dev jackd2 libasound2-dev libasound2-plugins
    libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev libxcomposite-dev
    libfreetype-dev libfontconfig1-dev fonts-dejavu-core
    libgtest-dev libgmock-dev libbenchmark-dev
    libltc-dev
    clang libclang-rt-14-dev
    xvfb xauth x11-apps imagemagick xdotool serdi
)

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
