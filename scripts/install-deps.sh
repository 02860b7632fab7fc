#!/usr/bin/env bash
# Installs the Debian 12 packages the build and the tests need; does nothing
# when they are all present.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libwxgtk3.2-dev
  libepoxy-dev libegl-dev libgl-dev libegl-mesa0 libgl1-mesa-dri libglx-mesa0
  libx11-dev libxtst-dev xvfb xauth openbox
  libpng-dev zlib1g-dev libdeflate-dev libopenexr-dev
  libboost-dev libboost-filesystem-dev libboost-thread-dev
  liblcms2-dev libpugixml-dev
  libjpeg62-turbo-dev glslang-tools glslang-dev
  libmimalloc-dev llvm-14-dev
  locales  # sources of the comma locale the tests build (cmake/CommaLocale.cmake)
  libjpeg-turbo-progs libvips-dev libopencv-dev
  # benchmark-only reference: libjpeg-turbo's own lossless transform
  libturbojpeg0-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
