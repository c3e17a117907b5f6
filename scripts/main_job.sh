#!/usr/bin/env bash
# Sets everything up, installs welv into the project's Python environment (.venv) and runs the
# bundled bridge example with it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
py=.venv/bin/python
"$py" -m pip install --no-build-isolation -q .
"$py" examples/three_span_deck.py
