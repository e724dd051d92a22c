#!/usr/bin/env bash
# Sets up a Debian 12 machine, builds Pixlane with its tests and runs the whole suite, then the
# same suite under ASan and UBSan and every fuzz target (scripts/sanitize.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-deps.sh
# Name every option: build/ may have been configured by run.sh, without tests.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPIXLANE_BUILD_TESTS=ON
cmake --build build -j2
ctest --test-dir build --output-on-failure --no-tests=error -j2
scripts/sanitize.sh
