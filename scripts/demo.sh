#!/usr/bin/env bash
# Builds, then runs a full check on an example machine, prints what it wrote,
# and runs a simulated check on the same machine.
#   scripts/demo.sh [profile-name]    (a file of testbed/machines/, default healthy-desktop)
# Everything it writes goes under build/demo-home (emptied first) unless LUMO_HOME says otherwise.
# Telemetry and the settings service stay on this machine unless LUMO_TELEMETRY_URL / LUMO_SETTINGS_URL say otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."

profile="${1:-healthy-desktop}"
# Only what the demo runs: the tests and benchmarks are the test command's to build.
bash scripts/build.sh demo_programs
if [ -z "${LUMO_HOME:-}" ]; then
  export LUMO_HOME="$PWD/build/demo-home"
  rm -rf "$LUMO_HOME"
fi
export LUMO_MACHINE_PROFILE="$PWD/testbed/machines/$profile.json"
export LUMO_TELEMETRY_URL="${LUMO_TELEMETRY_URL:-http://127.0.0.1:9/events}"
export LUMO_SETTINGS_URL="${LUMO_SETTINGS_URL:-http://127.0.0.1:9/settings}"
program="$PWD/build/bin/lumodetector"
xshot="$PWD/build/tests/lumo_xshot"
display=tests/kit/with-xvfb.sh
config="$LUMO_HOME/config"
output="$LUMO_HOME/demo-output.txt"  # the children's debugger output

# Lines of the trace files that contain $1.
trace_count() { cat "$LUMO_HOME"/logs/LumoDetector_*.log 2>/dev/null | grep -c -- "$1" || true; }

show_ini() {  # show_ini <file>: every section and key of one configuration file
  echo "-- $1"
  if [ -f "$config/$1" ]; then sed -e '/^[[:space:]]*$/d' -e 's/^/   /' "$config/$1"; else echo "   (not written)"; fi
}

# One line per detector of a result file (two-space indented, as the program writes it).
show_record() {
  echo "-- $(basename "$1")"
  awk '
    function show(result) { printf "   %-26s need_check=%-5s %s\n", name, check, result }
    /^  "[^"]*": [{]/ { split($0, q, "\""); name = q[2] }
    /^    "need_check": / { check = $2; sub(/,$/, "", check) }
    /^    "result": [{]$/ { inside = 1; result = ""; next }
    /^    "result": / { r = $0; sub(/^    "result": /, "", r); sub(/,$/, "", r); show(r); next }
    inside && /^    [}]/ { inside = 0; show(result); next }
    inside { line = $0; sub(/^ +/, "", line); sub(/,$/, "", line); gsub(/"/, "", line); sub(/: /, "=", line)
             result = result (result == "" ? "" : " ") line }
  ' "$1"
}

