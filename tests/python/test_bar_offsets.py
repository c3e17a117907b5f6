"""Bars with rigid end offsets: the bar runs between its two ends (each node carried by its offset).

Checked against figures written apart from the engine: a dense assembly in numpy of the textbook
12 x 12 beam between the offset ends, carried to the nodes through rigid links; hand formulas of a
cantilever with a rigid end zone; and statics (the reactions balance the applied loads in force and
in moment) over random frames with every kind of load, in N, m and in N, mm.
"""
import math
import warnings

import numpy as np
import pytest

import welv

DOFS = ("dx", "dy", "dz", "rx", "ry", "rz")
FORCES = ("N", "Ty", "Tz", "Mx", "My", "Mz")


# --- an independent frame solver ------------------------------------------------------------

def frame_of(p1, p2, beta=0.0):
    """Rows x, y, z of the bar p1 -> p2: z the upward normal (y = global Y for a vertical bar)."""
    x = np.subtract(p2, p1, dtype=float)
    length = np.linalg.norm(x)
    x /= length
    up = np.array([0.0, 0.0, 1.0])
    t = up - up.dot(x) * x
    if np.linalg.norm(t) >= 1e-9:
        z0 = t / np.linalg.norm(t)
        y0 = np.cross(z0, x)
    else:
        y0 = np.array([0.0, 1.0, 0.0])
        z0 = np.cross(x, y0)
    c, s = math.cos(beta), math.sin(beta)
    return length, np.array([x, c * y0 + s * z0, c * z0 - s * y0])


def local_stiffness(e, g, a, j, iy, iz, length):
    """The textbook Euler-Bernoulli 12 x 12 (u, v, w, rx, ry, rz per end; ry = -dw/dx)."""
    k = np.zeros((12, 12))
    L = length

    def put(i, jj, v):
        k[i, jj] = v
        k[jj, i] = v

    for p, q, c in ((0, 6, e * a / L), (3, 9, g * j / L)):
        put(p, p, c), put(q, q, c), put(p, q, -c)
    # bending in x-y (v, rz) with iz
    ez = e * iz
    for (i, jj, v) in ((1, 1, 12), (7, 7, 12), (1, 7, -12)):
        put(i, jj, v * ez / L**3)
    for (i, jj, v) in ((1, 5, 6), (1, 11, 6), (7, 5, -6), (7, 11, -6)):
        put(i, jj, v * ez / L**2)
    put(5, 5, 4 * ez / L), put(11, 11, 4 * ez / L), put(5, 11, 2 * ez / L)
    # bending in x-z (w, ry) with iy
    ey = e * iy
    for (i, jj, v) in ((2, 2, 12), (8, 8, 12), (2, 8, -12)):
        put(i, jj, v * ey / L**3)
    for (i, jj, v) in ((2, 4, -6), (2, 10, -6), (8, 4, 6), (8, 10, 6)):
        put(i, jj, v * ey / L**2)
    put(4, 4, 4 * ey / L), put(10, 10, 4 * ey / L), put(4, 10, 2 * ey / L)
    return k


def rigid_link(e1, e2):
    """u_end = u_node + theta x e at each end."""
    t = np.eye(12)
    for row, e in ((0, e1), (6, e2)):
        if e is None:
            continue
        ex, ey, ez = e
        t[row:row + 3, row + 3:row + 6] = [[0, ez, -ey], [-ez, 0, ex], [ey, -ex, 0]]
    return t


def uniform_fixed_end(q_local, length):
    """Equivalent end loads (local axes, on the bar's ends) of a uniform density."""
    qx, qy, qz = q_local
    L = length
    return np.array([qx * L / 2, qy * L / 2, qz * L / 2, 0, -qz * L**2 / 12, qy * L**2 / 12,
                     qx * L / 2, qy * L / 2, qz * L / 2, 0, qz * L**2 / 12, -qy * L**2 / 12])


