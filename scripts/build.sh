#!/usr/bin/env bash
# Installs what is missing, then configures and builds.
#   scripts/build.sh             -> build/      (the program at build/bin/lumodetector)
#   scripts/build.sh --sanitize  -> build-asan/ (AddressSanitizer + UndefinedBehaviorSanitizer)
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=build
options=()
if [ "${1:-}" = "--sanitize" ]; then
  build_dir=build-asan
  options+=(-DLUMO_SANITIZE=ON -DLUMO_BUILD_BENCHMARKS=OFF)
fi

bash scripts/setup.sh
cmake -S . -B "$build_dir" -G Ninja -DLUMO_WERROR=ON "${options[@]}" >/dev/null
cmake --build "$build_dir" -j "$(nproc)"
