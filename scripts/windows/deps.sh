#!/usr/bin/env bash
# Cross-builds what the Windows package links against, from Debian's own source packages, with
# the MinGW-w64 compilers (posix threads): Qt 5.15 qtbase, zlib, libjpeg-turbo,
# libpng and OpenCV 4.6 (core, imgproc, imgcodecs, highgui on that Qt). Debian's archive here
# serves no qtserialport source, so the serial line on Windows is our own (serial/WinSerialPort).
# The result is cached in
# $PIXLANE_WIN_CACHE (default ~/.cache/pixlane-win); each finished step leaves a stamp there and
# is skipped next time. The first run takes about half an hour on two cores, most of it qtbase.
set -euo pipefail

CACHE=${PIXLANE_WIN_CACHE:-$HOME/.cache/pixlane-win}
PREFIX=$CACHE/prefix
SRC=$CACHE/src
BUILD=$CACHE/build
STAMPS=$CACHE/stamps
JOBS=${JOBS:-$(nproc)}
HOST=x86_64-w64-mingw32
mkdir -p "$PREFIX" "$SRC" "$BUILD" "$STAMPS"

# One build at a time: a second run would wipe the first's build folders under it. It waits for
# the first and then finds its steps stamped done. build.sh holds the same lock already.
if [ "${PIXLANE_WIN_DEPS_LOCKED:-}" != "$CACHE" ]; then
    exec 9>"$CACHE/.lock"
    if ! flock -n 9; then
        printf '[%s] another Windows dependency build is running; waiting for it\n' "$(date +%H:%M:%S)" >&2
        flock 9
    fi
fi

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)

log() { printf '[%s] %s\n' "$(date +%H:%M:%S)" "$*" >&2; }
done_step() { [ -e "$STAMPS/$1" ]; }
mark() { touch "$STAMPS/$1"; }

install_packages() {
    local packages=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
        mingw-w64-x86-64-dev dpkg-dev cmake ninja-build make perl python3 zip unzip file
        wine wine64 xvfb xauth xdotool x11-utils imagemagick fonts-wqy-zenhei
        nsis googletest qtbase5-dev pkg-config)
    local missing=()
    for p in "${packages[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    log "installing: ${missing[*]}"
    "${as_root[@]}" apt-get -o DPkg::Lock::Timeout=1800 update -qq
    DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get -o DPkg::Lock::Timeout=1800 install -y -qq --no-install-recommends "${missing[@]}"
}

# apt-get source needs deb-src entries: mirror the machine's own deb entries, nothing else.
enable_sources() {
    if apt-get source --print-uris -qq zlib >/dev/null 2>&1; then return 0; fi
    local list=/etc/apt/sources.list.d/pixlane-deb-src.sources
    log "adding deb-src entries ($list)"
    {
        for f in /etc/apt/sources.list.d/*.sources; do
            [ "$f" = "$list" ] && continue
            [ -e "$f" ] || continue
            sed -n 's/^Types:.*\bdeb\b.*/Types: deb-src/;p' "$f"
            echo
        done
    } | "${as_root[@]}" tee "$list.tmp" >/dev/null
    "${as_root[@]}" mv "$list.tmp" "$list"
    if [ -e /etc/apt/sources.list ] && grep -q '^deb ' /etc/apt/sources.list; then
        grep '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' |
            "${as_root[@]}" tee /etc/apt/sources.list.d/pixlane-deb-src.list >/dev/null
    fi
    "${as_root[@]}" apt-get update -qq
}

# Unpacks a source package with Debian's patches applied; prints the folder. The archive may
# no longer serve the newest version's files (a security update's), so older versions of the
# same release are tried after it.
fetch_source() {
    local name=$1
    local dir version
    dir=$(find "$SRC/$name" -mindepth 1 -maxdepth 1 -type d 2>/dev/null | head -n1 || true)
    if [ -z "$dir" ]; then
        for version in $(apt-cache showsrc "$name" | sed -n 's/^Version: //p' | sort -urV); do
            rm -rf "$SRC/$name" && mkdir -p "$SRC/$name"
            (cd "$SRC/$name" && apt-get source -qq "$name=$version" >&2) && break
            log "$name $version: not to be had, trying an older version"
        done
        dir=$(find "$SRC/$name" -mindepth 1 -maxdepth 1 -type d | head -n1)
        [ -n "$dir" ] || { log "no source of $name could be fetched"; exit 1; }
    fi
    echo "$dir"
}

write_toolchain() {
    cat >"$CACHE/toolchain.cmake" <<TC
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER $HOST-gcc-posix)
set(CMAKE_CXX_COMPILER $HOST-g++-posix)
set(CMAKE_RC_COMPILER $HOST-windres)
set(CMAKE_FIND_ROOT_PATH /usr/$HOST $PREFIX/deps $PREFIX/qt $PREFIX/opencv)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
TC
}

