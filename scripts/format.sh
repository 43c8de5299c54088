#!/usr/bin/env bash
# Formats the sources in place; with --check, only reports those that differ. JOBS=N runs N at a time.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-packages.sh format
mode=(-i)
[[ ${1:-} != --check ]] || mode=(--dry-run --Werror)
git ls-files -z '*.c' '*.cc' '*.h' | xargs -0 -n 32 -P "${JOBS:-$(nproc)}" clang-format "${mode[@]}"
