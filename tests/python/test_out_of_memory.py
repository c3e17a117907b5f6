"""Running out of memory in a call: a MemoryError whose text says what was being built and its
size, never a bare MemoryError, and never a text that blames the model (a mechanism, a matrix not
positive definite). Each limit is an address-space limit set in a child interpreter."""

import os
import re
import subprocess
import sys
import textwrap

import pytest

from conftest import _find_probe

CHILD_HEADER = textwrap.dedent("""
    import resource, sys, welv

    def mapped():
        with open("/proc/self/status") as status:
            return next(int(l.split()[1]) for l in status if l.startswith("VmSize:")) * 1024

    def under_limit(room_mb, call):
        # The call's outcome with `room_mb` MiB of address space left beyond what is mapped now.
        resource.setrlimit(resource.RLIMIT_AS, (mapped() + room_mb * 2**20, resource.RLIM_INFINITY))
        try:
            call()
            return "answered"
        except BaseException as e:
            notes = "".join(f" [{n}]" for n in getattr(e, "__notes__", []))
            return f"{type(e).__name__}: {e}{notes}"
        finally:
            resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
""")


def run_child(script, *args):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    run = subprocess.run([sys.executable, "-c", script, *map(str, args)], capture_output=True,
                         text=True, env=env, timeout=300)
    assert run.returncode == 0, run.stderr
    return run.stdout.splitlines()


# A continuous beam of 30,000 nodes fixed every 100th node, one load per node (178,200 free
# DOFs), solved with ever more room: about 92 MB of structure records, then its stiffness, its
# ordering, its factor and the solution, each of which runs out of memory in turn. The model is
# built before any limit; a solve that fits answers.
BEAM_UNDER_LIMITS = CHILD_HEADER + textwrap.dedent("""
    m = welv.Model()
    mat = m.add_material(3.5e7, nu=0.2)
    sec = m.add_section(sx=5.0, ix=6.0, iy=3.0, iz=50.0)
    n = 30000
    for i in range(n):
        m.add_node(float(i), 0, 0)
    for i in range(1, n):
        m.add_bar(i, i + 1, sec, mat)
    for i in range(1, n + 1, 100):
        m.support(i, "dx dy dz rx ry rz")
    case = m.load_case()
    for i in range(2, n + 1):
        case.nodal_force(i, fz=-1.0)
    for room in range(5, 200, 3):
        print(under_limit(room, m.solve))
    print(under_limit(1000, m.solve))
""")

STAGES = [
    r"the structure of 30000 nodes and 29999 bars \(equation numbers, node frames, bar "
    r"records\), about \d+ MB",
    r"a 178200 x 178200 sparse matrix from 29999 bars, about \d+ MB",
    r"the symbolic analysis \(ordering and elimination tree\) of a 178200 x 178200 sparse matrix "
    r"with \d+ stored entries",
    r"the numeric factor of a 178200 x 178200 sparse matrix \(\d+ values\)(, about \d+ MB)?",
    r"the solution of \d+ right-hand sides of a 178200 x 178200 sparse system(, about \d+ MB)?",
    r"the static solution of 1 load case of a model of 30000 nodes and 29999 bars",
]


@pytest.mark.not_under_sanitizer("the sanitizer's allocator stops the program instead of failing the allocation")
def test_a_solve_that_runs_out_of_memory_says_what_it_was_building():
    outcomes = run_child(BEAM_UNDER_LIMITS)
    met = set()
    for outcome in outcomes:
        if outcome == "answered":
            continue
        stage = next((s for s in STAGES
                      if re.fullmatch(f"MemoryError: out of memory building {s}", outcome)), None)
        assert stage is not None, outcome
        met.add(stage)
    # The least room fails in the structure's records, the most answers, and the steps between
    # meet several of the others.
    assert re.fullmatch(f"MemoryError: out of memory building {STAGES[0]}", outcomes[0])
    assert outcomes[-1] == "answered"
    assert len(met) >= 3, met


# The probe's round trips: a list of ten million floats, read as doubles (80 MB) and returned as
# float objects (410 MB) under a limit leaving 200 MiB; a list read under a limit that cannot hold
# its values; an allocation that fails in a body without saying what it built.
CONVERSIONS = CHILD_HEADER + textwrap.dedent("""
    import importlib.util
    spec = importlib.util.spec_from_file_location("welv_probe", sys.argv[1])
    probe = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(probe)
    same = [0.5] * 10**7
    probe.floats([1.0])
    print(under_limit(200, lambda: probe.floats(same)))
    print(under_limit(20, lambda: probe.floats(same)))
    print(under_limit(200, lambda: probe.fail("memory")))
""")


@pytest.mark.not_under_sanitizer("the sanitizer's allocator stops the program instead of failing the allocation")
def test_a_conversion_that_runs_out_of_memory_says_what_it_was_making():
    result, argument, body = run_child(CONVERSIONS, _find_probe())
    assert result == ("MemoryError: out of memory converting the result of floats into Python "
                      "objects: one list or tuple holding 10000000 values, about 410 MB")
    assert argument == ("MemoryError: out of memory in floats reading 'values' (10000000 items) "
                        "[while processing 'values']")
    assert body == "MemoryError: out of memory in fail: an allocation failed"