class Oracle:
    """A dense linear frame: bars between their offset ends, rigid links to the nodes."""

    def __init__(self, nodes):
        self.nodes = {k: np.array(v, float) for k, v in nodes.items()}
        self.index = {k: i for i, k in enumerate(self.nodes)}
        n = 6 * len(self.nodes)
        self.k = np.zeros((n, n))
        self.f = np.zeros(n)
        self.bars = {}
        self.fixed = set()

    def dofs(self, a, b):
        return [6 * self.index[a] + c for c in range(6)] + [6 * self.index[b] + c for c in range(6)]

    def bar(self, name, a, b, e, nu, sec, e1=None, e2=None, beta=0.0):
        p1 = self.nodes[a] + (np.array(e1) if e1 is not None else 0.0)
        p2 = self.nodes[b] + (np.array(e2) if e2 is not None else 0.0)
        length, r = frame_of(p1, p2, beta)
        kl = local_stiffness(e, e / (2 * (1 + nu)), sec["sx"], sec["ix"], sec["iy"], sec["iz"],
                             length)
        rot = np.kron(np.eye(4), r)
        to_ends = rot @ rigid_link(e1, e2)  # node motions (global) -> end motions (local)
        idx = self.dofs(a, b)
        self.k[np.ix_(idx, idx)] += to_ends.T @ kl @ to_ends
        self.bars[name] = dict(idx=idx, kl=kl, to_ends=to_ends, r=r, length=length,
                               fixed_end=np.zeros(12))

    def uniform(self, name, w_global):
        bar = self.bars[name]
        fe = uniform_fixed_end(bar["r"] @ np.asarray(w_global, float), bar["length"])
        bar["fixed_end"] += fe
        self.f[bar["idx"]] += bar["to_ends"].T @ fe

    def nodal(self, node, f6):
        self.f[6 * self.index[node]:6 * self.index[node] + 6] += f6

    def clamp(self, node, comps=range(6)):
        self.fixed |= {6 * self.index[node] + c for c in comps}

    def solve(self):
        free = [i for i in range(len(self.f)) if i not in self.fixed]
        u = np.zeros(len(self.f))
        u[free] = np.linalg.solve(self.k[np.ix_(free, free)], self.f[free])
        self.u = u
        self.r = self.k @ u - self.f
        return self

    def disp(self, node):
        return self.u[6 * self.index[node]:6 * self.index[node] + 6]

    def reaction(self, node):
        return self.r[6 * self.index[node]:6 * self.index[node] + 6]

    def end_forces(self, name):
        """Local end forces on the bar (origin end then extremity end)."""
        bar = self.bars[name]
        return bar["kl"] @ (bar["to_ends"] @ self.u[bar["idx"]]) - bar["fixed_end"]


def welv_model(nodes, e, nu, sections, bars, option=None):
    m = welv.Model(option) if option else welv.Model()
    mat = m.add_material(e, nu)
    sec_ids = {k: m.add_section(**v) for k, v in sections.items()}
    node_ids = {k: m.add_node(*v) for k, v in nodes.items()}
    bar_ids = {}
    for name, (a, b, sec, e1, e2) in bars.items():
        kw = {}
        if e1 is not None:
            kw["ecc_or"] = e1
        if e2 is not None:
            kw["ecc_ex"] = e2
        bar_ids[name] = m.add_bar(node_ids[a], node_ids[b], sec_ids[sec], mat, **kw)
    return m, node_ids, bar_ids


def oracle_of(nodes, e, nu, sections, bars):
    o = Oracle(nodes)
    for name, (a, b, sec, e1, e2) in bars.items():
        o.bar(name, a, b, e, nu, sections[sec], e1, e2)
    return o


def assert_close(got, want, scale, rel=1e-9):
    got, want = np.asarray(got, float), np.asarray(want, float)
    assert np.max(np.abs(got - want)) <= rel * scale, (got, want)


# --- against the independent solver and hand figures ---------------------------------------

SQUARE = dict(sx=0.01, ix=1e-5, iy=2e-5, iz=2e-5)


