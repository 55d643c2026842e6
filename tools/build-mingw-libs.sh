#!/usr/bin/env bash
# Builds the libraries the text renderer and the PNG output need (libpng, FreeType, HarfBuzz)
# for 64-bit Windows with mingw-w64, from Debian's own source packages of the versions the
# Linux build uses, into one prefix, and prints that prefix on standard output (everything else
# goes to standard error). The prefix is kept in a cache folder outside the clone and reused
# while it is complete and built with the same versions and options; a second run then takes a
# second.
#
# Static libraries, not DLLs: the build without the window links everything with -static
# (cmake/mingw-w64.cmake), and static libraries serve it and the build with Qt alike, with no
# DLL to deploy, to list in the installer or to find on the path when the tests run under
# Wine. All three are C libraries but HarfBuzz, whose C++ then shares the program's run-time.
#
# One copy of each library in the Windows program, as far as it is ours to choose:
# - zlib 1.2.13: not built here. Debian's libz-mingw-w64-dev is zlib of the Linux build's
#   version (zlib1g-dev), already used by the Windows build; the program, libpng and FreeType
#   link its libz.a statically (one copy in each .exe), and the Qt kit's Qt6Core.dll links its
#   zlib1.dll (Qt's system zlib), so the program with the window carries that one version
#   twice: in the .exe and in zlib1.dll.
# - libpng and HarfBuzz: ours here, linked into the .exe files. Qt's kit was built with its
#   own bundled copies (FEATURE_system_png and FEATURE_system_harfbuzz were off, as no package
#   brought them), inside Qt6Gui.dll, where they serve Qt's own PNG reading and text layout:
#   a separate copy of each, of Qt 6.4.2's bundled versions, not shared with the program.
# - FreeType: ours only; the kit has none (FEATURE_freetype=OFF, text drawn with GDI).
#
# Usage: tools/build-mingw-libs.sh [CACHE_DIR]
#   CACHE_DIR (or TYPHALOR_MINGW_LIBS_CACHE) defaults to /var/cache/typhalor/mingw-libs.
#   TYPHALOR_JOBS sets the build's parallel jobs (default: the number of cores).
# Needs root or sudo the first time (apt-get: mingw-w64, the Linux packages whose versions are
# followed, a source entry).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cache=${1:-${TYPHALOR_MINGW_LIBS_CACHE:-/var/cache/typhalor/mingw-libs}}
jobs=${TYPHALOR_JOBS:-$(nproc)}
SUDO=""
[[ $(id -u) -ne 0 ]] && SUDO="sudo"
say() { echo "build-mingw-libs: $*" >&2; }
# shellcheck source=tools/debian-sources.sh
source "$here/debian-sources.sh"

# The Linux build's packages name the versions; libz-mingw-w64-dev is the Windows zlib.
need=(libfreetype-dev libharfbuzz-dev libpng-dev libz-mingw-w64-dev g++-mingw-w64-x86-64-posix
      dpkg-dev ninja-build cmake gawk)   # gawk: libpng's build generates sources with awk
ensure_packages "${need[@]}"

