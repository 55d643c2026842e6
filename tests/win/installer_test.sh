#!/usr/bin/env bash
# Installs typhalor-setup.exe silently in a fresh Wine prefix, checks what it put where
# (the program folder under Program Files, the Start-menu entry, the entry in the list of
# installed programs), starts the installed program through its Start-menu entry and closes
# it, then uninstalls silently and checks that everything it installed is gone.
#
# Usage: tests/win/installer_test.sh BUILD_DIR [SCREENSHOT_DIR]
#   BUILD_DIR: a Windows build whose target `installer` has made typhalor-setup.exe.
set -euo pipefail
build=$(realpath "$1")
shots=$(realpath -m "${2:-$build/screenshots}")
here=$(cd "$(dirname "$0")" && pwd)
setup=$build/typhalor-setup.exe
name="installer test"
work=$build/installer-test
[[ -f $setup ]] || { echo "$name: $setup is missing" >&2; exit 1; }
# shellcheck source=tests/win/x_session.sh
source "$here/x_session.sh"

step "X server $display, openbox, a fresh Wine prefix"
start_session
program_files=$(wine cmd /c echo %ProgramW6432% | tr -d '\r')
start_menu=$(wine cmd /c echo %ProgramData% | tr -d '\r')'\Microsoft\Windows\Start Menu\Programs'
folder_unix=$(wine winepath -u "$program_files\\Typhalor" | tr -d '\r')
link_unix=$(wine winepath -u "$start_menu\\Typhalor.lnk" | tr -d '\r')
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Typhalor'
stage=$build/installer-stage

step "silent install: typhalor-setup.exe /S"
status=0
wine "$setup" /S || status=$?
check "the installer's exit status" "$status" 0
# Every staged file, byte for byte, and nothing else.
listing() { (cd "$1" && find . -type f ! -name Uninstall.exe -exec sha256sum {} + | sort -k2); }
diff <(listing "$stage") <(listing "$folder_unix") >&2 ||
    fail "the program folder differs from the staged one (above: < staged, > installed)"
for f in typhalor.exe typhalor-cli.exe Qt6Widgets.dll platforms/qwindows.dll \
    styles/qwindowsvistastyle.dll imageformats/qico.dll libstdc++-6.dll Samples x/o.cjs \
    HAND-M.CUR Uninstall.exe; do
    [[ -e $folder_unix/$f ]] || fail "$f is not in the program folder"
done
echo "   ok: the program folder holds the staged files and the uninstaller"
[[ -f $link_unix ]] || fail "no Start-menu entry at $start_menu\\Typhalor.lnk"
grep -qaF 'typhalor.exe' <(iconv -f UTF-16LE -t UTF-8 "$link_unix" 2>/dev/null; cat "$link_unix") ||
    fail "the Start-menu entry does not point at typhalor.exe"
echo "   ok: the Start-menu entry"
entry=$(wine reg query "$uninstall_key" | tr -d '\r')
grep -q 'DisplayName *REG_SZ *Typhalor$' <<<"$entry" || fail "no DisplayName in $uninstall_key"
grep -qF "UninstallString    REG_SZ    \"$program_files\\Typhalor\\Uninstall.exe\"" <<<"$entry" ||
    fail "no UninstallString in $uninstall_key: $entry"
echo "   ok: the entry among the installed programs"

step "start the installed program from its Start-menu entry"
wine start "$start_menu\\Typhalor.lnk"
# No editor is installed here: the presence check speaks first.
notice=$(wait_dialog '^Typhalor$' 90)
box_text "$notice" | grep -q '^Photoshop is not installed on this computer' ||
    fail "the installed program did not start with the presence check's message"
xdotool key Return
wait_gone "$notice"
main_window
shot 16-installed-program
xdotool windowactivate --sync "$main" 2>/dev/null || true
xdotool key --clearmodifiers alt+F4
wait_gone "$main"
program_ended() { ! pgrep -f 'Typhalor\\typhalor\.exe' >/dev/null; }
wait_for 30 "the installed program to end" program_ended

step "silent uninstall: Uninstall.exe /S"
wine "$program_files\\Typhalor\\Uninstall.exe" /S
# The uninstaller runs a copy of itself from the temporary folder and returns at once.
wait_for 60 "the program folder to go" test ! -e "$folder_unix"
[[ ! -e $link_unix ]] || fail "the Start-menu entry is still there"
if wine reg query "$uninstall_key" >/dev/null 2>&1; then fail "$uninstall_key is still there"; fi
echo "   ok: the program folder, the Start-menu entry and the programs-list entry are gone"
echo "installer test passed in $((SECONDS - started)) s"