@pytest.mark.parametrize("e2, load", [
    ((-0.5, 0.0, 0.0), (0, 0, -1000, 0, 0, 0)),         # a rigid end zone at the tip
    ((0.0, 0.0, -1.0), (1000, 0, 0, 0, 0, 0)),          # the tip 1 m below its node, pulled
    ((0.0, 0.0, -1.0), (0, 0, -1000, 0, 0, 0)),
    ((-0.5, 0.2, -0.3), (300, -200, -1000, 50, 0, 0)),  # a general offset, a general load
])
def test_cantilever_with_a_tip_offset(e2, load):
    nodes = {"a": (0, 0, 0), "b": (10, 0, 0)}
    bars = {"ab": ("a", "b", "s", None, e2)}
    m, n, b = welv_model(nodes, 2.1e11, 0.3, {"s": SQUARE}, bars)
    m.support(n["a"], "dx dy dz rx ry rz")
    m.load_case("F").nodal_force(n["b"], *load)
    r = m.solve()
    o = oracle_of(nodes, 2.1e11, 0.3, {"s": SQUARE}, bars)
    o.clamp("a")
    o.nodal("b", load)
    o.solve()
    u = [r.node_disp(n["b"], c) for c in DOFS]
    assert_close(u, o.disp("b"), np.max(np.abs(o.disp("b"))))
    react = [r.reaction(n["a"], c) for c in DOFS]
    assert_close(react, o.reaction("a"), np.max(np.abs(o.reaction("a"))))
    # Statics: the base carries the tip load and its moment about the base.
    f, arm = np.array(load[:3], float), np.array([10.0, 0.0, 0.0])
    assert_close(react[:3], -f, 10 * np.max(np.abs(load)), 1e-12)
    assert_close(react[3:], -(np.cross(arm, f) + load[3:]), 10 * np.max(np.abs(load)), 1e-12)
    # The internal forces: the bar's own end forces (at the ends, not at the nodes).
    ends = o.end_forces("ab")
    for k, comp in enumerate(FORCES):
        want = (-ends[k], ends[6 + k])
        got = (r.bar_force_at(b["ab"], comp, 0.0), r.bar_force_at(b["ab"], comp, 1.0))
        assert_close(got, want, np.max(np.abs(ends)))


def test_rigid_end_zone_by_hand():
    # The 9.5 m bar, then its rigid 0.5 m zone: F a^3/3EI + (F c) a^2/2EI at the bar's end, plus
    # its rotation times the zone; the base moment is F L, the lever of the node.
    e, i, f, a, c = 2.1e11, 2e-5, 1000.0, 9.5, 0.5
    m, n, b = welv_model({"a": (0, 0, 0), "b": (10, 0, 0)}, e, 0.3, {"s": SQUARE},
                         {"ab": ("a", "b", "s", None, (-c, 0, 0))})
    m.support(n["a"], "dx dy dz rx ry rz")
    m.load_case("F").nodal_force(n["b"], fz=-f)
    r = m.solve()
    theta = f * a**2 / (2 * e * i) + f * c * a / (e * i)
    tip = f * a**3 / (3 * e * i) + f * c * a**2 / (2 * e * i) + theta * c
    assert r.node_disp(n["b"], "dz") == pytest.approx(-tip, rel=1e-12)
    assert r.node_disp(n["b"], "ry") == pytest.approx(theta, rel=1e-12)
    assert r.reaction(n["a"], "ry") == pytest.approx(-f * 10.0, rel=1e-12)
    # Positions along the bar are measured from its origin end over its own 9.5 m.
    for xi, arm in ((0.0, a + c), (0.5, a / 2 + c), (1.0, c)):
        assert abs(r.bar_force_at(b["ab"], "My", xi)) == pytest.approx(f * arm, rel=1e-12)


