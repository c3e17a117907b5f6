"""Modal analysis of models whose mass matrix is only semi-definite: a four-span viaduct deck on
piers and bearings with lumped masses at the deck nodes and massless bars (the stick model of a
viaduct on isolators), with 6 x 6 nodal blocks, and with density on the deck alone. The
reference is the condensed problem solved here with numpy and scipy on K and M assembled from
the same data by the textbook frame formulas: K* = K_mm - K_m0 K_00^-1 K_0m against M_mm, the
massless DOFs recovered as phi_0 = -K_00^-1 K_0m phi_m. Then the refusals: no mass at all, a
massless part that is a mechanism, masses that are not positive definite."""

import math

import numpy as np
import pytest
import scipy.linalg

import welv

E_CONCRETE, NU_CONCRETE = 3.5e10, 0.2
E_BEARING, NU_BEARING = 1.2e9, 0.45
DECK = dict(sx=6.0, ix=5.0, iy=3.0, iz=40.0)
PIER = dict(sx=3.0, ix=1.4, iy=0.9, iz=0.6)
BEARING = dict(sx=0.25, ix=2e-3, iy=5e-3, iz=5e-3)
SPANS = (24.0, 30.0, 30.0, 27.0)  # four bars each, deck at z = 8
PIER_HEIGHTS = (6.0, 7.5, 6.5)  # two bars each, a 0.5 m bearing on top
DECK_Z, BEARING_LENGTH = 8.0, 0.5
RHO_DECK = 2500.0
NAN = float("nan")


def viaduct(rho_deck=0.0, rho_piers=0.0, hinge=None):
    """The model and what the reference needs of it: per bar (n1, n2, section, E, nu, rho) and
    per node its coordinates and held DOFs; the deck nodes with their tributary lengths. With
    `hinge`, the deck bars on both sides of that deck node (its position) release ry there."""
    m = welv.Model()
    bars, nodes, held = [], {}, {}

    def node(x, z):
        i = m.add_node(x, 0.0, z)
        nodes[i] = (x, 0.0, z)
        return i

    def bar(a, b, props, e, nu, rho, **releases):
        m.add_bar(a, b, m.add_section(**props), m.add_material(e, nu=nu, rho=rho), **releases)
        bars.append((a, b, props, e, nu, rho))

    stations = [0.0]
    for span in SPANS:
        stations += [stations[-1] + span * k / 4 for k in range(1, 5)]
    deck = [node(x, DECK_Z) for x in stations]
    for p, (a, b) in enumerate(zip(deck, deck[1:])):
        bar(a, b, DECK, E_CONCRETE, NU_CONCRETE, rho_deck, ry_ex=p + 1 == hinge, ry_or=p == hinge)
    tributary = [(stations[min(i + 1, len(stations) - 1)] - stations[max(i - 1, 0)]) / 2
                 for i in range(len(stations))]
    for k, h in enumerate(PIER_HEIGHTS):
        top = deck[4 * (k + 1)]
        x = stations[4 * (k + 1)]
        z_top = DECK_Z - BEARING_LENGTH
        base, mid, head = node(x, z_top - h), node(x, z_top - h / 2), node(x, z_top)
        bar(base, mid, PIER, E_CONCRETE, NU_CONCRETE, rho_piers)
        bar(mid, head, PIER, E_CONCRETE, NU_CONCRETE, rho_piers)
        bar(head, top, BEARING, E_BEARING, NU_BEARING, rho_piers)
        m.support(base, "dx dy dz rx ry rz")
        held[base] = range(6)
    for end in (deck[0], deck[-1]):
        m.support(end, "dy dz rx")
        held[end] = (1, 2, 3)
    return m, dict(bars=bars, nodes=nodes, held=held, deck=deck, tributary=tributary)


def frame(p1, p2):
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


