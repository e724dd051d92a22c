#!/usr/bin/env bash
# Runs the Windows build under Wine on a private Xvfb and uses it as a person would:
#  1. the window opens with its caption and size (screenshot: docs/screenshots/windows-wine.png),
#     and Escape ends it;
#  2. port 8 is a pseudo-terminal that Wine sees as COM8: a 5-6-5 frame written to it is
#     received, 保存 writes a JPEG, which is compared with the frame;
#  3. 发送 of a picked PNG delivers exactly the expected bytes to the device;
#  4. a device streaming a frame at a fixed rate, dropping what its queue cannot hold, while
#     发送's file dialog is open: the frame 保存 saves afterwards is exact;
#  5. pixlane-cli.exe captures a frame from COM8 and sends a picture to it, and a missing port
#     gives its exit status;
#  6. the widget-free libraries' tests as Windows programs, the port class's on COM21/COM22
#     (pseudo-terminals wired to each other);
#  7. the installer: a silent install for the current user, the program started from where the
#     Start-menu entry points, a silent uninstall that leaves nothing behind.
# The serial checks (2-6) run twice: on the event path, with a library that gives Wine's
# pseudo-terminals the modem lines its wait for comm events needs (scripts/windows/ModemLines.cpp),
# and on the polling fallback without it. The port writes which path carried the bytes to
# PIXLANE_SERIAL_TRACE at each close; each check says what it wrote.
# Usage: scripts/windows/check.sh [ZIP]   (default: the newest dist/pixlane-*-win64.zip; the
#        tests come from build-win64/tests/bin, the installer from dist/ beside the zip)
set -euo pipefail
cd "$(dirname "$0")/../.."
ROOT=$PWD

zip=${1:-$(ls -t dist/pixlane-*-win64.zip 2>/dev/null | head -n1)}
[ -n "$zip" ] && [ -e "$zip" ] || { echo "check: no package; run scripts/windows/build.sh" >&2; exit 1; }
zip=$(realpath "$zip")
BUILD=${PIXLANE_WIN_BUILD:-$ROOT/build-win64}
CACHE=${PIXLANE_WIN_CACHE:-$HOME/.cache/pixlane-win}
setup=${zip%-win64.zip}-setup.exe

tmp=$(mktemp -d /tmp/pixlane-wine.XXXXXX)
xvfb_pid=
device_pid=
pair_pid=
app_pid=
cleanup() {
    touch "$tmp/control/stop" "$tmp/pair/stop" 2>/dev/null || true
    for pid in $app_pid $device_pid $pair_pid; do kill "$pid" 2>/dev/null || true; done
    WINEPREFIX=$tmp/prefix wineserver -k 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$tmp"
}
trap cleanup EXIT

fail() {
    echo "check: FAILED: $*" >&2
    if [ -n "${DISPLAY:-}" ]; then
        import -window root "$tmp/failure.png" 2>/dev/null && mkdir -p build-win64 &&
            cp "$tmp/failure.png" build-win64/check-failure.png &&
            echo "check: the screen is in build-win64/check-failure.png" >&2
    fi
    if [ -e "$tmp/app.log" ]; then
        mkdir -p build-win64 && cp "$tmp/app.log" build-win64/check-app.log &&
            echo "check: pixlane's output is in build-win64/check-app.log" >&2
    fi
    exit 1
}
pass() { echo "check: ok: $*"; }

# Runs "$@" every 100 ms until it succeeds, for at most $WAIT seconds (Wine is slow to start).
WAIT=${WAIT:-90}
wait_for() {
    local what=$1
    shift
    local n
    for n in $(seq $((WAIT * 10))); do
        "$@" >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    fail "timed out waiting for $what"
}
window_id() {
    local id
    for id in $(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null); do
        [ "$(xdotool getwindowname "$id")" = "$1" ] && echo "$id" && return 0
    done
    return 1
}
app_gone() { ! kill -0 "$app_pid" 2>/dev/null; }
# Keys for one window. Wine takes a window's X focus as its own only once it has handled the
# focus event; a key sent before that goes to the window that had it (Return to the main
# window closes it), so the window must have redrawn itself as focused first.
keys_to() {
    local win=$1
    shift
    xdotool windowfocus --sync "$win"
    wait_for "the window to take the focus" settled "$win"
    xdotool key "$@"
}
region_sum() { import -window "$1" -crop "$2" png:- 2>/dev/null | md5sum | cut -d' ' -f1; }
region_changed() { [ "$(region_sum "$1" "$2")" != "$3" ]; }
# The window's pixels stay the same over two looks half a second apart.
settled() {
    local a b
    a=$(region_sum "$1" 10000x10000+0+0)
    sleep 0.5
    b=$(region_sum "$1" 10000x10000+0+0)
    [ "$a" = "$b" ]
}

Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$tmp/display" \
    2>"$tmp/xvfb.log" &
