#!/usr/bin/env bash
# Builds the part of Qt 6 the window needs (Core, Gui, Widgets, the Windows platform plugin and
# the Windows styles) for 64-bit Windows with mingw-w64, from Debian's own qt6-base source, and
# prints the folder of the finished kit on standard output (everything else goes to standard
# error). The kit is kept in a cache folder outside the clone and reused while it is complete
# and built with the same options and libraries; a second run then takes a second.
#
# Qt's Gui uses zlib, libpng and HarfBuzz. Its source bundles copies of them; the kit uses
# instead the DLLs the program uses (tools/build-mingw-libs.sh, built first: zlib1.dll from
# mingw-w64, libpng and HarfBuzz of Debian's versions), so that the program with the window
# carries one copy of each, of one version.
#
# Usage: tools/build-qt-mingw.sh [CACHE_DIR]
#   CACHE_DIR (or TYPHALOR_QT_MINGW_CACHE) defaults to /var/cache/typhalor/qt6-mingw.
#   TYPHALOR_JOBS sets the build's parallel jobs (default: the number of cores).
# Needs root or sudo the first time (apt-get: the host's Qt tools, mingw-w64, a source entry).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cache=${1:-${TYPHALOR_QT_MINGW_CACHE:-/var/cache/typhalor/qt6-mingw}}
jobs=${TYPHALOR_JOBS:-$(nproc)}
SUDO=""
[[ $(id -u) -ne 0 ]] && SUDO="sudo"
say() { echo "build-qt-mingw: $*" >&2; }
# shellcheck source=tools/debian-sources.sh
source "$here/debian-sources.sh"

# The kit's moc, rcc and uic are the host's (qt6-base-dev-tools), so the source must be the
# very same version: generated code is only compatible within one release.
need=(qt6-base-dev qt6-base-dev-tools g++-mingw-w64-x86-64-posix dpkg-dev perl ninja-build cmake)
ensure_packages "${need[@]}"
version=$(dpkg-query -W -f='${Version}' qt6-base-dev-tools)
# The libraries the kit shares with the program; their folder's .complete names their build.
libs=$(bash "$here/build-mingw-libs.sh")
libs_key=$(cat "$libs/.complete")

mkdir -p "$cache"
cache=$(cd "$cache" && pwd)
kit=$cache/kit
# One build at a time per cache: a second caller waits and then finds the kit complete.
exec 9>"$cache/.lock"
flock 9

