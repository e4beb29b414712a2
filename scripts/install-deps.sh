#!/usr/bin/env bash
# Puts every Debian package that building, testing and running Quillmere need
# onto this machine. Safe to run again: apt-get skips what is already there.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config git
  libx11-dev libxext-dev libxrandr-dev libxfixes-dev libgtk-3-dev libayatana-appindicator3-dev
  libfreetype-dev libfontconfig-dev libharfbuzz-dev libfribidi-dev
  libcurl4-openssl-dev libssl-dev libpng-dev
  libboost1.74-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev libcpp-httplib-dev
  # the credential store (Secret Service) and a private one for its tests
  libsecret-1-dev gnome-keyring dbus dbus-daemon
  # peers that the benchmarks compare with (benchmarks only)
  libsimdjson-dev libass-dev
  clang libclang-rt-14-dev
  # windows cross build and its test runner
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-tools
  wine wine64 fonts-wine fonts-liberation
  # monochrome emoji that GDI can draw under Wine (Windows has Segoe UI Emoji)
  fonts-symbola
  # the small colour (COLR/CPAL) faces the Windows colour emoji test makes
  python3-fonttools
  # fonts with Japanese; colour emoji; Hebrew, Arabic, Devanagari, Thai ...
  fonts-ipafont-gothic fonts-noto-cjk fonts-noto-color-emoji fonts-noto-core
  # headless X for whole-program tests
  xvfb openbox xcompmgr xdotool imagemagick x11-utils xterm x11-xserver-utils xclip trayer
  # the Japanese locale of the Windows whole-program test (built with localedef)
  locales
  openssl ca-certificates procps psmisc curl
  # the Unicode Character Database: the tables' generator and their tests
  unicode-data bzip2
  # TLS front of the in-test service under Wine
  socat
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
SUDO=
[ "$(id -u)" -eq 0 ] || SUDO=sudo
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