xvfb_pid=$!
wait_for "Xvfb" test -s "$tmp/display"
export DISPLAY=":$(cat "$tmp/display")"
# WINEDEBUG=+comm (say) traces the serial calls into build-win64/check-app.log on a failure.
export WINEPREFIX=$tmp/prefix WINEARCH=win64 WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
echo "check: making a Wine prefix"
wineboot -i >"$tmp/wineboot.log" 2>&1 || fail "wineboot: $(tail -n 3 "$tmp/wineboot.log")"
# Wine has no 宋体 (SimSun); the Chinese font of this machine stands in for it, as a Windows
# font substitution would.
for face in SimSun 宋体; do
    wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes' \
        /v "$face" /t REG_SZ /d "WenQuanYi Zen Hei" /f >/dev/null 2>&1
done
wineserver -w

# The modem lines Wine's wait for comm events asks a pseudo-terminal for: a Linux library in
# the processes that run the programs (Wine's serial code runs there, on the Linux side).
g++ -std=c++20 -O2 -shared -fPIC -Wall -Wextra -o "$tmp/modemlines.so" \
    scripts/windows/ModemLines.cpp -ldl || fail "the modem-line library does not build"
# The library for LD_PRELOAD when the serial path is the event path, else nothing.
modem_preload() { [ "${path:-}" = event ] && echo "$tmp/modemlines.so" || true; }

mkdir -p "$tmp/app" "$tmp/run" "$tmp/control" "$tmp/pair"
unzip -q "$zip" -d "$tmp/app"
exe=$(find "$tmp/app" -name pixlane.exe | head -n1)
[ -n "$exe" ] || fail "pixlane.exe is not in $zip"
cli=$(find "$tmp/app" -name pixlane-cli.exe | head -n1)
[ -n "$cli" ] || fail "pixlane-cli.exe is not in $zip"
export PIXLANE_SERIAL_TRACE=$tmp/serial-trace.log

start_app() {
    : >"$PIXLANE_SERIAL_TRACE"
    (cd "$tmp/run" && exec env LD_PRELOAD="$(modem_preload)" wine "$exe") >"$tmp/app.log" 2>&1 &
    app_pid=$!
    wait_for "the Pixlane window" window_id Pixlane
    main=$(window_id Pixlane)
    wait_for "the window to be drawn" settled "$main"
}
# The trace line of the last close of COM8: the path, and how many bytes each way read.
trace_says() {
    local line
    line=$(grep "^COM$1 " "$PIXLANE_SERIAL_TRACE" | tail -n1)
    [ -n "$line" ] || fail "the port wrote no trace line for COM$1"
    echo "check: trace: $line"
    case "$path:$line" in
        event:*path=event*) awk -v l="$line" 'BEGIN { exit !(l ~ /event-bytes=[1-9]/ && l ~ /poll-bytes=0/) }' ||
            fail "on the event path, bytes were read by polling: $line" ;;
        polling:*path=polling*) awk -v l="$line" 'BEGIN { exit !(l ~ /poll-bytes=[1-9]/) }' ||
            fail "on the polling path, no byte was read by polling: $line" ;;
        *) fail "the data did not take the $path path: $line" ;;
    esac
}

