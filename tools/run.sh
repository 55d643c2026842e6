#!/usr/bin/env bash
# Installs what is missing, builds Typhalor and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
# The build folder tools/test.sh uses too; only the two programs are built here.
bash tools/configure.sh
cmake --build build --target typhalor typhalor-cli
exec ./build/bin/typhalor "$@"
