#!/usr/bin/env bash
# Sets everything up, installs welv and runs the bundled bridge example.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
python3 -m pip install --no-build-isolation -q .
python3 examples/three_span_deck.py