# --- 1. The window -----------------------------------------------------------------------------
path=none
start_app
read -r width height < <(xdotool getwindowgeometry --shell "$main" | sed -n 's/^WIDTH=//p;s/^HEIGHT=//p' | paste -sd' ')
echo "check: window $width x $height"
# The template is 176 x 100 dialog units: width = 176 x (average character width) / 4 and
# height = 100 x (font height) / 8, rounded. Which pixels that makes depends on the font Wine
# hands out for 宋体 9 pt (308 x 213 on Linux with WenQuanYi Zen Hei), so the check
# is that the size is one a 9-point font gives: 5-8 px characters, 11-18 px lines.
dialog_units() {
    local bx by
    for bx in 5 6 7 8; do
        [ "$width" -eq $((44 * bx)) ] || continue
        for by in $(seq 11 18); do
            [ "$height" -eq $(((100 * by + 4) / 8)) ] && { echo "$bx x $by"; return 0; }
        done
    done
    return 1
}
units=$(dialog_units) || fail "the window is $width x $height: no 9-point font gives 176 x 100 dialog units that size"
read -r base_x _ base_y <<<"$units"
# Clicks the middle of a control given by its template rectangle in dialog units. The main
# window's buttons are clicked, not keyed: a click goes where the pointer is, whatever window
# Wine believes has the focus.
click_item() {
    xdotool mousemove --window "$main" $((($1 * 2 + $3) * base_x / 8)) $((($2 * 2 + $4) * base_y / 16)) \
        click 1
    xdotool mousemove 1279 1023
}
mkdir -p docs/screenshots
import -window "$main" -strip docs/screenshots/windows-wine.png
pass "window \"Pixlane\" opens at $width x $height, dialog base units $units (docs/screenshots/windows-wine.png)"
keys_to "$main" Escape
wait_for "Escape to end pixlane" app_gone
pass "Escape ends it"

# --- The device and the frames -----------------------------------------------------------------
python3 "$ROOT/scripts/windows/wine_device.py" "$WINEPREFIX/dosdevices/com8" "$tmp/control" \
    >"$tmp/device.log" 2>&1 &
device_pid=$!
wait_for "the device's port" test -L "$WINEPREFIX/dosdevices/com8"

W=160 H=120
# A smooth frame, so that JPEG's loss stays small: a red-green gradient with a blue square.
python3 - "$tmp" "$W" "$H" <<'PY'
import sys
tmp, w, h = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
frame = bytearray()
ppm = bytearray(b"P6 %d %d 255\n" % (w, h))
for y in range(h):
    for x in range(w):
        hi5, g6 = x * 31 // (w - 1), y * 63 // (h - 1)
        lo5 = 31 if (w // 4 <= x < w // 2 and h // 4 <= y < h // 2) else 4
        v = (hi5 << 11) | (g6 << 5) | lo5
        frame += bytes([v >> 8, v & 0xFF])
        # Bits 15-11 go to channel 0, blue: the PPM is R, G, B.
        ppm += bytes([lo5 << 3, g6 << 2, hi5 << 3])
open(f"{tmp}/control/frame.bin", "wb").write(frame)
open(f"{tmp}/expected.ppm", "wb").write(ppm)
PY
# A picture larger than the frame for 发送; only its top-left block goes out, channel 0 (blue)
# halved.
python3 - "$tmp" "$W" "$H" <<'PY'
import sys
tmp, w, h = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
pw, ph = w + 40, h + 30
ppm = bytearray(b"P6 %d %d 255\n" % (pw, ph))
expected = bytearray()
for y in range(ph):
    for x in range(pw):
        r, g, b = (x * 7 + y) % 256, (x + y * 3) % 256, (x * 13 + y * 5) % 256
        ppm += bytes([r, g, b])
        if x < w and y < h:
            expected.append(b // 2)
open(f"{tmp}/send.ppm", "wb").write(ppm)
open(f"{tmp}/expected-send.bin", "wb").write(expected)
PY
convert "$tmp/send.ppm" "$tmp/run/send.png"
expected_size=$((W * H))
received_size() { [ "$(stat -c %s "$tmp/control/received.bin")" -ge $((offset + expected_size)) ]; }

# 保存 and the checks of the JPEG it wrote, which it then takes away for the next one.
save_and_compare() {
    local what=$1
    click_item 130 72 39 22 # 保存
    wait_for "the message box" window_id pixlane
    box=$(window_id pixlane)
    keys_to "$box" Return
    wait_for "the preview" window_id disp
    preview=$(window_id disp)
    wait_for "the JPEG" compgen -G "$tmp/run/*.jpg"
    jpg=$(compgen -G "$tmp/run/*.jpg" | head -n1)
    keys_to "$preview" space
    wait_for "the preview to close" bash -c "! xdotool search --onlyvisible --name '^disp\$'"
    case $(basename "$jpg") in
        [0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9].jpg) ;;
        *) fail "saved as $(basename "$jpg"), not a local-time name" ;;
    esac
    size=$(identify -format '%w x %h' "$jpg")
    [ "$size" = "$W x $H" ] || fail "the JPEG is $size, not $W x $H"
    # compare's exit status says "they differ", which a JPEG always does; the figure decides.
    rmse=$({ compare -metric RMSE "$tmp/expected.ppm" "$jpg" null: 2>&1 || true; } | sed -n 's/.*(\(.*\)).*/\1/p')
    echo "check: JPEG $(basename "$jpg"), RMSE against the frame $rmse"
    awk -v e="$rmse" 'BEGIN { exit !(e < 0.03) }' || fail "$what: the JPEG differs from the frame (RMSE $rmse)"
    pass "$path path: $what is saved by 保存 as $(basename "$jpg") and matches the frame"
    mkdir -p "$tmp/saved" && mv "$jpg" "$tmp/saved/$path-$(basename "$jpg")"
}

