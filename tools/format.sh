#!/usr/bin/env bash
# Formats every C++ source with the committed .clang-format (clang-format 14); with --check,
# changes nothing and fails naming each file that is off. CMake's `format` and
# `format-check` targets run this too.
set -euo pipefail
cd "$(dirname "$0")/.."
format=$(command -v clang-format-14 || command -v clang-format || true)
if [[ -z "$format" ]]; then
    echo "clang-format-14 is not installed (bash tools/install-deps.sh installs it)" >&2
    exit 1
fi
mapfile -t files < <(find src tests -name '*.cpp' -o -name '*.h'; find bench fuzz tools -name '*.cpp'
                     find tools -name '*.h')
if [[ "${1:-}" == "--check" ]]; then
    "$format" --dry-run --Werror "${files[@]}"
    echo "format check: ${#files[@]} files as .clang-format says"
else
    "$format" -i "${files[@]}"
fi
