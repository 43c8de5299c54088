#!/usr/bin/env bash
# Runs one target of fuzz/ under libFuzzer. What it finds, and the inputs it has grown, stay in build/fuzz/.
#
#   scripts/fuzz.sh TARGET [SECONDS]      JOBS=N builds N at a time (all cores by default)
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-packages.sh build test fuzz
source scripts/build-lock.sh
hold_build_folder build/fuzz
cmake --preset fuzz --log-level=WARNING >/dev/null
cmake --build build/fuzz --parallel "${JOBS:-$(nproc)}" --target "fuzz_$1"
mkdir -p "build/fuzz/corpus/$1"
"build/fuzz/bin/fuzz_$1" -max_total_time="${2:-300}" -timeout=20 -max_len=2048 -artifact_prefix="build/fuzz/$1-" \
  "build/fuzz/corpus/$1" "fuzz/seeds/$1"
