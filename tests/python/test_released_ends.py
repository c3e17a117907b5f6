"""A released bar end turns on its own: a hinge drawn as a release (the node's rotation held, the
bar's end released) answers as the same hinge drawn as a free node rotation, at every mesh, one
bar included: in modes, buckling (its pencil, its bisection, about a saved state), second order
and its staged increment, and in statics on a bed. Checked against the other drawing, the closed
forms of one bar, and an own numpy assembly of a very stiff bar's rigid limit."""
import warnings

import numpy as np
import pytest
import scipy.linalg as sla

import welv

# A plane column fixed at its foot, held across at its head, kN and m.
E, IZ, SX, RHO, L = 2.1e8, 2e-5, 0.01, 7.85, 10.0
EI = E * IZ


def column(bars, released, head_load=1.0, wind=0.0):
    """The column in `bars` bars; its head hinge a free node rotation, or (`released`) the head's
    rotation held and the last bar released there. Case 0: `head_load` down the column and
    `wind` along X on every bar."""
    m = welv.Model("plane")
    mat = m.add_material(E, nu=0.3, rho=RHO)
    sec = m.add_section(sx=SX, ix=1e-5, iy=1e-5, iz=IZ)
    nodes = [m.add_node(0.0, L * i / bars, 0.0) for i in range(bars + 1)]
    ids = [m.add_bar(a, b, sec, mat, **({"rz_ex": True} if released and k == bars - 1 else {}))
           for k, (a, b) in enumerate(zip(nodes, nodes[1:]))]
    m.support(nodes[0], "dx dy rz")
    m.support(nodes[-1], "dx rz" if released else "dx")
    case = m.load_case()
    case.nodal_force(nodes[-1], fy=-head_load)
    for b in ids:
        if wind:
            case.bar_uniform(b, wind, 0.0, 0.0)
    return m, nodes, ids


def figures(bars, released):
    """What each analysis gives of the column, by kind of figure."""
    m, nodes, ids = column(bars, released)
    tangent = m.tangent_of_case(m.solve(), 0)
    extra = welv.PhaseLoads()
    extra.nodal_force(nodes[-1], fy=-1.0)
    modes = m.modal_analysis([])
    first = np.array(modes.mode_shape(0)).reshape(-1, 6)[1:, 0]
    out = {
        "multipliers": [m.buckling_loads(0)[0], m.buckling_lambda_bisection(0, lambda_tol_rel=1e-13),
                        m.buckling_on_state(tangent, extra)[0]],
        "frequencies": [m.modal_frequencies()[0], m.modal_frequencies_on_state(tangent)[0]],
        "first mode": [modes.effective_mass(0)[0], *(first * np.sign(first[np.argmax(np.abs(first))]))],
    }
    # Second order at 40 % of the critical load, the column pushed along X over its height: the
    # sway, the head's (or the released end's) rotation, the reactions and the bar forces.
    load = 0.4 * out["multipliers"][0]
    m, nodes, ids = column(bars, released, head_load=load, wind=0.05 * load / L)
    alone = m.solve_second_order(0).results()
    out["sway"] = [alone.node_disp(n, "dx") for n in nodes[1:-1]] + [alone.bar_disp_at(ids[-1], "rz", 1.0)]
    out["reactions"] = [alone.reaction(nodes[0], "dx"), alone.reaction(nodes[-1], "dx"),
                        alone.reaction(nodes[0], "rz") / L]
    out["bar forces"] = [alone.bar_force_at(b, c, x) * (1.0 if c == "Ty" else 1.0 / L)
                         for b in ids for c in ("Ty", "Mz") for x in (0.0, 0.5, 1.0)]
    # The same load as a staged second-order increment.
    m, nodes, ids = column(bars, released, head_load=0.0)
    timeline = welv.Timeline()
    timeline.activate(bars=ids, supports=[nodes[0], nodes[-1]])
    timeline.set_regime("second_order")
    loads = welv.PhaseLoads()
    loads.nodal_force(nodes[-1], fy=-load)
    for b in ids:
        loads.bar_uniform(b, 0.05 * load / L, 0.0, 0.0)
    timeline.charg(loads)
    staged = m.solve_phasage(welv.Concrete("ec2", 40.0), 0.0, timeline).results()
    out["staged sway"] = ([staged.node_disp(n, "dx", 0) for n in nodes[1:-1]]
                          + [staged.bar_disp_at(ids[-1], "rz", 1.0, 0)])
    out["staged moment"] = [staged.bar_force_at(b, "Mz", x, 0) for b in ids for x in (0.0, 0.5)]
    return {kind: np.array(v) for kind, v in out.items()}