for path in event polling; do
    echo "check: --- serial checks on the $path path ---"
    # --- 2. Receive and save -------------------------------------------------------------------
    rm -f "$tmp/control/sent"
    start_app
    xdotool mousemove 1279 1023
    click_item 63 24 30 14 # HEX
    wait_for "HEX to be ticked" settled "$main"
    buttons=$((width * 70 / 100))x$((height * 30 / 100))+$((width * 28 / 100))+0
    before=$(region_sum "$main" "$buttons")
    click_item 130 5 39 22 # 打开
    wait_for "COM8 to be opened (the line in raw mode)" test -e "$tmp/control/opened"
    wait_for "打开 to turn into 关闭" region_changed "$main" "$buttons" "$before"
    pass "$path path: port 8 opens as COM8"

    touch "$tmp/control/send"
    wait_for "pixlane to read the frame" test -e "$tmp/control/sent"
    wait_for "the received text to settle" settled "$main"
    save_and_compare "a $W x $H frame received on COM8"

    # --- 3. Send -------------------------------------------------------------------------------
    offset=$(stat -c %s "$tmp/control/received.bin")
    click_item 130 29 39 22 # 发送
    wait_for "the file dialog" bash -c "xdotool search --onlyvisible --name '^打开\$'"
    dialog=$(xdotool search --onlyvisible --name '^打开$' | head -n1)
    keys_to "$dialog" End
    xdotool type --delay 20 "Z:${tmp//\//\\}\\run\\send.png"
    xdotool key Return
    wait_for "the device to receive $expected_size bytes" received_size
    wait_for "the line to fall quiet" settled "$main"
    tail -c +$((offset + 1)) "$tmp/control/received.bin" >"$tmp/received-send.bin"
    cmp "$tmp/expected-send.bin" "$tmp/received-send.bin" ||
        fail "the device received other bytes than the picture's top-left block"
    pass "$path path: 发送 delivers the $expected_size expected bytes to COM8"

    # --- 4. A device that streams while a native modal loop runs --------------------------------
    # 115200 baud: 38,400 bytes take 3.3 s, ten times what the device's 4 KB queue holds.
    rm -f "$tmp/control/streamed"
    click_item 130 29 39 22 # 发送
    wait_for "the file dialog" bash -c "xdotool search --onlyvisible --name '^打开\$'"
    dialog=$(xdotool search --onlyvisible --name '^打开$' | head -n1)
    echo 11520 >"$tmp/control/stream"
    wait_for "the device to stream the frame" test -e "$tmp/control/streamed"
    dropped=$(cat "$tmp/control/streamed")
    xdotool search --onlyvisible --name '^打开$' >/dev/null ||
        fail "the file dialog closed before the stream ended"
    keys_to "$dialog" Escape
    wait_for "the file dialog to close" bash -c "! xdotool search --onlyvisible --name '^打开\$'"
    [ "$dropped" -eq 0 ] ||
        fail "$dropped bytes did not fit the device's queue while the file dialog was open"
    pass "$path path: the device dropped nothing while 发送's file dialog was open"
    wait_for "the received text to settle" settled "$main"
    save_and_compare "a frame streamed while the file dialog was open"

    keys_to "$main" Escape
    wait_for "pixlane to quit" app_gone
    app_pid=
    trace_says 8

    # --- 5. pixlane-cli.exe on the same COM8 ---------------------------------------------------
    : >"$PIXLANE_SERIAL_TRACE"
    (cd "$tmp/run" && exec env LD_PRELOAD="$(modem_preload)" \
        wine "$cli" capture --port 8 --size ${W}x$H --count 1 --format raw --out "cli-$path") \
        >"$tmp/cli.out" 2>"$tmp/cli.err" &
    app_pid=$!
    # It says where it receives from once the port is open and what waited there is dropped.
    wait_for "pixlane-cli to open COM8" grep -q COM8 "$tmp/cli.err"
    rm -f "$tmp/control/sent"
    touch "$tmp/control/send"
    wait_for "pixlane-cli to save the frame and exit" app_gone
    wait "$app_pid" || fail "pixlane-cli capture exited with $?: $(cat "$tmp/cli.err")"
    app_pid=
    raw=$(compgen -G "$tmp/run/cli-$path/*.raw" | head -n1)
    [ -n "$raw" ] || fail "pixlane-cli capture wrote no file: $(cat "$tmp/cli.err")"
    cmp "$tmp/control/frame.bin" "$raw" || fail "pixlane-cli capture saved other bytes than the frame"
    pass "$path path: pixlane-cli capture saves the frame from COM8 as $(basename "$raw") and exits"
    trace_says 8

    offset=$(stat -c %s "$tmp/control/received.bin")
    (cd "$tmp/run" && env LD_PRELOAD="$(modem_preload)" \
        wine "$cli" send send.png --port 8 --size ${W}x$H) >"$tmp/cli.out" \
        2>"$tmp/cli.err" || fail "pixlane-cli send exited with $?: $(cat "$tmp/cli.err")"
    wait_for "the device to receive $expected_size bytes" received_size
    tail -c +$((offset + 1)) "$tmp/control/received.bin" | head -c "$expected_size" \
        >"$tmp/received-cli.bin"
    cmp "$tmp/expected-send.bin" "$tmp/received-cli.bin" ||
        fail "pixlane-cli send delivered other bytes than the picture's top-left block"
    pass "$path path: pixlane-cli send delivers the $expected_size expected bytes to COM8"
