#!/usr/bin/env bash
# Installs what is missing, builds Typhalor and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTYPHALOR_TESTS=OFF
cmake --build build --target typhalor typhalor-cli
exec ./build/bin/typhalor "$@"
