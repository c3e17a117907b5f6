"""Dense work of the engine against the same work in scipy and numpy, on one core, same run.

    python3 bench/bench_dense_vs_scipy.py [--cpu N]

1. `modal_analysis` of a grillage frame of about 2,400 free DOFs against `scipy.linalg.eigh`
   (with vectors) of a pencil of the same order: the frame's own pencil, rebuilt from its modes
   (M = X^T X, K = X^T diag(w^2) X with X the inverse of the mass-normalised mode matrix: the same
   spectrum, hence the same deflation in divide and conquer), and a random one.
2. `response_spectrum(rule="cqc")` of frames with about 1,200 and 3,500 modes against the same
   combination as numpy products: the correlation matrix in closed form, the modal displacements,
   then the double sum of every DOF as (U rho) . U.

Everything runs on one core (the process is pinned to one processor, the engine's and numpy's
BLAS at one thread). The references run in a child process whose environment has no
OPENBLAS_CORETYPE nor OPENBLAS_L2_SIZE: an OpenBLAS kernel forced by hand for this command
applies to the engine's side only, so that a machine whose BLAS falls back to its generic kernel
can be imitated on the engine's side while numpy and scipy keep their own kernel. The kernel of
every OpenBLAS in each process is printed. Times are the best of REPEAT runs.
"""

import argparse
import ctypes
import os
import subprocess
import sys
import tempfile
import time

REPEAT = 2


def pin(cpu):
    allowed = sorted(os.sched_getaffinity(0))
    chosen = cpu if cpu is not None else allowed[0]
    os.sched_setaffinity(0, {chosen})
    os.environ["OPENBLAS_NUM_THREADS"] = "1"
    os.environ["OMP_NUM_THREADS"] = "1"
    return chosen


def kernels():
    """(library file, kernel) of every OpenBLAS loaded in this process."""
    seen = []
    with open("/proc/self/maps") as maps:
        for line in maps:
            path = line.split()[-1] if "/" in line else ""
            if "openblas" in os.path.basename(path) and path not in seen:
                seen.append(path)
    out = []
    for path in seen:
        try:
            lib = ctypes.CDLL(path, mode=os.RTLD_NOLOAD | os.RTLD_LOCAL)
        except OSError:
            continue
        for name in ("openblas_get_corename", "scipy_openblas_get_corename",
                     "scipy_openblas_get_corename64_"):
            f = getattr(lib, name, None)
            if f is not None:
                f.restype = ctypes.c_char_p
                out.append((os.path.basename(path), f().decode()))
                break
    return out


def best(f):
    times = []
    for _ in range(REPEAT):
        t = time.perf_counter()
        f()
        times.append(time.perf_counter() - t)
    return min(times)


# ------------------------------------------------------------------------------ the references

REFERENCE = r'''
import os, sys, time
import numpy as np
import scipy.linalg
sys.path.insert(0, os.path.dirname(sys.argv[1]))
from bench_dense_vs_scipy import best, kernels
folder = sys.argv[2]
print("reference kernels:", kernels(), flush=True)
out = {}
p = np.load(os.path.join(folder, "pencil.npz"))
k, m = p["k"], p["m"]
out["eigh_frame"] = best(lambda: scipy.linalg.eigh(k, m))
rng = np.random.default_rng(1)
a = rng.standard_normal(k.shape)
mr = a @ a.T / k.shape[0] + np.eye(k.shape[0])
kr = a + a.T
out["eigh_random"] = best(lambda: scipy.linalg.eigh(kr, mr))
for name in sorted(f for f in os.listdir(folder) if f.startswith("cqc_")):
    c = np.load(os.path.join(folder, name))
    w, shapes, f, xi, want = c["w"], c["shapes"], c["f"], float(c["xi"]), c["want"]

    def combine():
        r = w[:, None] / w[None, :]
        rho = 8.0 * xi * xi * (1.0 + r) * r * np.sqrt(r) / (
            4.0 * xi * xi * r * (1.0 + r) ** 2 + (1.0 - r * r) ** 2)
        u = shapes * f[None, :]
        return np.sqrt(np.maximum(np.einsum("ij,ij->i", u @ rho, u), 0.0))

    got = combine()
    out[name[:-4]] = best(combine)
    out[name[:-4] + "_diff"] = float(np.max(np.abs(got - want)) / np.max(np.abs(want)))
for key, value in out.items():
    print(key, value)
'''


def references(folder):
    env = {k: v for k, v in os.environ.items()
           if k not in ("OPENBLAS_CORETYPE", "OPENBLAS_L2_SIZE")}
    run = subprocess.run([sys.executable, "-c", REFERENCE, os.path.abspath(__file__), folder],
                         env=env, capture_output=True, text=True, check=True)
    values = {}
    for line in run.stdout.splitlines():
        if line.startswith("reference kernels:"):
            print(line)
            continue
        key, value = line.split()
        values[key] = float(value)
    return values


