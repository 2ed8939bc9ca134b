#!/usr/bin/env bash
# Runs every test: installs what is missing, builds everything in build-test/
# (program, unit tests and benchmarks, so none of them rots), runs the unit
# tests with CTest and the settings page's tests in headless Chromium, builds
# the core and its tests for Windows in build-win/ with MinGW-w64 and runs
# them with CTest under Wine in a Wine prefix of their own, then builds the
# fuzz target in build-fuzz/ with clang and runs it for 60 seconds under
# AddressSanitizer and UndefinedBehaviorSanitizer.
# Exits non-zero when anything fails.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
cd "$KELVANE_ROOT"

test_dir=build-test
win_dir=build-win
fuzz_dir=build-fuzz
fuzz_seconds=60
started=$SECONDS
failures=()
timings=()

# stage NAME START: records how long a stage took.
stage_done() {
    timings+=("$(printf '%-24s %4d s' "$1" $((SECONDS - $2)))")
}

section "Installing missing packages"
t=$SECONDS
scripts/install-deps.sh test
stage_done "packages" "$t"

section "Configuring $test_dir"
t=$SECONDS
cmake -S . -B "$test_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKELVANE_BUILD_APP=ON -DKELVANE_BUILD_TESTS=ON -DKELVANE_BUILD_BENCH=ON -DKELVANE_BUILD_FUZZ=OFF

section "Building program, tests and benchmarks"
cmake --build "$test_dir" -j "$KELVANE_JOBS"
stage_done "build" "$t"

section "Running unit tests (ctest -j$KELVANE_JOBS)"
t=$SECONDS
ctest_log="$test_dir/ctest-output.log"
set +e
# Each test runs once: one that depends on the display server's timing waits
# for the state it needs, so a failure is a fault, never a missed beat.
ctest --test-dir "$test_dir" --output-on-failure --no-tests=error --timeout 300 -j "$KELVANE_JOBS" 2>&1 |
    tee "$ctest_log"
ctest_rc=${PIPESTATUS[0]}
set -e
stage_done "unit tests" "$t"
ctest_counts="$(sed -nE 's/^[0-9]+% tests passed, ([0-9]+) tests? failed out of ([0-9]+)$/\1 \2/p' "$ctest_log" | tail -n 1)"
[[ $ctest_rc -eq 0 && -n "$ctest_counts" ]] || failures+=("unit tests (ctest exit code $ctest_rc)")

section "Running the settings page tests in headless Chromium (tests/page)"
t=$SECONDS
# playwright-core from the lock file; the browser is Debian's chromium, and
# the pages come from page_serve_pipe, the program's own page server.
page_log="$test_dir/page-tests.log"
set +e
(
    cd tests/page &&
        npm ci --no-audit --no-fund --loglevel=error &&
        KELVANE_PAGE_SERVE="$KELVANE_ROOT/$test_dir/tests/page_serve_pipe" node --test
) 2>&1 | tee "$page_log"
page_rc=${PIPESTATUS[0]}
set -e
stage_done "page tests" "$t"
page_counts="$(sed -nE 's/^# (pass|fail) ([0-9]+)$/\2/p' "$page_log" | tr '\n' ' ')"
[[ $page_rc -eq 0 ]] || failures+=("page tests (exit code $page_rc)")

# The Windows core: the same test sources, built for Windows, run by CTest
# through Wine (the toolchain file makes Wine CTest's emulator).
section "Configuring and building the Windows core ($win_dir, MinGW-w64)"
t=$SECONDS
win_built=1
cmake -S . -B "$win_dir" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKELVANE_BUILD_APP=ON -DKELVANE_BUILD_TESTS=ON -DKELVANE_BUILD_BENCH=OFF -DKELVANE_BUILD_FUZZ=OFF &&
    cmake --build "$win_dir" -j "$KELVANE_JOBS" || win_built=0
stage_done "windows build" "$t"

win_result="not run: the Windows build failed"
if [[ $win_built -eq 0 ]]; then
    failures+=("windows build")
else
    wine=/usr/lib/wine/wine64
    wineserver=/usr/lib/wine/wineserver
    wine_prefix="$(mktemp -d)"
    # Wine without a display, quiet, in a prefix of its own that goes at the
    # end; the server is killed however the script ends.
    in_wine() { env -u DISPLAY -u WAYLAND_DISPLAY WINEPREFIX="$wine_prefix" WINEDEBUG=-all "$@"; }
    end_wine() {
        in_wine "$wineserver" -k 2>/dev/null || true
        in_wine "$wineserver" -w 2>/dev/null || true
        rm -rf "$wine_prefix"
    }
    trap end_wine EXIT

    section "Creating a Wine prefix"
    t=$SECONDS
    # A persistent server, and the prefix's background services started here
    # with no output: started by the first test instead, they would hold its
    # output open and CTest would wait for them to the time limit.
    in_wine "$wineserver" -p || failures+=("wine server")
    in_wine "$wine" wineboot -i </dev/null >/dev/null 2>&1 || failures+=("wine prefix")
    stage_done "wine prefix" "$t"

    section "Running the Windows core's tests under Wine (ctest -j$KELVANE_JOBS)"
    t=$SECONDS
    win_log="$win_dir/ctest-output.log"
    win_reports="$win_dir/tests/gtest-reports"
    rm -rf "$win_reports"
    set +e
    # Each test program writes its cases to a report of its own (a path
    # relative to the folder CTest runs it in), so the cases can be counted.
    in_wine GTEST_OUTPUT="xml:gtest-reports/" \
        ctest --test-dir "$win_dir" --output-on-failure --no-tests=error --timeout 300 -j "$KELVANE_JOBS" 2>&1 |
        tee "$win_log"
    win_rc=${PIPESTATUS[0]}
    set -e
    end_wine
    trap - EXIT
    stage_done "windows tests" "$t"
    win_counts="$(sed -nE 's/^[0-9]+% tests passed, ([0-9]+) tests? failed out of ([0-9]+)$/\1 \2/p' "$win_log" | tail -n 1)"
    if [[ $win_rc -eq 0 && -n "$win_counts" ]]; then
        read -r win_failed win_total <<<"$win_counts"
        win_cases="$(cat "$win_reports"/*.xml 2>/dev/null | grep -c '<testcase ' || true)"
        win_skipped="$(cat "$win_reports"/*.xml 2>/dev/null | grep -c 'result="skipped"' || true)"
        win_result="$((win_total - win_failed)) of $win_total passed; $win_cases test cases, $win_skipped skipped"
    else
        failures+=("windows tests under Wine (ctest exit code $win_rc)")
        win_result="FAILED with ctest exit code $win_rc"
    fi
