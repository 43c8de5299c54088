#!/usr/bin/env bash
# Installs the yardsticks and their texts, builds the benchmark and runs it; a whole run takes some minutes.
#
#   scripts/bench.sh [RECORDS]      only so many records of each text
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-packages.sh build bench
cmake --preset release -DQMV_BUILD_TESTS=OFF -DQMV_BUILD_BENCH=ON --log-level=WARNING >/dev/null
cmake --build build/release --target bench

folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
echo "Preparing the texts"
/usr/bin/python3 bench/prepare.py "$folder" "$@"  # Debian's, which has its jieba.
build/release/bin/bench "$folder"
