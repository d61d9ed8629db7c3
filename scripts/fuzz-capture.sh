#!/usr/bin/env bash
# Fuzzes the capture settings section and the user-dirs parser with libFuzzer (ASan, UBSan).
#   scripts/fuzz-capture.sh [SECONDS_EACH]    (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_EACH="${1:-60}"
OUT="${SENVALE_FUZZ_DIR:-build-fuzz}"
mkdir -p "$OUT"
FLAGS=(-std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -Isrc)
clang++ "${FLAGS[@]}" $(pkg-config --cflags opencv4) fuzz/capture_settings_fuzz.cpp src/capture/CaptureSettings.cpp \
  src/platform/base/Log.cpp src/platform/ui/Screen.cpp src/platform/loop/Input.cpp -o "$OUT/capture_settings_fuzz"
clang++ "${FLAGS[@]}" fuzz/user_dirs_fuzz.cpp src/platform/os/UserDirs.cpp -o "$OUT/user_dirs_fuzz"
for t in capture_settings_fuzz user_dirs_fuzz; do
  mkdir -p "$OUT/corpus-$t"
  "$OUT/$t" -max_total_time="$SECONDS_EACH" -max_len=4096 "$OUT/corpus-$t" 2>&1 | tail -2
done
