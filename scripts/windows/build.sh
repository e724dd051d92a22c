#!/usr/bin/env bash
# Builds the Windows packages on this Debian machine: dist/pixlane-<version>-win64.zip and the
# installer dist/pixlane-<version>-setup.exe (NSIS), the programs cross-compiled with MinGW-w64
# against the dependencies of scripts/windows/deps.sh (built once and cached), plus every DLL
# they load. The widget-free libraries' tests are built beside them (build-win64/tests/bin) for
# scripts/windows/check.sh; PIXLANE_WIN_TESTS=OFF leaves them out.
set -euo pipefail
cd "$(dirname "$0")/../.."
ROOT=$PWD

CACHE=${PIXLANE_WIN_CACHE:-$HOME/.cache/pixlane-win}
# Two builds side by side share the dependency cache and dist/: the second waits for the first.
mkdir -p "$CACHE"
exec 9>"$CACHE/.lock"
if ! flock -n 9; then
    echo "build: another Windows build is running; waiting for it" >&2
    flock 9
fi
PIXLANE_WIN_DEPS_LOCKED=$CACHE scripts/windows/deps.sh
PREFIX=$CACHE/prefix
HOST=x86_64-w64-mingw32
BUILD=${PIXLANE_WIN_BUILD:-$ROOT/build-win64}

# The icon, drawn by the program's own code (app/AppIcon.cpp) on this machine's Qt and packed
# into a .ico for the executables and the installer.
mkdir -p "$BUILD/icon"
icon=$BUILD/icon/pixlane.ico
if [ ! -e "$icon" ] || [ app/AppIcon.cpp -nt "$icon" ]; then
    # shellcheck disable=SC2046
    g++ -std=c++20 -fPIC -O1 -I. $(pkg-config --cflags Qt5Gui) tools/MakeIcon.cpp app/AppIcon.cpp \
        $(pkg-config --libs Qt5Gui) -o "$BUILD/icon/pixlane-mkicon"
    sizes=(16 24 32 48 64 128 256)
    QT_QPA_PLATFORM=offscreen "$BUILD/icon/pixlane-mkicon" "$BUILD/icon" "${sizes[@]}"
    pngs=()
    for n in "${sizes[@]}"; do pngs+=("$BUILD/icon/${n}x$n/apps/pixlane.png"); done
    convert "${pngs[@]}" "ico:$icon"
fi

cmake -S . -B "$BUILD" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$CACHE/toolchain.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DPIXLANE_BUILD_TESTS="${PIXLANE_WIN_TESTS:-ON}" \
    -DCMAKE_PREFIX_PATH="$PREFIX/qt;$PREFIX/opencv;$PREFIX/deps" \
    -DOpenCV_DIR="$PREFIX/opencv" -DPIXLANE_WINDOWS_ICON="$icon" >/dev/null
cmake --build "$BUILD" -j"$(nproc)"

