#!/usr/bin/env bash
# Pictures of the detector window's pages on example machines, at 100 % and 200 % scale, so a
# reviewer can look at each page without running anything.
#   scripts/screenshots.sh [folder]    (default build/screenshots; emptied of its PNG files first)
# Each page runs the real program under a private Xvfb and session bus (tests/kit/with-xvfb.sh),
# with a LUMO_HOME of its own under the folder's "homes/", waits until the page is up (a line of
# the program's trace log), takes the program's windows with build/tests/lumo_xshot and ends the
# program. Files: <folder>/<page>-100.png and <folder>/<page>-200.png.
# Telemetry and the settings service stay on this machine: nothing listens on port 9.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"

# ---- pages ---------------------------------------------------------------------------------------
# One line per page: name | example machine (testbed/machines/<name>.json) | program arguments |
# a trace line that says the page is on screen. Add pages here; switches per page in page_switches.
pages=(
  "loading|healthy-desktop|-by_user|cur_detector type:"
  "success|healthy-desktop|-by_user|checkFinish detect_task_type:"
)

# The remote switches a page's machine already has in its settings cache ($1: the page's name).
page_switches() {
  case "$1" in
    *)  # the engine and render checks on; the vendor and card checks keep their defaults
      echo '{"feature_gray_config": {"checkVideoDriverSwitch265": 1, "checkLumoDectorSwitch": 1,
        "checkLumoHwSwitch": 1, "checkQt6RenderEnvSwitch": 1, "checkOpenglVersionSwitch": 1,
        "check_cbr_encode_switch": 1}}' ;;
  esac
}
# ---------------------------------------------------------------------------------------------------

scales=(1 2)
page_timeout_s=90
settle_s=1  # the page is drawn after the line that announces it

program="$root/build/bin/lumodetector"
xshot="$root/build/tests/lumo_xshot"

# Lines of the page's trace files that contain $2 ($1: its LUMO_HOME).
trace_count() { cat "$1"/logs/LumoDetector_*.log 2>/dev/null | grep -c -- "$2" || true; }

# end_program <pid>: the program and everything in its session.
end_program() {
  kill -TERM -- "-$1" 2>/dev/null || kill -TERM "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

# shoot <page> <machine> <arguments> <line> <scale> <out.png>: one picture, inside the private display.
shoot() {
  local page=$1 machine=$2 arguments=$3 line=$4 scale=$5 picture=$6
  local home="$folder/homes/$page-${scale}x"
  rm -rf "$home"
  mkdir -p "$home/config"
  page_switches "$page" >"$home/config/settings_cache.json"
  # In a session of its own, so that ending it also ends whatever it started (a page may be
  # taken while checks still run). The arguments are split into words on purpose.
  # shellcheck disable=SC2086
  LUMO_HOME="$home" LUMO_MACHINE_PROFILE="$root/testbed/machines/$machine.json" QT_SCALE_FACTOR="$scale" \
    LUMO_TELEMETRY_URL=http://127.0.0.1:9/events LUMO_SETTINGS_URL=http://127.0.0.1:9/settings \
    setsid "$program" $arguments >"$home/program-output.txt" 2>&1 &
  local pid=$! waited=0 status=0
  while [ "$(trace_count "$home" "$line")" -eq 0 ]; do
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "screenshots: $page: the program ended before \"$line\" (see $home)" >&2
      return 1
    fi
    if [ "$waited" -ge $((page_timeout_s * 10)) ]; then
      echo "screenshots: $page: no \"$line\" within ${page_timeout_s}s (see $home)" >&2
      end_program "$pid"
      return 1
    fi
    sleep 0.1
    waited=$((waited + 1))
  done
  sleep "$settle_s"
  # Without QT_SCALE_FACTOR: the tool reads the screen's own pixels.
  env -u QT_SCALE_FACTOR "$xshot" "$picture" --pid "$pid" --wait 10000 || status=$?
  end_program "$pid"
  return "$status"
}

if [ "${1:-}" = "--inside" ]; then
  # On the private display: every page at every scale; a failed page does not stop the others.
  folder=$2
  failed=0
  for entry in "${pages[@]}"; do
    IFS='|' read -r page machine arguments line <<<"$entry"
    for scale in "${scales[@]}"; do
      shoot "$page" "$machine" "$arguments" "$line" "$scale" "$folder/$page-$((scale * 100)).png" || failed=1
    done
  done
  exit "$failed"
fi

folder="${1:-$root/build/screenshots}"
mkdir -p "$folder"
folder=$(cd "$folder" && pwd)
rm -f "$folder"/*.png
bash scripts/build.sh
tests/kit/with-xvfb.sh bash "$root/scripts/screenshots.sh" --inside "$folder"
echo "screenshots: pictures in $folder"
