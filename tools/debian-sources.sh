# Sourced by the scripts that build Windows libraries from Debian's own source packages
# (tools/build-qt-mingw.sh, tools/build-mingw-libs.sh). Defines:
#   ensure_deb_src PACKAGE VERSION: adds a deb-src entry for Debian's archive when apt knows no
#   source of PACKAGE at VERSION, or at any Debian revision of it when VERSION is an upstream
#   version only (one file, shared by both scripts); needs $SUDO and say().
#   source_versions PACKAGE UPSTREAM: the source versions apt knows of PACKAGE with that
#   upstream version, newest first.
#   ensure_packages PACKAGE...: installs those of the packages that are not installed yet;
#   needs $SUDO.
ensure_packages() {
    local p missing=()
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    ((${#missing[@]})) || return 0
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
}
source_versions() {
    apt-cache showsrc "$1" 2>/dev/null | sed -n 's/^Version: //p' |
        awk -v up="$2" '$0 == up || index($0, up "-") == 1' | sort -u -V -r
}
ensure_deb_src() {
    if apt-cache showsrc "$1" 2>/dev/null | grep -qxF "Version: $2" || [[ -n $(source_versions "$1" "$2") ]]; then
        return 0
    fi
    say "adding a deb-src entry for Debian's archive"
    $SUDO tee /etc/apt/sources.list.d/typhalor-deb-src.sources >/dev/null <<'SOURCES'
# Added by Typhalor's tools/build-qt-mingw.sh and tools/build-mingw-libs.sh: Debian's sources
# (qt6-base, freetype, harfbuzz and libpng1.6 for the Windows build).
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
    $SUDO apt-get update -qq
}
