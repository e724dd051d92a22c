#!/usr/bin/env bash
# Builds Pixlane and its benchmarks in Release, runs every benchmark and prints one results table.
#
# Usage: scripts/bench.sh [--quick]
#   --quick  fewer repetitions, for trying the script out; the figures are then rougher.
# Environment: PIXLANE_BENCH_BUILD (build folder, default build-bench).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

build=${PIXLANE_BENCH_BUILD:-build-bench}
frame_reps=9 receive_rounds=7 save_reps=15 limit_rounds=3 startup_reps=10 footprint_rounds=5
live_rounds=5 soak_seconds=120
if [ "${1:-}" = "--quick" ]; then
    frame_reps=3 receive_rounds=2 save_reps=4 limit_rounds=1 startup_reps=3 footprint_rounds=2
    live_rounds=2 soak_seconds=20
fi

scripts/setup-deps.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DPIXLANE_BUILD_BENCH=ON -DPIXLANE_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target pixlane-bench

bin="$root/$build/bench"
out="$root/$build/bench-results"
rm -rf "$out"
mkdir -p "$out"
started=$(date +%s)

echo "== decode, save and send pieces (Google Benchmark)"
# Repetitions are interleaved at random, so a noisy spell on the shared machine is spread out.
"$bin/bench_frames" --benchmark_repetitions="$frame_reps" --benchmark_min_time=0.2 \
    --benchmark_enable_random_interleaving=true \
    --benchmark_out="$out/frames.json" --benchmark_out_format=json >"$out/frames.txt"

echo "== receive path: the dialog fed through a pseudo-terminal ($receive_rounds rounds)"
QT_QPA_PLATFORM=offscreen "$bin/bench_receive" "$receive_rounds" "$out/receive.json"

echo "== live view: framed 640x480 streams at 30 frames a second, $live_rounds rounds, ${soak_seconds} s soak"
QT_QPA_PLATFORM=offscreen "$bin/bench_liveview" "$live_rounds" "$soak_seconds" "$out/liveview.json"

echo "== save: the dialog's save command, click to file"
QT_QPA_PLATFORM=offscreen "$bin/bench_save" "$save_reps" "$out/save.json" 2>"$out/save.log"

echo "== receive limit: the dialog streamed to 256 MiB, its capacity there and 保存 ($limit_rounds rounds)"
QT_QPA_PLATFORM=offscreen "$bin/bench_limit" "$limit_rounds" "$out/limit.json" 2>"$out/limit.log"

echo "== start-up: process start to window mapped, under Xvfb"
xvfb-run -a -s "-screen 0 1280x1024x24" \
    "$bin/bench_startup" "$startup_reps" "$out/startup.json" \
    "$root/$build/pixlane" "$bin/bench_hello_window" "$bin/bench_hello_imgcodecs" \
    2>"$out/startup.log"

echo "== footprint: resident memory idle and after ten 640x480 frames, first save, under Xvfb"
"$bin/bench_footprint" "$footprint_rounds" "$out/footprint.json" \
    "$root/$build/pixlane" "$bin/bench_hello_window" 2>"$out/footprint.log"

echo "== wire formats: framing, decoding, memory of a stream that never matches"
"$bin/bench_wire" "$frame_reps" "$out/wire.json"

echo "== session log: CPU per MB logged, a 30 fps 640x480 stream logged"
"$bin/bench_sessionlog" 3 "$out/sessionlog.json"
echo "== wire detector: CPU for 10 MB of each preset's stream, top-1 per preset"
"$bin/bench_detect" "$out/detect.json"

echo "== results (medians; spread is the interquartile range; ratio > 1 means worse than the floor)"
status=0
"$bin/bench_table" --details "$out"/*.json | tee "$out/table.txt" || status=$?
"$bin/bench_table" --markdown "$out"/*.json >"$out/table.md" || true
echo "(measured in $(($(date +%s) - started)) s; raw samples and logs in $out)"
exit "$status"