# ------------------------------------------------------------------------------ the engine

def frame(rows, cols):
    """A grillage of girders and cross-beams with mass: 6 rows cols - 3 rows - 2 free DOFs."""
    import welv
    m = welv.Model()
    mat = m.add_material(30e9, nu=0.2, rho=2500.0)
    girder = m.add_section(sx=0.5, ix=0.01, iy=0.02, iz=0.03)
    cross = m.add_section(sx=0.2, ix=0.005, iy=0.004, iz=0.01)
    grid = [[m.add_node(2.0 * c, 3.0 * r, 0) for c in range(cols)] for r in range(rows)]
    for row in grid:
        for a, b in zip(row, row[1:]):
            m.add_bar(a, b, girder, mat)
    for c in range(cols):
        for r in range(rows - 1):
            m.add_bar(grid[r][c], grid[r + 1][c], cross, mat)
    for r, row in enumerate(grid):
        m.support(row[0], "dy dz" + (" dx" if r == 0 else ""))
        m.support(row[-1], "dz" + (" dy" if r == 0 else ""))
    return m


def shapes_of(result):
    import numpy as np
    return np.array([result.mode_shape(i) for i in range(result.n_modes())]).T


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--cpu", type=int, help="the processor to run on (default: the first)")
    args = parser.parse_args()
    cpu = pin(args.cpu)
    import numpy as np
    import welv
    print(f"cpu {cpu}; welv {welv.__file__}")
    print(f"OPENBLAS_CORETYPE={os.environ.get('OPENBLAS_CORETYPE', '')!r} (engine side only)")
    print(f"load {open('/proc/loadavg').read().split()[:3]}")
    rows = []
    with tempfile.TemporaryDirectory() as folder:
        m = frame(8, 50)
        result = m.modal_analysis()
        print("engine kernels:", kernels())
        n = result.n_modes()
        t_modal = best(m.modal_analysis)
        # The frame's pencil rebuilt from its modes, on its free DOFs.
        phi = shapes_of(result)
        phi = phi[np.any(phi != 0.0, axis=1)]
        x = np.linalg.inv(phi)
        w2 = np.array(result.omegas()) ** 2
        mass = x.T @ x
        stiff = x.T @ (w2[:, None] * x)
        np.savez(os.path.join(folder, "pencil.npz"), k=(stiff + stiff.T) / 2, m=(mass + mass.T) / 2)
        rows.append(("modal_analysis", n, t_modal, "eigh_frame"))
        # The reference alone, on a random pencil of the same order: the engine has no time for
        # that work, hence no ratio.
        rows.append(("  (random pencil)", n, None, "eigh_random"))

        spectrum = welv.Spectrum.ec8_elastic(2.0, 1.2, 0.15, 0.5, 2.0, 1.0)
        xi = 0.05
        for cols in (51, 146):
            fm = frame(4, cols)
            r = fm.modal_analysis()
            modes = r.n_modes()
            t_cqc = best(lambda: r.response_spectrum(2, spectrum, xi=xi, rule="cqc"))
            want = np.array(r.response_spectrum(2, spectrum, xi=xi, rule="cqc")[2])
            w = np.array(r.omegas())
            periods = np.array(r.periods())
            gamma = np.array(r.participation(2))
            sa = np.array([spectrum.sa(t) for t in periods])
            f = np.where(w > 1e-9, sa / np.where(w > 1e-9, w, 1.0) ** 2, 0.0) * gamma
            key = f"cqc_{modes:05d}"
            np.savez(os.path.join(folder, key + ".npz"), w=w, shapes=shapes_of(r), f=f, xi=xi,
                     want=want)
            rows.append((f"response_spectrum cqc", modes, t_cqc, key))
        ref = references(folder)
    print()
    print(f"{'':24} {'order':>6} {'engine (s)':>11} {'reference (s)':>14} {'ratio':>6}")
    for name, order, t, key in rows:
        if t is None:
            print(f"{name:24} {order:6d} {'-':>11} {ref[key]:14.3f} {'-':>6}")
        else:
            print(f"{name:24} {order:6d} {t:11.3f} {ref[key]:14.3f} {t / ref[key]:6.2f}")
    for name, order, t, key in rows:
        if key.startswith("cqc_"):
            print(f"cqc {order} modes: largest difference to the reference "
                  f"{ref[key + '_diff']:.1e} of the largest displacement")


if __name__ == "__main__":
    main()
