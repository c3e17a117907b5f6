"""Shared fixtures.

`probe` is a test-only extension (tests/python/probe/welv_probe.cpp) built by
CMake beside the module when the tests are enabled (target `welv_probe`). It
declares functions and classes on the binding layer so that every conversion,
access and failure rule can be exercised, it reads back the records that the
Model, LoadCase and PhaseLoads methods store, which the module itself does not
show, and it writes Results of shapes that no solve produces.

It is loaded from the directory named by WELV_PROBE_DIR when that is set,
otherwise the newest welv_probe*.so found in build/*/ or build-*/ under the
repository root.
"""

import importlib.util
import os
import signal
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]

# The suite run on the build under AddressSanitizer, whose runtime is preloaded into the
# interpreter (README). Its allocator reserves terabytes of address space and counts bytes of its
# own, and every call runs two to three times slower: what a test cannot show there is marked
# `not_under_sanitizer` with the reason, and a bound on how promptly a call stops is widened by
# SANITIZER_SLOWDOWN.
UNDER_ASAN = "libasan" in os.environ.get("LD_PRELOAD", "")
SANITIZER_SLOWDOWN = 4.0 if UNDER_ASAN else 1.0


def pytest_configure(config):
    # Several tests send SIGINT to interpreters they start and expect KeyboardInterrupt. A shell
    # without job control starts a background command with SIGINT ignored, and a child inherits
    # that: it would never see the signal. The children start with the interpreter's handler,
    # as from a terminal, whatever way the suite was started.
    if signal.getsignal(signal.SIGINT) == signal.SIG_IGN:
        signal.signal(signal.SIGINT, signal.default_int_handler)
    # The models of the suite are ordinary bridges and parts of them: none may be answered at an
    # accuracy worth a warning, unless its test says so.
    config.addinivalue_line("filterwarnings", "error::welv.AccuracyWarning")
    config.addinivalue_line(
        "markers", "not_under_sanitizer(reason): a test the sanitizer build cannot run, and why")


def pytest_collection_modifyitems(config, items):
    if not UNDER_ASAN:
        return
    for item in items:
        for mark in item.iter_markers("not_under_sanitizer"):
            item.add_marker(pytest.mark.skip(reason=f"under the address sanitizer: {mark.args[0]}"))


def _find_probe():
    explicit = os.environ.get("WELV_PROBE_DIR")
    if explicit:
        found = sorted(Path(explicit).glob("welv_probe*.so"))
        where = f"WELV_PROBE_DIR={explicit}"
    else:
        found = [*ROOT.glob("build/*/welv_probe*.so"), *ROOT.glob("build-*/welv_probe*.so")]
        where = "build/*/ or build-*/"
    if not found:
        pytest.fail(f"no welv_probe*.so in {where}: build the target welv_probe "
                    "(configure with -DWELV_BUILD_TESTS=ON)")
    return max(found, key=lambda p: p.stat().st_mtime)


@pytest.fixture(scope="session")
def probe():
    target = _find_probe()
    spec = importlib.util.spec_from_file_location("welv_probe", target)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module
