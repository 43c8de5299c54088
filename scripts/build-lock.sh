#!/usr/bin/env bash
# One run at a time in a build folder: a second one would relink the programs under the first's tests, and its first
# test empties the temporary folder in which the first's tests keep their databases. The lock is FOLDER.lock, taken
# with flock(1).
#
#   source scripts/build-lock.sh; hold_build_folder FOLDER    the script holds it until it ends, waiting for its turn
#   scripts/build-lock.sh FOLDER                              ctest's first step: the lock is held while ctest runs,
#                                                             or the step fails, and no test runs, while another holds it
#   scripts/build-lock.sh --release FOLDER                    ctest's last step: lets go of what the first one took

# Holds the lock on FOLDER, waiting for another run to end. Programs started meanwhile inherit it, and find it by
# QMV_BUILD_LOCK_FD.
hold_build_folder() {
  mkdir -p "$(dirname "$1")"
  exec {QMV_BUILD_LOCK_FD}<>"$1.lock"
  export QMV_BUILD_LOCK_FD
  if ! flock --nonblock "$QMV_BUILD_LOCK_FD"; then
    echo "Waiting for the other run in $1 to end" >&2
    flock "$QMV_BUILD_LOCK_FD"
  fi
}

# Whether this process inherited FOLDER's lock from the run that started it.
inherits_build_folder() {
  local held=${QMV_BUILD_LOCK_FD:-}
  [[ $held =~ ^[0-9]+$ && /proc/self/fd/$held -ef $1.lock ]] && flock --nonblock "$held"
}

if [[ ${BASH_SOURCE[0]} == "$0" ]]; then
  set -euo pipefail
  # The process that keeps the lock for ctest, which started this step.
  holder=(tail --pid="$PPID" --follow /dev/null)
  if [[ $1 == --release ]]; then
    # The holder's process ID lies in the lock file; it is this ctest's holder only if its command line says so.
    pid=$(<"$2.lock")
    if [[ $pid =~ ^[0-9]+$ ]] && cmp --silent "/proc/$pid/cmdline" <(printf '%s\0' "${holder[@]}"); then
      kill "$pid"
    fi
    exit 0
  fi
  folder=${1:?the build folder}
  inherits_build_folder "$folder" && exit 0
  exec {lock}<>"$folder.lock"
  if ! flock --nonblock "$lock"; then
    echo "Another run builds or tests in $folder; run the tests when it has ended, or by scripts/test.sh, which waits" >&2
    exit 1
  fi
  # The holder keeps the lock until ctest ends, or its last step ends the holder. Its output goes nowhere, so that
  # ctest does not wait for it.
  "${holder[@]}" </dev/null >/dev/null 2>&1 &
  echo $! >"$folder.lock"
fi
