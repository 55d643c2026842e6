#!/usr/bin/env bash
# Runs the tests of a Windows build (cmake/mingw-w64.cmake) under Wine, headless, in a
# Wine prefix of its own inside the build folder. Usage: tools/wine-test.sh <build dir>
# [ctest arguments...]
set -euo pipefail
build=$(realpath "$1")
shift
unset DISPLAY WAYLAND_DISPLAY
export WINEPREFIX="$build/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# A build with Qt (-DTYPHALOR_QT_KIT) links the compiler's run-time as DLLs, which sit in the
# program folder: the tests elsewhere find them through the path.
if [[ -f $build/bin/libstdc++-6.dll ]]; then
    export WINEPATH="Z:${build//\//\\}\\bin"
fi
if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
    wine wineboot -i
    # Windows opened by tests (the folder dialog) go to the null display driver.
    wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null
    wineserver -k || true
    wineserver -w || true
fi
# One persistent server and a warm-up run: otherwise every test waits for Wine's start-up
# and its background processes hold ctest's output pipe.
wineserver -p
trap 'wineserver -k || true' EXIT
local_appdata=$(wine cmd /c 'echo %LOCALAPPDATA%' | tr -d '\r')
# The tests find the fonts the Linux tests find (fonts-liberation, fonts-croscore and the rest
# of /usr/share/fonts/truetype) where a Windows user's own fonts are: the prefix's Fonts folder
# starts empty, and the program reads the user's Fonts folder as it does on Windows.
user_fonts=$(winepath -u "$local_appdata\\Microsoft\\Windows\\Fonts")
mkdir -p "$user_fonts"
ln -sfn /usr/share/fonts/truetype "$user_fonts/truetype"
ctest --test-dir "$build" --timeout 300 --output-on-failure "$@"
