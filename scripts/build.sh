#!/usr/bin/env bash
# Installs what is missing, then configures and builds.
#   scripts/build.sh             -> build/      (the program at build/bin/lumodetector)
#   scripts/build.sh --sanitize  -> build-asan/ (AddressSanitizer + UndefinedBehaviorSanitizer)
#   scripts/build.sh --tsan      -> build-tsan/ (ThreadSanitizer; only the tests labelled "concurrency")
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=build
options=()
targets=()
# The sanitizer builds are checks, not products: line tables keep their stack traces readable and
# build in less time than full debug information.
line_tables=("-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG")
case "${1:-}" in
  --sanitize)
    build_dir=build-asan
    options+=(-DLUMO_SANITIZE=ON -DLUMO_BUILD_BENCHMARKS=OFF "${line_tables[@]}")
    ;;
  --tsan)
    build_dir=build-tsan
    options+=(-DLUMO_SANITIZE_THREAD=ON -DLUMO_BUILD_BENCHMARKS=OFF "${line_tables[@]}")
    targets+=(--target concurrency_tests)
    ;;
esac

bash scripts/setup.sh
cmake -S . -B "$build_dir" -G Ninja -DLUMO_WERROR=ON "${options[@]}" >/dev/null
cmake --build "$build_dir" -j "$(nproc)" "${targets[@]}"
