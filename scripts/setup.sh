#!/usr/bin/env bash
# Installs every system and Python package that building and testing welv needs.
# Idempotent: a second run only checks and returns within seconds.
set -euo pipefail

# The sparse package runs on whichever BLAS the machine's alternatives select;
# every OpenBLAS build and the reference BLAS are installed so that the tests
# can check the engine against each of them. The alternatives themselves are
# left as the machine has them.
debs=(g++ cmake ninja-build pkg-config ccache python3-dev
      libeigen3-dev libsuitesparse-dev libopenblas-serial-dev
      libopenblas0-pthread libopenblas0-openmp libblas3 liblapack3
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
if [ ${#pymissing[@]} -gt 0 ]; then
  echo "setup: pip installing ${pymissing[*]}"
  "$py" -m pip install -q "${pymissing[@]}" </dev/null
fi
echo "setup: all build and test dependencies present"
