"""Modal analyses of the engine against scipy.linalg.eigh on the same pencil, one thread each side.

    PYTHONPATH=<build dir> .venv/bin/python bench/bench_modal_vs_scipy.py [--rounds N] [--cpu N]

Four structures of about 2,400 free DOFs, 3-D bars with the consistent mass:
  girder  a straight continuous girder of 400 bars of 2 m in three spans, one line of bars
          (omega^2 spreads over 2.6e10: the axial modes lie far above the first bending one);
  tower   a square tower of four legs, 100 levels of 2 m, ring beams and a diagonal on each face;
  deck    a grillage of 8 girders of 49 bars of 2 m and cross-beams every 2 m;
  ramp    the girder on a plan curve of 1,000 m radius rising at 3 %, so that every motion of
          the girder couples with the others (the straight girder's axial, torsional and two
          bending motions, and the deck's motions in and out of its plane, share no entry of K
          or M; the ramp's do), for the cost of the second computation of the highest modes.
K and M are assembled here from the textbook frame formulas (the engine's own bar: Euler-Bernoulli
stiffness, consistent mass with the section's rotary inertia) over the same free DOFs, and scipy is
timed on them: `eigh(K, M)` with vectors beside `modal_analysis`, `eigh(K, M, eigvals_only=True)`
beside `modal_frequencies`. The process is pinned to one processor and every BLAS in it runs one
thread (set here, before numpy loads). Rounds are interleaved (engine, scipy, engine, scipy, ...)
so that a change of the machine's load falls on both sides; each time is the best of the rounds.
On the straight girder's pencil, whose four motions share no entry, scipy runs slower than on
the others of its size: its standard eigenvalue solve took twice as long on that pencil reduced
through M's factor as on the same matrix with random couplings of 1e-14 of its largest entry
added. The girder's ratios favour the engine by as much; the ramp's do not.
The ten lowest omega^2 of both sides are printed against each other, as a check that the pencils
agree: to about eps * omega_max^2 / omega_1^2, the accuracy of `eigh` there (it reduces the pencil
through M's factor).
"""

import argparse
import os
import sys
import time

for _var in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ[_var] = "1"

import numpy as np  # noqa: E402
import scipy.linalg  # noqa: E402

import welv  # noqa: E402

E, NU, RHO = 3.5e10, 0.2, 2500.0


# ------------------------------------------------------------------------------ the structures

class Frame:
    """Nodes, bars and supports, given to the engine and kept for the pencil."""

    def __init__(self):
        self.model = welv.Model()
        self.mat = self.model.add_material(E, nu=NU, rho=RHO)
        self.nodes, self.bars, self.held = {}, [], {}
        self.sections = {}

    def node(self, x, y, z):
        i = self.model.add_node(float(x), float(y), float(z))
        self.nodes[i] = (float(x), float(y), float(z))
        return i

    def bar(self, a, b, props):
        key = tuple(sorted(props.items()))
        if key not in self.sections:
            self.sections[key] = self.model.add_section(**props)
        self.model.add_bar(a, b, self.sections[key], self.mat)
        self.bars.append((a, b, props))

    def support(self, i, dofs):
        self.model.support(i, dofs)
        names = ("dx", "dy", "dz", "rx", "ry", "rz")
        self.held[i] = tuple(names.index(d) for d in dofs.split())


BOX = dict(sx=6.5, ix=9.0, iy=4.2, iz=38.0)


def girder():
    f = Frame()
    ids = [f.node(2.0 * i, 0, 0) for i in range(401)]
    for a, b in zip(ids, ids[1:]):
        f.bar(a, b, BOX)
    f.support(ids[0], "dx dy dz rx")
    f.support(ids[-1], "dy dz")
    for i in (133, 267):
        f.support(ids[i], "dz")
    return f


