#!/usr/bin/env bash
# Builds what the soak needs and runs it: many checks on simulated machines with
# faults switched on at random, then one window that downloads a driver again
# and again.
#   scripts/soak.sh [runs] [more soak options: --seed S --window-runs M --jobs J --only I]
set -euo pipefail
cd "$(dirname "$0")/.."

runs=200
if [[ "${1:-}" =~ ^[0-9]+$ ]]; then
  runs="$1"
  shift
fi

bash scripts/build.sh --plain soak
exec tests/kit/with-xvfb.sh build/bin/soak --runs "$runs" "$@"