@pytest.mark.parametrize("offsets", [
    # rigid zones of 0.6 m wide supports at the outer ends, the beam dropping 0.2 m at b
    (((0.3, 0.0, 0.0), (0.0, 0.0, -0.2)), ((0.0, 0.0, -0.2), (-0.3, 0.0, 0.0))),
    # a deck 0.5 m above its bearings: the same offset at both ends of each bar
    (((0.0, 0.1, 0.5), (0.0, 0.1, 0.5)), ((0.0, 0.1, 0.5), (0.0, 0.1, 0.5))),
], ids=["differing", "equal"])
def test_propped_beam_with_span_loads_between_its_ends(offsets):
    # A 12 m beam clamped at a and propped at c, in two bars; a uniform load on each bar acts over
    # the bar between its ends.
    nodes = {"a": (0, 0, 0), "b": (6, 0, 0), "c": (12, 0, 0)}
    sec = dict(sx=0.2, ix=3e-3, iy=5e-3, iz=2e-3)
    (e1, e2), (e3, e4) = offsets
    bars = {"ab": ("a", "b", "s", e1, e2), "bc": ("b", "c", "s", e3, e4)}
    m, n, b = welv_model(nodes, 3.3e10, 0.2, {"s": sec}, bars)
    m.support(n["a"], "dx dy dz rx ry rz")
    m.support(n["c"], "dy dz rx")
    lc = m.load_case("q")
    lc.bar_uniform(b["ab"], wz=-2e4)
    lc.bar_uniform(b["bc"], wy=3e3, wz=-1e4)
    r = m.solve()
    o = oracle_of(nodes, 3.3e10, 0.2, {"s": sec}, bars)
    o.clamp("a")
    o.clamp("c", (1, 2, 3))
    o.uniform("ab", (0, 0, -2e4))
    o.uniform("bc", (0, 3e3, -1e4))
    o.solve()
    for node in nodes:
        got = [r.node_disp(n[node], c) for c in DOFS]
        assert_close(got, o.disp(node), np.max(np.abs(o.u)))
        got = [r.reaction(n[node], c) for c in DOFS]
        assert_close(got, o.reaction(node), np.max(np.abs(o.r)))
    # Load resultants over the bars' own lengths (between their ends).
    total = sum(w * np.linalg.norm(np.add(nodes[q], e or 0) - np.add(nodes[p], d or 0))
                for w, (p, q, _, d, e) in zip((2e4, 1e4), bars.values()))
    assert sum(r.reaction(n[k], "dz") for k in nodes) == pytest.approx(total, rel=1e-12)
    for name in bars:
        ends = o.end_forces(name)
        for k, comp in enumerate(FORCES):
            got = (r.bar_force_at(b[name], comp, 0.0), r.bar_force_at(b[name], comp, 1.0))
            assert_close(got, (-ends[k], ends[6 + k]), np.max(np.abs(ends)))


def portal(mm=False):
    """An 8 m x 6 m portal: 0.6 m columns, a 0.8 m deep beam, rigid zones at the column faces and
    the beam's half depth."""
    lf = 1e3 if mm else 1.0
    nodes = {"a": (0, 0, 0), "b": (8 * lf, 0, 0), "c": (0, 0, 6 * lf), "d": (8 * lf, 0, 6 * lf)}
    secs = {"col": dict(sx=0.36 * lf**2, ix=0.0182 * lf**4, iy=0.0108 * lf**4, iz=0.0108 * lf**4),
            "beam": dict(sx=0.32 * lf**2, ix=0.0114 * lf**4, iy=0.0171 * lf**4,
                         iz=0.0043 * lf**4)}
    bars = {"ac": ("a", "c", "col", None, (0, 0, -0.4 * lf)),
            "bd": ("b", "d", "col", None, (0, 0, -0.4 * lf)),
            "cd": ("c", "d", "beam", (0.3 * lf, 0, 0), (-0.3 * lf, 0, 0))}
    return nodes, 3.3e10 / lf**2, secs, bars


def test_portal_with_rigid_zones():
    nodes, e, secs, bars = portal()
    m, n, b = welv_model(nodes, e, 0.2, secs, bars)
    for k in ("a", "b"):
        m.support(n[k], "dx dy dz rx ry rz")
    lc = m.load_case("L")
    lc.nodal_force(n["c"], fx=1e5, fz=-5e5)
    lc.nodal_force(n["d"], fz=-5e5)
    lc.bar_uniform(b["cd"], wz=-4e4)
    r = m.solve()
    o = oracle_of(nodes, e, 0.2, secs, bars)
    o.clamp("a"), o.clamp("b")
    o.nodal("c", (1e5, 0, -5e5, 0, 0, 0))
    o.nodal("d", (0, 0, -5e5, 0, 0, 0))
    o.uniform("cd", (0, 0, -4e4))
    o.solve()
    for k in nodes:
        assert_close([r.node_disp(n[k], c) for c in DOFS], o.disp(k), np.max(np.abs(o.u)))
        assert_close([r.reaction(n[k], c) for c in DOFS], o.reaction(k), np.max(np.abs(o.r)))
    for name in bars:
        ends = o.end_forces(name)
        for xi in (0.0, 1.0):
            got = [r.bar_force_at(b[name], comp, xi) for comp in FORCES]
            want = -ends[:6] if xi == 0.0 else ends[6:]
            assert_close(got, want, np.max(np.abs(ends)))
    # The beam's moment at mid-span from its own 7.4 m between the column faces: the end moment
    # plus the simply supported parabola.
    mid = r.bar_force_at(b["cd"], "My", 0.5)
    m0 = r.bar_force_at(b["cd"], "My", 0.0)
    m1 = r.bar_force_at(b["cd"], "My", 1.0)
    assert abs(mid - (m0 + m1) / 2) == pytest.approx(4e4 * 7.4**2 / 8, rel=1e-9)


