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
exit $status
