#!/usr/bin/env bash
# Sets everything up, installs welv into the project's Python environment (.venv) and runs the
# bundled bridge example with it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/install_module.sh build/main
echo "main job: solving examples/three_span_deck.py"
.venv/bin/python examples/three_span_deck.py