# --- statics over random frames, in N, m and in N, mm ----------------------------------------

def random_frame(seed, lf):
    """A random frame clamped at two nodes, its bars with offsets at none, one or both ends in
    general directions, under every kind of load; returns the model, its node ids and positions,
    and the applied loads' resultant (force, moment about the origin), computed here from the bars
    between their ends."""
    rng = np.random.default_rng(seed)
    m = welv.Model()
    rho, area = 2500.0 / lf**4, 0.3 * lf**2
    mat = m.add_material(3e10 / lf**2, 0.25, rho=rho, alpha_temp=1e-5)
    sec = m.add_section(sx=area, ix=0.01 * lf**4, iy=0.02 * lf**4, iz=0.015 * lf**4)
    pts = [np.array([0.0, 0.0, 0.0]), np.array([12.0, 1.0, 0.0])]
    pts += [rng.uniform([-2, -4, 2], [14, 4, 9]) for _ in range(5)]
    pts = [p * lf for p in pts]
    ids = [m.add_node(*p) for p in pts]
    # A tree grown from the two clamped nodes, then two bars more.
    pairs = [(i, int(rng.integers(0, i))) for i in range(2, len(pts))]
    while len(pairs) < len(pts):
        i, j = map(int, rng.choice(len(pts), 2, replace=False))
        if (i, j) not in pairs and (j, i) not in pairs:
            pairs.append((i, j))
    bars = []
    for k, (i, j) in enumerate(pairs):
        length = np.linalg.norm(pts[j] - pts[i])
        kw = {}
        if k % 3 >= 1:  # none, one end or both
            kw["ecc_or" if k % 2 else "ecc_ex"] = tuple(rng.uniform(-0.15, 0.15, 3) * length)
        if k % 3 == 2:
            kw["ecc_or"] = tuple(rng.uniform(-0.15, 0.15, 3) * length)
            kw["ecc_ex"] = tuple(rng.uniform(-0.15, 0.15, 3) * length)
        beta = float(rng.uniform(-1, 1))
        bid = m.add_bar(ids[i], ids[j], sec, mat, beta=beta, **kw)
        p1 = pts[i] + np.array(kw.get("ecc_or", (0, 0, 0)))
        p2 = pts[j] + np.array(kw.get("ecc_ex", (0, 0, 0)))
        bars.append((bid, p1, p2, beta))
    m.support(ids[0], "dx dy dz rx ry rz")
    m.support(ids[1], "dx dy dz rx ry rz")
    lc = m.load_case("all")
    force, moment = np.zeros(3), np.zeros(3)

    def add(f, at, mom=(0, 0, 0)):
        nonlocal force, moment
        force = force + f
        moment = moment + np.cross(at, f) + np.asarray(mom, float)

    kn = 1e3
    for p, i in zip(pts[2:], ids[2:]):
        f = rng.uniform(-50, 50, 3) * kn
        mo = rng.uniform(-20, 20, 3) * kn * lf
        lc.nodal_force(i, *f, *mo)
        add(f, p, mo)
    gauss = np.polynomial.legendre.leggauss(6)
    for k, (bid, p1, p2, beta) in enumerate(bars):
        length, r = frame_of(p1, p2, beta)
        w1, wm, w2 = (rng.uniform(-10, 10, 3) * kn / lf for _ in range(3))
        local = bool(k % 2)
        # A density given in local axes acts along the bar's frame, between its ends.
        g1, gm, g2 = (r.T @ w if local else w for w in (w1, wm, w2))
        kind = (k + seed) % 5
        if kind == 0:
            lc.bar_uniform(bid, *w1, local=local)
            dens = lambda s: g1
        elif kind == 1:
            lc.bar_linear(bid, *w1, *w2, local=local)
            dens = lambda s: g1 + (g2 - g1) * s
        elif kind == 2:
            lc.bar_parabolic(bid, *w1, *wm, *w2, local=local)
            dens = lambda s: (g1 * (1 - s) * (1 - 2 * s) + gm * 4 * s * (1 - s)
                              + g2 * s * (2 * s - 1))
        elif kind == 3:
            at = float(rng.uniform(0.1, 0.9))
            lc.bar_concentrated(bid, at, *(w1 * lf), local=local)
            add(g1 * lf, p1 + at * (p2 - p1))
            dens = None
        else:
            # Projected: the density's part across the bar, per unit length of the bar.
            lc.bar_uniform(bid, *w1, projected=True)
            x = (p2 - p1) / length
            sin = math.sqrt(max(0.0, 1 - (x.dot(w1) / np.linalg.norm(w1)) ** 2))
            dens = lambda s: w1 * sin
        if dens is not None:
            for s, w in zip(*gauss):
                s = (s + 1) / 2
                add(dens(s) * length * w / 2, p1 + s * (p2 - p1))
        # Imposed deformations, heat and dislocations are self-equilibrated.
        lc.imposed_strain(bid, eps_x=1e-4, kappa_y=1e-4 / lf, kappa_z=-2e-4 / lf)
        lc.thermal(bid, dt=15.0, gy=3.0 / lf, gz=-2.0 / lf)
        lc.imposed_strain_linear(bid, 0.2, 0.7, (1e-4, 0, 2e-4 / lf, 0),
                                 (0, 1e-5 / lf, 0, 1e-4 / lf))
        lc.dislocation(bid, 0.3, (1e-3 * lf, 1e-4, 2e-4, -1e-4))
        lc.shear_dislocation(bid, 0.6, vy=1e-3 * lf, vz=-2e-3 * lf)
    g = np.array([0.0, 0.0, -9.81 * lf])
    lc.self_weight(*g)
    for _, p1, p2, _ in bars:
        add(rho * area * np.linalg.norm(p2 - p1) * g, (p1 + p2) / 2)
    lc.support_disp(ids[1], dx=2e-3 * lf, rz=1e-4)
    return m, ids, pts, force, moment


