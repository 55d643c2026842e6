# shellcheck shell=bash disable=SC2154  # name, work and shots come from the sourcing script
# Sourced by the Windows window tests (window_test.sh, installer_test.sh): an X server of their
# own (Xvfb) with a window manager (openbox), a fresh Wine prefix whose windows show there, and
# helpers to find, drive, read and photograph windows. The sourcing script sets `name` (for
# messages), `work` (a scratch folder, emptied here) and `shots` (the screenshot folder).
# TYPHALOR_TEST_DISPLAY chooses the display (default :73).

display=${TYPHALOR_TEST_DISPLAY:-:73}
for tool in Xvfb openbox xdotool xwininfo xprop import xclip wine; do
    command -v "$tool" >/dev/null || { echo "$name: $tool is missing" >&2; exit 1; }
done
if [[ -e /tmp/.X${display#:}-lock ]]; then
    echo "$name: display $display is taken; set TYPHALOR_TEST_DISPLAY" >&2
    exit 1
fi
rm -rf "$work"
mkdir -p "$work/home" "$shots"
# Wine's user folders (Desktop, Documents) become plain folders in the prefix, not links into
# this machine's home.
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=$display
unset WAYLAND_DISPLAY
started=$SECONDS
xvfb_pid="" openbox_pid="" program_pid="" main=""

end_session() {
    [[ -n $program_pid ]] && kill "$program_pid" 2>/dev/null
    wineserver -k 2>/dev/null || true
    [[ -n $openbox_pid ]] && kill "$openbox_pid" 2>/dev/null
    [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null
    return 0
}
trap end_session EXIT

step() { echo "-- [$((SECONDS - started)) s] $*"; }
# Messages go to standard error: helpers that fail may run inside $(...).
fail() {
    echo "$name FAILED: $*" >&2
    import -window root "$shots/failure.png" 2>/dev/null &&
        echo "the screen at the failure: $shots/failure.png" >&2
    exit 1
}
check() {  # check WHAT ACTUAL EXPECTED
    [[ "$2" == "$3" ]] || fail "$1: expected [$3], got [$2]"
    echo "   ok: $1 = [$2]"
}
# Polls a command until it succeeds; false after SECONDS.
poll() {  # poll SECONDS COMMAND...
    local limit=$((SECONDS + $1))
    shift
    until "$@"; do
        ((SECONDS < limit)) || return 1
        sleep 0.3
    done
}
# Polls a command until it succeeds; fails the test naming WHAT after SECONDS.
wait_for() {  # wait_for SECONDS WHAT COMMAND...
    local seconds=$1 what=$2
    shift 2
    poll "$seconds" "$@" || fail "waited $seconds s in vain for $what"
}

x_server_up() { xdotool getdisplaygeometry >/dev/null 2>&1; }
start_session() {
    Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
    xvfb_pid=$!
    wait_for 30 "the X server" x_server_up
    openbox >"$work/openbox.log" 2>&1 &
    openbox_pid=$!
    wine wineboot -i >"$work/wineboot.log" 2>&1
}

winpath() { local p=${1//\//\\}; echo "Z:$p"; }

# Visible windows whose title matches, one id a line.
windows_named() { xdotool search --onlyvisible --name "$1" 2>/dev/null || true; }
# The first visible window with a matching title that is not the main window.
dialog_named() { windows_named "$1" | grep -vx "${main:-none}" | head -n 1; }
has_dialog() { [[ -n $(dialog_named "$1") ]]; }
wait_dialog() {  # wait_dialog TITLE_REGEX [SECONDS] -> window id
    wait_for "${2:-60}" "a window titled $1" has_dialog "$1"
    local id
    id=$(dialog_named "$1")
    # A window mapped over another Wine window shows black until moved: move it clear of the
    # main window, and give it the focus.
    xdotool windowmove "$id" 580 40
    xdotool windowactivate --sync "$id" 2>/dev/null || true
    sleep 1
    echo "$id"
}
gone() { ! xwininfo -id "$1" 2>/dev/null | grep -q IsViewable; }
wait_gone() { wait_for 20 "window $1 to close" gone "$1"; }

has_main() { [[ -n $(windows_named '^Typhalor$') ]]; }
main_window() {  # waits for the program's main window; sets `main`
    wait_for 90 "the main window" has_main
    main=$(windows_named '^Typhalor$' | head -n 1)
    xdotool windowmove "$main" 20 40
    xdotool windowactivate --sync "$main" 2>/dev/null || true
    sleep 1
}
click() {  # click WINDOW "X Y"
    xdotool windowactivate --sync "$1" 2>/dev/null || true
    # shellcheck disable=SC2086
    xdotool mousemove --window "$1" $2 click 1
}
shot() {  # the screen, trimmed to the windows on it
    sleep 0.5
    import -window root -trim +repage "$shots/$1.png"
    echo "   screenshot $1.png"
}
# The text of a Qt message box: Ctrl+C copies it to the clipboard, which Wine shares with X.
box_text() {
    printf '' | xclip -selection clipboard
    xdotool windowactivate --sync "$1" 2>/dev/null || true
    xdotool key --clearmodifiers ctrl+c
    sleep 1
    # The part between the title's and the buttons' rulers of the copied text.
    xclip -o -selection clipboard 2>/dev/null | tr -d '\r' | awk '/^-+$/ { n++; next } n == 2'
}
# Closes the main window as the user does (Alt+F4, through the window manager).
close_window() {
    xdotool windowactivate --sync "$main" 2>/dev/null || true
    xdotool key --clearmodifiers alt+F4
}
# Ends the program by closing its window; checks that it ends, and well.
close_program() {  # close_program SECONDS
    close_window
    program_ends "$1"
}
program_ends() {  # program_ends SECONDS: waits for the program to end; checks its status
    local limit=$((SECONDS + $1)) status=0
    while kill -0 "$program_pid" 2>/dev/null; do
        ((SECONDS < limit)) || fail "the program still runs $1 s after its window was closed"
        sleep 0.3
    done
    wait "$program_pid" || status=$?
    program_pid=""
    check "the program's exit status" "$status" 0
}
