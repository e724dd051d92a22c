#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing Pixlane need.
set -euo pipefail

packages=(
    g++ cmake ninja-build pkg-config dpkg-dev file
    qtbase5-dev libqt5serialport5-dev libopencv-dev
    libgtest-dev libbenchmark-dev
    clang libclang-rt-14-dev
    xvfb xauth xdotool x11-utils imagemagick desktop-file-utils strace
    xxd bsdextrautils
    fonts-wqy-zenhei
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

# Root installs directly (a fresh Debian has no sudo); anyone else through sudo. env passes
# the frontend setting through sudo, which resets the environment.
as_root=()
if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null; then
        echo "setup-deps: missing packages: ${missing[*]}" >&2
        echo "setup-deps: installing them needs root; run this as root or install sudo" >&2
        exit 1
    fi
    as_root=(sudo)
fi
echo "Installing: ${missing[*]}"
# Another install running (the Windows dependency build's, an unattended upgrade) holds dpkg's
# lock: wait for it rather than fail.
lock_wait=(-o DPkg::Lock::Timeout=1800)
"${as_root[@]}" apt-get "${lock_wait[@]}" update -qq
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get "${lock_wait[@]}" install -y -qq --no-install-recommends "${missing[@]}"
