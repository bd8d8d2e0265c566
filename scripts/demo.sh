#!/usr/bin/env bash
# Installs, builds and runs the program's main job on an example machine.
#   scripts/demo.sh [profile-name]    (a file of testbed/machines/, default healthy-desktop)
# Everything it writes goes under build/demo-home unless LUMO_HOME says otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."

profile="${1:-healthy-desktop}"
bash scripts/build.sh
export LUMO_HOME="${LUMO_HOME:-$PWD/build/demo-home}"
export LUMO_MACHINE_PROFILE="$PWD/testbed/machines/$profile.json"

echo "== lumodetector on $profile (LUMO_HOME=$LUMO_HOME)"
status=0
build/bin/lumodetector || status=$?
echo "== exit code $status"
latest=$(ls -1t "$LUMO_HOME"/logs/LumoDetector_*.log 2>/dev/null | head -n 1 || true)
if [ -n "$latest" ]; then
  echo "== trace log $latest"
  cat "$latest"
fi
exit "$status"
