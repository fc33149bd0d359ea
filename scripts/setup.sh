#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when any is missing. Needs root
# (or sudo) only when something has to be installed.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang libclang-rt-14-dev   # build, libFuzzer and sanitizer runtimes
  libgtest-dev libgmock-dev libbenchmark-dev       # tests and benchmarks
  iproute2 util-linux                              # private network namespace for socket tests
  zlib1g-dev picojson-dev                          # virtual display: screen PNG, JSON snapshots
  libusb-1.0-0-dev pkg-config                      # USB enumeration and plug events
  umockdev libumockdev-dev                         # emulated USB devices for the USB tests
  qt6-base-dev fonts-dejavu-core                   # pictures (QImage), the windows and their texts offscreen
  help2man                                         # the manual pages
  dpkg-dev lintian udev bash-completion            # the Debian package: dependencies, checks, udev's rules
                                                   # folder, the completion's test
  desktop-file-utils qt6-qpa-plugins xvfb xauth    # the package's desktop entry check, the windowed program's
                                                   # platform plugins and its X11 start on a virtual screen
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "setup: installing ${missing[*]}" >&2
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