fi

section "Configuring and building the fuzz target ($fuzz_dir, clang++)"
t=$SECONDS
fuzz_bin="$fuzz_dir/fuzz/fuzz_app_config"
fuzz_built=1
# -O1 without NDEBUG: assertions stay on and the sanitizers see most faults.
cmake -S . -B "$fuzz_dir" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" -DKELVANE_BUILD_FUZZ=ON &&
    cmake --build "$fuzz_dir" -j "$KELVANE_JOBS" && [[ -x "$fuzz_bin" ]] || fuzz_built=0
stage_done "fuzz build" "$t"

fuzz_result="not run: the fuzz build failed"
if [[ $fuzz_built -eq 0 ]]; then
    failures+=("fuzz build")
else
    section "Fuzzing parse_app_config for $fuzz_seconds s"
    t=$SECONDS
    # The fuzzer adds inputs to its corpus folder: give it a copy, so the
    # committed seeds stay as they are.
    corpus="$(mktemp -d)"
    trap 'rm -rf "$corpus"' EXIT
    cp fuzz/corpus/* "$corpus/"
    artifacts="$fuzz_dir/artifacts/$(date +%Y%m%d-%H%M%S)"
    mkdir -p "$artifacts"
    fuzz_log="$artifacts/fuzz.log"
    set +e
    # The outer timeout only guards against a fuzzer that never stops;
    # -timeout is the per-input hang limit. The full log stays in the file,
    # the screen gets everything but the per-input progress lines.
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        timeout --kill-after=10 $((fuzz_seconds + 120)) \
        "$fuzz_bin" -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048 \
        -dict=fuzz/app_config.dict -artifact_prefix="$artifacts/" -print_final_stats=1 \
        "$corpus" 2>&1 | tee "$fuzz_log" | grep -vE '^(#[0-9]+[[:space:]]+(NEW|REDUCE)|".*" # Uses: |[[:space:]]+NEW_FUNC)'
    fuzz_rc=${PIPESTATUS[0]}
    set -e
    stage_done "fuzz run" "$t"
    fuzz_runs="$(sed -nE 's/^stat::number_of_executed_units:[[:space:]]*([0-9]+).*/\1/p' "$fuzz_log" | tail -n 1)"
    if [[ $fuzz_rc -ne 0 ]] || grep -qE '==ERROR:|runtime error:|^SUMMARY: ' "$fuzz_log"; then
        failures+=("fuzz_app_config (exit code $fuzz_rc)")
        fuzz_result="FAILED with exit code $fuzz_rc; log and inputs kept in $artifacts"
        for f in "$artifacts"/*; do
            [[ "$f" == "$fuzz_log" ]] && continue
            echo "--- crash input $f"
            od -A d -c "$f" | head -n 40
        done
    else
        fuzz_result="${fuzz_runs:-?} inputs in $fuzz_seconds s, no crash, hang or sanitizer report"
        rm -rf "$artifacts"
    fi
fi

section "Summary"
printf '%s\n' "${timings[@]}"
printf '%-24s %4d s\n' "total" $((SECONDS - started))
echo "windows tests under Wine: $win_result"
echo "fuzz_app_config: $fuzz_result"
status=0
if [[ ${#failures[@]} -gt 0 ]]; then
    printf 'FAILED: %s\n' "${failures[@]}"
    status=1
else
    echo "All tests passed."
fi
# The last line sums every runner, in the one form CI reads in any language.
all_passed=0
all_failed=0
if [[ -n "$ctest_counts" ]]; then
    read -r ctest_failed ctest_total <<<"$ctest_counts"
    echo "ctest: $((ctest_total - ctest_failed)) passed, $ctest_failed failed"
    all_passed=$((all_passed + ctest_total - ctest_failed))
    all_failed=$((all_failed + ctest_failed))
fi
if [[ -n "${win_total:-}" ]]; then
    all_passed=$((all_passed + win_total - win_failed))
    all_failed=$((all_failed + win_failed))
fi
if [[ -n "$page_counts" ]]; then
    read -r page_passed page_failed <<<"$page_counts"
    echo "Screenshots of the page are in out/screenshots/."
    echo "page: $page_passed passed, $page_failed failed"
    all_passed=$((all_passed + page_passed))
    all_failed=$((all_failed + page_failed))
fi
# A stage that failed without failing a counted test (a build, the fuzz run)
# still counts as a failure.
if [[ $all_failed -eq 0 && ${#failures[@]} -gt 0 ]]; then all_failed=${#failures[@]}; fi
echo "total: $all_passed passed, $all_failed failed"
exit "$status"
