"""Modes and buckling multipliers of models whose stiffnesses or masses spread over many orders.
The modes are compared with scipy on the same pencil assembled by the textbook frame formulas
(test_lumped_mass_modes): a 40 m beam on meshes graded from millimetre to metre bars and with a
1 mm stub bar, a stick viaduct whose deck masses of 60 t sit beside rotational inertias from
1e-3 down to 1e-15, and a girder drawn along X (its motions solved apart) or askew. Every mode
must be there, positive and finite, the lowest ones as the structure has them; the buckling
multipliers of a pier must scale with its reference load."""

import math

import numpy as np
import pytest
import scipy.linalg

import welv
from test_lumped_mass_modes import bar_matrices, frame

EPS = 2.0 ** -52


def pencil(nodes, bars, held, nodal=()):
    """K and M of a frame over its free DOFs (6 per node in node order, held ones left out), the
    nodal masses (node, six values) added; rows and columns that carry no mass condensed away
    as the engine condenses them (K* = K_mm - K_m0 K_00^-1 K_0m against M_mm)."""
    at = {i: 6 * p for p, i in enumerate(sorted(nodes))}
    n = 6 * len(nodes)
    k, m = np.zeros((n, n)), np.zeros((n, n))
    for a, b, props, e, nu, rho in bars:
        r, length = frame(nodes[a], nodes[b])
        t = np.kron(np.eye(4), r)
        kl, ml = bar_matrices(props, e, nu, rho, length)
        dofs = list(range(at[a], at[a] + 6)) + list(range(at[b], at[b] + 6))
        k[np.ix_(dofs, dofs)] += t.T @ kl @ t
        m[np.ix_(dofs, dofs)] += t.T @ ml @ t
    for node, values in nodal:
        m[range(at[node], at[node] + 6), range(at[node], at[node] + 6)] += values
    free = [at[i] + c for i in sorted(nodes) for c in range(6) if c not in held.get(i, ())]
    k, m = k[np.ix_(free, free)], m[np.ix_(free, free)]
    massive = np.flatnonzero(np.any(m != 0.0, axis=0))
    massless = np.setdiff1d(np.arange(len(free)), massive)
    x = np.linalg.solve(k[np.ix_(massless, massless)], k[np.ix_(massless, massive)])
    k_star = k[np.ix_(massive, massive)] - k[np.ix_(massive, massless)] @ x
    return (k_star + k_star.T) / 2, m[np.ix_(massive, massive)], np.array(free)[massive]


def reference(k, m):
    """omega^2 of every mode, ascending, each from the scipy reduction that resolves it: through
    K's factor (1 / omega^2 good to eps of the largest) for the low ones, through M's factor
    (omega^2 good to eps of the largest) for the high ones; and each value's error bound in
    units of eps, the spread it is read against."""
    mu = scipy.linalg.eigh(m, k, eigvals_only=True)[::-1]
    low = np.where(mu > 0, 1.0 / np.where(mu > 0, mu, 1.0), np.inf)
    high = scipy.linalg.eigh(k, m, eigvals_only=True)
    spread_low = low / low[0]
    spread_high = np.where(high > 0, high[-1] / np.where(high > 0, high, 1.0), np.inf)
    return np.where(spread_low <= spread_high, low, high), np.minimum(spread_low, spread_high)


def scaled_condition(k):
    """The condition of K scaled to a unit diagonal: the rounding of K's entries, which the
    engine and numpy sum in other orders, moves the low modes by up to eps times this."""
    d = 1.0 / np.sqrt(np.diag(k))
    extremes = scipy.linalg.eigvalsh(d[:, None] * k * d[None, :], subset_by_index=[0, 0]), \
        scipy.linalg.eigvalsh(d[:, None] * k * d[None, :], subset_by_index=[len(k) - 1] * 2)
    return extremes[1][0] / extremes[0][0]


# ----------------------------------------------------------------------------- graded meshes

L, E, NU, RHO = 40.0, 2.1e11, 0.3, 7850.0
SECTION = dict(sx=0.02, ix=2e-6, iy=4e-4, iz=1e-4)


