"""Sparse solves are right and repeatable whichever BLAS the machine provides:
each BLAS build installed on this machine is loaded in turn (the loader is
pointed at its folder) with one and with eight threads offered to it, and the
same deck must give the same bits; two Python threads solving their own decks
at the same time get exactly what one thread alone gets."""

import hashlib
import os
import struct
import subprocess
import sys
import threading
from pathlib import Path

import pytest

import welv

# A grillage deck of a few thousand equations: long girders joined by
# cross-beams at every station, large enough that the sparse package factors
# it in supernodes, that is with dense BLAS and LAPACK kernels.
DECK = r'''
import welv

def deck(girders=8, stations=60, seed=0):
    m = welv.Model()
    mat = m.add_material(3.5e10, nu=0.2)
    sec = m.add_section(sx=0.8, ix=0.05, iy=0.3, iz=0.6)
    node = {}
    for s in range(stations):
        for g in range(girders):
            node[s, g] = m.add_node(2.0 * s, 3.0 * g, 0.0)
    for s in range(stations):
        for g in range(girders):
            if s + 1 < stations:
                m.add_bar(node[s, g], node[s + 1, g], sec, mat)
            if g + 1 < girders:
                m.add_bar(node[s, g], node[s, g + 1], sec, mat)
    for g in range(girders):
        m.support(node[0, g], "dx dy dz rx")
        m.support(node[stations - 1, g], "dy dz")
    for k in range(6):
        s, g = (7 * k + seed) % stations, (3 * k + seed) % girders
        m.load_case(f"P{k}").nodal_force(node[s, g], fz=-1.0e5, fy=1.0e3 * k)
    return m, list(node.values())

def digest(results, nodes, cases=6):
    import hashlib, struct
    h = hashlib.sha256()
    for case in range(cases):
        for n in nodes:
            for dof in ("dx", "dy", "dz", "rx", "ry", "rz"):
                h.update(struct.pack("<d", results.node_disp(n, dof, case)))
    return h.hexdigest()
'''

namespace = {}
exec(DECK, namespace)
deck, digest = namespace["deck"], namespace["digest"]


def test_two_threads_get_what_one_thread_alone_gets():
    models = [deck(seed=0), deck(seed=1)]
    alone = [digest(m.solve(), nodes) for m, nodes in models]
    rounds = 6
    seen = [[], []]

    def run(i):
        m, nodes = models[i]
        for _ in range(rounds):
            seen[i].append(digest(m.solve(), nodes))

    threads = [threading.Thread(target=run, args=(i,)) for i in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert seen == [[alone[0]] * rounds, [alone[1]] * rounds]


def blas_variants():
    """(name, loader path) of every BLAS build installed beside the sparse package."""
    root = Path("/usr/lib") / f"{os.uname().machine}-linux-gnu"
    found = []
    for name in ("openblas-serial", "openblas-pthread", "openblas-openmp"):
        if (root / name / "libblas.so.3").exists():
            found.append((name, [root / name]))
    if (root / "blas" / "libblas.so.3").exists() and (root / "lapack" / "liblapack.so.3").exists():
        found.append(("reference", [root / "blas", root / "lapack"]))
    return found


SCRIPT = DECK + r'''
import importlib.util, sys
spec = importlib.util.spec_from_file_location("welv_probe", sys.argv[1])
probe = importlib.util.module_from_spec(spec)
spec.loader.exec_module(probe)
m, nodes = deck()
blas, lapack, serialised, threaded = probe.blas_info()
print(blas, lapack, digest(m.solve(), nodes))
'''


@pytest.mark.parametrize("name,folders", blas_variants(), ids=[v[0] for v in blas_variants()])
def test_each_blas_build_gives_the_same_bits_whatever_its_thread_count(name, folders, probe):
    env = dict(os.environ)
    module_dir = str(Path(welv.__file__).parent)
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [module_dir, env.get("PYTHONPATH")]))
    loader = ":".join(str(f) for f in folders)
    env["LD_LIBRARY_PATH"] = ":".join(filter(None, [loader, env.get("LD_LIBRARY_PATH")]))
    outputs = []
    for threads in ("1", "8"):
        env["OPENBLAS_NUM_THREADS"] = env["OMP_NUM_THREADS"] = threads
        run = subprocess.run([sys.executable, "-c", SCRIPT, probe.__file__], env=env,
                             capture_output=True, text=True, timeout=120)
        assert run.returncode == 0, run.stderr
        blas, lapack, bits = run.stdout.split()
        assert blas.startswith(str(folders[0]) + "/"), blas
        assert lapack.startswith(str(folders[-1]) + "/"), lapack
        outputs.append(bits)
    assert outputs[0] == outputs[1]
