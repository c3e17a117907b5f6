"""Modes and buckling multipliers beside very stiff bars, whatever the stiff bars' mass and
number: a girder on massless posts down to pinned bearings, and a portal whose stiff bars are as
many as the others. A stiff bar is a constraint short of its limit: the frequencies and
multipliers stay at or below those of the rigid bar it approaches, closer as it is stiffer.

The oracle is the same frame in numpy with the stiff bars made exact constraints: their nodes move
as one rigid body (the motions a null space of the constraint rows allows), and the axial force
each carries, which its geometric stiffness takes, is the constraint's force of the static solve.
The rigid bar's geometric stiffness is the bar's own under that force, as the stiff bar's tends to.

Also the mass judged in its own scale: a deck on rigid end offsets whose twist carries a tiny
rotary inertia has a mass matrix positive definite to working accuracy, and is answered."""

import re
import warnings

import numpy as np
import pytest
import scipy.linalg as sla

import welv

E0, RHO = 2.1e11, 7850.0
SECTION = (0.01, 2e-5, 3e-5, 1e-5)  # sx, ix, iy, iz
NAMES = ("dx", "dy", "dz", "rx", "ry", "rz")


def local_axes(p1, p2):
    """Length and rows x, y, z: y along global Y for a vertical bar, else z the upward normal."""
    x = np.subtract(p2, p1, dtype=float)
    length = float(np.linalg.norm(x))
    x /= length
    if abs(x[2]) > 0.5:
        y = np.array([0.0, 1.0, 0.0])
        z = np.cross(x, y)
    else:
        z = np.array([0.0, 0.0, 1.0])
        y = np.cross(z, x)
    return length, np.array([x, y, z])


def both_planes(block_y, block_z):
    """4 x 4 blocks of the bending planes in a 12 x 12 local matrix: x-y (v, rz), x-z (w, -ry)."""
    out = np.zeros((12, 12))
    for idx, sign, b in (([1, 5, 7, 11], 1.0, block_y), ([2, 4, 8, 10], -1.0, block_z)):
        s = np.diag([1.0, sign, 1.0, sign])
        out[np.ix_(idx, idx)] += s @ b @ s
    return out


def element(e, nu, section, rho, length, ipol=None):
    """Local stiffness and consistent mass: rho A linear along the bar and Hermite across it, the
    rotary inertias rho Ip (iy + iz without ipol), rho Iy, rho Iz linear on rx, ry, rz."""
    a, j, iy, iz = section
    ipol = iy + iz if ipol is None else ipol
    h = length
    k = np.zeros((12, 12))
    for p, q, c in ((0, 6, e * a / h), (3, 9, e / (2 * (1 + nu)) * j / h)):
        k[np.ix_([p, q], [p, q])] += c * np.array([[1, -1], [-1, 1]])
    bending = np.array([[12, 6 * h, -12, 6 * h], [6 * h, 4 * h * h, -6 * h, 2 * h * h],
                        [-12, -6 * h, 12, -6 * h], [6 * h, 2 * h * h, -6 * h, 4 * h * h]]) / h**3
    k += both_planes(e * iz * bending, e * iy * bending)
    m = np.zeros((12, 12))
    linear = np.array([[2.0, 1.0], [1.0, 2.0]]) * h / 6
    for (p, q), c in (((0, 6), rho * a), ((3, 9), rho * ipol), ((4, 10), rho * iy),
                      ((5, 11), rho * iz)):
        m[np.ix_([p, q], [p, q])] += c * linear
    hermite = rho * a * h / 420 * np.array(
        [[156, 22 * h, 54, -13 * h], [22 * h, 4 * h * h, 13 * h, -3 * h * h],
         [54, 13 * h, 156, -22 * h], [-13 * h, -3 * h * h, -22 * h, 4 * h * h]])
    return k, m + both_planes(hermite, hermite)


def geometric(n, length):
    """The bar's geometric stiffness under an axial force n (tension positive), bending only."""
    h = length
    g = n / (30 * h) * np.array([[36, 3 * h, -36, 3 * h], [3 * h, 4 * h * h, -3 * h, -h * h],
                                 [-36, -3 * h, 36, -3 * h], [3 * h, -h * h, -3 * h, 4 * h * h]])
    return both_planes(g, g)


def skew(v):
    return np.array([[0, -v[2], v[1]], [v[2], 0, -v[0]], [-v[1], v[0], 0]])