done

status=0
(cd "$tmp/run" && wine "$cli" capture --port 9 --size 8x8) >/dev/null 2>"$tmp/cli.err" || status=$?
[ "$status" -eq 3 ] || fail "pixlane-cli on a missing COM9 exited with $status, not 3"
pass "pixlane-cli on a missing port: exit 3, $(head -n1 "$tmp/cli.err")"

# --- 6. The libraries' tests as Windows programs -----------------------------------------------
tests=$BUILD/tests/bin
if [ ! -e "$tests/test_win_serial_port.exe" ]; then
    fail "no Windows tests in $tests; run scripts/windows/build.sh (PIXLANE_WIN_TESTS=ON)"
fi
# Their DLLs from where the build found them (the package holds only the programs' ones).
gcc_dir=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-libgcc-file-name)")
winepath_list=
for d in "$BUILD" "$CACHE/prefix/qt/bin" "$CACHE/prefix/opencv/x64/mingw/bin" \
    "$CACHE/prefix/opencv/bin" "$CACHE/prefix/deps/bin" "$gcc_dir" /usr/x86_64-w64-mingw32/lib; do
    [ -d "$d" ] && winepath_list+="Z:${d//\//\\};"
done
export WINEPATH=$winepath_list
run_test() {
    local exe=$1
    shift
    if ! "$@" wine "$tests/$exe" --gtest_brief=1 >"$tmp/test.log" 2>&1; then
        cat "$tmp/test.log" >&2
        fail "$exe under Wine"
    fi
    echo "check: $(grep -E '^\[  PASSED  \]|tests? ran' "$tmp/test.log" | tail -n1 | tr -s ' ')"
}
for exe in "$tests"/test_*.exe; do
    name=$(basename "$exe")
    [ "$name" = test_win_serial_port.exe ] && continue
    run_test "$name" env
    pass "$name"
