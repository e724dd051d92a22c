#!/usr/bin/env bash
# Builds the Pixlane .deb and checks its fields and files; with --install also installs it for real.
#
# Usage: scripts/check-deb.sh [--install [--keep]] [BUILD_DIR]
#   --install  as root with apt: apt-get install the package, run the installed programs, and
#              remove it again afterwards unless --keep is given or it was installed before.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD

install=0
keep=0
build=build-deb
for arg in "$@"; do
    case $arg in
        --install) install=1 ;;
        --keep) keep=1 ;;
        -h|--help) sed -n '2,7p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        -*) echo "check-deb: unknown option $arg" >&2; exit 2 ;;
        *) build=$arg ;;
    esac
done

failures=0
pass() { echo "  ok    $*"; }
fail() { echo "  FAIL  $*"; failures=$((failures + 1)); }
check() {  # check "what" command...
    local what=$1
    shift
    if "$@" >/dev/null 2>&1; then pass "$what"; else fail "$what"; fi
}

if ! grep -q 'cmake/Packaging.cmake' CMakeLists.txt; then
    echo "check-deb: CMakeLists.txt does not include cmake/Packaging.cmake" >&2
    exit 1
fi
scripts/setup-deps.sh

echo "== building in $build"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPIXLANE_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j2
rm -f "$build"/pixlane_*.deb
(cd "$build" && cpack -G DEB)
debs=("$build"/pixlane_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "check-deb: no single .deb in $build" >&2; exit 1; }
deb=$(realpath "${debs[0]}")
echo "== $deb"
dpkg-deb -I "$deb"

echo "== control fields"
field() { dpkg-deb -f "$deb" "$1"; }
depends=$(field Depends)
# One package name a line, alternatives included, versions dropped.
depend_names=$(tr ',|' '\n\n' <<<"$depends" | awk '{print $1}')
check "package name is pixlane" test "$(field Package)" = pixlane
check "architecture is $(dpkg --print-architecture)" test "$(field Architecture)" = "$(dpkg --print-architecture)"
check "maintainer is set" test -n "$(field Maintainer)"
check "description is set" test -n "$(field Description)"
check "depends on a CJK font" grep -qF 'fonts-wqy-zenhei | fonts-noto-cjk' <<<"$depends"
# Found by dpkg-shlibdeps from the binaries, not written by hand.
for lib in libc6 libstdc++6 libqt5core5a libqt5gui5 libqt5widgets5 libqt5serialport5 \
    libopencv-core libopencv-imgcodecs libopencv-highgui; do
    check "depends on $lib" grep -q "^$lib" <<<"$depend_names"
done
check "no build-tree path in the package list" bash -c "! dpkg-deb -c '$deb' | grep -q '$src'"
check "everything under /usr" bash -c "! dpkg-deb -c '$deb' | awk '{print \$6}' | grep -v '^\./\$' | grep -v '^\./usr'"

echo "== files (dpkg -x)"
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg -x "$deb" "$root"
for bin in pixlane pixlane-cli pixlane-devsim; do
    check "usr/bin/$bin is an executable" test -x "$root/usr/bin/$bin"
    check "usr/bin/$bin has no build-tree run path" \
        bash -c "! readelf -d '$root/usr/bin/$bin' | grep -E 'R(UN)?PATH' | grep -q '$src'"
done
# The image module: ../lib/pixlane from the program, loaded on first use; the program itself
# must not pull OpenCV's image codecs in at start-up.
module=$root/usr/lib/pixlane/pixlane_imageio.so
check "usr/lib/pixlane/pixlane_imageio.so installed" test -f "$module"
check "pixlane_imageio.so loads and exports its entry point" \
    python3 -c "import ctypes, sys; ctypes.CDLL(sys.argv[1]).PixlaneImageIo" "$module"
check "usr/bin/pixlane does not link OpenCV's imgcodecs or highgui" \
    bash -c "! readelf -d '$root/usr/bin/pixlane' | grep NEEDED | grep -qE 'opencv_(imgcodecs|highgui)'"
