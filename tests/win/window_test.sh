#!/usr/bin/env bash
# Drives the Windows program's real window under Wine as a user would: on an X server of its
# own (Xvfb) with a window manager (openbox), with xdotool's clicks and keys, reading what it
# did back from the registry, from the mock editor's journal and from the documents it wrote,
# and taking a screenshot of each step.
#
# First with the mock editor (tests/win/mock_editor) registered as Photoshop.Application: the
# first start, the font list, the size box, the colour dialog, the shell's folder picker, the
# samples, the Windows file dialog, a run (the mock receives every document with the chosen
# font, size and colour; "Done." follows), a second start with the choices restored, and
# closing the window during a run. Then without the mock: the presence check's message, and
# the built-in editor changes the samples (checked with psd-tools, an independent reader).
#
# Usage: tests/win/window_test.sh BUILD_DIR [SCREENSHOT_DIR]
#   BUILD_DIR: a Windows build with the window (tools/windows-test.sh makes one).
#   SCREENSHOT_DIR: default BUILD_DIR/screenshots (docs/windows holds the committed ones).
#   TYPHALOR_TEST_DISPLAY: the X display to use (default :73).
set -euo pipefail
build=$(realpath "$1")
shots=$(realpath -m "${2:-$build/screenshots}")
here=$(cd "$(dirname "$0")" && pwd)
program_dir=$build/bin
name="window test"
work=$build/window-test
[[ -f $program_dir/typhalor.exe && -f $build/tests/typhalor_mock_editor.dll ]] || {
    echo "$name: $build has no typhalor.exe or mock editor" >&2; exit 1; }
[[ -x /usr/bin/python3 ]] || { echo "$name: python3 is missing" >&2; exit 1; }
# shellcheck source=tests/win/x_session.sh
source "$here/x_session.sh"
mkdir -p "$work/in"

# Twips of the window's layout to a point in the main window: the centre of a control at
# LEFT TOP WIDTH HEIGHT inside a frame at FRAME_LEFT FRAME_TOP (15 twips a pixel at 96 dpi).
px() { echo $((($1 + 7) / 15)); }
centre() {
    local fl=${5:-0} ft=${6:-0}
    echo "$(($(px "$fl") + $(px "$1") + $(px "$3") / 2)) $(($(px "$ft") + $(px "$2") + $(px "$4") / 2))"
}
frame1=(120 3300)
frame2=(120 5220)
add_files_button=$(centre 120 2310 3840 405)
samples_button=$(centre 4080 2820 3840 405)
start_button=$(centre 120 6130 7800 405)
# The font box's arrow: the right end of the box.
font_arrow="$(($(px 120) + $(px 1320) + $(px 6180) - 9)) $(($(px 3300) + $(px 300) + $(px 345) / 2))"
size_box=$(centre 1320 800 6180 345 "${frame1[@]}")
colour_button=$(centre 4500 1275 3000 405 "${frame1[@]}")
browse_button=$(centre 6960 300 600 345 "${frame2[@]}")

settings_key='HKCU\Software\VB and VBA Program Settings\Merrowtek\Typhalor'
setting_is() { [[ $(setting "$1") == "$2" ]]; }
setting() {  # the value of a setting, or <absent>
    local out
    out=$(wine reg query "$settings_key" /v "$1" 2>/dev/null | tr -d '\r') || { echo "<absent>"; return; }
    sed -n "s/^ *$1 *REG_SZ *//p" <<<"$out"
}
start_program() {  # start_program [VAR=VALUE...]
    (cd "$work" && exec env "$@" wine "$program_dir/typhalor.exe" >"$work/program.log" 2>&1) &
    program_pid=$!
}

step "X server $display, openbox, a fresh Wine prefix"
start_session
# The test's fonts in the Windows Fonts folder, which the font box lists: three in the folder
# itself and one in a sub-folder, listed with them.
fonts=$WINEPREFIX/drive_c/windows/Fonts
mkdir -p "$fonts/More"
for f in liberation/LiberationSans-Regular.ttf liberation/LiberationSans-Bold.ttf \
    liberation/LiberationSerif-Regular.ttf dejavu/DejaVuSans.ttf; do
    [[ -f /usr/share/fonts/truetype/$f ]] ||
        fail "font /usr/share/fonts/truetype/$f is missing (fonts-liberation, fonts-dejavu-core)"