@pytest.mark.parametrize("bars", [1, 2, 4])
def test_a_released_head_answers_as_a_free_head_rotation(bars):
    free, released = figures(bars, False), figures(bars, True)
    for kind, f in free.items():
        assert np.abs(released[kind] - f).max() <= 1e-9 * np.abs(f).max(), (bars, kind)
    if bars == 1:
        # One Hermite bar with its head free to turn: its rotation alone moves, against 4 EI / L
        # and the geometric 2 P L / 15, the consistent mass 4 m L^3 / 420 plus the rotary rho I L / 3.
        assert free["multipliers"][0] == pytest.approx(30.0 * EI / L**2, rel=1e-12)
        mass = 4.0 * RHO * SX * L**3 / 420.0 + RHO * IZ * L / 3.0
        assert free["frequencies"][0] == pytest.approx(np.sqrt(4.0 * EI / L / mass), rel=1e-12)


def strut(released, spatial):
    """A strut of one bar pinned at both ends under a unit thrust, in the plane or in space: its
    ends released (the nodes' rotations held) or its nodes free to turn (their twist held)."""
    m = welv.Model("spatiale" if spatial else "plane")
    mat = m.add_material(E, nu=0.3, rho=RHO)
    sec = m.add_section(sx=SX, ix=1e-5, iy=3e-5, iz=IZ)
    a, b = m.add_node(0.0, 0.0, 0.0), m.add_node(L, 0.0, 0.0)
    pins = (dict(ry_or=True, rz_or=True, ry_ex=True, rz_ex=True) if spatial
            else dict(rz_or=True, rz_ex=True))
    m.add_bar(a, b, sec, mat, **(pins if released else {}))
    if spatial:
        m.support(a, "dx dy dz rx ry rz" if released else "dx dy dz rx")
        m.support(b, "dy dz rx ry rz" if released else "dy dz rx")
    else:
        m.support(a, "dx dy rz" if released else "dx dy")
        m.support(b, "dy rz" if released else "dy")
    m.load_case().nodal_force(b, fx=-1.0)
    return m


@pytest.mark.parametrize("spatial", [False, True])
def test_a_strut_of_one_bar_pinned_by_releases_buckles_and_vibrates(spatial):
    answers = {}
    for released in (False, True):
        m = strut(released, spatial)
        answers[released] = np.array(m.buckling_loads(0)[:2] + m.modal_frequencies()[:4]
                                     + [m.buckling_lambda_bisection(0, lambda_tol_rel=1e-13)])
    assert answers[True] == pytest.approx(answers[False], rel=1e-9)
    # One Hermite bar pinned at both ends buckles at 12 EI / L^2, 22 % above Euler's load.
    assert answers[True][0] == pytest.approx(12.0 * EI / L**2, rel=1e-12)


