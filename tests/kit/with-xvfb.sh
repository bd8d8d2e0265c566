#!/bin/sh
# Runs a command on a private Xvfb server and a private session bus. -displayfd
# lets the server pick a free display number itself, so tests can run in
# parallel; the bus keeps Qt from starting one of its own that would outlive the
# test (and it ends with the command).
set -eu
[ "$#" -ge 1 ] || { echo "usage: $0 command [args...]" >&2; exit 2; }
command -v Xvfb >/dev/null 2>&1 || { echo "with-xvfb: Xvfb is not installed (run scripts/setup.sh)" >&2; exit 2; }
command -v dbus-run-session >/dev/null 2>&1 ||
  { echo "with-xvfb: dbus-run-session is not installed (run scripts/setup.sh)" >&2; exit 2; }

dir=$(mktemp -d)
trap 'kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; rm -rf "$dir"' EXIT INT TERM
mkfifo "$dir/display"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$dir/display" 2>"$dir/xvfb.log" &
xvfb_pid=$!
read -r number <"$dir/display" || { cat "$dir/xvfb.log" >&2; exit 2; }
DISPLAY=":$number" QT_QPA_PLATFORM=xcb dbus-run-session -- "$@"
