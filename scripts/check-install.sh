#!/usr/bin/env bash
# Installs the release build into a temporary folder, checks what it exports, and builds and runs the example there.
set -euo pipefail
cd "$(dirname "$0")/.."

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install build/release --prefix "$prefix" >/dev/null

# Exactly what the public headers declare.
declared=$(cat "$prefix"/include/qmvkernel/*.h | grep -oP '^(ZKF_NODISCARD )?ZKF_API [^(]*?\K\w+(?=\()' | sort)
exported=$(nm --dynamic --defined-only --just-symbols "$prefix"/lib*/libqmvkernel64.so | sort)
diff <(echo "$declared") <(echo "$exported")
echo "$(wc -l <<<"$exported") functions exported"

# Each public header stands alone as C11.
for header in "$prefix"/include/qmvkernel/*.h; do
  echo "#include <qmvkernel/${header##*/}>" | cc -std=c11 -Wall -Wextra -pedantic -Werror -I"$prefix/include" -x c -c -o /dev/null -
done

cmake -S examples/search -B "$prefix/example" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$prefix/example"
"$prefix/example/search" examples/search/sample.txt river | grep 'river: 2 found'
