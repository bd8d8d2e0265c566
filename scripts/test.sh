#!/usr/bin/env bash
# Installs, builds and runs every test.
#   scripts/test.sh             the whole suite on the sanitizer build (clang, AddressSanitizer and
#                               UndefinedBehaviorSanitizer), the fuzz targets' seeds included
#   scripts/test.sh --plain     the whole suite on the plain build (gcc, build/)
#   scripts/test.sh --tsan      the tests labelled "concurrency" under ThreadSanitizer
set -euo pipefail
cd "$(dirname "$0")/.."

mode="${1:---sanitize}"
ctest_args=()
case "$mode" in
  --sanitize) build_dir=build-asan ;;
  --plain) build_dir=build ;;
  --tsan)
    build_dir=build-tsan
    ctest_args+=(-L concurrency)
    ;;
  *) echo "usage: scripts/test.sh [--plain|--tsan]" >&2; exit 2 ;;
esac
bash scripts/build.sh "$mode"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
# Full unwinding lets the suppressions see through driver frames built without frame pointers.
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan.supp:fast_unwind_on_malloc=0}"
# A reported race fails the test program (exit code 66) without stopping at the first one;
# die_after_fork=0 lets tests that fork a child (without exec) go on under the sanitizer.
export TSAN_OPTIONS="${TSAN_OPTIONS:-second_deadlock_stack=1:history_size=4:die_after_fork=0:suppressions=$PWD/tests/tsan.supp}"
ctest --test-dir "$build_dir" -j "$(nproc)" --output-on-failure "${ctest_args[@]}"