class Frame:
    """Nodes `points`; bars (a, b, rho, stiff), all of SECTION and E0, nu 0.3; supports
    {node: 'dx dy ...'}; nodal forces {node: (fx, fy, fz)}, the reference case; lumped masses on
    the translations {node: mass}."""

    def __init__(self, points, bars, supports, forces, masses=None):
        self.points, self.bars, self.supports, self.forces = points, bars, supports, forces
        self.masses = masses or {}

    def build(self, stiffer):
        m = welv.Model()
        ids = [m.add_node(*p) for p in self.points]
        s = m.add_section(sx=SECTION[0], ix=SECTION[1], iy=SECTION[2], iz=SECTION[3])
        materials = {}
        for a, b, rho, stiff in self.bars:
            e = E0 * stiffer if stiff else E0
            if (e, rho) not in materials:
                materials[(e, rho)] = m.add_material(e, 0.3, rho=rho)
            m.add_bar(ids[a], ids[b], s, materials[(e, rho)])
        for node, dofs in self.supports.items():
            m.support(ids[node], dofs)
        case = m.load_case()
        for node, (fx, fy, fz) in self.forces.items():
            case.nodal_force(ids[node], fx=fx, fy=fy, fz=fz)
        return m

    def rigid_limit(self):
        """The frequencies and the multipliers of the reference case, ascending."""
        n = 6 * len(self.points)
        held = {6 * i + NAMES.index(d) for i, ds in self.supports.items() for d in ds.split()}
        free = [i for i in range(n) if i not in held]
        k, m = np.zeros((n, n)), np.zeros((n, n))
        rows, turns = [], []
        for a, b, rho, stiff in self.bars:
            length, axes = local_axes(self.points[a], self.points[b])
            t = np.kron(np.eye(4), axes)
            ke, me = element(E0, 0.3, SECTION, rho, length)
            at = [6 * a + c for c in range(6)] + [6 * b + c for c in range(6)]
            m[np.ix_(at, at)] += t.T @ me @ t
            turns.append((at, t, length, axes))
            if not stiff:
                k[np.ix_(at, at)] += t.T @ ke @ t
                continue
            # The deformation: the second node's motion less the first's rigid motion there.
            d = np.zeros((6, n))
            chord = np.subtract(self.points[b], self.points[a], dtype=float)
            d[:, 6 * a:6 * a + 6] = np.block([[-np.eye(3), skew(chord)],
                                              [np.zeros((3, 3)), -np.eye(3)]])
            d[:, 6 * b:6 * b + 6] = np.eye(6)
            rows.append(d)
        d = np.vstack(rows)[:, free]
        z = sla.null_space(d)
        kf = k[np.ix_(free, free)]
        f = np.zeros(n)
        for node, v in self.forces.items():
            f[6 * node:6 * node + 3] = v
        for node, mass in self.masses.items():
            m[np.arange(6 * node, 6 * node + 3), np.arange(6 * node, 6 * node + 3)] += mass
        u = np.zeros(n)
        u[free] = z @ np.linalg.solve(z.T @ kf @ z, z.T @ f[free])
        # K u + D^T lam = f: lam, the force each stiff bar's second end takes, global axes.
        lam = np.linalg.lstsq(d.T, f[free] - kf @ u[free], rcond=None)[0]
        kg = np.zeros((n, n))
        j = 0
        for (a, b, rho, stiff), (at, t, length, axes) in zip(self.bars, turns):
            if stiff:
                force = lam[6 * j:6 * j + 3] @ axes[0]
                j += 1
            else:
                force = -(element(E0, 0.3, SECTION, rho, length)[0] @ t @ u[at])[0]
            kg[np.ix_(at, at)] += t.T @ geometric(force, length) @ t
        kc, mc, kgc = (z.T @ x[np.ix_(free, free)] @ z for x in (k, m, kg))
        mu = sla.eigh(mc, kc, eigvals_only=True)[::-1]
        omegas = np.sqrt(1.0 / mu[mu > 1e-12 * mu[0]])
        mu = sla.eigh(-kgc, kc, eigvals_only=True)[::-1]
        return omegas, 1.0 / mu[mu > 1e-9 * mu[0]]


def posts_girder():
    """A deck of six 5 m bars 2.5 m above its bearings, on massless posts at nodes 0, 3 and 6
    down to pinned bearings (dx dy dz rx at the first, dy dz at the others); 100 kN down on every
    inner deck node."""
    points = [(5.0 * i, 0.0, 2.5) for i in range(7)]
    bars = [(i, i + 1, RHO, False) for i in range(6)]
    supports = {}
    for i in (0, 3, 6):
        points.append((5.0 * i, 0.0, 0.0))
        bars.append((len(points) - 1, i, 0.0, True))
        supports[len(points) - 1] = "dy dz" if supports else "dx dy dz rx"
    return Frame(points, bars, supports, {i: (0.0, 0.0, -1e5) for i in range(1, 6)})