# The NVIDIA base-profile settings of $2 (the machine profile, or the state file the run saved them to).
show_nvidia_settings() {
  echo "-- NVIDIA driver settings $1"
  if [ ! -f "$2" ] || ! grep -qi '"0x10D2BB16"\|"0x1074C972"' "$2"; then echo "   (none)"; return; fi
  tr -d ' \n' <"$2" | grep -o '"0x[0-9A-Fa-f]*":{*"*[a-z]*"*:*[0-9]*' | sed -E '
    s/"0x10[Dd]2[Bb][Bb]16"/anisotropic mode/; s/"0x101[Ee]61[Aa]9"/anisotropic level/
    s/"0x1074[Cc]972"/FXAA/; s/"0x1194[Ff]158"/G-Sync application mode/
    s/:([{]"value":)?/ = /; s/^/   /'
}

echo "== full check on $profile (LUMO_HOME=$LUMO_HOME)"
# Every check switched on, as the settings service would have said on an earlier start.
mkdir -p "$config"
# The NVIDIA settings are repaired without asking: the page that asks comes later. The bug list's
# download address leads nowhere, so the check uses the list shipped with the program; two of its
# remedies are switched on. The driver list offers a newer driver for the RTX 3060; only a driver older
# than the date limit is offered it (old-nvidia-driver has one, healthy-desktop does not).
cat >"$config/settings_cache.json" <<'EOF'
{"feature_gray_config": {"checkVideoDriverSwitch265": 1, "checkLumoDectorSwitch": 1, "checkLumoHwSwitch": 1,
 "checkQt6RenderEnvSwitch": 1, "checkOpenglVersionSwitch": 1, "check_cbr_encode_switch": 1,
 "checkIntelDiscreteCardSwitch": 1, "checkNvSettingSwitch": 1, "checkNvidiaGSyncSwitch": 1,
 "checkUnknowDeviceSwitch": 1, "checkLinkCableSwitch": 1, "show_nvsetting_confirm_switch": 0,
 "checkUpdateDriverSwitch": 1, "gpu_driver_bug_list_switch": 1,
 "gpu_driver_bug_list_url": "http://127.0.0.1:9/gpu_driver_bug_list.json",
 "gpu_driver_bug_list_feature_switch": {"disable_hw_video_render": "open", "nv_shim_render_mode": "open"},
 "video_driver_download_config": {"download_config": {"NVIDIA": [
   {"support_os": [">=10.0.17763"], "support_video_card": ["NVIDIA GeForce RTX 3060"], "check_isnotebook": 0,
    "check_type": 0, "vendorID": "10DE", "date": "2024/2/21", "url": "https://packages.example/nv/551.61.exe",
    "md5": "0123456789abcdef0123456789abcdef", "version": "31.0.15.5161", "size": "654321000",
    "package_type": "exe"}]}}}}
EOF
# The machine's saved changes, where a run left some; the loader's file name for the profile's name.
machine_name=$(grep -o '"name": *"[^"]*"' "$LUMO_MACHINE_PROFILE" | head -n 1 | sed -E 's/.*"([^"]*)"$/\1/')
state_file="$LUMO_HOME/testbed/$(printf '%s' "$machine_name" | tr -c 'A-Za-z0-9._-' '_').state.json"
if [ -f "$state_file" ]; then
  show_nvidia_settings "before the check (the machine's state file)" "$state_file"
else
  show_nvidia_settings "before the check" "$LUMO_MACHINE_PROFILE"
fi
# The window stays open after its checks; it has written EnvDetect.json once the trace names it after "finish",
# and shows its result page right after: the picture is taken on the private display, then the window ends.
records_before=$(trace_count "EnvDetect.json")
picture="$LUMO_HOME/window.png"
rm -f "$picture"
# On the private display ($1 the program, $2 the records before, $3 the picture, $4 lumo_xshot).
# shellcheck disable=SC2016
window='
  "$1" -by_user &
  pid=$!
  for _ in $(seq 1 600); do
    [ "$(cat "$LUMO_HOME"/logs/LumoDetector_*.log 2>/dev/null | grep -c -- EnvDetect.json)" -gt "$2" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    sleep 1  # the page is drawn after the line that says the checks are over
    "$4" "$3" --pid "$pid" --wait 10000 || echo "demo: no picture of the window" >&2
  fi
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  true'
"$display" bash -c "$window" _ "$program" "$records_before" "$picture" "$xshot" >>"$output" 2>&1 || true
echo "-- the chain, from the newest trace log"
latest=$(ls -1t "$LUMO_HOME"/logs/LumoDetector_*.log | head -n 1)
grep -E 'cur_detector type:|run probe|probe .* exit code|runDaemonCommand\) check |param:-check_intel|vendorID:.*ret:|Nvidia\.getDriverAndBranchVersion|_SETTING ret:|GSYNC_APPLICATION_MODE ret:|gsync_switch|feature:.* is_hit:1|needQueryConfigList|needUpdate:|CheckNext\) finish|writeResultFile|write .* fail' "$latest" |
  sed -E 's/^.*\) //; s|exe_path:[^ ]*/|exe_path:|; s/^/   /'
show_ini lumosdk.ini
show_ini globalSetting
show_ini commonSetting.ini
show_record "$config/EnvDetect.json"
echo "-- the window's result page"
if [ -f "$picture" ]; then echo "   $picture"; else echo "   (no picture: see $output)"; fi
show_nvidia_settings "after the check (the machine's state file)" "$state_file"
echo "-- gpu_feature_cache.json (the bug list's remedies per card: 1 applied, 0 withdrawn)"
if [ -f "$config/gpu_feature_cache.json" ]; then tr -d ' \n' <"$config/gpu_feature_cache.json" | sed -E 's/\],/],\n/g; s/^/   /'; echo; else echo "   (not written)"; fi

echo "== simulated check on the same machine"
sums() { (cd "$config" && md5sum lumosdk.ini globalSetting commonSetting.ini EnvDetect.json 2>/dev/null || true); }
before=$(sums)
status=0
QT_QPA_PLATFORM=offscreen "$program" -detect_simulate_check >>"$output" 2>&1 || status=$?
echo "   exit code $status"
grep -h '^need_recheck=' "$config/Lumo Studio/LumoDetector.conf" | sed 's/^/   /'
[ "$(sums)" = "$before" ] && echo "   configuration files unchanged" || echo "   configuration files CHANGED"
show_record "$config/EnvDetectSimulate.json"

echo "== driver check for the NVIDIA card (-check_display_drive NVIDIA)"
status=0
QT_QPA_PLATFORM=offscreen "$program" -check_display_drive NVIDIA >>"$output" 2>&1 || status=$?
echo "   exit code $status ($( [ "$status" = 2 ] && echo "a newer driver is on offer" || echo "no update needed"))"

echo "== driver update on old-nvidia-driver, through the window (\"Upgrade the driver\" pressed)"
# Its own per-user root beside the demo's: the package comes from a server on this machine, the
# machine's installer is the installer stand-in, which puts the offered driver on the card.
update_home="$LUMO_HOME/driver-update"
rm -rf "$update_home"
mkdir -p "$update_home/config"
update_picture="$update_home/window.png"
status=0
update_story=$(LUMO_HOME="$update_home" "$display" "$PWD/build/tests/lumo_demo_driver_install" \
  "$PWD/testbed/machines/old-nvidia-driver.json" "$update_picture" 2>>"$output") || status=$?
# (The accessibility registry announces itself on standard output: not part of the story.)
grep -v '^SpiRegistry daemon' <<<"$update_story" || true
[ "$status" = 0 ] || echo "   (the update did not finish: see $output)"
update_log=$(ls -1t "$update_home"/logs/LumoDetector_*.log 2>/dev/null | head -n 1 || true)
if [ -n "$update_log" ]; then
  grep -E 'begin download|download finish|get file md5 :|download_success|create process success|install finish|refresh device info|onCheckAfterUpgradeDriverFinished' "$update_log" |
    sed -E 's/^.*\) //; s/^/   /'
fi
echo "-- the installer stand-in's record ($update_home/testbed/installer-starts.jsonl)"
sed 's/^/   /' "$update_home/testbed/installer-starts.jsonl" 2>/dev/null || echo "   (none)"
if [ -f "$update_picture" ]; then echo "   picture of the outcome: $update_picture"; fi