def bar_matrices(props, e, nu, rho, length):
    """Local Euler-Bernoulli stiffness and consistent mass, DOFs u v w rx ry rz per end."""
    k = np.zeros((12, 12))
    mass = np.zeros((12, 12))
    g = e / (2 * (1 + nu))

    def pair(i, j, c, out):
        out[np.ix_([i, j], [i, j])] += c * np.array([[1.0, -1.0], [-1.0, 1.0]])

    pair(0, 6, props["sx"] * e / length, k)
    pair(3, 9, props["ix"] * g / length, k)
    lin = np.array([[2.0, 1.0], [1.0, 2.0]]) * length / 6
    mu = rho * props["sx"]
    for (i, j), c in (((0, 6), mu), ((3, 9), rho * (props["iy"] + props["iz"])),
                      ((4, 10), rho * props["iy"]), ((5, 11), rho * props["iz"])):
        mass[np.ix_([i, j], [i, j])] += c * lin
    ell = length
    for dofs, inertia, s in (((1, 5, 7, 11), props["iz"], 1.0), ((2, 4, 8, 10), props["iy"], -1.0)):
        a = e * inertia
        kb = a / ell ** 3 * np.array([
            [12, 6 * ell, -12, 6 * ell], [6 * ell, 4 * ell ** 2, -6 * ell, 2 * ell ** 2],
            [-12, -6 * ell, 12, -6 * ell], [6 * ell, 2 * ell ** 2, -6 * ell, 4 * ell ** 2]])
        mb = mu * ell / 420 * np.array([
            [156, 22 * ell, 54, -13 * ell], [22 * ell, 4 * ell ** 2, 13 * ell, -3 * ell ** 2],
            [54, 13 * ell, 156, -22 * ell], [-13 * ell, -3 * ell ** 2, -22 * ell, 4 * ell ** 2]])
        # In the x-z plane a positive ry turns w down: the couplings change sign.
        flip = np.diag([1.0, s, 1.0, s])
        k[np.ix_(dofs, dofs)] += flip @ kb @ flip
        mass[np.ix_(dofs, dofs)] += flip @ mb @ flip
    return k, mass


def assembled(data, nodal_blocks=()):
    """K and M on the free DOFs, nodal blocks (node, 6 x 6) added to M; the free DOFs (6 per node
    in node order, held DOFs left out) and the node ids in order."""
    ids = sorted(data["nodes"])
    at = {i: 6 * p for p, i in enumerate(ids)}
    n = 6 * len(ids)
    k, mass = np.zeros((n, n)), np.zeros((n, n))
    for a, b, props, e, nu, rho in data["bars"]:
        r, length = frame(data["nodes"][a], data["nodes"][b])
        t = np.kron(np.eye(4), r)
        kl, ml = bar_matrices(props, e, nu, rho, length)
        dofs = list(range(at[a], at[a] + 6)) + list(range(at[b], at[b] + 6))
        k[np.ix_(dofs, dofs)] += t.T @ kl @ t
        mass[np.ix_(dofs, dofs)] += t.T @ ml @ t
    for node, block in nodal_blocks:
        dofs = list(range(at[node], at[node] + 6))
        mass[np.ix_(dofs, dofs)] += np.asarray(block)
    free = [at[i] + c for i in ids for c in range(6) if c not in data["held"].get(i, ())]
    return k[np.ix_(free, free)], mass[np.ix_(free, free)], free, ids


