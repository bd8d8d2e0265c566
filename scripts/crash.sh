#!/usr/bin/env bash
# Builds what the crash-consistency harness needs and runs it: the real program
# killed with SIGKILL at random moments of its file writes, on example machines,
# then every file another program reads checked whole.
#   scripts/crash.sh [kills] [more options: --seed S --scenario NAME --jobs J --verbose --keep]
set -euo pipefail
cd "$(dirname "$0")/.."

kills=1000
if [[ "${1:-}" =~ ^[0-9]+$ ]]; then
  kills="$1"
  shift
fi

bash scripts/build.sh --plain crash_consistency
exec tests/kit/with-xvfb.sh build/tests/crash_consistency --kills "$kills" "$@"
