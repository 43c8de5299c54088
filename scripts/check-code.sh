#!/usr/bin/env bash
# Checks the code by clang's reading of it: every definition carries the [[nodiscard]] of its declaration, and
# clang-tidy, with the checks of .clang-tidy, finds nothing in the library. Each failure is listed with its place.
#
#   JOBS=N scripts/check-code.sh      N at a time (all cores by default)
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-packages.sh build test check
jobs=${JOBS:-$(nproc)}

# clang-tidy over the units of the compilation database in FOLDER that lie below one of the PLACES, one at a time on
# each of the jobs. A unit with a finding, or that clang cannot read, fails it; only such units' reports are shown.
# Places are compared by their real paths, as the database may name the tree by another way to it than the one it was
# reached by; and a choice that holds no unit fails, for then nothing was checked.
#   tidy FOLDER PLACE...
tidy() {
  /usr/bin/python3 -c 'import json, os, sys
places = [os.path.realpath(place) for place in sys.argv[2:]]
def chosen(path):
    return any(path == place or path.startswith(os.path.join(place, "")) for place in places)
units = [unit["file"] for unit in json.load(open(sys.argv[1] + "/compile_commands.json"))
         if chosen(os.path.realpath(unit["file"]))]
print("".join(unit + "\0" for unit in units), end="")
sys.exit(0 if units else "No unit of the compilation database lies in " + " ".join(places))' "$@" |
    xargs -0 --no-run-if-empty -n 1 -P "$jobs" \
      sh -c 'report=$(clang-tidy-16 -p "$0" --quiet --warnings-as-errors="*" "$1" 2>&1) ||
      { printf "%s\n" "$report" | grep -v "warnings\? \(and [0-9]* errors\? \)\?generated\.$"; exit 1; }' "$1"
}

# The check itself, on a scratch tree: it must find each kind of definition that lost its mark, and mend them.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/scripts"
cp scripts/check-nodiscard.py "$scratch/scripts"
cat >"$scratch/planted.h" <<'HEADER'
#define ZKF_NODISCARD [[nodiscard]]
[[nodiscard]] bool Bare(int);
[[nodiscard]] bool Marked(int);
extern "C" {
ZKF_NODISCARD int ZKF_Export(void);
}
struct Holder {
  [[nodiscard]] bool Method() const;
};
template <typename T>
[[nodiscard]] T Made();
HEADER
cat >"$scratch/planted.cc" <<'SOURCE'
#include "planted.h"
bool Bare(int) { return true; }
[[nodiscard]] bool Marked(int) { return true; }
extern "C" int ZKF_Export(void) { return 1; }
bool Holder::Method() const { return true; }
template <typename T>
T Made() { return T(); }
[[nodiscard]] static bool Local();
static bool Local() { return true; }
SOURCE
cat >"$scratch/compile_commands.json" <<UNITS
[{"directory": "$scratch", "file": "$scratch/planted.cc", "arguments": ["clang++-16", "-std=c++20", "-c", "planted.cc"]}]
UNITS
if found=$("$scratch/scripts/check-nodiscard.py" "$scratch" 1); then
  echo "The check passes a scratch tree whose definitions lack their mark"
  exit 1
fi
diff - <(head -n -1 <<<"$found") <<'FOUND'
planted.cc:2: Bare is defined without the [[nodiscard]] of its declaration at planted.h:2
planted.cc:4: ZKF_Export is defined without the ZKF_NODISCARD of its declaration at planted.h:5
planted.cc:5: Method is defined without the [[nodiscard]] of its declaration at planted.h:8
planted.cc:7: Made is defined without the [[nodiscard]] of its declaration at planted.h:11
planted.cc:9: Local is defined without the [[nodiscard]] of its declaration at planted.cc:8
FOUND
"$scratch/scripts/check-nodiscard.py" --mend "$scratch" 1 >/dev/null
"$scratch/scripts/check-nodiscard.py" "$scratch" 1 >/dev/null || { echo "The check fails the mended scratch tree"; exit 1; }
# A unit that clang cannot parse is judged in nothing, so it fails the check.
echo 'bool Broken( {' >"$scratch/planted.cc"
if "$scratch/scripts/check-nodiscard.py" "$scratch" 1 >/dev/null; then
  echo "The check passes a unit that clang cannot parse"
  exit 1
fi

# clang-tidy, on scratch units: findings of the syntax's checks (a use after a move, a count narrowed to a signed
# type, a product widened after the multiply), a size cut to 32 bits that the compiler warns of, and one of the
# analyzer's paths must each fail it, a sound unit must pass, and one that clang cannot parse must fail.
cp .clang-tidy "$scratch"
cat >"$scratch/planted.cc" <<'SOURCE'
#include <string>
#include <utility>
std::string Moved(std::string text) {
  std::string kept = std::move(text);
  return text + kept;
}
struct Node {
  int value;
  Node* next;
};
int Second(const Node* node) {
  if (node && !node->next) return 0;
  return node->next->value;
}
int Count(long items) { return items; }
long Area(int width, int height) { return width * height; }
unsigned Length(unsigned long size) { return size; }
SOURCE
cat >"$scratch/sound.cc" <<'SOURCE'
int Twice(int value) { return 2 * value; }
SOURCE
cat >"$scratch/compile_commands.json" <<UNITS
[{"directory": "$scratch", "file": "$scratch/planted.cc", "arguments": ["clang++-16", "-std=c++20", "-c", "planted.cc"]},
 {"directory": "$scratch", "file": "$scratch/sound.cc", "arguments": ["clang++-16", "-std=c++20", "-c", "sound.cc"]}]
UNITS
if found=$(tidy "$scratch" "$scratch/planted.cc"); then
  echo "clang-tidy passes a unit with findings"
  exit 1
fi
for check in bugprone-use-after-move clang-analyzer-core.NullDereference bugprone-narrowing-conversions \
  bugprone-implicit-widening-of-multiplication-result clang-diagnostic-shorten-64-to-32; do
  grep -q "\[$check,-warnings-as-errors\]" <<<"$found" || { echo "clang-tidy does not find $check"; exit 1; }
done
tidy "$scratch" "$scratch/sound.cc" >/dev/null || { echo "clang-tidy fails a sound unit"; exit 1; }
echo 'bool Broken( {' >"$scratch/sound.cc"
if tidy "$scratch" "$scratch/sound.cc" >/dev/null; then
  echo "clang-tidy passes a unit that clang cannot parse"
  exit 1
fi
if tidy "$scratch" "$scratch/absent" 2>/dev/null; then
  echo "clang-tidy passes when it is given no unit"
  exit 1
fi

# A tree that is only configured, for clang's compilation database: the flags that clang takes, for every target.
cmake --preset release -B build/check -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 \
  -DQMV_BUILD_TESTS=ON -DQMV_BUILD_BENCH=ON --log-level=WARNING >/dev/null
scripts/check-nodiscard.py build/check "$jobs"
# The library's units, each with the headers of the library that it includes. The tests' units would take as long
# again, for code that its own run checks.
tidy build/check "$PWD/source/" "$PWD/support/"
