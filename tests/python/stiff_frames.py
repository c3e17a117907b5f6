"""Random 3-D frames with very stiff bars, each solved by the engine in a system of units and by
an extended-precision solve of the same numbers (exact_frame.py), and what the engine's warning
says of the answer it returns. Shared by the tests and by bench/stiff_frames_warnings.py.

A frame: 4 to 8 nodes on a 5 m grid, a spanning tree of bars and up to three more; every bar
steel or 1e8 to 1e14 times stiffer, of a common section or now and then a slender one, with
end-moment releases now and then (one, two or three of ry_or, rz_or, ry_ex, rz_ex); supports at
two or three nodes (mostly one of them fixed, random DOFs at the others), springs of 1e3 to 1e9
N/m now and then; loads at two nodes. A frame is a dict as exact_frame.solve takes it, in N and
m.
"""

import decimal
import re
import warnings

import exact_frame

import welv

SYSTEMS = (("N, m", 1.0, 1.0), ("N, mm", 1e3, 1.0), ("kN, m", 1.0, 1e-3), ("kN, mm", 1e3, 1e-3))
SECTIONS = ((0.05, 2e-3, 1e-2, 1e-2), (1e-3, 1e-9, 1e-9, 1e-9), (0.02, 4e-5, 3e-4, 8e-5))
RELEASES = ("ry_or", "rz_or", "ry_ex", "rz_ex")
DOFS = ("dx", "dy", "dz", "rx", "ry", "rz")


def random_frame(rng):
    """A random frame drawn with `rng` (a random.Random)."""
    count = rng.randint(4, 8)
    points = set()
    while len(points) < count:
        points.add((5.0 * rng.randint(0, 4), 5.0 * rng.randint(0, 2), 5.0 * rng.randint(0, 1)))
    nodes = sorted(points)
    rng.shuffle(nodes)
    pairs = [(rng.randrange(i), i) for i in range(1, count)]
    for _ in range(rng.randint(0, 3)):
        i, j = rng.sample(range(count), 2)
        if (i, j) not in pairs and (j, i) not in pairs:
            pairs.append((i, j))
    bars = []
    for i, j in pairs:
        e = 2.1e11 * (10.0 ** rng.uniform(8, 14) if rng.random() < 0.3 else 1.0)
        sec = SECTIONS[1] if rng.random() < 0.1 else rng.choice((SECTIONS[0], SECTIONS[2]))
        rel = set()
        if rng.random() < 0.35:
            rel = set(rng.sample(RELEASES, rng.randint(1, 3)))
        if rng.random() < 0.5:
            i, j = j, i
        bars.append((i, j, e, 0.25, sec, rel))
    supports = {}
    for k, n in enumerate(rng.sample(range(count), rng.randint(2, min(3, count)))):
        if k == 0 and rng.random() < 0.7:
            supports[n] = " ".join(DOFS)
        else:
            supports[n] = " ".join(d for d in DOFS if rng.random() < 0.6) or "dx dy dz"
    springs = {}
    if rng.random() < 0.3:
        n = rng.randrange(count)
        springs[n] = {d: 10.0 ** rng.uniform(3, 9) for d in rng.sample(DOFS[:3], 2)}
    loads = {}
    for n in rng.sample(range(count), 2):
        loads[n] = tuple(rng.uniform(-1e4, 1e4) for _ in range(3)) + tuple(
            rng.uniform(-1e3, 1e3) for _ in range(3))
    return dict(nodes=nodes, bars=bars, supports=supports, springs=springs, loads=loads)


def in_units(frame, lf, ff):
    """The frame's numbers in the system of units of length factor lf and force factor ff."""
    return dict(
        nodes=[(x * lf, y * lf, z * lf) for x, y, z in frame["nodes"]],
        bars=[(i, j, e * ff / lf ** 2, nu,
               (sx * lf ** 2, ix * lf ** 4, iy * lf ** 4, iz * lf ** 4), rel)
              for i, j, e, nu, (sx, ix, iy, iz), rel in frame["bars"]],
        supports=frame["supports"],
        springs={n: {d: v * ff / lf for d, v in k.items()}
                 for n, k in frame.get("springs", {}).items()},
        loads={n: tuple(v * ff for v in f[:3]) + tuple(v * ff * lf for v in f[3:])
               for n, f in frame["loads"].items()})


def solve(frame):
    """The engine's solve of a frame (in the units its numbers are in): the translations of every
    node and the text of the accuracy warning (empty without one), or (None, refusal)."""
    m = welv.Model()
    ns = [m.add_node(*p) for p in frame["nodes"]]
    for i, j, e, nu, (sx, ix, iy, iz), rel in frame["bars"]:
        s = m.add_section(sx=sx, ix=ix, iy=iy, iz=iz)
        m.add_bar(ns[i], ns[j], s, m.add_material(e, nu=nu), **{r: True for r in rel})
    for n, d in frame["supports"].items():
        m.support(ns[n], d)
    for n, k in frame.get("springs", {}).items():
        m.elastic_support(ns[n], **{"k" + d[1]: v for d, v in k.items()})
    lc = m.load_case("L")
    for n, f in frame["loads"].items():
        lc.nodal_force(ns[n], *f)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always", welv.AccuracyWarning)
        try:
            r = m.solve()
        except ValueError as e:
            return None, str(e)
    text = " ".join(str(w.message) for w in caught if issubclass(w.category, welv.AccuracyWarning))
    return [[r.node_disp(q, c) for c in ("dx", "dy", "dz")] for q in ns], text


def reference(frame):
    """The translations of every node by a 50-digit solve; None for a mechanism."""
    with decimal.localcontext() as ctx:
        ctx.prec = 50
        exact = exact_frame.solve(frame, exact=False)
    return None if exact is None else [[float(v) for v in row[:3]] for row in exact]


def off_by(answer, ref):
    """The worst translation difference over the largest translation (0 where both are all 0,
    infinite where only the reference is)."""
    big = max(abs(v) for row in ref for v in row)
    if big == 0.0:
        return 0.0 if all(v == 0.0 for row in answer for v in row) else float("inf")
    return max(abs(a - b) for ra, rb in zip(answer, ref) for a, b in zip(ra, rb)) / big


def claim(text):
    """What a warning says of the answer returned, and the share of the answer it says is left
    of its error: ("unwarned", 0), ("rounding", 0) refined to rounding level, ("stopped", X)
    refined until its corrections stopped shrinking at X, ("plain", X) the plain solve, off by X,
    returned; ("other", 0) for any other text."""
    if not text:
        return "unwarned", 0.0
    if "until their corrections reached rounding level" in text:
        return "rounding", 0.0
    m = re.search(r"stopped shrinking at (\S+) of the answer", text)
    if m:
        return "stopped", float(m.group(1))
    m = re.search(r"its plain solve was off by (\S+);", text)
    if m and "no better than the plain solve's, which are returned" in text:
        return "plain", float(m.group(1))
    return "other", 0.0


def contradicted(kind, figure, off, digits=1e-9):
    """Whether an answer `off` by that much contradicts what its warning says: an unwarned answer
    or one refined to rounding level is to keep `digits`; one whose refinement stopped short, or
    whose plain solve was returned, is to be off by no more than a hundred times the figure the
    warning gives (and `digits`)."""
    if kind in ("unwarned", "rounding"):
        return off > digits
    if kind in ("stopped", "plain"):
        return off > max(digits, 100.0 * figure)
    return True
