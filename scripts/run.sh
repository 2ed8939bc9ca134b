#!/usr/bin/env bash
# Installs what is missing, builds the program in build-run/ and runs it.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
cd "$KELVANE_ROOT"

build_dir=build-run

section "Installing missing packages"
scripts/install-deps.sh run

section "Configuring ($build_dir, Release)"
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release \
    -DKELVANE_BUILD_APP=ON -DKELVANE_BUILD_TESTS=OFF -DKELVANE_BUILD_BENCH=OFF -DKELVANE_BUILD_FUZZ=OFF

section "Building kelvane"
cmake --build "$build_dir" --target kelvane -j "$KELVANE_JOBS"

section "Running $build_dir/app/kelvane"
exec "$build_dir/app/kelvane"