def ramp():
    """The girder on a plan curve of 1,000 m radius rising at 3 %: every motion couples."""
    f = Frame()
    ids = []
    for i in range(401):
        a = 2.0 * i / 1000.0
        ids.append(f.node(1000.0 * np.sin(a), 1000.0 * (1.0 - np.cos(a)), 0.06 * i))
    for a, b in zip(ids, ids[1:]):
        f.bar(a, b, BOX)
    f.support(ids[0], "dx dy dz rx")
    f.support(ids[-1], "dy dz")
    for i in (133, 267):
        f.support(ids[i], "dz")
    return f


def tower():
    leg = dict(sx=0.8, ix=0.1, iy=0.05, iz=0.05)
    beam = dict(sx=0.3, ix=0.01, iy=0.02, iz=0.01)
    brace = dict(sx=0.1, ix=0.002, iy=0.002, iz=0.002)
    f = Frame()
    corners = ((0, 0), (6, 0), (6, 6), (0, 6))
    levels = [[f.node(x, y, 2.0 * k) for x, y in corners] for k in range(101)]
    for n in levels[0]:
        f.support(n, "dx dy dz rx ry rz")
    for k in range(1, 101):
        below, here = levels[k - 1], levels[k]
        for c in range(4):
            f.bar(below[c], here[c], leg)
            f.bar(here[c], here[(c + 1) % 4], beam)
            f.bar(below[c], here[(c + 1) % 4], brace)
    return f


def deck():
    girder_props = dict(sx=0.5, ix=0.01, iy=0.02, iz=0.03)
    cross = dict(sx=0.2, ix=0.005, iy=0.004, iz=0.01)
    f = Frame()
    grid = [[f.node(2.0 * c, 3.0 * r, 0) for c in range(50)] for r in range(8)]
    for row in grid:
        for a, b in zip(row, row[1:]):
            f.bar(a, b, girder_props)
    for c in range(50):
        for r in range(7):
            f.bar(grid[r][c], grid[r + 1][c], cross)
    for r, row in enumerate(grid):
        f.support(row[0], "dy dz" + (" dx" if r == 0 else ""))
        f.support(row[-1], "dz" + (" dy" if r == 0 else ""))
    return f


# ------------------------------------------------------------------------------ the pencil

def local_axes(p1, p2):
    """Rows: the local axes of a bar (beta 0), the upward normal as local z."""
    d = np.subtract(p2, p1)
    length = np.linalg.norm(d)
    x = d / length
    t = np.array([0.0, 0.0, 1.0]) - x[2] * x
    if np.linalg.norm(t) >= 1e-9:
        z = t / np.linalg.norm(t)
        y = np.cross(z, x)
    else:
        y = np.array([0.0, 1.0, 0.0])
        z = np.cross(x, y)
    return np.array([x, y, z]), length


def bar_matrices(props, length):
    """Local Euler-Bernoulli stiffness and consistent mass, DOFs u v w rx ry rz per end."""
    k = np.zeros((12, 12))
    mass = np.zeros((12, 12))
    g = E / (2 * (1 + NU))
    two = np.array([[1.0, -1.0], [-1.0, 1.0]])
    for (i, j), c in (((0, 6), props["sx"] * E / length), ((3, 9), props["ix"] * g / length)):
        k[np.ix_([i, j], [i, j])] += c * two
    lin = np.array([[2.0, 1.0], [1.0, 2.0]]) * length / 6
    mu = RHO * props["sx"]
    for (i, j), c in (((0, 6), mu), ((3, 9), RHO * (props["iy"] + props["iz"])),
                      ((4, 10), RHO * props["iy"]), ((5, 11), RHO * props["iz"])):
        mass[np.ix_([i, j], [i, j])] += c * lin
    ell = length
    for dofs, inertia, s in (((1, 5, 7, 11), props["iz"], 1.0), ((2, 4, 8, 10), props["iy"], -1.0)):
        kb = E * inertia / ell ** 3 * np.array([
            [12, 6 * ell, -12, 6 * ell], [6 * ell, 4 * ell ** 2, -6 * ell, 2 * ell ** 2],
            [-12, -6 * ell, 12, -6 * ell], [6 * ell, 2 * ell ** 2, -6 * ell, 4 * ell ** 2]])
        mb = mu * ell / 420 * np.array([
            [156, 22 * ell, 54, -13 * ell], [22 * ell, 4 * ell ** 2, 13 * ell, -3 * ell ** 2],
            [54, 13 * ell, 156, -22 * ell], [-13 * ell, -3 * ell ** 2, -22 * ell, 4 * ell ** 2]])
        flip = np.diag([1.0, s, 1.0, s])
        k[np.ix_(dofs, dofs)] += flip @ kb @ flip
        mass[np.ix_(dofs, dofs)] += flip @ mb @ flip
    return k, mass