def rigid_body(data, free, ids, d):
    """The unit rigid-body motion of direction d on the free DOFs (rotations about the origin)."""
    r = np.zeros(len(free))
    for row, f in enumerate(free):
        x, y, z = data["nodes"][ids[f // 6]]
        c = f % 6
        table = [{0: 1.0}, {1: 1.0}, {2: 1.0}, {1: -z, 2: y, 3: 1.0}, {0: z, 2: -x, 4: 1.0},
                 {0: -y, 1: x, 5: 1.0}]
        r[row] = table[d].get(c, 0.0)
    return r


def condensed_reference(data, nodal_blocks=()):
    """The finite modes by hand: (omegas, effective masses per direction, total masses, full
    free-DOF shapes, K, M)."""
    k, mass, free, ids = assembled(data, nodal_blocks)
    massive = np.flatnonzero(np.any(mass != 0.0, axis=0) | np.any(mass != 0.0, axis=1))
    massless = np.setdiff1d(np.arange(len(free)), massive)
    x = np.linalg.solve(k[np.ix_(massless, massless)], k[np.ix_(massless, massive)])
    k_star = k[np.ix_(massive, massive)] - k[np.ix_(massive, massless)] @ x
    lam, phi_m = scipy.linalg.eigh(k_star, mass[np.ix_(massive, massive)])
    phi = np.zeros((len(free), len(lam)))
    phi[massive] = phi_m
    phi[massless] = -x @ phi_m
    r = np.array([rigid_body(data, free, ids, d) for d in range(6)])
    gamma = phi.T @ mass @ r.T
    totals = np.einsum("di,ij,dj->d", r, mass, r)
    return np.sqrt(lam), gamma ** 2, totals, phi, k, mass, free


def deck_masses(data, per_metre):
    return [(i, per_metre * t) for i, t in zip(data["deck"], data["tributary"])]


def translations(data, per_metre=RHO_DECK * DECK["sx"]):
    return [(i, [w, w, w, 0.0, 0.0, 0.0]) for i, w in deck_masses(data, per_metre)]


def eccentric_blocks(data):
    # The deck's mass at its centroid 1.2 m above the nodes, with its own inertia.
    out = []
    for i, w in deck_masses(data, RHO_DECK * DECK["sx"]):
        j = (w * (9.0 ** 2 + 2.4 ** 2) / 12, w * 7.5 ** 2 / 12, w * 12.0 ** 2 / 12)
        out.append((i, welv.eccentric_point_mass(w, [0.0, 0.0, 1.2], list(j))))
    return out


def as_blocks(masses):
    return [(i, np.diag(m)) for i, m in masses]


# (viaduct keywords, analysis, the masses given to it as the analysis takes them), per model.
CASES = {
    # translational masses only: every rotation and every pier DOF is massless
    "translations": (dict(), "modal_analysis", translations),
    # 6 x 6 blocks: the deck nodes massive in all six DOFs, the piers massless
    "blocks": (dict(), "modal_analysis_full", eccentric_blocks),
    # density on the deck and superimposed translational masses; the piers massless
    "mixed": (dict(rho_deck=RHO_DECK), "modal_analysis", lambda d: translations(d, 3e3)),
    # density everywhere: nothing to condense, the whole pencil as before
    "full": (dict(rho_deck=RHO_DECK, rho_piers=RHO_DECK), "modal_analysis", lambda d: []),
}


@pytest.mark.parametrize("case", CASES)
def test_the_finite_modes_are_those_of_the_condensed_problem(case):
    kwargs, method, masses = CASES[case]
    m, data = viaduct(**kwargs)
    given = masses(data)
    r = getattr(m, method)(given)
    blocks = given if method == "modal_analysis_full" else as_blocks(given)
    omegas, meff, totals, phi, k, mass, free = condensed_reference(data, blocks)
    # No two modes close enough for rounding to mix their shapes: each mode's effective mass
    # is defined to the digits compared.
    assert min(np.diff(omegas) / omegas[1:]) > 1e-4
    assert r.n_modes() == len(omegas)
    assert r.omegas() == pytest.approx(omegas, rel=1e-10, abs=0)
    for d in range(6):
        assert r.total_mass(d) == pytest.approx(totals[d], rel=1e-10)
        # Per mode against the direction's total: a mode with no share in d is compared at 0.
        assert r.effective_mass(d) == pytest.approx(meff[:, d], rel=0, abs=1e-10 * totals[d])
        assert r.cumulative_ratio(d)[-1] == pytest.approx(1.0, rel=1e-10)
        assert r.missing_mass(d) <= 1e-10 * totals[d]
    # Every mode, its massless DOFs recovered, solves K phi = w^2 M phi on all free DOFs, and is
    # M-normalised.
    scale = np.abs(k).max()
    for i, w in enumerate(r.omegas()):
        v = np.asarray(r.mode_shape(i))[free]
        residual = k @ v - w ** 2 * (mass @ v)
        assert np.abs(residual).max() <= 1e-10 * scale * np.abs(v).max()
        assert v @ mass @ v == pytest.approx(1.0, rel=1e-10)
    if case == "mixed":
        # The frequencies alone see the density and no nodal mass.
        alone = condensed_reference(data)[0]
        assert m.modal_frequencies() == pytest.approx(alone, rel=1e-10, abs=0)


def test_the_response_spectrum_of_the_lumped_model_uses_every_finite_mode():
    m, data = viaduct()
    r = m.modal_analysis(translations(data))
    omegas, meff, _, phi, _, _, free = condensed_reference(data, as_blocks(translations(data)))
    spectrum = welv.Spectrum.ec8_elastic(2.0, 1.2, 0.15, 0.5, 2.0, 1.0)
    periods = 2 * math.pi / omegas
    sa = np.array([spectrum.sa(t) for t in periods])
    base, modal, u = r.response_spectrum(0, spectrum)
    assert modal == pytest.approx(meff[:, 0] * sa, rel=0, abs=1e-10 * max(modal))
    assert base == pytest.approx(math.sqrt(sum(v * v for v in modal)), rel=1e-10)
    # The peak of every free DOF, the massless rotations and piers included: the SRSS of
    # phi * Gamma * Sa / w^2, whose sign does not depend on the sign of the mode.
    peaks = np.sqrt(((phi * (np.sqrt(meff[:, 0]) * sa / omegas ** 2)) ** 2).sum(axis=1))
    u = np.asarray(u)
    assert u[free] == pytest.approx(peaks, rel=0, abs=1e-9 * peaks.max())


def test_about_an_unloaded_state_the_condensed_modes_are_the_plain_ones():
    m, data = viaduct()
    m.load_case("nothing").nodal_force(data["deck"][3], fz=0.0)
    t = m.tangent_of_case(m.solve(), 0)
    given = translations(data)
    plain, about = m.modal_analysis(given), m.modal_analysis_on_state(t, given)
    assert about.omegas() == plain.omegas()
    assert about.effective_mass(1) == plain.effective_mass(1)
    mixed, data = viaduct(rho_deck=RHO_DECK)
    mixed.load_case("nothing").nodal_force(data["deck"][3], fz=0.0)
    t = mixed.tangent_of_case(mixed.solve(), 0)
    assert mixed.modal_frequencies_on_state(t) == mixed.modal_frequencies()


FAILED = "modal analysis failed: modal: "
NO_MASS = "the model has no mass on its free DOFs: define a density ρ on a material"
POINT_MASS = welv.eccentric_point_mass(1e5, [0.0, 0.0, 1.2], [0.0, 0.0, 0.0])
NOT_PSD = [[1.0 if i == j else 2.0 for j in range(6)] for i in range(6)]


def lumped(edit=lambda masses: masses, **kwargs):
    """modal_analysis_full of the viaduct with translational masses on the deck, edited."""
    m, data = viaduct(**kwargs)
    return m.modal_analysis_full(edit(as_blocks(translations(data))))


def replaced(node, block):
    return lambda blocks: [(i, b) for i, b in blocks if i != node] + [(node, block)]


# Node 3 is a deck node in the first span, node 5 the deck node on the first pier (it carries
# 101250 of deck), node 18 the first pier's base.
@pytest.mark.parametrize("run, text", [
    (lambda: viaduct()[0].modal_analysis(), NO_MASS + " or nodal masses"),
    (lambda: viaduct()[0].modal_analysis_full(), NO_MASS + " or nodal masses"),
    (lambda: viaduct()[0].modal_frequencies(), NO_MASS),
    # masses on held DOFs do not move
    (lambda: viaduct()[0].modal_analysis([(18, [1e5] * 6)]), NO_MASS + " or nodal masses"),
    # a hinge in the deck whose rotation carries no mass: nothing holds it
    (lambda: lumped(hinge=2),
     "the massless part of the model is a mechanism at node 3 ry (nothing stiff holds that DOF: "
     "support it or connect it)"),
    # a point mass off the deck without its own inertia: its rotations are only coupling
    (lambda: lumped(replaced(5, POINT_MASS)),
     "mass matrix singular at node 5 rx: its mass is only its coupling with the node's other "
     "DOFs (a point mass off its node needs a rotational inertia)"),
])
def test_lumped_models_without_finite_modes_are_refused_by_name(run, text):
    with pytest.raises(ValueError) as e:
        run()
    assert str(e.value) == FAILED + text


def first(node, block):
    return lambda blocks: [(node, block)] + [(i, b) for i, b in blocks if i != node]


def coupled(lower=50.0, upper=50.0):
    """Masses of 1e5 and inertias of 1e3 at a node, dz and ry coupled below and above."""
    b = np.diag([1e5, 1e5, 1e5, 1e3, 1e3, 1e3])
    b[4][2], b[2][4] = lower, upper
    return b


BLOCK = "modal_analysis_full: nodal_blocks[{}], the block of node 5: "
NOT_SEMI_DEFINITE = (": the block is not positive semi-definite (a coupling of two DOFs is at "
                     "most the root of the product of their masses)")


# The solver reads one triangle of M: a block is judged as it is given, before the model.
@pytest.mark.parametrize("edit, text", [
    (first(5, coupled(lower=0.0)), BLOCK.format(0) + "entry [4][2] (ry, dz) is 0 but entry [2][4] "
     "(dz, ry) is 50: a mass block is symmetric"),
    (first(5, coupled(upper=0.0)), BLOCK.format(0) + "entry [4][2] (ry, dz) is 50 but entry [2][4] "
     "(dz, ry) is 0: a mass block is symmetric"),
    # after the blocks of the deck nodes: a negative mass, even one the other masses outweigh
    (lambda b: b + [(5, np.diag([-2e5, 0, 0, 0, 0, 0]))],
     BLOCK.format(17) + "entry [0][0] (dx, dx) is -2e5: a mass or an inertia is >= 0"),
    (lambda b: b + [(5, np.diag([NAN] * 6))],
     BLOCK.format(17) + "entry [0][0] (dx, dx) is NaN: the entries of a mass block are finite"),
    (replaced(5, NOT_PSD), BLOCK.format(16) + "entry [1][0] (dy, dx) is 2, beyond the root 1 of "
     "[1][1] times [0][0]" + NOT_SEMI_DEFINITE),
    (first(5, coupled(4e5, 4e5)), BLOCK.format(0) + "entry [4][2] (ry, dz) is 4e5, beyond the root "
     "1e4 of [4][4] times [2][2]" + NOT_SEMI_DEFINITE),
])
def test_blocks_that_are_no_mass_are_refused_by_node_and_entry(edit, text):
    with pytest.raises(ValueError) as e:
        lumped(edit, hinge=2)  # the hinge would be refused next, once the blocks pass
    assert str(e.value) == text


def test_a_block_symmetric_to_rounding_is_its_mean():
    """A coupling written on both sides, one of them off by rounding, gives the modes of the
    symmetric block; the coupling written on one side is refused above (it was dropped or kept
    as the solver's triangle fell)."""
    symmetric = lumped(first(5, coupled()))
    rounded = lumped(first(5, coupled(upper=50.0 * (1 + 1e-14))))
    assert rounded.omegas() == pytest.approx(symmetric.omegas(), rel=1e-12)
    assert symmetric.omegas() != lumped(first(5, coupled(0.0, 0.0))).omegas()
