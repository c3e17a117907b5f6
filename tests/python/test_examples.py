"""The bundled examples run and pass their own hand checks."""

import os
import subprocess
import sys
from pathlib import Path

import pytest

import welv

EXAMPLES = Path(__file__).resolve().parents[2] / "examples"


@pytest.mark.parametrize("script", ["balanced_cantilever.py", "deck_dynamics.py",
                                    "rc_pier_pushover.py", "composite_girder.py",
                                    "bearing_on_pier.py"])
def test_example_checks_itself(script):
    # The child imports the same module as this test run.
    module_dir = str(Path(welv.__file__).resolve().parent)
    env = {**os.environ, "PYTHONPATH": os.pathsep.join(
        [module_dir, *filter(None, [os.environ.get("PYTHONPATH")])])}
    done = subprocess.run([sys.executable, str(EXAMPLES / script)], capture_output=True,
                          text=True, env=env, timeout=600)
    assert done.returncode == 0, done.stdout + done.stderr
    assert "All checks passed." in done.stdout
