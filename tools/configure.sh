#!/usr/bin/env bash
# Configures the build folder `build` that tools/run.sh and tools/test.sh share, with every
# option given each time: whichever of the two runs first, a value cached by the other (or
# by an older version of them) never decides what the next one builds.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTYPHALOR_GUI=ON \
    -DTYPHALOR_TESTS=ON -DTYPHALOR_BENCH=OFF -DTYPHALOR_FUZZ=OFF -DTYPHALOR_SANITIZE=OFF \
    -DTYPHALOR_WERROR=ON "$@"
