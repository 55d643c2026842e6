#!/usr/bin/env bash
# The Windows stage of the tests, run by tools/test.sh and runnable alone:
#   1. libpng, FreeType, HarfBuzz and libjpeg-turbo for mingw-w64 from Debian's source
#      (tools/build-mingw-libs.sh; built once into its cache outside the clone, then reused),
#      and Qt alike, against those libraries (tools/build-qt-mingw.sh);
#   2. the whole program built with them for Windows, the window and the text renderer included,
#      and every DLL its files import found in the program folder or in Windows itself;
#   3. the tests under Wine (tools/wine-test.sh);
#   4. the real window driven under Wine on an X server of its own (tests/win/window_test.sh);
#   5. the installer made with NSIS, installed, started and removed under Wine
#      (tests/win/installer_test.sh).
# Prints the time of each part. Usage: tools/windows-test.sh [BUILD_DIR [SCREENSHOT_DIR]]
# (default build-mingw and BUILD_DIR/screenshots). TYPHALOR_QT_MINGW_CACHE moves the kit's
# cache (default /var/cache/typhalor/qt6-mingw), TYPHALOR_MINGW_LIBS_CACHE the libraries'
# (default /var/cache/typhalor/mingw-libs).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-mingw}
shots=${2:-$build/screenshots}
jobs=$(nproc)

STAGE_PREFIX="Windows: "
# shellcheck source=tools/stages.sh
source tools/stages.sh

stage "libpng, FreeType, HarfBuzz and libjpeg-turbo for mingw-w64"
libs=$(bash tools/build-mingw-libs.sh)

stage "Qt for mingw-w64 (kit)"
kit=$(bash tools/build-qt-mingw.sh)

stage "build with the kit"
# A build folder configured without this kit or these libraries keeps its old link flags and
# the libraries it found in its cache: start it afresh.
configured_with() {
    grep -qxF "$1:UNINITIALIZED=$2" "$build/CMakeCache.txt" || grep -qxF "$1:PATH=$2" "$build/CMakeCache.txt"
}
if [[ -f $build/CMakeCache.txt ]] &&
    ! { configured_with TYPHALOR_QT_KIT "$kit" && configured_with TYPHALOR_MINGW_LIBS "$libs"; }; then
    rm -rf "$build/CMakeCache.txt" "$build/CMakeFiles"
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
    -DTYPHALOR_QT_KIT:PATH="$kit" -DTYPHALOR_MINGW_LIBS:PATH="$libs" -DTYPHALOR_GUI=ON \
    -DTYPHALOR_RENDER=ON -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j "$jobs"
bash tests/win/imports_test.sh "$build"

stage "tests under Wine"
bash tools/wine-test.sh "$build" -j "$jobs" | tee "$build/ctest.log"

stage "the window under Wine"
bash tests/win/window_test.sh "$build" "$shots"

stage "the installer"
cmake --build "$build" --target installer
ls -l "$build/typhalor-setup.exe"
bash tests/win/installer_test.sh "$build" "$shots"

stage ""
echo "== Windows stage times"
stage_times
