#!/usr/bin/env bash
# Pictures of the detector window's pages on example machines, at 100 % and 200 % scale, so a
# reviewer can look at each page without running anything.
#   scripts/screenshots.sh [folder [page...]]
# (folder: default build/screenshots; pages: default all of them, whose old pictures go first.)
# Each page runs the real program under a private Xvfb and session bus (tests/kit/with-xvfb.sh),
# with a LUMO_HOME of its own under the folder's "homes/", waits until the program reports the
# page as shown (its telemetry batches are copied into the trace log), takes the program's windows
# with build/tests/lumo_xshot and ends the program. Files: <folder>/<page>-100.png and
# <folder>/<page>-200.png. A page that does not show, or shows as another page, fails the run.
# Telemetry and the settings service stay on this machine: nothing listens on port 9.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"

# ---- pages ---------------------------------------------------------------------------------------
# One line per page: name (as the program reports it) | example machine (testbed/machines/) |
# program arguments. Add pages here; what a page's machine needs besides in page_setup.
pages=(
  "loading|healthy-desktop|-by_user"
  "success|healthy-desktop|-by_user"
  "unknow_vendor_card|unknown-vendor|-by_user"
  "update_driver|old-nvidia-driver|-by_user"
  "lumo_hw_check_fail|basic-render-only|-by_user"
  "nv_setting|nvidia-forced-settings|-by_user"
  "qt6_env_check_fail|healthy-desktop|-by_user"
  "no_driver_for_upgrade|hybrid-notebook|-upgrade_display_drive NVIDIA"  # the list offers its card nothing
)

# Every check on, as the settings service would have said on an earlier start; the NVIDIA
# settings page asks before it repairs, and the driver list offers a newer driver for the
# RTX 3060 (to a driver older than the date limit: old-nvidia-driver has one).
all_switches='{"feature_gray_config": {"checkVideoDriverSwitch265": 1, "checkLumoDectorSwitch": 1,
 "checkLumoHwSwitch": 1, "checkQt6RenderEnvSwitch": 1, "checkOpenglVersionSwitch": 1,
 "check_cbr_encode_switch": 1, "checkIntelDiscreteCardSwitch": 1, "checkNvSettingSwitch": 1,
 "checkNvidiaGSyncSwitch": 1, "checkUnknowDeviceSwitch": 1, "checkLinkCableSwitch": 1,
 "show_nvsetting_confirm_switch": 1, "checkUpdateDriverSwitch": 1, "can_quit_on_loading": 1,
 "video_driver_download_config": {"download_config": {"NVIDIA": [
   {"support_os": [">=10.0.17763"], "support_video_card": ["NVIDIA GeForce RTX 3060"], "check_isnotebook": 0,
    "check_type": 0, "vendorID": "10DE", "date": "2024/2/21", "url": "https://packages.example/nv/551.61.exe",
    "md5": "0123456789abcdef0123456789abcdef", "version": "31.0.15.5161", "size": "654321000",
    "package_type": "exe"}]}}}}'

# page_setup <page> <machine> <home>: the page's settings cache and test switches in <home>/config,
# and its machine profile, printed (an edited copy under <home> where the page needs one).
page_setup() {
  local page=$1 machine=$2 home=$3
  local profile="$root/testbed/machines/$machine.json"
  echo "$all_switches" >"$home/config/settings_cache.json"
  # "openET" copies each telemetry batch into the trace log: that is how a page is seen to show.
  printf '[General]\nopenET=true\n' >"$home/config/buriedPointLogCfg"
  case "$page" in
    loading)  # the card's hardware probe hangs, so the checks never end
      sed '0,/"vendor_id": "10DE",/s//& "hang_at": "create_device",/' "$profile" >"$home/machine.json"
      grep -q '"hang_at"' "$home/machine.json" || { echo "screenshots: $page: no NVIDIA card in $profile" >&2; return 1; }
      profile="$home/machine.json" ;;
    qt6_env_check_fail)  # a test switch makes the render check fail without running
      printf 'Qt6Detect=false\n' >>"$home/config/buriedPointLogCfg" ;;
  esac
  echo "$profile"
}
# ---------------------------------------------------------------------------------------------------

