#!/usr/bin/env bash
# Sets up a Debian 12 machine, builds Pixlane and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DPIXLANE_BUILD_TESTS=OFF
cmake --build build -j2 --target pixlane
exec build/pixlane
