#!/usr/bin/env bash
# Shows that the library's build refuses each kind of upward use. In a scratch copy of the tree it plants one at a time
# and expects the build of the layer that holds it to fail, saying why; the copy without them must build.
#
#   JOBS=N scripts/check-layers.sh      N builds at a time (all cores by default)
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-packages.sh build
jobs=${JOBS:-$(nproc)}
repo=$PWD
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cp -r CMakeLists.txt CMakePresets.json cmake include source support examples "$scratch"
cd "$scratch"
export CCACHE_BASEDIR=$scratch CCACHE_NOHASHDIR=1  # So that the copy's objects come from the cache.
cmake --preset release -DQMV_BUILD_TESTS=OFF --log-level=WARNING >/dev/null

planted=()
plant() {  # FILE, with its text on the input.
  mkdir -p "$(dirname "$1")"
  cat >"$1"
  planted+=("$1")
}

edited=()
edit() {  # FILE SCRIPT: edits a file of the copy with sed.
  sed -i "$2" "$1"
  edited+=("$1")
}

# expect CASE TARGET WHY: builds TARGET and expects it to fail with a message that holds WHY, or to build when WHY is
# empty. Then takes away what CASE planted or edited.
expect() {
  local case=$1 target=$2 why=$3 log file
  if log=$(cmake --build build/release --parallel "$jobs" --target "$target" 2>&1); then
    [[ -z $why ]] || { echo "$case: $target was built"; exit 1; }
  elif [[ -z $why ]] || ! grep -q "$why" <<<"$log"; then
    echo "$log"
    echo "$case: $target $([[ -z $why ]] && echo "was not built" || echo "did not fail as it should")"
    exit 1
  fi
  echo "$case: $([[ -z $why ]] && echo built || echo refused)"
  rm -f "${planted[@]}"
  for file in "${edited[@]}"; do cp "$repo/$file" "$file"; done
  planted=() edited=()
}

# What the higher layers offer: index a function, an inline function and a constant; codec a constant. They stay.
plant source/dbio/index/planted_above.h <<'EOF'
#include <stdint.h>
namespace qmv {
constexpr int32_t kPlantedAbove = 1;
inline int32_t PlantedInline() { return kPlantedAbove; }
int32_t PlantedCall();
}  // namespace qmv
EOF
plant source/dbio/index/planted_above.cc <<'EOF'
#include "index/planted_above.h"
int32_t qmv::PlantedCall() { return kPlantedAbove; }
EOF
plant source/foundation/codec/planted_above.h <<'EOF'
constexpr int kPlantedCodec = 1;
EOF
planted=()

# A relative include within the layer is the layer's own business.
plant source/dbio/storage/planted_within.h <<'EOF'
constexpr int kPlantedWithin = 1;
EOF
plant source/dbio/storage/ids/planted_within.cc <<'EOF'
#include "../planted_within.h"
int PlantedWithin() { return kPlantedWithin; }
EOF
expect "the copy" storage_alone ""

plant source/dbio/storage/planted_below.cc <<'EOF'
#include "../index/planted_above.h"
EOF
expect "a relative include of a higher header" storage_alone "reaches outside its folder"

plant source/dbio/storage/planted_below.cc <<'EOF'
#include <stdint.h>
namespace qmv {
int32_t PlantedCall();
int32_t PlantedBelow() { return PlantedCall(); }
}  // namespace qmv
EOF
expect "a call of a higher layer's function" storage_alone "undefined reference to .qmv::PlantedCall"

plant source/dbio/storage/ids/planted_below.h <<'EOF'
#include "../../index/planted_above.h"
EOF
plant source/dbio/storage/ids/planted_below.cc <<'EOF'
#include "storage/ids/planted_below.h"
int32_t PlantedBelow() { return qmv::PlantedInline() + qmv::kPlantedAbove; }
EOF
expect "a higher inline function and constant through a header" storage_alone "reaches outside its folder"

plant source/foundation/planted_below.cc <<'EOF'
#include "codec/planted_above.h"
int PlantedBelow() { return kPlantedCodec; }
EOF
expect "a layer in a subfolder, included from the layer around it" foundation_alone "reaches outside its folder"

plant source/foundation/planted_below.cc <<'EOF'
#include "foundation/codec/planted_above.h"
int PlantedBelow() { return kPlantedCodec; }
EOF
expect "a layer in a subfolder, through the include folder of the layer around it" foundation_alone \
  "reaches the layer codec, which foundation does not stand on"

plant source/dbio/storage/ids/planted_below.h <<'EOF'
#include "index/planted_above.h"
inline int32_t PlantedBelow() { return qmv::PlantedInline(); }
EOF
expect "a higher header, in a header that no source of the layer compiles" storage_alone \
  "reaches the layer index, which storage does not stand on"

plant source/dbio/storage/planted_below.inc <<'EOF'
#include "../index/planted_above.h"
EOF
plant source/dbio/storage/planted_below.cc <<'EOF'
#include "planted_below.inc"
int32_t PlantedBelow() { return qmv::kPlantedAbove; }
EOF
expect "a relative include in a file that is neither source nor header" storage_alone "reaches the layer index"

plant source/dbio/storage/planted_below.cc <<'EOF'
#define PLANTED_ABOVE "../index/planted_above.h"
#include PLANTED_ABOVE
int32_t PlantedBelow() { return qmv::kPlantedAbove; }
EOF
expect "a header named by a macro" storage_alone "names its header through a macro"

plant source/dbio/storage/planted_below.cc <<'EOF'
#include \
  "../index/planted_above.h"
int32_t PlantedBelow() { return qmv::kPlantedAbove; }
EOF
expect "an include continued on the next line" storage_alone "reaches the layer index"

plant source/dbio/storage/planted_below.cc <<'EOF'
# /* A comment between the sign and the word. */ include "../index/planted_above.h"
int32_t PlantedBelow() { return qmv::kPlantedAbove; }
EOF
expect "an include parted by a comment" storage_alone "reaches the layer index"

edit source/CMakeLists.txt 's/STANDS_ON foundation codec)/STANDS_ON foundation codec index)/'
expect "a layer that links a higher one" storage_alone "The layer storage links index, which is not beneath it"