# The toolchain is a copy in the cache, not the clone's file: the kit's qt-cmake and
# qt.toolchain.cmake refer back to it, and the kit must outlive any one clone.
toolchain_text="$(cat "$here/../cmake/mingw-w64-compilers.cmake")
list(APPEND CMAKE_FIND_ROOT_PATH \"$libs/shared\")
list(APPEND CMAKE_PREFIX_PATH \"$libs/shared\")
# zlib1.dll, not libz.a: one zlib for Qt, libpng and the program.
set(ZLIB_USE_STATIC_LIBS OFF)"

options=(
    -G Ninja
    -DCMAKE_TOOLCHAIN_FILE="$cache/toolchain.cmake"
    -DCMAKE_INSTALL_PREFIX="$kit"
    -DCMAKE_BUILD_TYPE=Release              # what ships; no debug information to carry
    -DBUILD_SHARED_LIBS=ON                  # DLLs beside the program, as Qt's own kits ship
    # moc, rcc, uic and syncqt come from the host's Qt of the same version.
    -DQT_HOST_PATH=/usr
    -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF   # not shipped
    # Modules the window does not use: less to build and nothing to deploy.
    -DFEATURE_network=OFF -DFEATURE_sql=OFF -DFEATURE_dbus=OFF -DFEATURE_testlib=OFF
    -DFEATURE_concurrent=OFF -DFEATURE_printsupport=OFF -DFEATURE_xml=OFF
    # The window paints with the raster engine. Both switches are needed: the feature alone
    # leaves "dynamic OpenGL" on.
    -DFEATURE_opengl=OFF -DINPUT_opengl=no -DFEATURE_vulkan=OFF
    # Direct2D brings a second copy of the whole Windows platform plugin (qdirect2d) and with
    # it Gui's DirectWrite font engine; text is then drawn through GDI, which Wine implements
    # in full. DirectWrite 3's font database needs those DirectWrite parts, so it goes too.
    -DFEATURE_direct2d=OFF -DFEATURE_directwrite=OFF -DFEATURE_directwrite3=OFF
    # Debian's +dfsg source lacks the Wintab header (its licence), which the Windows plugin's
    # tablet support includes. Pen tablets then act as a mouse, as they would without a driver.
    -DFEATURE_tabletevent=OFF
    # FreeType only serves an opt-in font engine on Windows (fontengine=freetype); GDI is used.
    -DFEATURE_freetype=OFF
    # No ICU for mingw-w64 here; Qt falls back to the Windows API for collation and locales.
    -DFEATURE_icu=OFF
    # Host libraries that CMake or pkg-config could otherwise pick up for a Windows target.
    -DFEATURE_glib=OFF -DFEATURE_zstd=OFF -DFEATURE_pkg_config=OFF
    # Image formats: PNG (the skin) and ICO/CUR (icon, cursors) stay; JPEG is not read.
    -DFEATURE_jpeg=OFF
    # zlib, libpng and HarfBuzz: the program's (above), not the copies in Qt's source.
    -DFEATURE_system_zlib=ON -DFEATURE_system_png=ON -DFEATURE_system_harfbuzz=ON
)
key=$( (echo "$version"; echo "$libs_key"; echo "$toolchain_text"; printf '%s\n' "${options[@]}") |
      sha256sum | cut -c1-16)

if [[ -f "$kit/.complete" && $(cat "$kit/.complete") == "$key" ]]; then
    say "reusing the complete kit in $kit (Qt $version)"
    echo "$kit"
    exit 0
fi

# Debian's source of the host's version; a deb-src entry is added when apt has none.
src_name=qt6-base
download=$cache/download
if [[ ! -f "$download/.complete-$version" ]]; then
    ensure_deb_src "$src_name" "$version"
    rm -rf "$download"
    mkdir -p "$download"
    say "fetching $src_name $version"
    (cd "$download" && apt-get source -qq --download-only "$src_name=$version" >&2)
    touch "$download/.complete-$version"
fi

source_dir=$cache/src
if [[ ! -f "$source_dir/.extracted-$version" ]]; then
    rm -rf "$source_dir" "$cache/build"
    say "unpacking with Debian's patches"
    dpkg-source -x "$download/${src_name}_${version}.dsc" "$source_dir" >&2
    touch "$source_dir/.extracted-$version"
fi

printf '%s\n' "$toolchain_text" >"$cache/toolchain.cmake"
build=$cache/build
# A build folder configured with other options starts afresh (cached values would stay).
if [[ ! -f "$build/.key" || $(cat "$build/.key") != "$key" ]]; then
    rm -rf "$build"
fi
mkdir -p "$build"
echo "$key" >"$build/.key"
rm -rf "$kit"
start=$SECONDS
say "configuring (log: $build/configure.log)"
if ! cmake -S "$source_dir" -B "$build" "${options[@]}" >"$build/configure.log" 2>&1; then
    tail -n 40 "$build/configure.log" >&2
    exit 1
fi
say "building with $jobs jobs (log: $build/build.log)"
if ! cmake --build "$build" --parallel "$jobs" >"$build/build.log" 2>&1; then
    grep -B2 -A20 -m3 'FAILED:' "$build/build.log" >&2 || tail -n 40 "$build/build.log" >&2
    exit 1
fi
cmake --install "$build" >"$build/install.log" 2>&1
echo "$key" >"$kit/.complete"
say "kit ready in $kit after $((SECONDS - start)) s; its size: $(du -sh "$kit" | cut -f1)"
# The build folder is only needed to resume an interrupted build.
rm -rf "$build"
echo "$kit"
