#!/usr/bin/env bash
# Installs what is missing, builds, and runs the tests: all of them, or those of one label.
#
#   scripts/test.sh [LABEL] [-- CTEST-OPTION...]      PRESET=asan or PRESET=tsan chooses a sanitizer build,
#                                                     JOBS=N runs N builds and tests at a time (all cores by default)
set -euo pipefail
cd "$(dirname "$0")/.."

preset=${PRESET:-release}
jobs=${JOBS:-$(nproc)}
target=all
options=()
if [[ ${1:---} != -- ]]; then
  target=$1_test
  options=(--label-regex "^$1\$")
  shift
fi
options+=("${@:2}")

scripts/install-packages.sh build test
source scripts/build-lock.sh
hold_build_folder "build/$preset"
export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1
cmake --preset "$preset" -DQMV_BUILD_TESTS=ON --log-level=WARNING >/dev/null
cmake --build "build/$preset" --parallel "$jobs" --target "$target"
ctest --test-dir "build/$preset" --parallel "$jobs" --output-on-failure --no-tests=error "${options[@]}"
