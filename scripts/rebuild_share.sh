#!/usr/bin/env bash
# Prints, for each header given, how many compile units of a build depend on it according to
# the dependency log that ninja keeps (`ninja -t deps`), and their share of all compile units:
# the units that touching the header rebuilds. The build must have been built once.
#
# usage: scripts/rebuild_share.sh [-C BUILD_DIR] HEADER...
#   HEADER is a path below src/ (model/bar.hpp) or from the project root (src/model/bar.hpp);
#   BUILD_DIR defaults to build/dev.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/dev
if [[ "${1:-}" == "-C" ]]; then
  build=$2
  shift 2
fi
if [[ $# -eq 0 ]]; then
  echo "usage: $0 [-C BUILD_DIR] HEADER..." >&2
  exit 2
fi
if [[ ! -f "$build/build.ninja" ]]; then
  echo "$build: no ninja build here" >&2
  exit 1
fi
build=$(realpath "$build")
deps=$(mktemp)
trap 'rm -f "$deps"' EXIT
ninja -C "$build" -t deps >"$deps"
for header in "$@"; do
  [[ "$header" == src/* ]] || header="src/$header"
  if [[ ! -f "$header" ]]; then
    echo "$header: no such header" >&2
    exit 1
  fi
  # A compile unit is a target whose output is an object file. Its dependency paths are
  # relative to the build folder: each is made absolute, "dir/../" collapsed, and compared
  # with the real path of the header.
  awk -v target="$(realpath "$header")" -v name="$header" -v build="$build" '
    /^[^ ].*: #deps/ { unit = ($1 ~ /\.o:$/); units += unit; next }
    unit && NF == 1 {
      path = $1
      if (path !~ /^\//) path = build "/" path
      while (sub(/\/[^\/]+\/\.\.\//, "/", path)) {}
      gsub(/\/\.\//, "/", path)
      if (path == target) hits++
    }
    END { printf "%-36s %4d of %d units (%4.1f %%)\n", name, hits, units, 100 * hits / units }
  ' "$deps"
done
