#!/usr/bin/env bash
# Takes the README screenshots of Pixlane receiving a frame from the device simulator.
#
# Usage: scripts/screenshots.sh [BUILD_DIR]   (default: build)
# Builds pixlane and pixlane-devsim, runs them under a private Xvfb and writes
# docs/screenshots/live-view.png (a frame half received, with the live view open),
# docs/screenshots/main-window.png (the window with the frame's hex text) and
# docs/screenshots/preview.png (the saved frame's preview, the colour bars) and
# docs/screenshots/live-view-jpeg.png (the live view on a stream of JPEG frames with text
# between them and a cut frame now and then), docs/screenshots/live-view-console.png (its
# console and histogram) and docs/screenshots/live-view-zoom.png (its picture zoomed 8 x).
set -euo pipefail
cd "$(dirname "$0")/.."

case ${1:-} in
    -h|--help) sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
esac
build=${1:-build}
out=docs/screenshots

scripts/setup-deps.sh
cmake -S . -B "$build" -G Ninja >/dev/null
cmake --build "$build" -j2 --target pixlane pixlane-devsim
app_bin=$(realpath "$build/pixlane")
devsim_bin=$(realpath "$build/tools/pixlane-devsim")
mkdir -p "$out"

tmp=$(mktemp -d)
xvfb_pid=
devsim_pid=
app_pid=
cleanup() {
    for pid in $app_pid $devsim_pid $xvfb_pid; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$tmp"
}
trap cleanup EXIT

fail() {
    echo "screenshots: $*" >&2
    [ -n "${DISPLAY:-}" ] && import -window root "$tmp/failure.png" 2>/dev/null &&
        cp "$tmp/failure.png" "$build/screenshots-failure.png" &&
        echo "screenshots: the screen is in $build/screenshots-failure.png" >&2
    exit 1
}

# Runs "$@" every 50 ms until it succeeds, for at most 10 s.
wait_for() {
    local what=$1
    shift
    for _ in $(seq 200); do
        "$@" >/dev/null && return 0
        sleep 0.05
    done
    fail "timed out waiting for $what"
}

# The mapped window named exactly $1 (xdotool's own match ignores case).
window_id() {
    local id
    for id in $(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null); do
        [ "$(xdotool getwindowname "$id")" = "$1" ] && echo "$id" && return 0
    done
    return 1
}

# True when pixlane's main thread sleeps in poll: it has handled every event and byte it got.
app_sleeps() {
    local call
    read -r call _ <"/proc/$app_pid/task/$app_pid/syscall" 2>/dev/null || return 1
    [ "$call" = 7 ] || [ "$call" = 271 ]
}
# Several looks in a row, as one may catch a wait that is about to end.
app_idle() {
    local n
    for n in 1 2 3 4 5; do
        app_sleeps || return 1
        sleep 0.03
    done
}

has_output() { grep -qF "$1" "$tmp/devsim.log"; }
app_has_port() { ls -l "/proc/$app_pid/fd" 2>/dev/null | grep -qF -- "-> $line"; }
app_gone() { [ ! -e "/proc/$app_pid" ] || grep -q '^State:[[:space:]]*Z' "/proc/$app_pid/status"; }
# A window shows a picture once its pixels are no longer all black.
painted() { [ "$(import -window "$1" png:- | convert - -format '%[fx:maxima]' info:)" != 0 ]; }

# A private X server on the first free display, which it writes to fd 3.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$tmp/display" \
    2>"$tmp/xvfb.log" &
xvfb_pid=$!
wait_for "Xvfb" test -s "$tmp/display"
export DISPLAY=":$(cat "$tmp/display")"
export XDG_RUNTIME_DIR=$tmp/runtime
export QT_QPA_PLATFORM=xcb
# The live view remembers its line and size: in a folder of this run, not the user's.
export XDG_CONFIG_HOME=$tmp/config
mkdir -m 700 "$XDG_RUNTIME_DIR" "$tmp/app" "$tmp/device"

# The simulator sends a frame of colour bars for each line on its standard input, paced so
# that one takes ten seconds.
mkfifo "$tmp/enter"
"$devsim_bin" --on-enter --baud 38400 --pattern bars --out-dir "$tmp/device" \
    <"$tmp/enter" >"$tmp/devsim.log" 2>&1 &
devsim_pid=$!
exec 4>"$tmp/enter"
link=$XDG_RUNTIME_DIR/pixlane/ports/COM8

# Waits for the simulator's port, starts Pixlane in $tmp/app and opens the port with the keys
# given ("Tab Tab space Tab Tab space": HEX ticked on the way; "Tab Tab Tab Tab space": not).
start_app() {
    wait_for "the simulator's port" test -L "$link"
    line=$(readlink "$link")
    (cd "$tmp/app" && exec "$app_bin") >"$tmp/app.log" 2>&1 &
    app_pid=$!
    wait_for "the Pixlane window" window_id Pixlane
    main=$(window_id Pixlane)
    wait_for "pixlane to settle" app_idle
    # The pointer goes out of the way so no button shows it hovering.
    xdotool mousemove 1023 767
    xdotool windowfocus --sync "$main"
    # Tab order: settings, port, HEX, received text, 打开.
    xdotool key "$@"
    wait_for "pixlane to open the port" app_has_port
}