def graded(bars, ratio):
    """Stations along the beam, bar lengths in geometric progression from the first to the last
    as 1 to `ratio`."""
    q = ratio ** (1.0 / (bars - 1))
    lengths = np.array([q ** k for k in range(bars)])
    return np.concatenate([[0.0], np.cumsum(L * lengths / lengths.sum())[:-1], [L]])


def beam(xs):
    """The simply supported steel beam on stations xs: the engine's model and the pencil."""
    m = welv.Model()
    ids = [m.add_node(x, 0.0, 0.0) for x in xs]
    mat, sec = m.add_material(E, NU, RHO), m.add_section(**SECTION)
    for a, b in zip(ids, ids[1:]):
        m.add_bar(a, b, sec, mat)
    m.support(ids[0], "dx dy dz rx")
    m.support(ids[-1], "dy dz rx")
    nodes = {i: (x, 0.0, 0.0) for i, x in zip(ids, xs)}
    bars = [(a, b, SECTION, E, NU, RHO) for a, b in zip(ids, ids[1:])]
    return m, pencil(nodes, bars, {ids[0]: (0, 1, 2, 3), ids[-1]: (1, 2, 3)})


def beam_theory():
    """The five lowest omegas of the beam: bending about both axes, Saint-Venant torsion."""
    mu = RHO * SECTION["sx"]
    bend = [(n * math.pi / L) ** 2 * math.sqrt(E * i / mu)
            for n in (1, 2, 3) for i in (SECTION["iy"], SECTION["iz"])]
    g = E / (2 * (1 + NU))
    polar = SECTION["iy"] + SECTION["iz"]
    twist = [n * math.pi / L * math.sqrt(g * SECTION["ix"] / (RHO * polar)) for n in (1, 2)]
    return sorted(bend + twist)[:5]


@pytest.mark.parametrize("xs", [
    graded(80, 1e3),   # 3.4 mm to 3.4 m
    graded(60, 1e5),   # 71 micrometres to 7 m
    np.concatenate([[0.0], 1e-3 + (L - 1e-3) * np.arange(61) / 60]),  # a 1 mm stub bar
], ids=["graded 1e3", "graded 1e5", "stub"])
def test_a_graded_mesh_has_the_lowest_modes_of_its_beam(xs):
    m, (k, mass, free) = beam(xs)
    r = m.modal_analysis()
    omegas = np.array(r.omegas())
    assert len(omegas) == len(free)
    assert omegas.min() > 0 and all(math.isfinite(t) and t > 0 for t in r.periods())
    assert omegas[:5] == pytest.approx(beam_theory(), rel=5e-3)
    # The lowest modes as those of the assembled pencil (reduced through K's factor, where they
    # are resolved), to what the rounding of its entries allows.
    want = 1.0 / scipy.linalg.eigh(mass, k, eigvals_only=True, subset_by_index=[len(k) - 20,
                                                                                len(k) - 1])
    assert omegas[:20] ** 2 == pytest.approx(want[::-1], rel=EPS * scaled_condition(k), abs=0)
    assert m.modal_frequencies() == pytest.approx(omegas, rel=1e-7, abs=0)
    # Complete and M-orthonormal: the effective masses sum to the total in every direction.
    for d in (1, 2, 3, 4, 5):
        assert r.cumulative_ratio(d)[-1] == pytest.approx(1.0, abs=1e-8)


# -------------------------------------------------------------- tiny rotational inertias

def stick_viaduct():
    """A stick viaduct of 12 spans of 7.5 m on two piers, bars without density: the model, the
    frame data for the pencil and the translational deck and pier masses by node."""
    m = welv.Model()
    nodes, bars, held = {}, [], {}
    mat = m.add_material(34e9, nu=0.2)
    deck, pier = dict(sx=6.0, ix=3.0, iy=2.5, iz=40.0), dict(sx=4.0, ix=2.0, iy=1.2, iz=1.2)
    deck_sec, pier_sec = m.add_section(**deck), m.add_section(**pier)

    def node(x, z):
        i = m.add_node(x, 0.0, z)
        nodes[i] = (x, 0.0, z)
        return i

    def bar(a, b, section, props):
        m.add_bar(a, b, section, mat)
        bars.append((a, b, props, 34e9, 0.2, 0.0))

    dn = [node(7.5 * i, 8.0) for i in range(13)]
    for a, b in zip(dn, dn[1:]):
        bar(a, b, deck_sec, deck)
    masses = [(n, 60e3) for n in dn[1:-1]]
    for i in (4, 8):
        mid, foot = node(7.5 * i, 4.0), node(7.5 * i, 0.0)
        bar(foot, mid, pier_sec, pier)
        bar(mid, dn[i], pier_sec, pier)
        m.support(foot, "dx dy dz rx ry rz")
        held[foot] = range(6)
        masses.append((mid, 20e3))
    for end in (dn[0], dn[-1]):
        m.support(end, "dy dz rx")
        held[end] = (1, 2, 3)
    return m, nodes, bars, held, masses


