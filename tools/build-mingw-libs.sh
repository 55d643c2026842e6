#!/usr/bin/env bash
# Builds the libraries the text renderer, the PNG output and the thumbnail need (libpng,
# FreeType, HarfBuzz, libjpeg-turbo) for 64-bit Windows with mingw-w64, from Debian's own source
# packages of the versions the Linux build uses, and prints the folder that holds them on
# standard output (everything else goes to standard error). The folder is kept in a cache
# outside the clone and reused while it is complete and built with the same versions and
# options; a second run then takes a second.
#
# Each library is built twice, into two prefixes of that folder:
# - static/: static libraries, for the build without the window, which links everything with
#   -static (cmake/mingw-w64.cmake): executables that need only Windows' own DLLs;
# - shared/: DLLs, for the Qt kit (tools/build-qt-mingw.sh builds Qt against them) and for the
#   program with the window, which then share one copy of each library.
#
# One copy of each library in the Windows program with the window:
# - zlib: Debian's libz-mingw-w64-dev (zlib of the Linux build's version), as zlib1.dll, which
#   Qt's Core and Gui, libpng, FreeType and the program all import.
# - libpng and HarfBuzz: the DLLs of shared/, which Qt's Gui imports too (the kit is built with
#   FEATURE_system_png and FEATURE_system_harfbuzz, not with the copies bundled in Qt's source).
# - FreeType: the DLL of shared/, for the program and HarfBuzz; Qt has none (its kit is built
#   with FEATURE_freetype off and draws its text with GDI).
# - libjpeg-turbo: the DLL of shared/, for the program's thumbnails only; Qt reads no JPEG (its
#   kit is built with FEATURE_jpeg off).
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
need=(libfreetype-dev libharfbuzz-dev libpng-dev libjpeg62-turbo-dev libz-mingw-w64-dev
      g++-mingw-w64-x86-64-posix
      dpkg-dev ninja-build cmake gawk)   # gawk: libpng's build generates sources with awk
ensure_packages "${need[@]}"

# Source package, the Linux build's binary package of it, in build order (libpng needs zlib,
# HarfBuzz needs FreeType).
libraries=(libpng1.6:libpng-dev freetype:libfreetype-dev harfbuzz:libharfbuzz-dev
           libjpeg-turbo:libjpeg62-turbo-dev)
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
name="libpng-$(plain "${upstream[libpng1.6]}")_freetype-$(plain "${upstream[freetype]}")_harfbuzz-$(plain "${upstream[harfbuzz]}")_libjpeg-turbo-$(plain "${upstream[libjpeg-turbo]}")"
work=$cache/$name
prefix=$work/prefix
variants=(static shared)
mkdir -p "$work"
# One build at a time per cache: a second caller waits and then finds the prefix complete.
exec 9>"$cache/.lock"
flock 9

# The toolchains are copies, not the clone's file: the prefix must outlive any one clone. Each
# variant's prefix joins the searched roots, so that HarfBuzz finds the FreeType built before it.
toolchain_text() {
    echo "$(cat "$here/../cmake/mingw-w64-compilers.cmake")
list(APPEND CMAKE_FIND_ROOT_PATH \"$prefix/$1\")"
    # Debian's zlib for mingw-w64 comes as libz.a and as zlib1.dll: the static libraries take
    # the first, the DLLs import the second (one zlib in the program with the window).
    if [[ $1 == static ]]; then
        echo "set(ZLIB_USE_STATIC_LIBS ON)"
    else
        echo "set(ZLIB_USE_STATIC_LIBS OFF)"
    fi
}

common=(
    -G Ninja
    -DCMAKE_BUILD_TYPE=Release              # what ships; no debug information to carry
)
# Per variant: static libraries, or DLLs (above); libpng and libjpeg-turbo have switches of
# their own beside CMake's, and each project ignores the others'.
variant_options() {
    echo "-DCMAKE_TOOLCHAIN_FILE=$work/toolchain-$1.cmake"
    echo "-DCMAKE_INSTALL_PREFIX=$prefix/$1"
    if [[ $1 == static ]]; then
        echo -DBUILD_SHARED_LIBS=OFF -DPNG_SHARED=OFF -DPNG_STATIC=ON -DENABLE_SHARED=OFF -DENABLE_STATIC=ON
    else
        echo -DBUILD_SHARED_LIBS=ON -DPNG_SHARED=ON -DPNG_STATIC=OFF -DENABLE_SHARED=ON -DENABLE_STATIC=OFF
    fi
}
png_options=(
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
jpeg_options=(
    # The library of Debian's libjpeg62-turbo (the jpeg62 interface), as the Linux build links.
    -DWITH_JPEG7=OFF -DWITH_JPEG8=OFF
    -DWITH_TURBOJPEG=OFF                    # the TurboJPEG interface: the program uses libjpeg's
    # The SIMD code needs the NASM assembler; the program encodes only thumbnails of 160
    # pixels, for which the plain C code is fast enough.
    -DWITH_SIMD=OFF
)
key=$( (declare -p host_version; toolchain_text static; toolchain_text shared
        variant_options static; variant_options shared
        printf '%s\n' "${common[@]}" "${png_options[@]}" "${freetype_options[@]}" "${harfbuzz_options[@]}" "${jpeg_options[@]}") |
      sha256sum | cut -c1-16)

if [[ -f "$prefix/.complete" && $(cat "$prefix/.complete") == "$key" ]]; then
    say "reusing the complete libraries in $prefix"
    echo "$prefix"
    exit 0
fi
for variant in "${variants[@]}"; do
    toolchain_text "$variant" >"$work/toolchain-$variant.cmake"
done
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

    case $src in
        libpng1.6) options=("${png_options[@]}") ;;
        freetype) options=("${freetype_options[@]}") ;;
        harfbuzz) options=("${harfbuzz_options[@]}") ;;
        libjpeg-turbo) options=("${jpeg_options[@]}") ;;
    esac
    for variant in "${variants[@]}"; do
        build=$work/build/$src-$variant
        rm -rf "$build"
        mkdir -p "$build"
        mapfile -t extra < <(variant_options "$variant" | tr ' ' '\n')
        say "building $src $version, $variant (logs in $build)"
        if ! cmake -S "$source_dir" -B "$build" "${common[@]}" "${extra[@]}" "${options[@]}" >"$build/configure.log" 2>&1; then
            tail -n 40 "$build/configure.log" >&2
            exit 1
        fi
        if ! cmake --build "$build" --parallel "$jobs" >"$build/build.log" 2>&1; then
            grep -B2 -A20 -m3 'FAILED:' "$build/build.log" >&2 || tail -n 40 "$build/build.log" >&2
            exit 1
        fi
        cmake --install "$build" >"$build/install.log" 2>&1
        rm -rf "$build"
    done
    echo "$src $version" >>"$prefix/VERSIONS"
done
echo "$key" >"$prefix/.complete"
# The unpacked sources are only needed to build again (HarfBuzz's alone are 150 MB); the
# downloaded packages stay.
rm -rf "$work/src" "$work/build"
say "libraries ready in $prefix after $((SECONDS - start)) s; their size: $(du -sh "$prefix" | cut -f1)"
echo "$prefix"