@pytest.mark.parametrize("seed", range(6))
@pytest.mark.parametrize("lf", [1.0, 1e3], ids=["N,m", "N,mm"])
def test_reactions_balance_the_loads_on_random_frames(seed, lf):
    m, ids, pts, force, moment = random_frame(seed, lf)
    r = m.solve()
    rf, rm = np.zeros(3), np.zeros(3)
    for i, p in zip(ids, pts):
        f = np.array([r.reaction(i, c) for c in DOFS[:3]])
        rf += f
        rm += np.cross(p, f) + np.array([r.reaction(i, c) for c in DOFS[3:]])
    scale = np.abs(force).max()
    assert np.abs(rf + force).max() <= 1e-10 * scale
    assert np.abs(rm + moment).max() <= 1e-10 * scale * 15.0 * lf


# --- refinement, equal offsets, refusals -------------------------------------------------------

def plane_portal(line_bars):
    """A plane portal whose beam has rigid zones at one end of each of its bars, alone or beside an
    unconnected line of fine bars that makes the solve refine every case."""
    m = welv.Model("plane")
    st = m.add_material(2.1e11, nu=0.3)
    col = m.add_section(sx=1.49e-2, ix=1e-6, iy=1e-4, iz=2.5e-4)
    bm = m.add_section(sx=1.16e-2, ix=1e-6, iy=1e-4, iz=4.8e-4)
    a, b, c, d, mid = (m.add_node(*p) for p in
                       ((0, 0, 0), (0, 8, 0), (20, 8, 0), (20, 0, 0), (10, 8, 0)))
    m.add_bar(a, b, col, st)
    m.add_bar(d, c, col, st)
    beam1 = m.add_bar(b, mid, bm, st, ecc_or=(0.15, -0.3, 0.0))
    m.add_bar(mid, c, bm, st, ecc_ex=(-0.15, 0.0, 0.0))
    m.support(a, "dx dy rz")
    m.support(d, "dx dy")
    lc = m.load_case("G+W")
    lc.nodal_force(mid, fy=-3e5)
    lc.nodal_force(b, fx=4e4)
    if line_bars:
        ns = [m.add_node(100.0 + 0.01 * i, 0.0, 0.0) for i in range(line_bars + 1)]
        for p, q in zip(ns, ns[1:]):
            m.add_bar(p, q, col, st)
        m.support(ns[0], "dx dy rz")
        lc.nodal_force(ns[-1], fy=-1.0)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", welv.AccuracyWarning)
        r = m.solve()
    return (r.node_disp(mid, "dy"), r.node_disp(b, "rz"), r.reaction(a, "rz"),
            r.bar_force_at(beam1, "Mz", 0.0))


