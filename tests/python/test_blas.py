"""The engine's BLAS and LAPACK: the library of the package scipy-openblas32, loaded by the module
at import without a thread pool, whatever the machine's BLAS is. Results are the same bits
whatever threads are offered (the engine's worker pool, the BLAS's own count); two Python threads
solving at once get what one thread alone gets; a process that imported the module exits under a
tight address-space limit; an import without a usable package says which package is missing."""

import importlib.util
import os
import resource
import subprocess
import sys
import textwrap
import threading
from pathlib import Path

import pytest

import welv

# A grillage deck of a few thousand equations: long girders joined by
# cross-beams at every station, large enough that the sparse package factors
# it in supernodes, that is with dense BLAS and LAPACK kernels.
DECK = r'''
import welv

def deck(girders=8, stations=60, seed=0, rho=0.0):
    m = welv.Model()
    mat = m.add_material(3.5e10, nu=0.2, rho=rho)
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

def floats(values):
    import hashlib, struct
    h = hashlib.sha256()
    for x in values:
        h.update(struct.pack("<d", x))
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


def child_env(**extra):
    env = dict(os.environ)
    module_dir = str(Path(welv.__file__).parent)
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [module_dir, env.get("PYTHONPATH")]))
    env.update(extra)
    return env


def installed_library():
    """The library file of the installed package, found as the module finds it."""
    folder = Path(importlib.util.find_spec("scipy_openblas32").submodule_search_locations[0])
    return min((folder / "lib").glob("libscipy_openblas*.so*"))


# What the engine runs on, then the bits of a static solve (the sparse package's supernodal
# factorisation), of a modal analysis and of a time history (the dense kit) of the same deck.
# argv: the probe, the processors to run on ("all" or one), the BLAS thread count to set.
WORK = r'''
import os, sys
if sys.argv[2] != "all":
    os.sched_setaffinity(0, {int(sys.argv[2])})  # the engine's worker pool: one thread
''' + DECK + r'''
import ctypes, importlib.util
spec = importlib.util.spec_from_file_location("welv_probe", sys.argv[1])
probe = importlib.util.module_from_spec(spec)
spec.loader.exec_module(probe)
library, config, core, threads = probe.blas_info()
tasks = len(os.listdir("/proc/self/task"))
maps = open("/proc/self/maps").read()
machine_blas = any(name in maps for name in ("libblas.so", "libopenblas.so", "liblapack.so"))
print(library, threads, tasks, machine_blas)
# The library's own thread count raised as a script of the package itself could.
lib = ctypes.CDLL(library, mode=os.RTLD_NOLOAD | os.RTLD_LOCAL)
lib.scipy_openblas_set_num_threads(int(sys.argv[3]))
m, nodes = deck(girders=6, stations=40, rho=2500.0)
modal = m.modal_analysis()
n = len(m.seismic_force(0, [0.0])[0])
displacements = m.time_history(1e-3, [[1e3] * n] * 3)[0]
print(digest(m.solve(), nodes), floats(modal.omegas()),
      floats(modal.mode_shape(0) + modal.mode_shape(modal.n_modes() - 1)),
      floats(displacements[-1]))
'''


def run_work(probe, cpus, threads, **env):
    run = subprocess.run([sys.executable, "-c", WORK, probe.__file__, cpus, str(threads)],
                         env=child_env(**env), capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stderr
    first, bits = run.stdout.splitlines()
    library, lib_threads, tasks, machine_blas = first.split()
    return library, int(lib_threads), int(tasks), machine_blas == "True", bits


def test_the_engine_runs_on_its_library_without_a_pool_and_the_bits_stay_whatever_the_threads(
        probe):
    one = run_work(probe, str(min(os.sched_getaffinity(0))), 1, OPENBLAS_NUM_THREADS="1")
    many = run_work(probe, "all", 8, OPENBLAS_NUM_THREADS="8", OMP_NUM_THREADS="8")
    for library, lib_threads, tasks, machine_blas, _ in (one, many):
        assert Path(library).resolve() == installed_library().resolve()
        # Loaded without a pool, even when the environment offers eight threads; nothing of
        # the machine's BLAS in the process.
        assert lib_threads == 1
        assert tasks == 1
        assert not machine_blas
    assert one[4] == many[4]


# Under an address-space limit: import, a static solve and a modal analysis, then exit.
LIMITED = DECK + r'''
m, nodes = deck(girders=3, stations=6, rho=2500.0)
m.solve()
print(m.modal_analysis().n_modes(), flush=True)
'''


@pytest.mark.not_under_sanitizer("the sanitizer reserves its shadow memory beyond any address-space limit")
@pytest.mark.parametrize("megabytes", [150, 300])
def test_a_process_that_imported_the_module_exits_under_an_address_space_limit(megabytes):
    def limit():
        resource.setrlimit(resource.RLIMIT_AS, (megabytes << 20, megabytes << 20))

    run = subprocess.run([sys.executable, "-c", LIMITED], env=child_env(), capture_output=True,
                         text=True, timeout=30, preexec_fn=limit)
    assert run.returncode == 0, run.stderr
    assert int(run.stdout) > 0


# An import without a usable package: the package absent, a package whose lib folder has no
# library, a library file the loader refuses. Each is an ImportError that names the package.
BROKEN = {
    "absent": ("import sys; sys.modules['scipy_openblas32'] = None", None,
               "welv needs the Python package scipy-openblas32 (its BLAS and LAPACK library), "
               "which is not installed: pip install scipy-openblas32"),
    "no library": ("", "", "welv needs the Python package scipy-openblas32: no "
                   "libscipy_openblas library in {folder}/lib; reinstall it: pip install "
                   "--force-reinstall scipy-openblas32"),
    "refused": ("", "not a library", "welv cannot load the BLAS and LAPACK library of the Python "
                "package scipy-openblas32: {folder}/lib/libscipy_openblas.so: "),
}


@pytest.mark.parametrize("case", list(BROKEN))
def test_an_import_without_a_usable_package_names_it(case, tmp_path):
    before, library, text = BROKEN[case]
    env = child_env()
    folder = tmp_path / "scipy_openblas32"
    if library is not None:
        (folder / "lib").mkdir(parents=True)
        (folder / "__init__.py").write_text("raise RuntimeError('the module imported it')\n")
        if library:
            (folder / "lib" / "libscipy_openblas.so").write_text(library)
        env["PYTHONPATH"] = os.pathsep.join([str(tmp_path), env["PYTHONPATH"]])
    code = textwrap.dedent(f"""
        {before}
        try:
            import welv
        except ImportError as e:
            print(e)
    """)
    run = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True,
                         timeout=60)
    assert run.returncode == 0, run.stderr
    assert run.stdout.startswith(text.format(folder=folder)), run.stdout
