#!/usr/bin/env bash
# Installs, builds and runs every test. --sanitize runs them on the sanitizer build.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=build
[ "${1:-}" = "--sanitize" ] && build_dir=build-asan
bash scripts/build.sh "$@"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
# Full unwinding lets the suppressions see through driver frames built without frame pointers.
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan.supp:fast_unwind_on_malloc=0}"
ctest --test-dir "$build_dir" -j "$(nproc)" --output-on-failure
