#!/usr/bin/env bash
# Sets everything up, builds the engine, the module and the C++ tests once, and runs every test
# with the project's Python environment (.venv): GoogleTest through ctest, then pytest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
py=$PWD/.venv/bin/python
jobs=${CTEST_PARALLEL_LEVEL:-$(nproc)}
"$py" -m pip install --no-build-isolation -q \
  -C build-dir=build/test -C cmake.define.WELV_BUILD_TESTS=ON .
ctest --test-dir build/test --output-on-failure -j "$jobs"
"$py" -m pytest tests/python -q

