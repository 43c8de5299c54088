#!/usr/bin/env bash
# Installs the yardsticks and their texts, builds the benchmark and runs it; a whole run takes some minutes. The
# figures come last, a line "name value" each, those set beside a peer first; above them, each comparison's line gives
# the interval of its median ratio and its count of rounds.
#
#   scripts/bench.sh [RECORDS]      only so many records of each text; JOBS=N builds N at a time (all cores by default)
set -euo pipefail
cd "$(dirname "$0")/.."

jieba_version=2.0.3  # The Rust jieba for node, in a folder of the benchmark's own.
jieba_modules=build/jieba

export NODE_PATH=$PWD/$jieba_modules/node_modules

scripts/install-packages.sh build bench
source scripts/build-lock.sh
hold_build_folder build/release
# A registry that cannot be reached costs a minute at most, and leaves that one figure unmeasured.
if ! node -e 'require("@node-rs/jieba")' 2>/dev/null &&
  ! timeout 60 npm install --prefix "$jieba_modules" --no-audit --no-fund --loglevel=error --fetch-retries=1 \
    --fetch-timeout=20000 "@node-rs/jieba@$jieba_version" >&2; then
  echo "warning: @node-rs/jieba cannot be installed, so segment_vs_jieba will not be measured" >&2
fi
cmake --preset release -DQMV_BUILD_TESTS=OFF -DQMV_BUILD_BENCH=ON --log-level=WARNING >/dev/null
cmake --build build/release --parallel "${JOBS:-$(nproc)}" --target bench

folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
echo "Preparing the texts"
/usr/bin/python3 bench/prepare.py "$folder" "$@"  # Debian's, which has jieba's dictionary.
build/release/bin/bench "$folder" bench/jieba.js
