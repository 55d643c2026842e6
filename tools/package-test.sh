#!/usr/bin/env bash
# Builds the Debian package from a build folder, installs it with apt as a user would, and
# checks the installed programs: typhalor-cli reads and changes a document, and the window
# starts (on the offscreen platform) and keeps running. Removes the package again at the end.
# Usage: tools/package-test.sh BUILD_DIR FIXTURES_DIR
set -euo pipefail
build=$(realpath "$1")
fixtures=$(realpath "$2")
SUDO=""
[[ $(id -u) -ne 0 ]] && SUDO="sudo"

(cd "$build" && cpack -G DEB > cpack.log)
deb=$(ls "$build"/typhalor_*.deb)
echo "-- installing $(basename "$deb")"
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb" > "$build/apt.log"
trap '$SUDO env DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq typhalor > /dev/null' EXIT

home=$(mktemp -d)
work=$(mktemp -d)
for path in /usr/bin/typhalor /usr/bin/typhalor-cli /usr/share/applications/typhalor.desktop \
            /usr/share/icons/hicolor/64x64/apps/typhalor.png /usr/lib/typhalor/HAND-M.CUR; do
    [[ -e $path ]] || { echo "missing after install: $path"; exit 1; }
done
if command -v desktop-file-validate > /dev/null; then
    desktop-file-validate /usr/share/applications/typhalor.desktop
fi

mkdir -p "$work/out"
/usr/bin/typhalor-cli change --quiet --font LiberationSans-Bold --size 30 --out "$work/out" \
    "$fixtures/text.psd"
/usr/bin/typhalor-cli inspect "$work/out/text.psd" | grep -q "LiberationSans-Bold, 30 pt" || {
    echo "the installed typhalor-cli did not change the document"; exit 1; }
echo "-- installed typhalor-cli changed a document"

# The window has no way to be closed from here; it must start and still run after a while.
set +e
HOME=$home XDG_CONFIG_HOME=$home/.config XDG_RUNTIME_DIR=$home QT_QPA_PLATFORM=offscreen \
    timeout 5 /usr/bin/typhalor > "$work/window.log" 2>&1
status=$?
set -e
if [[ $status -ne 124 ]]; then
    echo "the installed window ended with status $status:"; cat "$work/window.log"; exit 1
fi
echo "-- installed window started and ran until stopped"
rm -rf "$home" "$work"
echo "package test passed"
