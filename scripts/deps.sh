#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need.
# Quiet and quick when everything is already there.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config ccache curl
  libcurl4-openssl-dev libcpp-httplib-dev nlohmann-json3-dev
  libavformat-dev libavcodec-dev libswscale-dev libswresample-dev libavutil-dev ffmpeg
  libopencv-dev libpcre2-dev libre2-dev libsdl2-dev libzip-dev zlib1g-dev libdeflate-dev
  libharfbuzz-dev libfreetype-dev fonts-dejavu-core
)
# Only the tests and benchmarks need these.
if [ "${SENVALE_TEST_DEPS:-0}" = 1 ]; then
  PACKAGES+=(libgtest-dev libgmock-dev libbenchmark-dev nginx-light clang-format)
  # clang with its sanitizer and libFuzzer runtimes: scripts/fuzz.
  PACKAGES+=(clang libclang-rt-14-dev)
  # The window test: a virtual X display driven through the X test extension.
  PACKAGES+=(xvfb xauth libx11-dev libxtst-dev)
fi
# The rating benchmark's photographs (bench/tracker_rating.cpp): opencv-doc's examples, 95 MB, asked for by
# SENVALE_BENCH_DATA=1 only.
if [ "${SENVALE_BENCH_DATA:-0}" = 1 ]; then
  PACKAGES+=(opencv-doc)
fi

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "Installing: ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
