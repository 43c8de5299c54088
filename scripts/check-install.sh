#!/usr/bin/env bash
# Installs the release build into a temporary folder, checks what it exports, and builds hosts there as a stranger to
# the sources would: the example through the CMake package and through pkg-config, a host in C, and one that opens
# the library with dlopen. Each must run.
#
#   JOBS=N scripts/check-install.sh      N builds at a time (all cores by default)
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-packages.sh build test
source scripts/build-lock.sh
hold_build_folder build/release
jobs=${JOBS:-$(nproc)}
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install build/release --prefix "$prefix" >/dev/null
libdir=$(dirname "$(find "$prefix" -name qmvkernel64.pc)")/..

# Exactly what the public headers of LIBRARY (in FOLDER) declare with the marks MARK_API and MARK_NODISCARD.
exports_declared() {
  local library=$1 folder=$2 mark=$3 declared exported
  declared=$(cat "$prefix/include/$folder"/*.h | grep -oP "^(${mark}_NODISCARD )?${mark}_API [^(]*?\K\w+(?=\()" | sort)
  exported=$(nm --dynamic --defined-only --just-symbols "$libdir/lib$library.so" | sort)
  diff <(echo "$declared") <(echo "$exported")
  echo "$library: $(wc -l <<<"$exported") functions exported"
}
exports_declared qmvkernel64 qmvkernel ZKF
exports_declared zunkit64 zunkit Z

# Each header is C, and C++, on its own.
for header in "$prefix"/include/{qmvkernel,zunkit}/*.h; do
  include="#include <${header#"$prefix/include/"}>"
  cc -std=c11 -Wall -Wextra -pedantic -Werror -fsyntax-only -I"$prefix/include" -x c - <<<"$include"
  c++ -std=c++20 -Wall -Wextra -pedantic -Werror -fsyntax-only -I"$prefix/include" -x c++ - <<<"$include"
done

# A host records the libraries under their major version.
needs_versions() {
  local needed
  needed=$(readelf --dynamic "$1")
  grep -q 'Shared library: \[libqmvkernel64\.so\.1\]' <<<"$needed"
  grep -q 'Shared library: \[libzunkit64\.so\.1\]' <<<"$needed"
}

cmake -S examples/search -B "$prefix/example" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$prefix/example" --parallel "$jobs"
needs_versions "$prefix/example/search"
"$prefix/example/search" examples/search/sample.txt river | grep 'river: 2 found'

export PKG_CONFIG_PATH=$libdir/pkgconfig
flags=(-Wl,-rpath,"$libdir" $(pkg-config --cflags --libs qmvkernel64))
c++ -std=c++20 -Iexamples -o "$prefix/search" examples/search/search.cc examples/host/memory_host.cc "${flags[@]}"
needs_versions "$prefix/search"
"$prefix/search" examples/search/sample.txt river | grep 'river: 2 found'

cc -std=c11 -Wall -Wextra -pedantic -Werror -o "$prefix/c_host" examples/c_host/c_host.c "${flags[@]}"
"$prefix/c_host" 2026-12-29 | grep 'date: 2026.12.29'

# A host that opens the library with dlopen, as a server loads a plug-in, and calls it from two threads.
cc -std=c11 -Wall -Wextra -pedantic -Werror -pthread -I"$prefix/include" -o "$prefix/dlopen_host" \
  examples/c_host/dlopen_host.c -ldl
LD_LIBRARY_PATH=$libdir "$prefix/dlopen_host" libqmvkernel64.so.1 | grep 'opened by dlopen'
