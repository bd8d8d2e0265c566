#!/usr/bin/env bash
# Installs, builds and runs every test. --sanitize runs them on the sanitizer build;
# --tsan runs the tests labelled "concurrency" under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=build
ctest_args=()
case "${1:-}" in
  --sanitize) build_dir=build-asan ;;
  --tsan)
    build_dir=build-tsan
    ctest_args+=(-L concurrency)
    ;;
esac
bash scripts/build.sh "$@"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
# Full unwinding lets the suppressions see through driver frames built without frame pointers.
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan.supp:fast_unwind_on_malloc=0}"
# A reported race fails the test program (exit code 66) without stopping at the first one;
# die_after_fork=0 lets tests that fork a child (without exec) go on under the sanitizer.
export TSAN_OPTIONS="${TSAN_OPTIONS:-second_deadlock_stack=1:history_size=4:die_after_fork=0:suppressions=$PWD/tests/tsan.supp}"
ctest --test-dir "$build_dir" -j "$(nproc)" --output-on-failure "${ctest_args[@]}"
