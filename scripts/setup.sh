#!/usr/bin/env bash
# Installs what the build, the tests, the cross build and the fuzzers need, from Debian's archive.
# Idempotent and quiet when everything is present. Run as root (or through sudo).
set -euo pipefail

native=(
  cmake ninja-build g++ make pkg-config clang libclang-rt-14-dev
  libtinyxml2-dev opencl-headers opencl-clhpp-headers libssl-dev libpng-dev libjpeg62-turbo-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  ocl-icd-opencl-dev pocl-opencl-icd
  g++-aarch64-linux-gnu qemu-user
  chromium ffmpeg
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-tools gstreamer1.0-plugins-base
  gstreamer1.0-plugins-good
  mate-backgrounds
)
cross=(libtinyxml2-dev:arm64 libssl-dev:arm64 libpng-dev:arm64 libgtest-dev:arm64 libgmock-dev:arm64)

missing=()
for p in "${native[@]}" "${cross[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "setup: installing ${missing[*]}"
if ! dpkg --print-foreign-architectures | grep -qx arm64; then
  $SUDO dpkg --add-architecture arm64
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
