"""Shared fixtures.

`probe` is a test-only extension (tests/python/probe/welv_probe.cpp) compiled
from the binding layer's own sources. It declares functions and classes on the
layer so that every conversion, access and failure rule can be exercised, and
it reads back the records that the Model builders store, which the module
itself does not show. It is built once per source state and cached in the
temporary directory.
"""

import hashlib
import importlib.util
import os
import shutil
import subprocess
import sys
import sysconfig
import tempfile
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]

# The layer and the parts of the Model class whose records the probe reads.
PROBE_SOURCES = [
    "tests/python/probe/welv_probe.cpp",
    "src/py/binding.cpp",
    "src/py/convert.cpp",
    "src/py/errors.cpp",
    "src/py/object.cpp",
    "src/py/parse.cpp",
    "src/py/model.cpp",
    "src/common/number_text.cpp",
]


def _build_probe():
    cxx = os.environ.get("CXX") or shutil.which("c++") or shutil.which("g++")
    if cxx is None:
        pytest.fail("no C++ compiler to build the binding probe")
    include = sysconfig.get_paths()["include"]
    flags = ["-std=c++23", "-O1", "-shared", "-fPIC", "-fvisibility=hidden",
             f"-I{ROOT / 'src'}", f"-I{include}"]
    digest = hashlib.sha256()
    digest.update(" ".join([cxx, *flags, sys.version]).encode())
    for header in sorted((ROOT / "src" / "py").glob("*.hpp")) + [
        ROOT / "src" / "model" / "model.hpp", ROOT / "src" / "common" / "number_text.hpp"
    ]:
        digest.update(header.read_bytes())
    for src in PROBE_SOURCES:
        digest.update((ROOT / src).read_bytes())
    cache = Path(tempfile.gettempdir()) / f"welv-probe-{digest.hexdigest()[:16]}"
    target = cache / ("welv_probe" + sysconfig.get_config_var("EXT_SUFFIX"))
    if not target.exists():
        cache.mkdir(parents=True, exist_ok=True)
        partial = target.with_suffix(f".{os.getpid()}.tmp")
        cmd = [cxx, *flags, *(str(ROOT / s) for s in PROBE_SOURCES), "-lfmt", "-o", str(partial)]
        done = subprocess.run(cmd, capture_output=True, text=True)
        if done.returncode != 0:
            pytest.fail("building the binding probe failed:\n" + done.stderr[-4000:])
        os.replace(partial, target)
    spec = importlib.util.spec_from_file_location("welv_probe", target)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


@pytest.fixture(scope="session")
def probe():
    return _build_probe()
