#!/usr/bin/env bash
# Installs the dependencies, builds Osmerin with its tests and runs them.
# Editor tests need a display: without one, the run goes under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

build_dir=${OSMERIN_BUILD_DIR:-build}
jobs=$(nproc)

cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DOSMERIN_BUILD_TESTS=ON -DOSMERIN_BUILD_BENCHMARKS=ON -DOSMERIN_BUILD_APP=ON
cmake --build "$build_dir" --parallel "$jobs"

# Tests run with a private home, so the processor's default wavetable folder
# and the app's settings never touch the user's own.
test_home=$(mktemp -d)
trap 'rm -rf "$test_home"' EXIT

ctest_cmd=(env HOME="$test_home" ctest --test-dir "$build_dir" --output-on-failure --parallel "$jobs" --timeout 900 "$@")
if [ -z "${DISPLAY:-}" ]; then
    xvfb-run -a -s "-screen 0 1920x1440x24" "${ctest_cmd[@]}"
else
    "${ctest_cmd[@]}"
fi

# The lock-free hand-over, the parameter mirror and the voices rendered on
# worker threads are also run under ThreadSanitizer, with edits racing
# program changes and audio blocks.
if [ "${OSMERIN_SKIP_TSAN:-0}" != 1 ]; then
    cmake -S . -B "$build_dir-tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSMERIN_SANITIZE=thread \
          -DOSMERIN_BUILD_APP=OFF -DOSMERIN_BUILD_BENCHMARKS=OFF
    cmake --build "$build_dir-tsan" --parallel "$jobs" --target osmerin_processor_tests osmerin_engine_tests
    HOME="$test_home" TSAN_OPTIONS="halt_on_error=1" "$build_dir-tsan/tests/osmerin_processor_tests" \
        --gtest_filter='*Stress*:*Concurrent*'
    HOME="$test_home" TSAN_OPTIONS="halt_on_error=1" "$build_dir-tsan/tests/osmerin_engine_tests" \
        --gtest_filter='*Concurrent*'
fi

# Memory and undefined-behaviour checks for the processor: state restore from
# corrupt blocks, preparation and release, destruction while the snapshot is
# bound.  The loudness survey is left to the plain build, where it is fast.
if [ "${OSMERIN_SKIP_ASAN:-0}" != 1 ]; then
    cmake -S . -B "$build_dir-asan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSMERIN_SANITIZE=address,undefined \
          -DOSMERIN_BUILD_APP=OFF -DOSMERIN_BUILD_BENCHMARKS=OFF
    cmake --build "$build_dir-asan" --parallel "$jobs" --target osmerin_processor_tests
    HOME="$test_home" UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" "$build_dir-asan/tests/osmerin_processor_tests" \
        --gtest_filter='-*Loudness*'
fi
