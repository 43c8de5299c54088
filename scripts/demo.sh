#!/usr/bin/env bash
# Installs what is missing, builds the example host, loads its sample and searches it.
#
#   scripts/demo.sh [WORD]...      JOBS=N builds N at a time (all cores by default)
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-packages.sh build
source scripts/build-lock.sh
hold_build_folder build/release
cmake --preset release -DQMV_BUILD_TESTS=OFF --log-level=WARNING >/dev/null
cmake --build build/release --parallel "${JOBS:-$(nproc)}" --target search
(($#)) || set -- river 索引
build/release/bin/search examples/search/sample.txt "$@"
