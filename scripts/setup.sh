#!/usr/bin/env bash
# Installs every system and Python package that building and testing welv needs.
# Idempotent: a second run only checks and returns within seconds.
set -euo pipefail

# The sparse package is linked statically from libsuitesparse-dev's archives; its
# BLAS and LAPACK calls, and the engine's, run on the library of the Python
# package scipy-openblas32 (installed below), so the machine's BLAS choice is
# left as the machine has it.
debs=(g++ cmake ninja-build pkg-config ccache python3-dev
      libeigen3-dev libsuitesparse-dev
      libtbb-dev libyaml-dev libfmt-dev libgtest-dev unicode-data)

missing=()
for p in "${debs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq </dev/null
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
fi

py=${PYTHON:-python3}
pymissing=()
for spec in scikit-build-core:scikit_build_core pytest:pytest numpy:numpy scipy:scipy ninja:ninja cmake:cmake; do
  name=${spec%%:*}; mod=${spec##*:}
  "$py" -c "import $mod" 2>/dev/null || pymissing+=("$name")
done
# Found, not imported: importing it would load its library with a thread pool.
"$py" -c "import importlib.util, sys; sys.exit(importlib.util.find_spec('scipy_openblas32') is None)" \
  2>/dev/null || pymissing+=("scipy-openblas32>=0.3.28")
if [ ${#pymissing[@]} -gt 0 ]; then
  echo "setup: pip installing ${pymissing[*]}"
  "$py" -m pip install -q "${pymissing[@]}" </dev/null
fi
echo "setup: all build and test dependencies present"
