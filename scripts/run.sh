#!/usr/bin/env bash
# Installs the dependencies, builds the standalone Osmerin app and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

build_dir=${OSMERIN_BUILD_DIR:-build}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build_dir" --parallel "$(nproc)" --target Osmerin_Standalone

exec "$build_dir/Osmerin_artefacts/Release/Standalone/Osmerin" "$@"
