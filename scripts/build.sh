#!/usr/bin/env bash
# Installs what is missing, then configures and builds.
#   scripts/build.sh              -> build/      (gcc; the program at build/bin/lumodetector)
#   scripts/build.sh --sanitize   -> build-asan/ (clang, AddressSanitizer + UndefinedBehaviorSanitizer,
#                                                 and the fuzz targets)
#   scripts/build.sh --tsan       -> build-tsan/ (gcc, ThreadSanitizer; only the tests labelled
#                                                 "concurrency", and the program)
#   scripts/build.sh --release    -> build-release/ (gcc, Release, without the test hooks: no extra
#                                                 trusted authority, no plain http; the program and
#                                                 its stand-ins, no tests)
# Further arguments name targets to build instead of the default ones.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=build
options=()
targets=()
compilers=()
setup=()
# The sanitizer builds are checks, not products: -O1 and line tables only keep stack traces readable
# and build in much less time.
checked_flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG"
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG")
case "${1:-}" in
  --sanitize)
    build_dir=build-asan
    compilers=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
    setup=(--clang)
    options+=(-DLUMO_SANITIZE=ON -DLUMO_FUZZ=ON -DLUMO_BUILD_BENCHMARKS=OFF "${checked_flags[@]}")
    shift
    ;;
  --tsan)
    # gcc: clang's runtime of this release stops at the clone() Qt starts child processes with.
    build_dir=build-tsan
    options+=(-DLUMO_SANITIZE_THREAD=ON -DLUMO_BUILD_BENCHMARKS=OFF "${checked_flags[@]}")
    # The program too: every product file also compiles warning-free with gcc.
    targets+=(--target concurrency_tests lumodetector)
    shift
    ;;
  --release)
    build_dir=build-release
    # -O2, as the plain build: gcc 12 takes string copies at -O3 for overlapping ones (-Wrestrict), a false alarm.
    options+=(-DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" "-DCMAKE_C_FLAGS_RELEASE=-O2 -DNDEBUG"
      -DLUMO_TEST_HOOKS=OFF -DLUMO_BUILD_TESTS=OFF -DLUMO_BUILD_BENCHMARKS=OFF -DLUMO_FUZZ=OFF)
    shift
    ;;
  --plain) shift ;;
esac
if [ "$#" -gt 0 ]; then
  targets=(--target "$@")
fi

bash scripts/setup.sh "${setup[@]}"
cmake -S . -B "$build_dir" -G Ninja -DLUMO_WERROR=ON "${compilers[@]}" "${options[@]}" >/dev/null
cmake --build "$build_dir" -j "$(nproc)" "${targets[@]}"
# The release program holds none of the test hooks' code.
if [ "$build_dir" = build-release ] && [ -f "$build_dir/bin/lumodetector" ] &&
  grep -qa LUMO_EXTRA_CA_FILE "$build_dir/bin/lumodetector"; then
  echo "build-release/bin/lumodetector holds the test hooks" >&2
  exit 1
fi
