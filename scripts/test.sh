#!/usr/bin/env bash
# Sets everything up, builds the engine, the module and the C++ tests once, and runs every test
# with the project's Python environment (.venv): GoogleTest through ctest, then pytest. Then the
# dense and solver tests once more, built with the C++ library's assertions, which stop a test at
# an index past the end of a container instead of letting it read or write there unseen.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
py=$PWD/.venv/bin/python
jobs=${CTEST_PARALLEL_LEVEL:-$(nproc)}
bash scripts/install_module.sh build/test WELV_BUILD_TESTS=ON
echo "test: the C++ tests (ctest), then the Python tests (pytest)"
ctest --test-dir build/test --output-on-failure -j "$jobs"
"$py" -m pytest tests/python -q

checked=(test_dynamics test_solver)
cmake -S . -B build/assertions -G Ninja -DWELV_BUILD_TESTS=ON -DWELV_BUILD_MODULE=OFF \
  -DWELV_STDLIB_ASSERTIONS=ON -DPython3_EXECUTABLE="$py" >/dev/null
echo "test: the dense and solver tests again, built with the C++ library's assertions"
cmake --build build/assertions --target "${checked[@]}"
ctest --test-dir build/assertions --output-on-failure -j "$jobs" \
  -R "^($(IFS='|'; echo "${checked[*]}"))\$"