scales=(1 2)
page_timeout_s=90
settle_s=1  # the page is drawn after the report that announces it

program="$root/build/bin/lumodetector"
xshot="$root/build/tests/lumo_xshot"

# The pages the program reported as shown, one name a line, in order ($1: its LUMO_HOME). Each
# telemetry batch is copied into the trace log; an exposure report's parameters name the page.
shown_pages() {
  cat "$1"/logs/LumoDetector_*.log 2>/dev/null | grep -o 'page_exposure_event[^}]*' |
    sed -nE 's/.*\\"page_name\\":\\"([^\\"]*)\\".*/\1/p' || true
}

# end_program <pid>: the program and everything in its session.
end_program() {
  kill -TERM -- "-$1" 2>/dev/null || kill -TERM "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

# shoot <page> <machine> <arguments> <scale> <out.png>: one picture, inside the private display.
shoot() {
  local page=$1 machine=$2 arguments=$3 scale=$4 picture=$5
  local home="$folder/homes/$page-${scale}x" profile
  rm -rf "$home"
  mkdir -p "$home/config"
  profile=$(page_setup "$page" "$machine" "$home") || return 1
  # In a session of its own, so that ending it also ends whatever it started (a page may be
  # taken while checks still run). The arguments are split into words on purpose.
  # shellcheck disable=SC2086
  LUMO_HOME="$home" LUMO_MACHINE_PROFILE="$profile" QT_SCALE_FACTOR="$scale" \
    LUMO_TELEMETRY_URL=http://127.0.0.1:9/events LUMO_TELEMETRY_NEW_URL=http://127.0.0.1:9/events \
    LUMO_TELEMETRY_ET_URL=http://127.0.0.1:9/et LUMO_SETTINGS_URL=http://127.0.0.1:9/settings \
    setsid "$program" $arguments >"$home/program-output.txt" 2>&1 &
  local pid=$! waited=0 status=0
  local other
  while ! shown_pages "$home" | grep -qxF "$page"; do
    other=$(shown_pages "$home" | grep -vxF -e loading -e "$page" | head -n 1)
    if [ -n "$other" ]; then
      echo "screenshots: $page: the program showed \"$other\" instead (see $home)" >&2
      end_program "$pid"
      return 1
    fi
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "screenshots: $page: the program ended before the page showed (see $home)" >&2
      return 1
    fi
    if [ "$waited" -ge $((page_timeout_s * 10)) ]; then
      echo "screenshots: $page: not shown within ${page_timeout_s}s; shown: $(shown_pages "$home" | paste -sd, -) (see $home)" >&2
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
  shift 2
  failed=0
  for entry in "${pages[@]}"; do
    IFS='|' read -r page machine arguments <<<"$entry"
    if [ "$#" -gt 0 ] && ! printf '%s\n' "$@" | grep -qxF "$page"; then continue; fi
    for scale in "${scales[@]}"; do
      shoot "$page" "$machine" "$arguments" "$scale" "$folder/$page-$((scale * 100)).png" || failed=1
    done
  done
  exit "$failed"
fi

folder="${1:-$root/build/screenshots}"
[ "$#" -gt 0 ] && shift
for wanted in "$@"; do
  printf '%s\n' "${pages[@]%%|*}" | grep -qxF "$wanted" ||
    { echo "screenshots: no page \"$wanted\" (pages: $(printf '%s ' "${pages[@]%%|*}"))" >&2; exit 2; }
done
mkdir -p "$folder"
folder=$(cd "$folder" && pwd)
if [ "$#" -gt 0 ]; then
  for wanted in "$@"; do rm -f "$folder/$wanted"-*.png; done
else
  rm -f "$folder"/*.png
fi
bash scripts/build.sh
tests/kit/with-xvfb.sh bash "$root/scripts/screenshots.sh" --inside "$folder" "$@"
echo "screenshots: pictures in $folder"
