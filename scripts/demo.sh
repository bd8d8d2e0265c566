#!/usr/bin/env bash
# Installs, builds and runs the program's modes on an example machine.
#   scripts/demo.sh [profile-name]    (a file of testbed/machines/, default healthy-desktop)
# Everything it writes goes under build/demo-home unless LUMO_HOME says otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."

profile="${1:-healthy-desktop}"
bash scripts/build.sh
export LUMO_HOME="${LUMO_HOME:-$PWD/build/demo-home}"
export LUMO_MACHINE_PROFILE="$PWD/testbed/machines/$profile.json"
program=build/bin/lumodetector
display=tests/kit/with-xvfb.sh

run() {  # run <label> <command...>: prints the exit code the way the program means it
  local status=0
  "${@:2}" || status=$?
  [ "$status" -eq 255 ] && status=-1
  printf '%-34s exit code %s\n' "$1" "$status"
}

echo "== lumodetector on $profile (LUMO_HOME=$LUMO_HOME)"
"$display" timeout -s TERM 3 "$program" -by_user || true
printf '%-34s %s\n' "window" "shown for 3 s, then closed by the demo"
run "render probe Direct3D hardware" "$display" "$program" -cmd_qt6render_dx_hw_support
run "render probe Direct3D software" "$display" "$program" -cmd_qt6render_dx_sw_support
run "render probe OpenGL hardware" "$display" "$program" -cmd_qt6render_gl_hw_support
run "render probe OpenGL software" "$display" "$program" -cmd_qt6render_gl_sw_support
run "Intel card probe 56A0" "$program" -check_intel_discrete_card 56A0
run "driver check NVIDIA (background)" env QT_QPA_PLATFORM=offscreen "$program" -check_display_drive NVIDIA

latest=$(ls -1t "$LUMO_HOME"/logs/LumoDetector_*.log 2>/dev/null | head -n 1 || true)
if [ -n "$latest" ]; then
  echo "== newest trace log: $latest"
  cat "$latest"
fi