def test_a_refined_solve_gives_bars_with_offsets_the_same_answer():
    alone = np.array(plane_portal(0))
    beside = np.array(plane_portal(3000))
    assert np.all(np.abs(beside / alone - 1) <= 1e-9)


def test_ends_that_meet_or_turn_about_are_refused():
    def attempt(e1, e2):
        m = welv.Model()
        mat = m.add_material(2e11, 0.3)
        s = m.add_section(**SQUARE)
        a, b = m.add_node(0, 0, 0), m.add_node(2, 0, 0)
        m.add_bar(a, b, s, mat)
        m.add_bar(a, b, s, mat, ecc_or=e1, ecc_ex=e2)
        m.support(a, "dx dy dz rx ry rz")
        m.load_case("F").nodal_force(b, fz=-1.0)
        with pytest.raises(ValueError) as err:
            m.solve()
        return str(err.value)

    # The nodes are apart: the text names the offsets that bring the ends together.
    assert attempt((1.0, 0, 0), (-1.0, 0, 0)).endswith(
        "bar 2 has zero length: its rigid end offsets ecc_or (1, 0, 0) and ecc_ex (-1, 0, 0) "
        "bring its ends together at (1, 0, 0)")
    assert attempt((2.0, 1e-13, 0), None).endswith(
        "bar 2 has zero length: its rigid end offset ecc_or (2, 1e-13, 0) brings its ends "
        "together at (2, 1e-13, 0)")
    assert "bar 2: its rigid end offsets reverse it" in attempt((1.5, 0, 0), (-1.5, 0.0, 0.2))
    assert "bar 2: its rigid end offset ecc_ex (NaN, 0, 0) is not finite" in attempt(
        None, (math.nan, 0, 0))


@pytest.mark.parametrize("e1, e2", [((0, -0.5, 0), (0, -0.5, 0)), (None, (0, -0.5, 0)),
                                    ((0.4, 0.3, 0), (-0.2, -0.1, 0))])
def test_a_tendon_runs_along_the_bar_between_its_ends(e1, e2):
    # A tendon on the axis of a bar below its nodes only compresses the bar: its anchors sit at
    # the bar's ends, and reach the nodes through the offsets' links with their lever arm.
    m = welv.Model("plane")
    mat = m.add_material(2.1e11, nu=0.25)
    sec = m.add_section(sx=0.02, ix=3e-4, iy=1e-4, iz=1e-4)
    a, b = m.add_node(0, 0, 0), m.add_node(10, 0, 0)
    kw = {k: v for k, v in (("ecc_or", e1), ("ecc_ex", e2)) if v is not None}
    bar = m.add_bar(a, b, sec, mat, **kw)
    m.support(a, "dx dy")
    m.support(b, "dy")
    t = welv.Timeline()
    t.activate(bars=[bar], supports=[a, b])
    p = 1e6
    t.prestress(welv.Tendon(bar, 0.0, 0.0, 0.0, p))
    r = m.solve_phasage(welv.Concrete("ec2", 30), 28.0, t, kernel="one_shot").results()
    for xi in (0.0, 0.3, 1.0):
        assert r.bar_force_at(bar, "N", xi) == pytest.approx(-p, rel=1e-12)
        assert r.bar_force_at(bar, "Mz", xi) == pytest.approx(0.0, abs=1e-9 * p)
    for node in (a, b):
        for dof in ("dx", "dy", "rz"):
            assert r.reaction(node, dof) == pytest.approx(0.0, abs=1e-9 * p)