done
cp /usr/share/fonts/truetype/liberation/{LiberationSans-Regular,LiberationSans-Bold,LiberationSerif-Regular}.ttf "$fonts/"
cp /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf "$fonts/More/"
wine reg import "$(winpath "$build/tests/mock_editor.reg")"
wine reg import "$(winpath "$build/tests/mock_photoshop.reg")"
profile=$(wine cmd /c echo %USERPROFILE% | tr -d '\r')
desktop="$profile\\Desktop"
desktop_unix=$(wine winepath -u "$desktop" | tr -d '\r')
out_name="Typhalor Out"
mkdir -p "$desktop_unix/$out_name"
out="$desktop\\$out_name"
# Documents for the file dialog: copies of two samples under other names.
cp "$program_dir/Samples/Menu 72 ppi.psd" "$work/in/first.psd"
cp "$program_dir/Samples/Poster 72 ppi.psd" "$work/in/second.psd"
mapfile -t samples < <(cd "$program_dir/Samples" && ls -- *.psd)
((${#samples[@]} == 3)) || fail "expected three samples in $program_dir/Samples"
samples_before=$(cd "$program_dir/Samples" && sha256sum -- *.psd)

journal=$work/journal.txt
mock=(TYPHALOR_MOCK_EDITOR_JOURNAL="$(winpath "$journal")"
      TYPHALOR_MOCK_EDITOR_FILES="T:Title,A:Background,G:Group[T:Caption]")

step "first start, with the mock editor registered as Photoshop"
start_program "${mock[@]}"
main_window
sleep 2
[[ -z $(dialog_named '^(Typhalor|Application Error)$') ]] ||
    fail "a message came up at the first start"
check "Combo1 stored at the first start" "$(setting Combo1)" "Arial"
check "Combo2 stored at the first start" "$(setting Combo2)" "12"
check "Text2 (the desktop folder)" "$(setting Text2)" "$desktop\\"
check "Color not stored before it is chosen" "$(setting Color)" "<absent>"
[[ $(setting Snapshot) != "<absent>" && -n $(setting Snapshot) ]] || fail "Snapshot was not stored"
echo "   ok: Snapshot stored"
# The window's icon, as Wine hands it to the window manager: the program icon's blue,
# 0xff1e6ebe as ARGB, is among its pixels.
xprop -id "$main" -f _NET_WM_ICON 32x ' = $0+\n' _NET_WM_ICON | grep -qw 0xff1e6ebe ||
    fail "the window does not show the program icon"
echo "   ok: the window shows the program icon"
shot 01-first-start

step "the font box lists the Fonts folder's fonts"
click "$main" "$font_arrow"
sleep 1.5
shot 02-font-list
xdotool key Escape
# Each entry in turn, picked from the opened list as a user does (a pick stores the box's
# text), until a pick no longer changes the text: Down has reached the end. A pick whose keys
# came before the list opened is tried again. Keys that reach the closed box move its choice
# too, and each move is stored, so the text is read once it has stopped changing.
pick_font() {  # pick_font N: the entry N places below the first
    xdotool key Escape
    click "$main" "$font_arrow"
    sleep 1
    xdotool key Home
    local k
    for ((k = 0; k < $1; k++)); do xdotool key Down; done
    xdotool key Return
}
setting_is_not() { [[ $(setting "$1") != "$2" ]]; }
picked_font() {  # picked_font N: Combo1 once the pick of entry N has settled (two reads a
    # second apart agree)
    local now later i
    pick_font "$1"
    poll 4 setting_is_not Combo1 "$previous" || true
    now=$(setting Combo1)
    for ((i = 0; i < 10; i++)); do
        sleep 1
        later=$(setting Combo1)
        [[ $later == "$now" ]] && break
        now=$later
    done
    echo "$now"
}
font_list=()
previous=$(setting Combo1) # Arial: no font file here has that name
while ((${#font_list[@]} < 10)); do
    now=$(picked_font ${#font_list[@]})
    [[ $now != "$previous" ]] || now=$(picked_font ${#font_list[@]})
    [[ $now != "$previous" ]] || break
    previous=$now
    font_list+=("$now")
done
# The folder's own fonts and the sub-folder's, each name once, sorted by name.
check "the Fonts folder's fonts, its sub-folder's included, sorted" "$(printf '%s|' "${font_list[@]}")" \
    "DejaVu Sans|Liberation Sans|Liberation Sans Bold|Liberation Serif|"

step "pick Liberation Serif from the list by typing"
click "$main" "$font_arrow"
sleep 1
# The list's own search completes the name: typed into the box instead, it would stay a part.
xdotool type --delay 40 "Liberation Se"
xdotool key Return
wait_for 10 "Combo1 to be Liberation Serif" setting_is Combo1 "Liberation Serif"
check "Combo1 after the pick" "$(setting Combo1)" "Liberation Serif"

step "the size box: type 24"
click "$main" "$size_box"
xdotool key --clearmodifiers ctrl+a
xdotool type --delay 60 "24"
xdotool key Tab
check "Combo2 after typing" "$(setting Combo2)" "24"

step "the colour dialog: red 200, green 30, blue 40"
click "$main" "$colour_button"
colour=$(wait_dialog '^Color$')
# Opened in full, with the focus in the box of red; the boxes of green and blue follow.
xdotool type --delay 50 200
xdotool key Tab
xdotool type --delay 50 30
xdotool key Tab
xdotool type --delay 50 40
shot 03-colour-dialog
xdotool key Return
wait_gone "$colour"
check "Color after the dialog" "$(setting Color)" "$((200 + 256 * 30 + 65536 * 40))"

step "the shell's folder picker: the output folder on the desktop"
click "$main" "$browse_button"
picker=$(wait_dialog '^Browse for Folder$')
# The focus starts on OK; the tree is before it, with the desktop's folders below its root.
xdotool key shift+Tab
xdotool type --delay 60 "$out_name"
sleep 1
shot 04-folder-picker
xdotool key Return
wait_gone "$picker"
check "LastFolderDot" "$(setting LastFolderDot)" "$out"
check "Text2 after the picker" "$(setting Text2)" "$out\\"

step "Load Sample/Example Files"
click "$main" "$samples_button"
question=$(wait_dialog '^Typhalor$')
check "the samples question" "$(box_text "$question")" \
    "Would you like this software to open the folder where these sample files are stored (so that you can view them before working with them)?"
shot 05-samples-question
xdotool key --clearmodifiers alt+n
wait_gone "$question"
shot 06-samples-loaded

step "Add PSD File(s): the Windows file dialog, two files at once"
click "$main" "$add_files_button"
files=$(wait_dialog '^Add File\(s\) - Hold Ctrl to select multiple files$')
# A folder typed as the name opens it; then two names at once, each in quotes.
xdotool type --delay 20 "$(winpath "$work/in")"
xdotool key Return
sleep 1.5
xdotool key Home shift+End
xdotool type --delay 20 '"first.psd" "second.psd"'
shot 07-file-dialog
xdotool key Return
wait_gone "$files"
shot 08-job-list

step "Start Changing Font: the mock editor receives every document"
click "$main" "$start_button"
done_box=$(wait_dialog '^Typhalor$' 120)
check "the closing message" "$(box_text "$done_box")" "Done."
shot 09-done
xdotool key Return
wait_gone "$done_box"
[[ -z $(windows_named '^Application Error$') ]] || fail "an error report came up during the run"
documents=()
for s in "${samples[@]}"; do documents+=("$program_dir/Samples/$s"); done
documents+=("$work/in/first.psd" "$work/in/second.psd")
for doc in "${documents[@]}"; do
    path=$(winpath "$doc")
    file=${doc##*/}
    for layer in Title Caption; do
        for value in Font=LiberationSerif Size=24 Color=200,30,40; do
            grep -qxF "TextItem|$path|$layer|$value" "$journal" ||
                fail "the mock editor did not receive $value for layer $layer of $path"
        done
    done
    grep -qxF "Document|$path||saveas|method|BSTR&:$out\\$file" "$journal" ||
        fail "$path was not saved as $out\\$file"
done
check "documents opened" "$(grep -c '^Application|.*|Open|method|' "$journal")" "${#documents[@]}"
# The presence check at the start made the editor and let it go; the run quits it once.
check "the presence check's call" "$(head -n 1 "$journal")" "Application|||quit|method|"
check "quit calls" "$(grep -c '^Application|||quit|' "$journal")" 2
echo "   ok: each of the ${#documents[@]} documents got font, size and colour and was saved"
close_program 30

step "second start: the choices are restored; closing the window during a slow run"
journal=$work/journal-2.txt
start_program "${mock[@]/journal.txt/journal-2.txt}" TYPHALOR_MOCK_EDITOR_OPEN_MS=5000
main_window
# Each box's restore stores its text again: a box that did not get the stored text back would
# store something else now.
check "Combo1 after the restart" "$(setting Combo1)" "Liberation Serif"
check "Combo2 after the restart" "$(setting Combo2)" "24"
check "Text2 after the restart" "$(setting Text2)" "$out\\"
shot 10-second-start
click "$main" "$samples_button"
question=$(wait_dialog '^Typhalor$')
xdotool key --clearmodifiers alt+n
wait_gone "$question"
click "$main" "$start_button"
wait_for 60 "the first document to reach the editor" grep -q '|Open|method|' "$journal"
shot 11-running
# Each Open takes seconds, and the journal has a call once it returns: the close comes while
# the document after the last one saved is being opened, and the run stops at its next yield,
# before the following document is opened.
close_window
saved_at_close=$(grep -c '|saveas|method|' "$journal")
program_ends 30
opened=$(grep -c '|Open|method|' "$journal")
check "documents opened: those saved before the close and the one being opened" \
    "$opened" "$((saved_at_close + 1))"
check "quit calls after closing" "$(grep -c '^Application|||quit|' "$journal")" 2
echo "   ok: the run stopped after $opened of ${#samples[@]} documents"

step "without the mock: the presence check's message, then the built-in editor"
wine reg delete 'HKCR\Photoshop.Application' /f >/dev/null
wine reg delete 'HKCR\Photoshop.SolidColor' /f >/dev/null
main=""
start_program
notice=$(wait_dialog '^Typhalor$' 90)
check "the presence check's message" "$(box_text "$notice")" \
    "Photoshop is not installed on this computer. You need to have it installed to use this software without error. Unfortunately due to changes made by Adobe, this software does not work with Photoshop CC

Typhalor will use its built-in editor, which changes the text layers inside the files directly."
shot 12-presence-check
xdotool key Return
# The message comes before the window is shown, under the same title: it must be gone first.
wait_gone "$notice"
main_window
click "$main" "$samples_button"
question=$(wait_dialog '^Typhalor$')
xdotool key --clearmodifiers alt+n
wait_gone "$question"
click "$main" "$start_button"
done_box=$(wait_dialog '^Typhalor$' 180)
check "the closing message" "$(box_text "$done_box")" "Done."
shot 13-built-in-done
xdotool key Return
wait_gone "$done_box"
# The built-in editor warns (line breaks drawn by our renderer may differ from Photoshop's):
# the report follows the closing message, one line per document and its warnings.
report=$(wait_dialog '^Report$' 30)
shot 14-built-in-report
xdotool key Escape
wait_gone "$report"

step "the preview: Space on the first sample"
# The list's first row, just below its header.
click "$main" "$(($(px 120) + 60)) $(($(px 630) + 34))"
xdotool key space
preview=$(wait_dialog '^Preview - ' 120)
# Before and after side by side are wider than the room beside the main window.
xdotool windowmove "$preview" 0 0
sleep 1.5
shot 15-preview
[[ -z $(windows_named '^Application Error$') ]] || fail "an error report came up with the preview"
xdotool key Escape
wait_gone "$preview"
echo "   ok: the preview opened and closed"
close_program 30
out_unix="$desktop_unix/$out_name"
/usr/bin/python3 "$here/check_changed.py" "$out_unix" LiberationSerif 24 200,30,40 "${samples[@]}" ||
    fail "the built-in editor's documents are not as chosen"
echo "   ok: every text layer has the font, size and colour chosen (psd-tools)"
[[ $(cd "$program_dir/Samples" && sha256sum -- *.psd) == "$samples_before" ]] ||
    fail "the samples changed"
echo "   ok: the samples are unchanged"

step "the saved documents read by the Windows command line"
# Every text layer got pixels of ours, and `render` draws each document as the Linux build
# draws the same file, byte for byte (the same renderer, libpng and zlib).
linux_cli=${TYPHALOR_LINUX_CLI:-$here/../../build/bin/typhalor-cli}
for s in "${samples[@]}"; do
    doc="$out_unix/$s"
    inspected=$(wine "$program_dir/typhalor-cli.exe" inspect "$(winpath "$doc")" | tr -d '\r')
    layers=$(grep -cE '^  .*\((point|paragraph) text' <<<"$inspected" || true)
    drawn=$(grep -c 'pixels drawn by Typhalor' <<<"$inspected" || true)
    ((layers > 0)) && [[ $drawn == "$layers" ]] ||
        fail "inspect: $drawn of $layers text layers of $s drawn by Typhalor: $inspected"
    png="$work/${s%.psd}.png"
    wine "$program_dir/typhalor-cli.exe" render "$(winpath "$doc")" -o "$(winpath "$png")" ||
        fail "render of $s failed"
    if [[ -x $linux_cli ]]; then
        "$linux_cli" render "$doc" -o "$work/${s%.psd}-linux.png"
        cmp -s "$png" "$work/${s%.psd}-linux.png" || fail "render of $s differs from the Linux build's"
    fi
done
if [[ -x $linux_cli ]]; then
    echo "   ok: every text layer drawn by Typhalor; each render byte-identical to the Linux build's"
else
    echo "   ok: every text layer drawn by Typhalor; rendered (no Linux build at $linux_cli to compare with)"
fi

echo "window test passed in $((SECONDS - started)) s; screenshots in $shots"
