#!/usr/bin/env bash
# Runs the whole test suite built with AddressSanitizer and UndefinedBehaviorSanitizer, then
# builds the libFuzzer targets with clang and runs each over its corpus for a bounded time.
#
# Usage: scripts/sanitize.sh [--no-fuzz | --fuzz-only]
#   PIXLANE_FUZZ_SECONDS  seconds per fuzz run (default 60)
#   PIXLANE_JOBS          parallel build and test jobs (default 2)
# Exits non-zero on any test failure, sanitizer report or fuzzer crash.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD

run_suite=1
run_fuzz=1
for arg in "$@"; do
    case $arg in
        --no-fuzz) run_fuzz=0 ;;
        --fuzz-only) run_suite=0 ;;
        -h|--help) sed -n '2,8p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) echo "sanitize: unknown option $arg" >&2; exit 2 ;;
    esac
done
jobs=${PIXLANE_JOBS:-2}
fuzz_seconds=${PIXLANE_FUZZ_SECONDS:-60}
# target[:variant]. The decoder takes its AVX2 path where the processor has it, so it runs a
# second time with OpenCV told there is none, as test_frame_codec_portable does.
fuzz_runs=(hex_text serial_settings field_parse decode_frame decode_frame:portable image_header wire)

# Also in force while building: the icon writer runs as part of the build.
export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:check_initialization_order=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export LSAN_OPTIONS=suppressions=$src/tests/lsan.supp:print_suppressions=0

scripts/setup-deps.sh
start=$SECONDS

if [ $run_suite -eq 1 ]; then
    echo "== test suite with AddressSanitizer and UndefinedBehaviorSanitizer (build-asan)"
    cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPIXLANE_SANITIZE=ON -DPIXLANE_BUILD_TESTS=ON
    phase=$SECONDS
    cmake --build build-asan -j"$jobs"
    echo "sanitize: sanitizer build took $((SECONDS - phase)) s"
    phase=$SECONDS
    ctest --test-dir build-asan --output-on-failure --no-tests=error -j"$jobs"
    echo "sanitize: sanitizer suite took $((SECONDS - phase)) s"
fi

if [ $run_fuzz -eq 1 ]; then
    echo "== fuzz targets, ${fuzz_seconds} s each (build-fuzz, clang)"
    cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPIXLANE_BUILD_TESTS=OFF -DPIXLANE_BUILD_FUZZ=ON
    phase=$SECONDS
    cmake --build build-fuzz -j"$jobs" --target pixlane_fuzz
    echo "sanitize: fuzz build took $((SECONDS - phase)) s"
    failed=()
    for run in "${fuzz_runs[@]}"; do
        target=${run%%:*}
        name=$target
        env_extra=()
        case $run in
            *:portable) name=${target}_portable; env_extra=(OPENCV_CPU_DISABLE=AVX2) ;;
            *:*) echo "sanitize: unknown fuzz variant $run" >&2; exit 2 ;;
        esac
        # New inputs go to the build folder; the committed seeds are only read.
        found=build-fuzz/corpus/$target
        mkdir -p "$found" build-fuzz/crashes
        echo "-- fuzz_$name"
        if ! env "${env_extra[@]}" "build-fuzz/fuzz/fuzz_$target" -max_total_time="$fuzz_seconds" \
            -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
            -artifact_prefix="build-fuzz/crashes/$name-" "$found" "fuzz/corpus/$target" \
            2>"build-fuzz/fuzz_$name.log"; then
            failed+=("$name")
            tail -n 60 "build-fuzz/fuzz_$name.log"
        else
            grep -E '^(Done|stat::number_of_executed_units)' "build-fuzz/fuzz_$name.log" || true
        fi
    done
    if [ ${#failed[@]} -gt 0 ]; then
        echo "sanitize: fuzz targets failed: ${failed[*]} (inputs in build-fuzz/crashes)" >&2
        exit 1
    fi
fi

echo "sanitize: all passed in $((SECONDS - start)) s"
