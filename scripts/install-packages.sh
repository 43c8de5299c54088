#!/usr/bin/env bash
# Installs the missing packages of the named groups of packages.txt.
set -euo pipefail

missing=()
for group in "$@"; do
  for package in $(awk -v group="$group" '$1 == group { $1 = ""; print }' "$(dirname "$0")/packages.txt"); do
    [[ $(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null) == installed ]] || missing+=("$package")
  done
done
((${#missing[@]})) || exit 0

echo "Installing ${missing[*]}"
as_root=(env DEBIAN_FRONTEND=noninteractive)
((EUID == 0)) || as_root=(sudo "${as_root[@]}")
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