def stiff_majority_portal():
    """A 3-D portal of 1 m bars, all with mass, clamped at both feet; five of its eight bars
    stiff (column 1's top, the beam's first, second and last, column 2's top); 1 MN down on each
    column head, with 10 kN along X on the first and 1 kN along Y on the second."""
    points = [(0, 0, 0), (0, 0, 1), (0, 0, 2), (1, 0, 2), (2, 0, 2), (3, 0, 2), (4, 0, 2),
              (4, 0, 1), (4, 0, 0)]
    ends = [(0, 1), (1, 2), (2, 3), (3, 4), (4, 5), (5, 6), (8, 7), (7, 6)]
    bars = [(a, b, RHO, k in (1, 2, 3, 5, 7)) for k, (a, b) in enumerate(ends)]
    supports = {0: "dx dy dz rx ry rz", 8: "dx dy dz rx ry rz"}
    return Frame(points, bars, supports, {2: (1e4, 0.0, -1e6), 6: (0.0, 1e3, -1e6)})


FRAMES = {"massless posts": posts_girder(), "stiff majority": stiff_majority_portal()}


# Below the rigid limit by the stiff bars' own flexibility, as 1 / stiffer: up to 9.8e-10 at 1e10
# (the portal's fourth mode).
@pytest.mark.parametrize("name", FRAMES)
@pytest.mark.parametrize("stiffer, below", [(1e10, 1e-9), (1e12, 1e-10)])
def test_frequencies_and_multipliers_stay_at_or_below_the_rigid_limit(name, stiffer, below):
    frame = FRAMES[name]
    omegas, lambdas = frame.rigid_limit()
    m = frame.build(stiffer)
    for got in (m.modal_frequencies()[:4], m.modal_analysis().omegas()[:4]):
        off = np.array(got) / omegas[:4] - 1.0
        assert np.all(off <= 1e-12) and np.all(off >= -below), (name, off)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always", welv.AccuracyWarning)
        loads = m.buckling_loads(0)[:3]
    off = np.array(loads) / lambdas[:3] - 1.0
    # At or below the limit within 1e-9, or the reference case's static solve tells how few
    # digits the bars' forces keep, which the geometric stiffness takes (the stiff bars' forces in
    # the portal are differences of displacements far below their rounding): then the multipliers,
    # sums of those forces weighted by the modes, are off by about that figure at most, to either
    # side as the rounding falls.
    figures = [float(f) for w in caught if issubclass(w.category, welv.AccuracyWarning)
               for f in re.findall(r"meet the loads to (\S+) of the largest force", str(w.message))]
    if figures:
        assert np.all(np.abs(off) <= 2.0 * max(figures)), (name, off, figures)
    else:
        assert np.all(off <= 1e-12) and np.all(off >= -1e-9), (name, off)


def test_a_stiff_post_swung_far_keeps_the_compression_statics_gives_it():
    """A column of two bars clamped at its foot, a post 1e10 times stiffer on its head, 1 kN down
    and 100 kN across the post's top: statics gives the post the whole kN of compression. The
    load across swings the post far, its stiffness times the rounding of that swing far above
    the kN, yet its axial force keeps its digits and buckles the column as the rigid post of the
    oracle does (left out, the multipliers came out 54 % high)."""
    frame = Frame([(0.0, 0.0, 0.0), (0.0, 0.0, 2.0), (0.0, 0.0, 4.0), (0.0, 0.0, 5.0)],
                  [(0, 1, RHO, False), (1, 2, RHO, False), (2, 3, RHO, True)],
                  {0: "dx dy dz rx ry rz"}, {3: (1e5, 0.0, -1e3)})
    _, lambdas = frame.rigid_limit()
    with warnings.catch_warnings(record=True):
        warnings.simplefilter("always", welv.AccuracyWarning)
        loads = frame.build(1e10).buckling_loads(0)[:3]
    off = np.array(loads) / lambdas[:3] - 1.0
    assert np.all(off <= 1e-12) and np.all(off >= -1e-9), off