def random_frame(seed, released, scale=1.0):
    """A frame of `seed`: in the plane (even seeds) or in space, 1 to 3 bays and storeys, members
    of 1 to 3 bars, braces of one bar pinned at both ends. Its column feet pinned: the feet free to
    turn (their twist held in space), or (`released`) held and the feet's bars released."""
    rng = np.random.default_rng(seed)
    spatial = seed % 2 == 1
    m = welv.Model("spatiale" if spatial else "plane")
    mats = [m.add_material(rng.uniform(2e7, 2e8), 0.25, rho=rng.uniform(2.0, 8.0)) for _ in range(2)]
    secs = [m.add_section(sx=rng.uniform(0.01, 0.05), ix=rng.uniform(1e-5, 1e-4),
                          iy=rng.uniform(1e-5, 1e-4), iz=rng.uniform(1e-5, 1e-4)) for _ in range(3)]
    xs = np.cumsum([0.0, *rng.uniform(3.0, 8.0, int(rng.integers(1, 4)))])
    ys = np.cumsum([0.0, *rng.uniform(3.0, 8.0, int(rng.integers(1, 3)) if spatial else 0)])
    zs = np.cumsum([0.0, *rng.uniform(2.5, 5.0, int(rng.integers(1, 4)))])
    place = (lambda x, y, z: (x, y, z)) if spatial else (lambda x, y, z: (x, z, 0.0))
    grid = {(i, j, k): place(x, y, z) for i, x in enumerate(xs) for j, y in enumerate(ys)
            for k, z in enumerate(zs)}
    ids = {key: m.add_node(*p) for key, p in grid.items()}
    pos = {ids[key]: np.array(p) for key, p in grid.items()}
    columns = []
    pin = dict(ry_or=True, rz_or=True) if spatial else dict(rz_or=True)
    both = dict(pin, ry_ex=True, rz_ex=True) if spatial else dict(rz_or=True, rz_ex=True)

    def member(a, b, parts, ends=None):
        made, prev = [], a
        for p in range(parts):
            at = pos[a] + (pos[b] - pos[a]) * (p + 1) / parts
            nxt = b if p == parts - 1 else m.add_node(*at)
            pos[nxt] = at
            made.append(m.add_bar(prev, nxt, secs[int(rng.integers(3))], mats[int(rng.integers(2))],
                                  beta=float(rng.uniform(0.0, 3.0)) if spatial else 0.0,
                                  **(ends if ends and p == 0 else {})))
            prev = nxt
        return made

    for (i, j, k), n in ids.items():
        if k + 1 < len(zs):
            columns += member(n, ids[i, j, k + 1], int(rng.integers(1, 4)),
                              pin if released and k == 0 else None)
        if k > 0 and i + 1 < len(xs):
            member(n, ids[i + 1, j, k], int(rng.integers(1, 4)))
        if k > 0 and spatial and j + 1 < len(ys):
            member(n, ids[i, j + 1, k], int(rng.integers(1, 4)))
        # Braces, in space not from a foot, where a brace's twist would reach its free rotation.
        if k > 0 and i + 1 < len(xs) and rng.uniform() < 0.5 and (k > 1 or not spatial):
            member(ids[i, j, k - 1], ids[i + 1, j, k], 1, both)
    case = m.load_case()
    for (i, j, k), n in ids.items():
        if k == 0:
            m.support(n, ("dx dy dz rx ry rz" if released else "dx dy dz rz") if spatial
                      else ("dx dy rz" if released else "dx dy"))
        elif k == len(zs) - 1:
            down = -scale * rng.uniform(0.5, 1.5)
            if spatial:
                case.nodal_force(n, fx=0.01 * scale, fy=0.02 * scale, fz=down)
            else:
                case.nodal_force(n, fx=0.01 * scale, fy=down)
    for b in columns:  # wind on the columns, the released foot bars among them
        case.bar_uniform(b, 0.003 * scale, 0.002 * scale if spatial else 0.0, 0.0)
    return m, list(pos)


def test_random_frames_pinned_at_their_feet_either_way():
    for seed in range(30):
        answers = {}
        for released in (False, True):
            m, _ = random_frame(seed, released)
            critical = m.buckling_loads(0)[:3]
            freq = m.modal_frequencies()[:5]
            m, nodes = random_frame(seed, released, 0.5 * critical[0])
            with warnings.catch_warnings():
                warnings.simplefilter("ignore", welv.AccuracyWarning)
                r = m.solve_second_order(0).results()
            sway = [r.node_disp(n, d) for n in nodes for d in ("dx", "dy", "dz")]
            answers[released] = (np.array(critical + freq), np.array(sway))
        (pencils, sway), (pencils_r, sway_r) = answers[False], answers[True]
        assert pencils_r == pytest.approx(pencils, rel=1e-8), seed
        assert np.abs(sway_r - sway).max() <= 1e-8 * np.abs(sway).max(), seed


# A beam on a bed, pinned at its origin, its other end on a roller: kN and m.
EB, IB, AB, LB, KB = 3e7, 0.02, 0.3, 12.0, 5e3