# Source package, the Linux build's binary package of it, in build order (libpng needs zlib,
# HarfBuzz needs FreeType).
libraries=(libpng1.6:libpng-dev freetype:libfreetype-dev harfbuzz:libharfbuzz-dev)
declare -A host_version upstream
for item in "${libraries[@]}"; do
    src=${item%%:*}
    host_version[$src]=$(dpkg-query -W -f='${Version}' "${item#*:}")
    v=${host_version[$src]#*:}
    upstream[$src]=${v%-*}
done
plain() { echo "${1%%+*}"; }

mkdir -p "$cache"
cache=$(cd "$cache" && pwd)
# One prefix per set of upstream versions, so that a kit of other versions is never mixed in.
name="libpng-$(plain "${upstream[libpng1.6]}")_freetype-$(plain "${upstream[freetype]}")_harfbuzz-$(plain "${upstream[harfbuzz]}")"
work=$cache/$name
prefix=$work/prefix
mkdir -p "$work"
# One build at a time per cache: a second caller waits and then finds the prefix complete.
exec 9>"$cache/.lock"
flock 9

# The toolchain is a copy, not the clone's file: the prefix must outlive any one clone. The
# prefix joins the searched roots, so that HarfBuzz finds the FreeType built before it.
toolchain_text="$(cat "$here/../cmake/mingw-w64-compilers.cmake")
list(APPEND CMAKE_FIND_ROOT_PATH \"$prefix\")
# Debian's zlib for mingw-w64 comes as a DLL and as libz.a: the static one, as the program uses.
set(ZLIB_USE_STATIC_LIBS ON)"

common=(
    -G Ninja
    -DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake"
    -DCMAKE_INSTALL_PREFIX="$prefix"
    -DCMAKE_BUILD_TYPE=Release              # what ships; no debug information to carry
    -DBUILD_SHARED_LIBS=OFF                 # static libraries (above)
)
png_options=(
    -DPNG_SHARED=OFF -DPNG_STATIC=ON        # libpng16.a only
    -DPNG_EXECUTABLES=OFF -DPNG_TESTS=OFF   # pngfix, png-fix-itxt and the tests: not shipped
    # Debian's zlib for mingw-w64, not a copy built here (one zlib; see above).
    -DPNG_BUILD_ZLIB=OFF
)
freetype_options=(
    # zlib (gzip-compressed fonts, WOFF): Debian's, as on Linux. Without it FreeType does not
    # go without: its gzip module compiles in a copy of zlib of its own, a second zlib in the
    # program whose symbols clash with the first at the link.
    -DFT_DISABLE_ZLIB=OFF -DFT_REQUIRE_ZLIB=ON
    # The optional libraries FreeType can do without are left out: bzip2 serves only .pcf.bz2
    # (X11 bitmap fonts); brotli only WOFF2 web fonts; libpng only colour emoji bitmaps (sbix,
    # CBDT), which the renderer does not draw; HarfBuzz only the auto-hinter's script
    # coverage, which the renderer does not use (and Debian's own build leaves it out too).
    -DFT_DISABLE_BZIP2=ON -DFT_DISABLE_BROTLI=ON -DFT_DISABLE_PNG=ON -DFT_DISABLE_HARFBUZZ=ON
)
harfbuzz_options=(
    -DHB_HAVE_FREETYPE=ON                   # hb-ft, as in Debian's Linux build (FreeType above)
    # None of the other Unicode, shaping or drawing back-ends: HarfBuzz's own Unicode tables
    # and OpenType shaper are what the Linux build shapes with too.
    -DHB_HAVE_GLIB=OFF -DHB_HAVE_ICU=OFF -DHB_HAVE_GRAPHITE2=OFF -DHB_HAVE_GOBJECT=OFF
    -DHB_HAVE_INTROSPECTION=OFF
    -DHB_HAVE_UNISCRIBE=OFF -DHB_HAVE_GDI=OFF -DHB_HAVE_DIRECTWRITE=OFF   # Windows' own shapers
    -DHB_BUILD_UTILS=OFF                    # hb-view, hb-shape: tools, and they want cairo
    -DHB_BUILD_SUBSET=OFF                   # the font subsetter: the renderer does not subset
)
key=$( (declare -p host_version; echo "$toolchain_text"
        printf '%s\n' "${common[@]}" "${png_options[@]}" "${freetype_options[@]}" "${harfbuzz_options[@]}") |
      sha256sum | cut -c1-16)

if [[ -f "$prefix/.complete" && $(cat "$prefix/.complete") == "$key" ]]; then
    say "reusing the complete libraries in $prefix"
    echo "$prefix"
    exit 0
fi
printf '%s\n' "$toolchain_text" >"$work/toolchain.cmake"
start=$SECONDS
rm -rf "$prefix"
mkdir -p "$prefix"
for item in "${libraries[@]}"; do
    src=${item%%:*}
    download=$work/download/$src
    # The source of the host's version; where the archive no longer has it (a security update
    # replaced it), the newest Debian revision of the same upstream version. Fetched again when
    # the host's version changes.
    if [[ ! -f "$download/.for-host" || $(cat "$download/.for-host") != "${host_version[$src]}" ]]; then
        ensure_deb_src "$src" "${upstream[$src]}"
        rm -rf "$download"
        mkdir -p "$download"
        got=""
        for v in "${host_version[$src]}" $(source_versions "$src" "${upstream[$src]}"); do
            say "fetching $src $v"
            if (cd "$download" && apt-get source -qq --download-only "$src=$v" >&2 2>/dev/null); then
                got=$v
                break
            fi
            find "$download" -mindepth 1 -delete
        done
        [[ -n $got ]] || { say "no source of $src ${upstream[$src]} could be fetched"; exit 1; }
        echo "$got" >"$download/.version"
        echo "${host_version[$src]}" >"$download/.for-host"
    fi
    version=$(cat "$download/.version")
    [[ $version == "${host_version[$src]}" ]] ||
        say "$src: the host has ${host_version[$src]}, the source fetched is $version"

    source_dir=$work/src/$src
    if [[ ! -f "$source_dir/.extracted-$version" ]]; then
        rm -rf "$source_dir"
        mkdir -p "$work/src"
        say "unpacking $src with Debian's patches"
        dpkg-source -x "$download/${src}_${version#*:}.dsc" "$source_dir" >&2
        touch "$source_dir/.extracted-$version"
    fi

    build=$work/build/$src
    rm -rf "$build"
    mkdir -p "$build"
    case $src in
        libpng1.6) options=("${png_options[@]}") ;;
        freetype) options=("${freetype_options[@]}") ;;
        harfbuzz) options=("${harfbuzz_options[@]}") ;;
    esac
    say "building $src $version (logs in $build)"
    if ! cmake -S "$source_dir" -B "$build" "${common[@]}" "${options[@]}" >"$build/configure.log" 2>&1; then
        tail -n 40 "$build/configure.log" >&2
        exit 1
    fi
    if ! cmake --build "$build" --parallel "$jobs" >"$build/build.log" 2>&1; then
        grep -B2 -A20 -m3 'FAILED:' "$build/build.log" >&2 || tail -n 40 "$build/build.log" >&2
        exit 1
    fi
    cmake --install "$build" >"$build/install.log" 2>&1
    echo "$src $version" >>"$prefix/VERSIONS"
    rm -rf "$build"
done
echo "$key" >"$prefix/.complete"
# The unpacked sources are only needed to build again (HarfBuzz's alone are 150 MB); the
# downloaded packages stay.
rm -rf "$work/src" "$work/build"
say "libraries ready in $prefix after $((SECONDS - start)) s; their size: $(du -sh "$prefix" | cut -f1)"
echo "$prefix"