build_qtbase() {
    done_step qtbase && return 0
    local src; src=$(fetch_source qtbase-opensource-src)
    # A make that was stopped half-way (a session's end) carries on where it was: only a
    # configure that never finished starts the folder anew.
    if [ ! -e "$BUILD/qtbase/.configured" ]; then
        log "qtbase: configure ($src)"
        rm -rf "$BUILD/qtbase" && mkdir -p "$BUILD/qtbase"
        (cd "$BUILD/qtbase" && "$src/configure" -xplatform win32-g++ -device-option CROSS_COMPILE=$HOST- \
            -prefix "$PREFIX/qt" -opensource -confirm-license -release -nomake examples -nomake tests \
            -no-opengl -no-dbus -no-icu -no-sql-sqlite -no-sql-odbc -no-feature-accessibility \
            -no-feature-tabletevent -qt-zlib -qt-libpng -qt-libjpeg -qt-pcre -qt-harfbuzz \
            -qt-freetype -no-fontconfig -no-openssl)
        touch "$BUILD/qtbase/.configured"
    fi
    log "qtbase: make"
    make -C "$BUILD/qtbase" -j"$JOBS" >"$BUILD/qtbase.log" 2>&1 || { tail -n 40 "$BUILD/qtbase.log"; exit 1; }
    make -C "$BUILD/qtbase" install >>"$BUILD/qtbase.log" 2>&1
    mark qtbase
}

# A CMake project of a Debian source package, installed into $PREFIX/deps.
build_cmake_dep() {
    local name=$1; shift
    done_step "$name" && return 0
    local src; src=$(fetch_source "$name")
    log "$name"
    rm -rf "$BUILD/$name"
    cmake -S "$src" -B "$BUILD/$name" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$CACHE/toolchain.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$PREFIX/deps" "$@" >"$BUILD/$name.log" 2>&1 &&
        cmake --build "$BUILD/$name" -j"$JOBS" >>"$BUILD/$name.log" 2>&1 &&
        cmake --install "$BUILD/$name" >>"$BUILD/$name.log" 2>&1 ||
        { tail -n 40 "$BUILD/$name.log"; exit 1; }
    mark "$name"
}

build_opencv() {
    done_step opencv && return 0
    local src; src=$(fetch_source opencv)
    # highgui's Qt window uses QStyle without including it; a full Qt build pulls it in through
    # other headers, this lean one does not.
    grep -q '^#include <QStyle>' "$src/modules/highgui/src/window_QT.h" ||
        sed -i 's/^#include <QApplication>$/&\n#include <QStyle>/' "$src/modules/highgui/src/window_QT.h"
    log "opencv"
    # Not wiped first: a run that stopped half-way carries on where it was.
    # No runtime CPU dispatch and an SSE baseline: GCC cannot align the Win64 stack for AVX spills.
    cmake -S "$src" -B "$BUILD/opencv" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$CACHE/toolchain.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$PREFIX/opencv" \
        -DBUILD_LIST=core,imgproc,imgcodecs,highgui -DBUILD_SHARED_LIBS=ON \
        -DWITH_QT=ON -DQt5_DIR="$PREFIX/qt/lib/cmake/Qt5" -DWITH_WIN32UI=OFF -DWITH_OPENGL=OFF \
        -DWITH_IPP=OFF -DWITH_ITT=OFF -DWITH_OPENCL=OFF -DWITH_EIGEN=OFF -DWITH_LAPACK=OFF \
        -DWITH_PROTOBUF=OFF -DWITH_FFMPEG=OFF -DWITH_DSHOW=OFF -DWITH_MSMF=OFF -DWITH_TIFF=OFF \
        -DWITH_WEBP=OFF -DWITH_OPENJPEG=OFF -DWITH_JASPER=OFF -DWITH_OPENEXR=OFF -DWITH_ADE=OFF \
        -DWITH_QUIRC=OFF -DWITH_GSTREAMER=OFF -DWITH_VTK=OFF -DWITH_CAROTENE=OFF -DWITH_IMGCODEC_HDR=ON \
        -DBUILD_ZLIB=OFF -DBUILD_JPEG=OFF -DBUILD_PNG=OFF -DBUILD_TIFF=OFF -DBUILD_WEBP=OFF \
        -DZLIB_ROOT="$PREFIX/deps" -DCPU_BASELINE=SSE3 -DCPU_DISPATCH= \
        -DBUILD_TESTS=OFF -DBUILD_PERF_TESTS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_opencv_apps=OFF \
        -DBUILD_DOCS=OFF -DBUILD_JAVA=OFF -DBUILD_opencv_python3=OFF -DBUILD_opencv_python2=OFF \
        -DOPENCV_GENERATE_PKGCONFIG=OFF -DOPENCV_ENABLE_NONFREE=OFF \
        >"$BUILD/opencv.log" 2>&1 &&
        cmake --build "$BUILD/opencv" -j"$JOBS" >>"$BUILD/opencv.log" 2>&1 &&
        cmake --install "$BUILD/opencv" >>"$BUILD/opencv.log" 2>&1 ||
        { tail -n 60 "$BUILD/opencv.log"; exit 1; }
    mark opencv
}

start=$(date +%s)
install_packages
enable_sources
write_toolchain
build_qtbase
# Debian's zlib source drops the DLL's version resource, which zlib's CMake build wants.
zlib_src=$(fetch_source zlib)
[ -e "$zlib_src/win32/zlib1.rc" ] || { mkdir -p "$zlib_src/win32" && echo '1 VERSIONINFO FILEVERSION 1,2,13,0 BEGIN END' >"$zlib_src/win32/zlib1.rc"; }
build_cmake_dep zlib
build_cmake_dep libjpeg-turbo -DWITH_SIMD=OFF -DENABLE_STATIC=OFF -DWITH_TURBOJPEG=OFF
build_cmake_dep libpng1.6 -DPNG_TESTS=OFF -DPNG_STATIC=OFF -DZLIB_ROOT="$PREFIX/deps"
build_opencv
log "Windows dependencies ready in $PREFIX ($(($(date +%s) - start)) s)"