desktop=$root/usr/share/applications/pixlane.desktop
check "desktop entry installed" test -f "$desktop"
check "desktop entry runs pixlane with its icon" \
    bash -c "grep -qx 'Exec=pixlane' '$desktop' && grep -qx 'Icon=pixlane' '$desktop'"
if command -v desktop-file-validate >/dev/null; then
    if out=$(desktop-file-validate "$desktop" 2>&1) && [ -z "$out" ]; then
        pass "desktop-file-validate"
    else
        fail "desktop-file-validate: $out"
    fi
else
    echo "  skip  desktop-file-validate (install desktop-file-utils to run it)"
fi
for size in 16 22 24 32 48 64 128 256; do
    icon=$root/usr/share/icons/hicolor/${size}x${size}/apps/pixlane.png
    check "icon ${size}x${size} is a ${size} x ${size} PNG" \
        bash -c "file '$icon' | grep -q 'PNG image data, $size x $size'"
done
check "pixlane-cli --help runs from the package" \
    bash -c "'$root/usr/bin/pixlane-cli' --help | grep -q 'capture'"
check "pixlane-cli --version tells the package version" \
    bash -c "'$root/usr/bin/pixlane-cli' --version | grep -qF '$(field Version)'"
man=$root/usr/share/man/man1/pixlane-cli.1.gz
check "pixlane-cli manual installed, compressed" bash -c "gzip -t '$man'"
check "pixlane-cli manual formats without warnings" \
    bash -c "out=\$(zcat '$man' | preconv | LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -z 2>&1) && [ -z \"\$out\" ]"
check "pixlane-devsim --help runs from the package" \
    bash -c "'$root/usr/bin/pixlane-devsim' --help | grep -qF '快速上手'"
check "pixlane-devsim --version tells the package version" \
    bash -c "'$root/usr/bin/pixlane-devsim' --version | grep -qF '$(field Version)'"

if [ $install -eq 1 ]; then
    echo "== apt-get install"
    if [ "$(id -u)" -ne 0 ] || ! command -v apt-get >/dev/null; then
        echo "  skip  installing needs root and apt-get"
    else
        was_installed=0
        dpkg-query -W -f='${Status}' pixlane 2>/dev/null | grep -q "install ok installed" &&
            was_installed=1
        export DEBIAN_FRONTEND=noninteractive
        if ! apt-get install -y -qq "$deb"; then
            apt-get update -qq
            apt-get install -y -qq "$deb"
        fi
        check "installed package is this one" \
            test "$(dpkg-query -W -f='${Version}' pixlane)" = "$(field Version)"
        check "/usr/bin/pixlane-devsim --help" \
            bash -c "/usr/bin/pixlane-devsim --help | grep -qF '快速上手'"
        check "/usr/bin/pixlane is installed" test -x /usr/bin/pixlane
        check "man pixlane-cli finds the manual" bash -c "man -w pixlane-cli | grep -q pixlane-cli.1"
        check "/usr/bin/pixlane-cli decodes through the installed image module" bash -c '
            d=$(mktemp -d); head -c 128 /dev/urandom >"$d/f.raw"
            /usr/bin/pixlane-cli decode "$d/f.raw" --size 8x8 -q && file "$d/f.png" | grep -q PNG
            r=$?; rm -rf "$d"; exit $r'
        # Every library it links resolves and the window comes up, on a private X server.
        check "/usr/bin/pixlane starts and shows its window" xvfb-run -a bash -c '
            /usr/bin/pixlane & app=$!
            timeout 20 xdotool search --sync --onlyvisible --name "^Pixlane$"; found=$?
            kill $app
            exit $found'
        check "dpkg -L lists the desktop entry" \
            bash -c "dpkg -L pixlane | grep -qx /usr/share/applications/pixlane.desktop"
        if [ $keep -eq 0 ] && [ $was_installed -eq 0 ]; then
            apt-get remove -y -qq pixlane >/dev/null
            check "package removed again" test ! -e /usr/bin/pixlane-devsim
        fi
    fi
fi

echo
if [ $failures -eq 0 ]; then
    echo "check-deb: all checks passed ($deb)"
else
    echo "check-deb: $failures check(s) failed" >&2
    exit 1
fi
