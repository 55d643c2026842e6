#!/usr/bin/env bash
# Every DLL that the program folder's executables and DLLs import is either in the program folder or
# one that Windows itself has. Wine brings more than Windows does (zlib1.dll, for one), so a program
# that starts under Wine may still not start on Windows: this reads the import tables instead.
# Usage: tests/win/imports_test.sh BUILD_DIR
set -euo pipefail
bin=${1:?usage: imports_test.sh BUILD_DIR}/bin
objdump=${OBJDUMP:-x86_64-w64-mingw32-objdump}
# The system DLLs the program and Qt's kit may import (Windows 10 and later), lower case.
system=" advapi32.dll authz.dll comdlg32.dll d3d11.dll d3d9.dll dwmapi.dll dxgi.dll gdi32.dll
imm32.dll kernel32.dll mpr.dll msvcrt.dll netapi32.dll ole32.dll oleaut32.dll shcore.dll
shell32.dll shlwapi.dll user32.dll userenv.dll uxtheme.dll version.dll winmm.dll ws2_32.dll
wtsapi32.dll comctl32.dll crypt32.dll bcrypt.dll secur32.dll setupapi.dll winspool.drv "
system=${system//$'\n'/ }
status=0
# Plugins in sub-folders load their DLLs from the program folder too.
cd "$bin"
mapfile -t modules < <(find . -name '*.exe' -o -name '*.dll' | sort)
((${#modules[@]} > 0)) || { echo "no programs in $bin"; exit 1; }
for module in "${modules[@]}"; do
    while read -r dll; do
        lower=${dll,,}
        [[ $lower == api-ms-win-* || $system == *" $lower "* ]] && continue
        [[ -n $(find . -maxdepth 1 -iname "$dll" -print -quit) ]] && continue
        echo "imports_test: $module imports $dll, which is neither in the program folder nor part of Windows"
        status=1
    done < <("$objdump" -p "$module" | awk '/DLL Name:/ {print $3}')
done
((status == 0)) && echo "imports_test: the ${#modules[@]} programs and DLLs find every DLL they import"

# One copy of each library the program and Qt share: each library's functions are defined in one
# module only, its DLL, and Qt's Gui imports that DLL rather than carrying a copy of its own.
# (The build folder's modules keep their symbol tables; a static copy shows there. grep reads to
# the end, no -q: the writer's broken pipe would fail the test under pipefail.)
nm=${NM:-x86_64-w64-mingw32-nm}
defines() {   # the modules that define function $1: export it, or hold it without importing it
    local m dump
    for m in "${modules[@]}"; do
        dump=$("$objdump" -p "$m")
        # An importer's symbol table holds a jump to the import under the function's own name.
        if awk '/\[Ordinal\/Name Pointer\] Table/,/^$/' <<<"$dump" | grep -w "$1" >/dev/null; then
            echo "${m#./}"
        elif "$nm" --defined-only "$m" 2>/dev/null | grep -E " [TtDd] _?$1\$" >/dev/null &&
            ! awk '/^The Import Tables/ {i = 1} /^The Export Tables/ {i = 0} i {print $NF}' \
                <<<"$dump" | grep -x "$1" >/dev/null; then
            echo "${m#./}"
        fi
    done
}
imports() { "$objdump" -p "$1" | awk '/DLL Name:/ {print tolower($3)}'; }
if [[ -f Qt6Gui.dll && -f typhalor.exe ]]; then
    for item in zlib1.dll:inflate libpng16.dll:png_create_write_struct \
        libharfbuzz.dll:hb_buffer_create libfreetype.dll:FT_Load_Glyph; do
        dll=${item%%:*}
        mapfile -t found < <(defines "${item#*:}")
        if [[ ${#found[@]} -ne 1 || ${found[0]} != "$dll" ]]; then
            echo "imports_test: ${item#*:} is defined in ${found[*]:-no module}, not in $dll alone"
            status=1
        fi
    done
    for dll in zlib1.dll libpng16.dll libharfbuzz.dll; do
        imports Qt6Gui.dll | grep -x "$dll" >/dev/null ||
            { echo "imports_test: Qt6Gui.dll does not import $dll"; status=1; }
    done
    ((status == 0)) && echo "imports_test: zlib, libpng, HarfBuzz and FreeType are one DLL each, shared by the program and Qt"
fi
exit $status
