#!/usr/bin/env bash
# Builds welv and installs it into the project's Python environment (.venv), saying what it does:
# one line per build step ("[37/430] src/model/validate.cpp"), the whole compiler output kept in a
# log beside the build folder and its end shown when the build fails.
#
# usage: scripts/install_module.sh BUILD_DIR [CMAKE_DEFINE...]
#   BUILD_DIR is the build folder below the checkout (build/test, build/main); each
#   CMAKE_DEFINE (NAME=VALUE) is passed to CMake.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$1
shift
py=.venv/bin/python
settings=(--config-settings=build-dir="$build")
for define in "$@"; do settings+=(--config-settings=cmake.define."$define"); done
mkdir -p "$build"
log=$build.log
if [ -f "$build/build.ninja" ]; then
  echo "build: building welv in $build (only what changed is compiled again)"
else
  echo "build: building welv in $build, one line per compile step: 2 to 10 minutes on a new"
  echo "       machine (fewer cores take longer; a second build reuses the compiler cache)"
fi
# The long option: the pip that Debian's Python puts in a new environment has no -C.
set +e
"$py" -m pip install --no-build-isolation -v "${settings[@]}" . </dev/null 2>&1 |
  tee "$log" |
  # A loop of the shell's own, read line by line: an awk reading a pipe may hold its input back
  # until a buffer fills, and the steps would show in bursts long after they ran.
  while IFS= read -r line; do
    [[ $line =~ ^\ *(\[[0-9]+/[0-9]+\])\ +(.*)$ ]] || continue
    step=${BASH_REMATCH[1]} what=${BASH_REMATCH[2]}
    [[ $what =~ (src|tests|bench)/[^\ ]*\.cpp ]] && what=${BASH_REMATCH[0]}
    echo "  $step $what"
  done
status=${PIPESTATUS[0]}
set -e
if [ "$status" -ne 0 ]; then
  echo "build: FAILED; the end of the log ($log):" >&2
  tail -n 60 "$log" >&2
  exit "$status"
fi
echo "build: welv installed in .venv (log: $log)"
