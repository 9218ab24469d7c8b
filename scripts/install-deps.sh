#!/usr/bin/env bash
# Installs the Debian packages that the three programs and their tests need.
# Does nothing when every package is already present.
set -euo pipefail

packages=(
  # build
  cmake g++ ninja-build pkg-config ccache git
  # corvex
  libuv1-dev libhwloc-dev hwloc libfmt-dev rapidjson-dev libssl-dev openssl node-llhttp
  # vashmore
  libboost-dev libboost-filesystem-dev libboost-system-dev libboost-thread-dev
  libcli11-dev libjsoncpp-dev opencl-c-headers opencl-clhpp-headers ocl-icd-opencl-dev
  pocl-opencl-icd clinfo
  # quarrow
  libwebkit2gtk-4.1-dev libgtk-3-dev libre2-dev nlohmann-json3-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev python3 python3-pycryptodome libargon2-dev valgrind
  dante-server libzmq3-dev libsodium-dev xvfb xauth xdotool imagemagick chromium curl procps tmux
  # fuzz targets (scripts/fuzz.sh): libFuzzer and the sanitizers of clang
  clang-14 libclang-rt-14-dev
  # arm64 cross build, run under emulation
  g++-aarch64-linux-gnu binutils-aarch64-linux-gnu qemu-user-static
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends "${missing[@]}"