def inertias(masses, eps):
    return [(n, [w, w, w, eps, eps, eps]) for n, w in masses]


@pytest.mark.parametrize("eps", [1e-3, 1e-6, 1e-9, 1e-12, 1e-15])
def test_tiny_rotational_inertias_leave_the_lowest_modes_as_they_are(eps):
    m, nodes, bars, held, masses = stick_viaduct()
    rigid = m.modal_analysis(inertias(masses, 0.0)).omegas()
    r = m.modal_analysis(inertias(masses, eps))
    omegas = np.array(r.omegas())
    assert omegas[:6] == pytest.approx(rigid[:6], rel=1e-6, abs=0)
    assert omegas.min() > 0 and all(math.isfinite(t) and t > 0 for t in r.periods())
    # Every mode, the rotational ones far above the others included, as the pencil has it.
    k, mass, free = pencil(nodes, bars, held, inertias(masses, eps))
    want, spread = reference(k, mass)
    assert len(omegas) == len(want)
    assert np.all(abs(omegas ** 2 / want - 1) <= 100 * EPS * spread * scaled_condition(k))
    # M-normalised and M-orthogonal, so that the effective masses sum to the total.
    shapes = np.array([np.asarray(r.mode_shape(i))[free] for i in range(r.n_modes())]).T
    assert abs(shapes.T @ mass @ shapes - np.eye(len(want))).max() <= 1e-10
    for d in range(6):
        assert r.cumulative_ratio(d)[-1] == pytest.approx(1.0, abs=1e-12)
    assert m.modal_analysis_full([(n, np.diag(v)) for n, v in inertias(masses, eps)]).omegas() \
        == r.omegas()


def test_modes_that_doubles_cannot_carry_are_refused():
    # Rotational inertias of 1e-60 beside 60 t: omega^2 spreads over 1e67.
    m, _, _, _, masses = stick_viaduct()
    with pytest.raises(ValueError) as e:
        m.modal_analysis(inertias(masses, 1e-60))
    assert str(e.value).startswith(
        "modal analysis failed: modal: the modes cannot all be "
        "computed in double precision: their circular frequencies span 37.74")
    assert str(e.value).endswith(
        "rad/s, more orders than doubles carry, and rounding has mixed the highest ones; give "
        "tiny masses or inertias realistic values (or 0: a DOF without mass is condensed away), "
        "or use fewer, longer elements instead of very short or very stiff ones")


# ------------------------------------------------------------- one line of 3-D bars, any axis

BOX = dict(sx=6.5, ix=9.0, iy=4.2, iz=38.0)


def clamped_girder(axis, xs):
    """A concrete box girder clamped at both ends on stations xs along `axis`: the model and the
    pencil. Clamped, it has the same modes whatever its axis."""
    axis = np.asarray(axis, float) / np.linalg.norm(axis)
    m = welv.Model()
    mat, sec = m.add_material(3.5e10, 0.2, 2500.0), m.add_section(**BOX)
    ids = [m.add_node(*(x * axis)) for x in xs]
    for a, b in zip(ids, ids[1:]):
        m.add_bar(a, b, sec, mat)
    for i in (ids[0], ids[-1]):
        m.support(i, "dx dy dz rx ry rz")
    nodes = {i: tuple(x * axis) for i, x in zip(ids, xs)}
    bars = [(a, b, BOX, 3.5e10, 0.2, 2500.0) for a, b in zip(ids, ids[1:])]
    return m, pencil(nodes, bars, {ids[0]: range(6), ids[-1]: range(6)})


