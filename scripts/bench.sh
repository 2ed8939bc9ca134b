#!/usr/bin/env bash
# Installs what is missing, builds the program and the benchmarks in Release
# (build-bench/) and runs each of them. Arguments go to every Google
# Benchmark, for example
#   scripts/bench.sh --benchmark_filter=pretty
# and the whole program's benchmarks (program_thumbnails, a few minutes under
# an X server of its own, program_memory, a minute and a half, and
# program_scale, long lists, a few minutes) run after them, without them.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
cd "$KELVANE_ROOT"

build_dir=build-bench

section "Installing missing packages"
scripts/install-deps.sh bench

section "Configuring ($build_dir, Release)"
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release \
    -DKELVANE_BUILD_APP=ON -DKELVANE_BUILD_TESTS=OFF -DKELVANE_BUILD_BENCH=ON -DKELVANE_BUILD_FUZZ=OFF

section "Building the program and the benchmarks"
cmake --build "$build_dir" -j "$KELVANE_JOBS"

shopt -s nullglob
benches=("$build_dir"/bench/*_bench)
[[ ${#benches[@]} -gt 0 ]] || die "no benchmark executables in $build_dir/bench"
for bench in "${benches[@]}"; do
    section "Running $(basename "$bench")"
    "$bench" "$@"
done

for name in program_thumbnails program_memory program_scale; do
    program_bench="$build_dir/bench/$name"
    [[ -x "$program_bench" ]] || die "no $program_bench (the program is not built here?)"
    section "Running $name"
    "$program_bench"
done