done
python3 "$ROOT/scripts/windows/pty_pair.py" "$WINEPREFIX/dosdevices" "$tmp/pair" 21 22 \
    >"$tmp/pair.log" 2>&1 &
pair_pid=$!
wait_for "COM21 and COM22" test -e "$tmp/pair/ready"
for path in event polling; do
    # With the modem-line library the lines start down and each change is logged, for the test
    # of what an open does to DTR and RTS.
    # It also refuses 2000000 baud on COM21 alone, for the test that an open goes by the typed
    # line, not by one another device took.
    modem_log=
    refuse=
    if [ "$path" = event ]; then
        modem_log=$tmp/modem-$path.log
        refuse=$WINEPREFIX/dosdevices/com21:2000000
    fi
    run_test test_win_serial_port.exe env LD_PRELOAD="$(modem_preload)" PIXLANE_EXPECT_PATH=$path \
        PIXLANE_MODEM_LOG="$modem_log" PIXLANE_MODEM_START=down PIXLANE_REFUSE_BAUD="$refuse" \
        PIXLANE_PTY_CONTROL="Z:${tmp//\//\\}\\pair"
    grep '^path counts' "$tmp/test.log" | sed 's/^/check: /'
    pass "$path path: test_win_serial_port.exe on COM21/COM22"
done
touch "$tmp/pair/stop"
unset WINEPATH

# --- 7. The installer --------------------------------------------------------------------------
[ -e "$setup" ] || fail "no installer $setup; run scripts/windows/build.sh"
wine "$setup" /S /CurrentUser >"$tmp/setup.log" 2>&1 || fail "the installer exited with $?"
wineserver -w
appdata=$(wine cmd /c echo %APPDATA% 2>/dev/null | tr -d '\r')
menu=$(winepath -u "$appdata\\Microsoft\\Windows\\Start Menu\\Programs\\Pixlane" 2>/dev/null)
[ -e "$menu/Pixlane.lnk" ] || fail "no Start-menu entry $menu/Pixlane.lnk"
# The entry's target, from the link's LinkInfo (its local base path).
target=$(python3 - "$menu/Pixlane.lnk" <<'PY'
import struct, sys
d = open(sys.argv[1], "rb").read()
flags = struct.unpack_from("<I", d, 0x14)[0]
pos = 0x4C
if flags & 1:
    pos += 2 + struct.unpack_from("<H", d, pos)[0]
if flags & 2:
    base = pos + struct.unpack_from("<I", d, pos + 16)[0]
    print(d[base:d.index(b"\0", base)].decode("mbcs" if sys.platform == "win32" else "latin-1"))
PY
)
[ -n "$target" ] || fail "the Start-menu entry has no target path"
installed=$(winepath -u "$target")
[ -e "$installed" ] || fail "the Start-menu entry points at $target, which is not there"
echo "check: Start menu → $target"
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Pixlane'
wine reg query "$uninstall_key" /v UninstallString >"$tmp/reg.log" 2>&1 ||
    fail "the installer left no entry in the programs list"
pass "the installer puts Pixlane in $target, a Start-menu entry and an entry in the programs list"
(cd "$tmp/run" && exec wine "$target") >"$tmp/app.log" 2>&1 &
app_pid=$!
wait_for "the installed Pixlane's window" window_id Pixlane
main=$(window_id Pixlane)
wait_for "the window to be drawn" settled "$main"
keys_to "$main" Escape
wait_for "the installed Pixlane to quit" app_gone
app_pid=
pass "the program starts from where the Start-menu entry points"
instdir=$(dirname "$installed")
wine "$instdir/uninstall.exe" /S >"$tmp/uninstall.log" 2>&1 || fail "the uninstaller exited with $?"
# The uninstaller runs on from a copy of itself; it is done when the folder is gone.
wait_for "the uninstaller to remove $instdir" bash -c "[ ! -e '$instdir' ]"
wineserver -w
[ ! -e "$menu" ] || fail "the uninstaller left the Start-menu folder: $(ls "$menu")"
! wine reg query "$uninstall_key" >/dev/null 2>&1 || fail "the uninstaller left $uninstall_key"
pass "a silent uninstall removes the folder, the Start-menu entries and the programs-list entry"
echo "check: all checks passed"
