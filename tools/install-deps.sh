#!/usr/bin/env bash
# Installs what building and testing Typhalor needs on Debian 12 (apt-get; only what is
# missing). Run as root or with sudo available.
set -euo pipefail

packages=(
    cmake ninja-build g++ pkg-config
    qt6-base-dev                       # Qt 6 Widgets, QtTest, the offscreen platform
    libgtest-dev libgmock-dev libbenchmark-dev
    clang libclang-rt-14-dev           # libFuzzer for the fuzz targets
    clang-format-14                    # the format check
    zlib1g-dev                         # ZIP-compressed channel data (16- and 32-bit documents)
    python3 python3-psd-tools python3-fonttools   # independent readers the tests compare with
    fontconfig fonts-liberation fonts-dejavu-core # real TrueType files; Arial's metric twin
    libfreetype-dev                    # the text renderer: glyph outlines and their coverage
    libharfbuzz-dev                    # the text renderer: shaping (advances, ligatures, marks)
    libjpeg62-turbo-dev                # the thumbnail's JPEG (libjpeg-turbo)
    strace                             # the durability test: the order of flushes and renames
    fonts-croscore                     # Arimo, Tinos, Cousine: the second set of metric twins of
                                       # Arial, Times New Roman and Courier New the renderer is
                                       # compared with Photoshop's pixels through
    g++-mingw-w64-x86-64-posix         # the Windows build (cmake/mingw-w64.cmake)
    libz-mingw-w64-dev                 # zlib for the Windows build
    wine wine64                        # runs the Windows build's tests (tools/wine-test.sh)
    dpkg-dev                           # Qt's source for the Windows kit (tools/build-qt-mingw.sh)
                                       # and the Windows libraries (tools/build-mingw-libs.sh)
    gawk                               # libpng's build generates sources with it (the same)
    # The Windows window and installer tests (tests/win/window_test.sh, installer_test.sh): an
    # X server, a window manager, clicks and keys, screenshots, the clipboard, Wine's own
    # fonts for its dialogs; and NSIS for the installer.
    xvfb openbox xdotool x11-utils imagemagick xclip fonts-wine nsis
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
    SUDO=""
    [[ $(id -u) -ne 0 ]] && SUDO="sudo"
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
