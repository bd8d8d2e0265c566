#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Safe to run again:
# it only calls apt-get when something is missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-declarative-dev libqt6opengl6-dev qt6-svg-dev
  libgl-dev libegl-dev libgl1-mesa-dri libglx-mesa0
  nlohmann-json3-dev zlib1g-dev libminizip-dev libudev-dev libvpl-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev libspdlog-dev
  xvfb xauth dbus dbus-x11
  gettext libxcb1-dev
  libatspi2.0-dev at-spi2-core
  libssl-dev openssl curl
)

# --clang: also clang and its sanitizer and libFuzzer runtimes, for the checked builds.
if [ "${1:-}" = "--clang" ]; then
  packages+=(clang libclang-rt-14-dev libfuzzer-14-dev llvm)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ "${#missing[@]}" -eq 0 ] && exit 0

echo "setup: installing ${missing[*]}" >&2
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "setup: run as root or install sudo" >&2; exit 1; }
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
