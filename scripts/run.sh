#!/usr/bin/env bash
# Sets up a Debian 12 machine, builds Pixlane, pixlane-cli and the device simulator, and starts
# Pixlane.
# Run it as yourself (or as root): it calls sudo only to install missing packages.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DPIXLANE_BUILD_TESTS=OFF
cmake --build build -j2 --target pixlane pixlane-cli pixlane-devsim
exec build/pixlane
