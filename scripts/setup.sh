#!/usr/bin/env bash
# Installs every system package that building and testing welv needs, and makes the project's
# Python environment: the virtual environment .venv at the root of the checkout, made by
# `python3 -m venv` from the python3 on the PATH (or $PYTHON), with the Python packages of the
# build and the tests installed in it. The interpreter's own packages are left alone (a
# distribution's Python marks them as managed by the system), and the environment sees none of
# them. Idempotent: a second run only checks and returns within seconds.
set -euo pipefail
cd "$(dirname "$0")/.."

# The package names are the same on Debian 12 (bookworm: g++ 12, Python 3.11, SuiteSparse 5.12,
# {fmt} 9, oneTBB 2021, GoogleTest 1.12) and Debian 13 (trixie: g++ 14, Python 3.13,
# SuiteSparse 7.10, {fmt} 10, oneTBB 2022, GoogleTest 1.16); the build reads what each release
# brings (SuiteSparse 7 carries its own METIS, for one) rather than asking for a version.
# The sparse package is linked statically from libsuitesparse-dev's archives; its
# BLAS and LAPACK calls, and the engine's, run on the library of the Python
# package scipy-openblas32 (installed below), so the machine's BLAS choice is
# left as the machine has it.
debs=(g++ cmake ninja-build pkg-config ccache python3-dev python3-venv
      libeigen3-dev libsuitesparse-dev
      libtbb-dev libyaml-dev libfmt-dev libgtest-dev)

missing=()
for p in "${debs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]} (apt: a minute or two on a new machine)"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  # The package manager's own lines (one per package unpacked and set up) go to a log, shown
  # when it fails.
  log=$(mktemp "${TMPDIR:-/tmp}/welv-setup-apt.XXXXXX.log")
  if ! { $SUDO apt-get update -qq && $SUDO apt-get install -y -qq --no-install-recommends \
           -o Dpkg::Use-Pty=0 "${missing[@]}"; } </dev/null >"$log" 2>&1; then
    tail -n 40 "$log" >&2
    echo "setup: the package manager failed (its whole output: $log)" >&2
    exit 1
  fi
  rm -f "$log"
fi

# An environment that no longer starts, or was left half made, is made again.
venv=.venv
py=$venv/bin/python
if ! "$py" -c "import pip" >/dev/null 2>&1; then
  base=${PYTHON:-python3}
  echo "setup: making the Python environment $venv with $("$base" -c 'import sys; print(sys.executable)')"
  rm -rf "$venv"
  "$base" -m venv "$venv"
fi

pymissing=()
for spec in scikit-build-core:scikit_build_core pytest:pytest numpy:numpy scipy:scipy ninja:ninja cmake:cmake; do
  name=${spec%%:*}; mod=${spec##*:}
  "$py" -c "import $mod" 2>/dev/null || pymissing+=("$name")
done
# Its version is read from the installed metadata, not by importing it: importing it would load
# its library with a thread pool. An older copy lacks entry points the engine binds.
"$py" -c "import importlib.metadata as m, sys
v = tuple(map(int, m.version('scipy-openblas32').split('.')[:3]))
sys.exit(v < (0, 3, 28))" 2>/dev/null || pymissing+=("scipy-openblas32>=0.3.28")
if [ ${#pymissing[@]} -gt 0 ]; then
  echo "setup: pip installing ${pymissing[*]} into $venv"
  "$py" -m pip install -q "${pymissing[@]}" </dev/null
fi
echo "setup: all build and test dependencies present ($venv)"