def test_a_cluster_left_in_the_structures_coordinates_is_warned_of_with_a_covering_figure():
    """The girder's deck without density, lumped masses on its translations: no node of a post's
    cluster carries mass in every DOF, and the massless bearing's rotations would take mass from
    the deck node. The cluster stays in the structure's coordinates, where the deck keeps only
    the digits the post leaves it, and the call says how many."""
    frame = posts_girder()
    frame.bars = [(a, b, 0.0, stiff) for a, b, rho, stiff in frame.bars]
    frame.masses = {i: 1e4 for i in range(7)}
    lumped = [(i + 1, [1e4, 1e4, 1e4, 0.0, 0.0, 0.0]) for i in range(7)]
    omegas, _ = frame.rigid_limit()
    for stiffer in (1e10, 1e12):
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always", welv.AccuracyWarning)
            got = frame.build(stiffer).modal_analysis(lumped).omegas()[:4]
        texts = [str(w.message) for w in caught if issubclass(w.category, welv.AccuracyWarning)]
        assert len(texts) == 1 and texts[0].startswith(
            "the frequencies beside bar 7, 4e"), texts
        figure = float(re.search(r"may be off by up to ([0-9.e+-]+):", texts[0]).group(1))
        assert np.abs(np.array(got) / omegas[:4] - 1.0).max() <= figure


# --- the mass judged in its own scale ---------------------------------------------------------

# A 60 m girder of 20 bars on its bearing line, its section 2.25 m above on rigid end offsets,
# twist held at both ends: kN, m, t.
SPAN, BARS, E, NU, RHO_DECK, OFFSET = 60.0, 20, 3.5e7, 0.2, 2.5, 2.25
DECK = (7.8, 18.0, 9.5, 70.0)  # sx, ix, iy, iz


def deck(ipol):
    m = welv.Model()
    mat = m.add_material(E, nu=NU, rho=RHO_DECK)
    s = m.add_section(sx=DECK[0], ix=DECK[1], iy=DECK[2], iz=DECK[3], ipol=ipol)
    nodes = [m.add_node(SPAN * i / BARS, 0.0, 0.0) for i in range(BARS + 1)]
    for a, b in zip(nodes, nodes[1:]):
        m.add_bar(a, b, s, mat, ecc_or=(0.0, 0.0, OFFSET), ecc_ex=(0.0, 0.0, OFFSET))
    m.support(nodes[0], "dx dy dz rx")
    m.support(nodes[-1], "dy dz rx")
    return m


def own_deck(ipol):
    """K and M over the free DOFs, each bar's carried to its nodes by u_end = u_node + w x e."""
    k, m = element(E, NU, DECK, RHO_DECK, SPAN / BARS, ipol)
    link = np.eye(6)
    link[0, 4], link[1, 3] = OFFSET, -OFFSET
    t = np.kron(np.eye(2), link)
    n = 6 * (BARS + 1)
    kk, mm = np.zeros((n, n)), np.zeros((n, n))
    for e in range(BARS):
        at = np.r_[6 * e:6 * e + 12]
        kk[np.ix_(at, at)] += t.T @ k @ t
        mm[np.ix_(at, at)] += t.T @ m @ t
    free = np.setdiff1d(np.arange(n), [0, 1, 2, 3, n - 5, n - 4, n - 3])
    return kk[np.ix_(free, free)], mm[np.ix_(free, free)]


@pytest.mark.parametrize("ipol", [1e-6, 1e-9])
def test_a_tiny_twist_inertia_on_offsets_is_a_mass(ipol):
    """The rotary inertia of the twist, a millionth of the deck's and less, beside the lateral mass
    the offsets give the rotation: M is positive definite (scaled to a unit diagonal, its least
    eigenvalue 6e-9 and 6e-12, far above its rounding), and the modes are answered."""
    k, m = own_deck(ipol)
    scale = 1.0 / np.sqrt(np.diag(m))
    assert np.linalg.eigvalsh(scale[:, None] * m * scale[None, :]).min() > 1e-12
    want = np.sqrt(1.0 / sla.eigh(m, k, eigvals_only=True)[::-1])[:10]
    model = deck(ipol)
    for got in (model.modal_analysis().omegas()[:10], model.modal_frequencies()[:10]):
        assert np.array(got) == pytest.approx(want, rel=1e-11, abs=0)


def test_a_twist_without_inertia_of_its_own_is_refused_by_its_dof():
    """With ipol 1e-12 the twist's mass is, but for a part in 5e14 of it, the coupling with the
    lateral motion the offsets give it: singular to the digits M carries."""
    with pytest.raises(ValueError) as e:
        deck(1e-12).modal_analysis()
    assert str(e.value) == (
        "modal analysis failed: modal: mass matrix singular at node 2 rx: its mass is only its "
        "coupling with the node's other DOFs (a point mass off its node needs a rotational "
        "inertia)")
