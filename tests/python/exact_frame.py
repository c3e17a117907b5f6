"""An independent linear solve of a small 3-D frame in exact or extended-precision arithmetic,
the oracle of the tests and benchmarks that judge how many digits a solve keeps.

Euler-Bernoulli bars (no shear deformation), end-moment releases condensed exactly, rigid
supports and diagonal springs in global axes, nodal loads. The local axes are the engine's
documented ones: x along the bar, z the upward normal (the part of global Z across the bar), y =
z x x; a vertical bar takes y along global Y. Bending about local z (in the x-y plane) uses iz,
about local y uses iy; G = E / (2 (1 + nu)).

Numbers are `Fraction`s (exact: bars along the global axes, whose frames are exact) or
`Decimal`s at the precision of the current context (any bar). Inputs are given as Python floats
or ints and taken at their exact binary value.
"""

from decimal import Decimal
from fractions import Fraction

DOF = {"dx": 0, "dy": 1, "dz": 2, "rx": 3, "ry": 4, "rz": 5}
RELEASE = {"ry_or": 4, "rz_or": 5, "ry_ex": 10, "rz_ex": 11}


class Arithmetic:
    """Fraction (exact) or Decimal (extended precision) numbers."""

    def __init__(self, exact):
        self.exact = exact

    def num(self, v):
        return Fraction(v) if self.exact else Decimal(v)

    def sqrt(self, v):
        if not self.exact:
            return v.sqrt()
        num, den = v.numerator, v.denominator
        rn, rd = _isqrt_exact(num), _isqrt_exact(den)
        if rn is None or rd is None:
            raise ValueError("exact arithmetic takes bars along the global axes only")
        return Fraction(rn, rd)

    def is_zero(self, v, scale):
        return v == 0 if self.exact else abs(v) <= scale * Decimal(10) ** -35


def _isqrt_exact(n):
    import math

    r = math.isqrt(n)
    return r if r * r == n else None


def _local_stiffness(a, e, g, sx, ix, iy, iz, length):
    k = [[a.num(0)] * 12 for _ in range(12)]

    def put(i, j, v):
        k[i][j] += v
        if i != j:
            k[j][i] += v

    L = length
    put(0, 0, e * sx / L)
    put(6, 6, e * sx / L)
    put(0, 6, -e * sx / L)
    put(3, 3, g * ix / L)
    put(9, 9, g * ix / L)
    put(3, 9, -g * ix / L)
    # Bending in the x-y plane (v, rz), EIz.
    b = e * iz
    put(1, 1, 12 * b / L ** 3)
    put(7, 7, 12 * b / L ** 3)
    put(1, 7, -12 * b / L ** 3)
    put(1, 5, 6 * b / L ** 2)
    put(1, 11, 6 * b / L ** 2)
    put(7, 5, -6 * b / L ** 2)
    put(7, 11, -6 * b / L ** 2)
    put(5, 5, 4 * b / L)
    put(11, 11, 4 * b / L)
    put(5, 11, 2 * b / L)
    # Bending in the x-z plane (w, ry), EIy: the rotation about y is -dw/dx.
    b = e * iy
    put(2, 2, 12 * b / L ** 3)
    put(8, 8, 12 * b / L ** 3)
    put(2, 8, -12 * b / L ** 3)
    put(2, 4, -6 * b / L ** 2)
    put(2, 10, -6 * b / L ** 2)
    put(8, 4, 6 * b / L ** 2)
    put(8, 10, 6 * b / L ** 2)
    put(4, 4, 4 * b / L)
    put(10, 10, 4 * b / L)
    put(4, 10, 2 * b / L)
    return k


def _condense(k, released):
    for r in released:
        p = k[r][r]
        if p == 0:
            continue
        col = [k[i][r] for i in range(12)]
        row = [k[r][j] for j in range(12)]
        for i in range(12):
            for j in range(12):
                k[i][j] -= col[i] * row[j] / p
        for i in range(12):
            k[i][r] = k[r][i] = 0 * p
    return k