def bedded_beam(bars, released):
    m = welv.Model("plane")
    mat = m.add_material(EB, nu=0.2, rho=2.5)
    sec = m.add_section(sx=AB, ix=0.01, iy=0.01, iz=IB)
    nodes = [m.add_node(LB * i / bars, 0.0, 0.0) for i in range(bars + 1)]
    ids = []
    for k, (a, b) in enumerate(zip(nodes, nodes[1:])):
        ids.append(m.add_bar(a, b, sec, mat, **({"rz_or": True} if released and k == 0 else {})))
        m.bar_soil(ids[-1], kfx=0.0, kfy=KB, kfz=0.0, kmx=0.0)
    m.support(nodes[0], "dx dy rz" if released else "dx dy")
    m.support(nodes[-1], "dy")
    # Case 0 across the beam; case 1 the same with a thrust of about half its critical load.
    for thrust in (0.0, -2e4):
        case = m.load_case()
        case.nodal_force(nodes[bars // 2], fy=-50.0)
        if thrust:
            case.nodal_force(nodes[-1], fx=thrust)
        for b in ids:
            case.bar_uniform(b, 0.0, -4.0, 0.0)
    return m, nodes, ids


def read_bedded(r, nodes, ids):
    return ([r.node_disp(n, d) for n in nodes[1:] for d in ("dx", "dy", "rz")]
            + [r.bar_disp_at(ids[0], "rz", 0.0), r.reaction(nodes[0], "dy"),
               r.reaction(nodes[-1], "dy")]
            + [r.bar_force_at(b, c, x) for b in ids for c in ("Ty", "Mz") for x in (0.0, 0.3, 1.0)])


@pytest.mark.parametrize("bars", [2, 8])
def test_a_released_end_on_a_bed_answers_as_a_free_node_rotation(bars):
    got = {}
    for released in (False, True):
        m, nodes, ids = bedded_beam(bars, released)
        got[released] = {
            "statics": read_bedded(m.solve(), nodes, ids),
            "second order": read_bedded(m.solve_second_order(1).results(), nodes, ids),
            "pencils": m.modal_frequencies()[:3] + m.buckling_loads(1)[:2],
        }
    for kind, free in got[False].items():
        free, released = np.array(free), np.array(got[True][kind])
        assert np.abs(released - free).max() <= 1e-9 * np.abs(free).max(), (bars, kind)


# Two cantilever columns 8 m tall, 0.4 m apart, their heads joined by one bar r times as stiff,
# released about its local y and z at one end or both: N, m, kg.
ES, NUS, RHOS, GAP, HS, NS = 3e10, 0.2, 2500.0, 0.4, 8.0, 8
SXS, IXS, IYS, IZS = 0.5, 0.02, 0.01, 0.012


def stiff_bar_frame(r, hinge, heavy):
    m = welv.Model()
    flex = m.add_material(ES, NUS, rho=RHOS)
    stiff = m.add_material(ES * r, NUS, **({"rho": RHOS} if heavy else {}))
    sec = m.add_section(sx=SXS, ix=IXS, iy=IYS, iz=IZS)
    heads = []
    for x in (0.0, GAP):
        col = [m.add_node(x, 0.0, HS * i / NS) for i in range(NS + 1)]
        for a, b in zip(col, col[1:]):
            m.add_bar(a, b, sec, flex)
        m.support(col[0], "dx dy dz rx ry rz")
        heads.append(col[-1])
    ends = {"origin": ("or",), "extremity": ("ex",), "both": ("or", "ex")}[hinge]
    m.add_bar(heads[0], heads[1], sec, stiff, **{f"r{a}_{e}": True for e in ends for a in "yz"})
    return m


def bar_matrices(length):
    """Local stiffness and consistent mass of an Euler-Bernoulli bar of the frame's section: axial
    and torsion linear, bending Hermite, the bending rotations' rotary inertia linear."""
    g = ES / (2.0 * (1.0 + NUS))
    k, m = np.zeros((12, 12)), np.zeros((12, 12))
    pair = np.array([[1.0, -1.0], [-1.0, 1.0]])
    lin = length / 6.0 * np.array([[2.0, 1.0], [1.0, 2.0]])
    k[np.ix_([0, 6], [0, 6])] = ES * SXS / length * pair
    k[np.ix_([3, 9], [3, 9])] = g * IXS / length * pair
    m[np.ix_([0, 6], [0, 6])] = RHOS * SXS * lin
    m[np.ix_([3, 9], [3, 9])] = RHOS * (IYS + IZS) * lin
    for dofs, s, inertia in (([1, 5, 7, 11], 1.0, IZS), ([2, 4, 8, 10], -1.0, IYS)):
        a = length
        h = np.array([[12, 6 * a * s, -12, 6 * a * s], [6 * a * s, 4 * a * a, -6 * a * s, 2 * a * a],
                      [-12, -6 * a * s, 12, -6 * a * s], [6 * a * s, 2 * a * a, -6 * a * s, 4 * a * a]])
        c = np.array([[156, 22 * a * s, 54, -13 * a * s], [22 * a * s, 4 * a * a, 13 * a * s, -3 * a * a],
                      [54, 13 * a * s, 156, -22 * a * s], [-13 * a * s, -3 * a * a, -22 * a * s, 4 * a * a]])
        k[np.ix_(dofs, dofs)] += ES * inertia / a**3 * h
        m[np.ix_(dofs, dofs)] += RHOS * SXS * a / 420.0 * c
        m[np.ix_(dofs[1::2], dofs[1::2])] += RHOS * inertia * lin
    return k, m


def rigid_limit(hinge, heavy):
    """The frequencies of the frame with its stiff bar rigid: the columns assembled here, the
    heads and the bar's two own rotations Oy, Oz (about Y and Z) tied as a rigid bar along X
    released where `hinge` says, the bar's mass (when `heavy`) on its rigid motion."""
    nodes = 2 * NS
    size = 6 * nodes + 2
    kk, mm = np.zeros((size, size)), np.zeros((size, size))
    up = np.kron(np.eye(4), np.array([[0.0, 0.0, 1.0], [0.0, 1.0, 0.0], [-1.0, 0.0, 0.0]]))
    kc, mc = (up.T @ x @ up for x in bar_matrices(HS / NS))
    for col in range(2):
        for i in range(NS):
            top = 6 * (col * NS + i)
            dofs = list(range(top - 6, top + 6)) if i else list(range(top, top + 6))
            part = slice(0, 12) if i else slice(6, 12)
            kk[np.ix_(dofs, dofs)] += kc[part, part]
            mm[np.ix_(dofs, dofs)] += mc[part, part]
    a, b, oy, oz = 6 * (NS - 1), 6 * (2 * NS - 1), size - 2, size - 1
    rows = [{b: 1, a: -1}, {b + 1: 1, a + 1: -1, oz: -GAP}, {b + 2: 1, a + 2: -1, oy: GAP},
            {b + 3: 1, a + 3: -1}]
    if hinge == "extremity":
        rows += [{a + 4: 1, oy: -1}, {a + 5: 1, oz: -1}]
    if hinge == "origin":
        rows += [{b + 4: 1, oy: -1}, {b + 5: 1, oz: -1}]
    tie = np.zeros((len(rows), size))
    for r, row in enumerate(rows):
        for dof, v in row.items():
            tie[r, dof] = v
    t = sla.null_space(tie)
    ends = np.zeros((12, size))
    ends[range(12), [a, a + 1, a + 2, a + 3, oy, oz, b, b + 1, b + 2, b + 3, oy, oz]] = 1.0
    if heavy:
        mm += ends.T @ bar_matrices(GAP)[1] @ ends
    return np.sqrt(sla.eigh(t.T @ kk @ t, t.T @ mm @ t, eigvals_only=True))


# The bar with its density and without.
@pytest.mark.parametrize("heavy", [True, False])
@pytest.mark.parametrize("hinge", ["origin", "extremity", "both"])
def test_a_released_very_stiff_bar_vibrates_up_to_its_rigid_limit(hinge, heavy):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", welv.AccuracyWarning)
        omegas = np.array([stiff_bar_frame(r, hinge, heavy).modal_frequencies()[:6]
                           for r in (1e6, 1e7, 1e8, 1e9, 1e10)])
    # A stiffer structure cannot vibrate lower.
    assert np.all(np.diff(omegas, axis=0) >= -1e-12 * omegas[:-1])
    assert omegas[-1] == pytest.approx(rigid_limit(hinge, heavy)[:6], rel=1e-9)