# The motions of a girder along X that share no entry of K and M: axial, torsional, and bending
# in either plane (DOFs dx dy dz rx ry rz = 0 .. 5).
MOTIONS = [{0}, {3}, {1, 5}, {2, 4}]


@pytest.mark.parametrize("xs", [
    np.linspace(0.0, 60.0, 61),   # omega^2 over 2e7: every mode resolved at once
    1.5 * graded(60, 1e2),        # over 3e12: half the modes computed again
], ids=["even", "graded 1:100"])
def test_a_girder_along_x_or_askew_has_the_same_modes(xs):
    # Along X the girder's four motions are solved apart, each mode on one of them; askew they
    # all couple and the pencil is solved whole. Each against scipy on its own pencil, and the
    # two against each other, to the rounding of the pencils' entries.
    omegas = {}
    for axis in ((1, 0, 0), (1, 2, 2)):
        m, (k, mass, free) = clamped_girder(axis, xs)
        r = m.modal_analysis()
        w = np.array(r.omegas())
        want, spread = reference(k, mass)
        cond = scaled_condition(k)
        assert np.all(abs(w ** 2 / want - 1) <= 100 * EPS * spread * cond)
        assert np.array(m.modal_frequencies()) == pytest.approx(w, rel=1e-8, abs=0)
        for d in range(6):
            assert r.cumulative_ratio(d)[-1] == pytest.approx(1.0, abs=1e-10)
        omegas[axis] = (w, cond)
        if axis == (1, 0, 0):
            for i in range(r.n_modes()):
                moving = set(np.flatnonzero(np.asarray(r.mode_shape(i)).reshape(-1, 6).any(axis=0)))
                assert any(moving <= motion for motion in MOTIONS), (i, moving)
    (along, c1), (askew, c2) = omegas[(1, 0, 0)], omegas[(1, 2, 2)]
    assert along ** 2 == pytest.approx(askew ** 2, rel=10 * EPS * max(c1, c2), abs=0)


# ----------------------------------------------------------------------------- buckling

def pier(reference_load):
    """A 2 m x 2 m concrete pier 10 m high in 8 bars, pinned at both ends, its head pushed down
    by the reference load (case 0); P_cr = pi^2 EI / L^2 = 4.6e9 N."""
    m = welv.Model()
    ids = [m.add_node(0.0, 0.0, 10.0 * k / 8) for k in range(9)]
    mat = m.add_material(3.5e10, 0.2, 2500.0)
    sec = m.add_section(sx=4.0, ix=0.1406 * 16, iy=16 / 12, iz=16 / 12)
    for a, b in zip(ids, ids[1:]):
        m.add_bar(a, b, sec, mat)
    m.support(ids[0], "dx dy dz rz")
    m.support(ids[-1], "dx dy")
    m.load_case().nodal_force(ids[-1], fz=-reference_load)
    return m, ids[-1]


LOADS = [1e6, 1e3, 1.0, 1e-3]


def test_buckling_multipliers_scale_with_the_reference_load():
    pcr = math.pi ** 2 * 3.5e10 * (16 / 12) / 10.0 ** 2
    scaled = [np.array(pier(p)[0].buckling_loads(0)) * p for p in LOADS]
    # Two bending planes of 16 DOFs each; axial and torsional DOFs carry no geometric stiffness.
    assert [len(s) for s in scaled] == [32] * len(LOADS)
    assert scaled[0][0] == pytest.approx(pcr, rel=1e-4)
    for s in scaled[1:]:
        assert s == pytest.approx(scaled[0], rel=1e-12, abs=0)


def test_staged_buckling_multipliers_scale_with_the_added_load():
    m, head = pier(1e6)
    t = m.tangent_of_case(m.solve(), 0)
    scaled = []
    for p in LOADS:
        add = welv.PhaseLoads()
        add.nodal_force(head, fz=-p)
        scaled.append(np.array(m.buckling_on_state(t, add)) * p)
    assert [len(s) for s in scaled] == [32] * len(LOADS)
    # Under the state's own 1 MN the pier buckles at P_cr, of which the added load brings the
    # rest.
    assert scaled[0][0] == pytest.approx(m.buckling_loads(0)[0] * 1e6 - 1e6, rel=1e-9)
    for s in scaled[1:]:
        assert s == pytest.approx(scaled[0], rel=1e-12, abs=0)
