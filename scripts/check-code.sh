#!/usr/bin/env bash
# Checks the code by clang's reading of it: every definition carries the [[nodiscard]] of its declaration. Each
# failure is listed with its place.
#
#   JOBS=N scripts/check-code.sh      N at a time (all cores by default)
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-packages.sh build test check
jobs=${JOBS:-$(nproc)}
# A tree that is only configured, for clang's compilation database: the flags that clang takes, for every target.
cmake --preset release -B build/check -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 \
  -DQMV_BUILD_TESTS=ON -DQMV_BUILD_BENCH=ON --log-level=WARNING >/dev/null
scripts/check-nodiscard.py build/check "$jobs"