version=$(sed -n 's/^project(pixlane VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
name=pixlane-$version-win64
stage=$BUILD/$name
rm -rf "$stage" && mkdir -p "$stage/platforms" "$stage/styles"

# The programs and any module of ours built beside them.
find "$BUILD" -maxdepth 2 \( -name '*.exe' -o -name '*.dll' \) -not -path "$stage/*" \
    -not -path "$BUILD/tests/*" -not -path "$BUILD/icon/*" -exec cp {} "$stage/" \;
cp "$PREFIX/qt/plugins/platforms/qwindows.dll" "$stage/platforms/"
cp "$PREFIX/qt/plugins/styles/qwindowsvistastyle.dll" "$stage/styles/"

# Every DLL those files import, found in the dependency prefixes or the compiler's runtime;
# system DLLs (KERNEL32 and the rest) are not shipped.
gcc_dir=$(dirname "$("$HOST-g++-posix" -print-libgcc-file-name)")
search=("$PREFIX/qt/bin" "$PREFIX/opencv/bin" "$PREFIX/opencv/x64/mingw/bin" "$PREFIX/deps/bin"
    "$gcc_dir" "/usr/$HOST/lib")
find_dll() {
    local d
    for d in "${search[@]}"; do
        [ -e "$d/$1" ] && { echo "$d/$1"; return 0; }
    done
    return 1
}
queue=("$stage"/*.exe "$stage"/*.dll "$stage"/platforms/*.dll "$stage"/styles/*.dll)
while [ ${#queue[@]} -gt 0 ]; do
    file=${queue[0]}
    queue=("${queue[@]:1}")
    while read -r dll; do
        [ -e "$stage/$dll" ] && continue
        if path=$(find_dll "$dll"); then
            cp "$path" "$stage/"
            queue+=("$stage/$dll")
        fi
    done < <("$HOST-objdump" -p "$file" | sed -n 's/^\s*DLL Name: //p')
done

# A missing import would only show when Windows starts the program: check it here.
missing=0
for file in "$stage"/*.exe "$stage"/*.dll "$stage"/platforms/*.dll; do
    while read -r dll; do
        [ -e "$stage/$dll" ] && continue
        case "${dll,,}" in
        api-ms-win-* | kernel32.dll | user32.dll | gdi32.dll | advapi32.dll | shell32.dll | ole32.dll | \
            oleaut32.dll | comdlg32.dll | winmm.dll | ws2_32.dll | msvcrt.dll | imm32.dll | \
            uxtheme.dll | dwmapi.dll | version.dll | netapi32.dll | userenv.dll | setupapi.dll | \
            mpr.dll | wtsapi32.dll | shlwapi.dll | comctl32.dll | crypt32.dll | iphlpapi.dll | \
            dnsapi.dll | winspool.drv | d3d9.dll | d3d11.dll | dxgi.dll | opengl32.dll | \
            bcrypt.dll | secur32.dll | ntdll.dll | authz.dll | cfgmgr32.dll) ;;
        *) echo "missing DLL: $dll (needed by $(basename "$file"))" >&2; missing=1 ;;
        esac
    done < <("$HOST-objdump" -p "$file" | sed -n 's/^\s*DLL Name: //p')
done
[ $missing -eq 0 ] || exit 1

"$HOST-strip" --strip-unneeded "$stage"/*.exe "$stage"/*.dll "$stage"/*/*.dll 2>/dev/null || true
cp README.md "$stage/README.md"
# The pages the README links, with their pictures.
rm -rf "$stage/docs"
mkdir -p "$stage/docs"
cp docs/*.md "$stage/docs/"
cp -r docs/screenshots "$stage/docs/screenshots"
# A console with pixlane-cli on its PATH (the installer's Start-menu entry "Pixlane 命令行").
printf '%s\r\n' '@echo off' 'set "PATH=%~dp0;%PATH%"' 'cd /d "%USERPROFILE%"' \
    'pixlane-cli --help' >"$stage/pixlane-console.cmd"
mkdir -p dist
rm -f "dist/$name.zip"
(cd "$BUILD" && zip -qr "$ROOT/dist/$name.zip" "$name")
echo "dist/$name.zip ($(du -h "dist/$name.zip" | cut -f1))"

# The installer: the same folder, listed file by file so that uninstalling removes exactly what
# was installed.
nsis=$BUILD/nsis
mkdir -p "$nsis"
winpath() { printf '%s' "${1//\//\\}"; }
{
    (cd "$stage" && find . -type d | sort) | while read -r dir; do
        rel=${dir#./}
        echo "SetOutPath \"\$INSTDIR${rel:+\\$(winpath "$rel")}\""
        (cd "$stage/$dir" && find . -maxdepth 1 -type f | sort) | while read -r f; do
            echo "File \"$stage/${rel:+$rel/}${f#./}\""
        done
    done
} >"$nsis/files.nsh"
{
    (cd "$stage" && find . -type f | sort) | while read -r f; do
        echo "Delete \"\$INSTDIR\\$(winpath "${f#./}")\""
    done
    (cd "$stage" && find . -mindepth 1 -type d | sort -r) | while read -r d; do
        echo "RMDir \"\$INSTDIR\\$(winpath "${d#./}")\""
    done
} >"$nsis/unfiles.nsh"
setup=dist/pixlane-$version-setup.exe
makensis -V2 -INPUTCHARSET UTF8 -DVERSION="$version" -DFILES="$nsis/files.nsh" \
    -DUNFILES="$nsis/unfiles.nsh" -DICON="$icon" -DOUTFILE="$ROOT/$setup" \
    -DSIZE_KB="$(du -sk "$stage" | cut -f1)" scripts/windows/installer.nsi
echo "$setup ($(du -h "$setup" | cut -f1))"