start_app Tab Tab space Tab Tab space
wait_for "pixlane to settle" app_idle

# Ctrl+L opens the live view; the two windows go side by side at the screen's top left.
xdotool key ctrl+l
wait_for "the live view" window_id 实时预览
view=$(window_id 实时预览)
main_width=$(xdotool getwindowgeometry --shell "$main" | sed -n 's/^WIDTH=//p')
xdotool windowmove "$main" 0 0
xdotool windowmove "$view" $((main_width + 8)) 0
# Opened beside the centred window, the view took the room there was; here it has more.
xdotool windowsize "$view" 700 600
wait_for "pixlane to settle" app_idle

# Half way through the frame (five of its ten seconds), both windows in one picture.
echo >&4
sleep 5
eval "$(xdotool getwindowgeometry --shell "$view")"
import -window root -crop "$((X + WIDTH + 8))x$((Y + HEIGHT + 8))+0+0" +repage -strip \
    "$out/live-view.png"

wait_for "the frame to go out" has_output "第 1 帧: 已发送 38400 字节"
wait_for "pixlane to take the frame in" app_idle
import -window "$main" -strip "$out/main-window.png"

# 发送 and then 保存 follow 打开; the message box is answered, then the preview shows.
xdotool windowfocus --sync "$main"
xdotool key Tab Tab space
wait_for "the message box" window_id pixlane
box=$(window_id pixlane)
xdotool windowfocus --sync "$box"
xdotool key Return
wait_for "the preview" window_id disp
preview=$(window_id disp)
wait_for "the preview's picture" painted "$preview"
import -window "$preview" -strip "$out/preview.png"

# Escape in the main window ends the app, preview and all.
xdotool windowfocus --sync "$main"
xdotool key Escape
wait_for "pixlane to quit" app_gone
wait "$app_pid" || fail "pixlane ended with status $?"
app_pid=
kill "$devsim_pid"
wait "$devsim_pid" 2>/dev/null || true
devsim_pid=

# A JPEG camera: 320 x 240 frames five times a second, text lines between them, every seventh
# frame cut short. The live view takes the line "jpeg".
"$devsim_bin" --wire jpeg --width 320 --height 240 --pattern counter --every 0.2 \
    --text-between --corrupt-every 7 --out-dir "$tmp/device" >"$tmp/devsim.log" 2>&1 &
devsim_pid=$!
start_app Tab Tab Tab Tab space
xdotool key ctrl+l
wait_for "the live view" window_id 实时预览
view=$(window_id 实时预览)
# The view's line field has the focus: the line, then Return.
xdotool windowfocus --sync "$view"
xdotool type --delay 30 jpeg
xdotool key Return
xdotool windowmove "$main" 0 0
xdotool windowmove "$view" $((main_width + 8)) 0
xdotool windowsize "$view" 560 620
# Long enough for a rate, a cut frame and some text lines.
sleep 4
wait_for "the view to show frames" painted "$view"
import -window "$view" -strip "$out/live-view-jpeg.png"
xdotool windowfocus --sync "$main"
xdotool key Escape
wait_for "pixlane to quit" app_gone
wait "$app_pid" || fail "pixlane ended with status $?"
app_pid=

kill "$devsim_pid"
wait "$devsim_pid" 2>/dev/null || true
devsim_pid=
wait_for "the simulator's port to go" test ! -L "$link"

# The owner's tools on the same camera: the console (Ctrl+T, a command sent and logged with its
# time), the histogram (Ctrl+H), then the picture zoomed to 8 x with its pixel grid (Ctrl++).
"$devsim_bin" --wire jpeg --width 320 --height 240 --pattern gradient --every 0.5 \
    --text-between --out-dir "$tmp/device" >"$tmp/devsim.log" 2>&1 &
devsim_pid=$!
start_app Tab Tab Tab Tab space
xdotool key ctrl+l
wait_for "the live view" window_id 实时预览
view=$(window_id 实时预览)
xdotool windowfocus --sync "$view"
# The view remembers the line of the last run: replaced, not added to.
xdotool key ctrl+a
xdotool type --delay 30 jpeg
xdotool key Return
xdotool windowmove "$main" 0 0
xdotool windowmove "$view" $((main_width + 8)) 0
xdotool windowsize "$view" 560 740
sleep 2
xdotool key ctrl+t
xdotool type --delay 30 snap
xdotool key Return ctrl+h
sleep 2
wait_for "the view to show frames" painted "$view"
import -window "$view" -strip "$out/live-view-console.png"
xdotool key ctrl+plus ctrl+plus ctrl+plus
eval "$(xdotool getwindowgeometry --shell "$view")"
xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 3))
sleep 1
import -window "$view" -strip "$out/live-view-zoom.png"
xdotool windowfocus --sync "$main"
xdotool key Escape
wait_for "pixlane to quit" app_gone
wait "$app_pid" || fail "pixlane ended with status $?"
app_pid=
echo "screenshots: wrote $out/live-view.png, $out/main-window.png, $out/preview.png," \
    "$out/live-view-jpeg.png, $out/live-view-console.png and $out/live-view-zoom.png"
