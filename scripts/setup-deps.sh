#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing Pixlane need.
set -euo pipefail

packages=(
    g++ cmake ninja-build pkg-config dpkg-dev file
    qtbase5-dev libqt5serialport5-dev libopencv-dev
    libgtest-dev libbenchmark-dev
    clang libclang-rt-14-dev
    xvfb xauth xdotool x11-utils imagemagick desktop-file-utils
    fonts-wqy-zenhei
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
echo "Installing: ${missing[*]}"
"${as_root[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