def _frame(a, p1, p2):
    d = [q - p for p, q in zip(p1, p2)]
    length = a.sqrt(sum(v * v for v in d))
    x = [v / length for v in d]
    up = [a.num(0), a.num(0), a.num(1)]
    t = [u - x[2] * xi for u, xi in zip(up, x)]
    tn2 = sum(v * v for v in t)
    if a.is_zero(tn2, a.num(1)):
        y = [a.num(0), a.num(1), a.num(0)]
        z = [x[1] * y[2] - x[2] * y[1], x[2] * y[0] - x[0] * y[2], x[0] * y[1] - x[1] * y[0]]
    else:
        tn = a.sqrt(tn2)
        z = [v / tn for v in t]
        y = [z[1] * x[2] - z[2] * x[1], z[2] * x[0] - z[0] * x[2], z[0] * x[1] - z[1] * x[0]]
    return length, [x, y, z]


def solve(model, exact=True):
    """The displacements of every node (a list of six numbers per node, global axes) of `model`:
    a dict with
      nodes: [(x, y, z), ...]
      bars: [(i, j, e, nu, (sx, ix, iy, iz), releases), ...]  (node indices, a set of names)
      supports: {node: "dx dy ..."}, springs: {node: {"dx": k, ...}},
      loads: {node: (fx, fy, fz, mx, my, mz)}
    None when the structure is singular (a mechanism)."""
    a = Arithmetic(exact)
    nodes = [[a.num(c) for c in p] for p in model["nodes"]]
    n = 6 * len(nodes)
    k = [[a.num(0)] * n for _ in range(n)]
    scale = a.num(0)
    for i, j, e, nu, (sx, ix, iy, iz), releases in model["bars"]:
        e, nu = a.num(e), a.num(nu)
        g = e / (2 * (1 + nu))
        length, r = _frame(a, nodes[i], nodes[j])
        kl = _local_stiffness(a, e, g, a.num(sx), a.num(ix), a.num(iy), a.num(iz), length)
        kl = _condense(kl, sorted(RELEASE[name] for name in releases))
        # K_global = T^T K T, T block-diagonal of r (rows: local axes).
        t = [[a.num(0)] * 12 for _ in range(12)]
        for blk in range(4):
            for p in range(3):
                for q in range(3):
                    t[3 * blk + p][3 * blk + q] = r[p][q]
        kt = [[sum(kl[p][m] * t[m][q] for m in range(12)) for q in range(12)] for p in range(12)]
        kg = [[sum(t[m][p] * kt[m][q] for m in range(12)) for q in range(12)] for p in range(12)]
        dofs = [6 * i + c for c in range(6)] + [6 * j + c for c in range(6)]
        for p in range(12):
            for q in range(12):
                k[dofs[p]][dofs[q]] += kg[p][q]
                scale = max(scale, abs(kg[p][q]))
    for node, springs in model.get("springs", {}).items():
        for name, v in springs.items():
            k[6 * node + DOF[name]][6 * node + DOF[name]] += a.num(v)
    held = set()
    for node, names in model.get("supports", {}).items():
        for name in names.split():
            held.add(6 * node + DOF[name])
    free = [d for d in range(n) if d not in held]
    f = [a.num(0)] * n
    for node, load in model.get("loads", {}).items():
        for c, v in enumerate(load):
            f[6 * node + c] += a.num(v)
    m = [[k[p][q] for q in free] + [f[p]] for p in free]
    x = _gauss(a, m, scale)
    if x is None:
        return None
    u = [a.num(0)] * n
    for d, v in zip(free, x):
        u[d] = v
    return [u[6 * p:6 * p + 6] for p in range(len(nodes))]


def _gauss(a, m, scale):
    """Solves the augmented system m by elimination with partial pivoting; None if singular."""
    size = len(m)
    for c in range(size):
        p = max(range(c, size), key=lambda i: abs(m[i][c]))
        if a.is_zero(m[p][c], scale) if not a.exact else m[p][c] == 0:
            return None
        m[c], m[p] = m[p], m[c]
        piv = m[c][c]
        for i in range(c + 1, size):
            fac = m[i][c] / piv
            if fac != 0:
                row_c = m[c]
                row_i = m[i]
                for j in range(c, size + 1):
                    row_i[j] -= fac * row_c[j]
    x = [None] * size
    for i in reversed(range(size)):
        s = m[i][size] - sum(m[i][j] * x[j] for j in range(i + 1, size))
        x[i] = s / m[i][i]
    return x