def pencil(f):
    at = {i: 6 * p for p, i in enumerate(sorted(f.nodes))}
    n = 6 * len(f.nodes)
    k, m = np.zeros((n, n)), np.zeros((n, n))
    for a, b, props in f.bars:
        r, length = local_axes(f.nodes[a], f.nodes[b])
        t = np.kron(np.eye(4), r)
        kl, ml = bar_matrices(props, length)
        dofs = list(range(at[a], at[a] + 6)) + list(range(at[b], at[b] + 6))
        k[np.ix_(dofs, dofs)] += t.T @ kl @ t
        m[np.ix_(dofs, dofs)] += t.T @ ml @ t
    free = [at[i] + c for i in sorted(f.nodes) for c in range(6) if c not in f.held.get(i, ())]
    k, m = k[np.ix_(free, free)], m[np.ix_(free, free)]
    return (k + k.T) / 2, (m + m.T) / 2


# ------------------------------------------------------------------------------ the rounds

def timed(f):
    t = time.perf_counter()
    out = f()
    return time.perf_counter() - t, out


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--cpu", type=int, help="the processor to run on (default: the first)")
    parser.add_argument("--only", help="one structure: girder, tower, deck or ramp")
    args = parser.parse_args()
    cpu = args.cpu if args.cpu is not None else sorted(os.sched_getaffinity(0))[0]
    os.sched_setaffinity(0, {cpu})
    print(f"cpu {cpu}; welv {welv.__file__}; load {open('/proc/loadavg').read().split()[:3]}")
    rows = []
    for name, build in (("girder", girder), ("tower", tower), ("deck", deck), ("ramp", ramp)):
        if args.only and name != args.only:
            continue
        f = build()
        k, m = pencil(f)
        best = dict(pairs=np.inf, eigh=np.inf, values=np.inf, eigvalsh=np.inf)
        for _ in range(args.rounds):
            for key, run in (("pairs", f.model.modal_analysis),
                             ("eigh", lambda: scipy.linalg.eigh(k, m)),
                             ("values", f.model.modal_frequencies),
                             ("eigvalsh", lambda: scipy.linalg.eigh(k, m, eigvals_only=True))):
                t, out = timed(run)
                best[key] = min(best[key], t)
                if key == "values":
                    ours = np.array(out)
                elif key == "eigvalsh":
                    theirs = out
        w2 = ours ** 2
        agree = np.abs(w2[:10] / theirs[:10] - 1).max()
        rows.append((name, len(k), best, w2[-1] / w2[0], agree))
        print(f"{name}: done", file=sys.stderr, flush=True)
    print()
    print("| structure | free DOFs | w2 spread | modal_analysis (s) | eigh pairs (s) | ratio "
          "| modal_frequencies (s) | eigh values (s) | ratio | lowest 10 vs scipy |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    for name, n, b, spread, agree in rows:
        print(f"| {name} | {n} | {spread:.1e} | {b['pairs']:.2f} | {b['eigh']:.2f} | "
              f"{b['pairs'] / b['eigh']:.2f} | {b['values']:.2f} | {b['eigvalsh']:.2f} | "
              f"{b['values'] / b['eigvalsh']:.2f} | {agree:.0e} |")


if __name__ == "__main__":
    main()
