"""Geometric stiffness and mass as a bar carries them: an axial force that varies along the bar
(a column under its own weight), ends released in the bar rather than at a node, and a link across
its bar that carries the whole force at the bar's end in second order. Each is checked against a
closed form, an own column integrated apart from the engine, or the same structure drawn another
way (a hinge as a free node rotation, a link as a very stiff bar)."""
import math
import warnings

import numpy as np
import pytest
import scipy.linalg as sla
import scipy.optimize as so
import scipy.special as sp

import welv

# A free-standing concrete column, fixed at its base: kN, m, t.
E, I, A, HEIGHT, RHO, G = 3.5e7, 4.0, 12.0, 10.5, 2.5, 9.81
WEIGHT = RHO * G * A  # kN/m


def column(bars, downward, top_load=0.0, gravity=-G, across=0.0):
    """The column in `bars` bars, each drawn top to base when `downward`; its own weight under
    `gravity`, `top_load` down and `across` along X on its head."""
    m = welv.Model()
    mat = m.add_material(E, nu=0.2, rho=RHO)
    sec = m.add_section(sx=A, ix=12.3, iy=I, iz=36.0)
    nodes = [m.add_node(0.0, 0.0, HEIGHT * i / bars) for i in range(bars + 1)]
    for low, high in zip(nodes, nodes[1:]):
        m.add_bar(high, low, sec, mat) if downward else m.add_bar(low, high, sec, mat)
    m.support(nodes[0], "dx dy dz rx ry rz")
    case = m.load_case()
    case.self_weight(gz=gravity)
    if top_load:
        case.nodal_force(nodes[-1], fz=-top_load)
    if across:
        case.nodal_force(nodes[-1], fx=across)
    return m, nodes[-1]


def own_column(top_load, gravity=G, elements=100):
    """Stiffness and geometric stiffness of the cantilever bending in one plane, the compression
    N(z) = top_load + w (HEIGHT - z) integrated along each Hermite element by Gauss points (exact
    for a linear force): free DOFs (v, v') of the nodes above the base, load per unit height w."""
    h = HEIGHT / elements
    w = RHO * gravity * A
    size = 2 * elements + 2
    k, kg = np.zeros((size, size)), np.zeros((size, size))
    kb = E * I / h**3 * np.array([[12, 6 * h, -12, 6 * h], [6 * h, 4 * h * h, -6 * h, 2 * h * h],
                                  [-12, -6 * h, 12, -6 * h], [6 * h, 2 * h * h, -6 * h, 4 * h * h]])
    points, weights = np.polynomial.legendre.leggauss(4)
    for e in range(elements):
        d = slice(2 * e, 2 * e + 4)
        k[d, d] += kb
        for s, wt in zip(points, weights):
            t = 0.5 * (s + 1.0)
            compression = top_load + w * (HEIGHT - (e + t) * h)
            slopes = np.array([(-6 * t + 6 * t * t) / h, 1 - 4 * t + 3 * t * t,
                               (6 * t - 6 * t * t) / h, -2 * t + 3 * t * t])
            kg[d, d] += 0.5 * wt * h * compression * np.outer(slopes, slopes)
    free = slice(2, size)
    return k[free, free], kg[free, free]


def greenhill_multiplier():
    """The column under its own weight alone buckles at q a^3 / EI = (9/4) j^2, j the first zero
    of the Bessel function J_{-1/3}."""
    j = so.brentq(lambda x: sp.jv(-1.0 / 3.0, x), 1.0, 3.0, xtol=1e-15)
    return 2.25 * j * j * E * I / HEIGHT**3 / WEIGHT


def own_multiplier(top_load):
    # K positive definite: the largest mu of KG phi = mu K phi is 1 / lambda.
    k, kg = own_column(top_load)
    return 1.0 / sla.eigh(kg, k, eigvals_only=True)[-1]


def first_multiplier(m):
    return m.buckling_loads(0)[0]


@pytest.mark.parametrize("top_load", [0.0, 11800.0])
def test_a_column_under_its_weight_buckles_the_same_drawn_either_way(top_load):
    exact = greenhill_multiplier() if top_load == 0.0 else own_multiplier(top_load)
    if top_load == 0.0:
        # The oracles agree to what the own column's conditioning leaves.
        assert own_multiplier(0.0) == pytest.approx(exact, rel=1e-6)
    for bars, within in [(1, 0.02), (2, 0.01), (4, 1e-3), (10, 1e-4)]:
        up = first_multiplier(column(bars, False, top_load)[0])
        down = first_multiplier(column(bars, True, top_load)[0])
        assert down == pytest.approx(up, rel=1e-9), bars
        assert up == pytest.approx(exact, rel=within), bars


def test_second_order_sway_under_its_weight_is_the_same_drawn_either_way():
    # 300 times its weight and 100 kN across its head: the own column's (K - KG) u = F.
    k, kg = own_column(0.0, gravity=300.0 * G)
    f = np.zeros(k.shape[0])
    f[-2] = 100.0
    exact = np.linalg.solve(k - kg, f)[-2]
    first_order = np.linalg.solve(k, f)[-2]
    assert exact > 1.05 * first_order  # P-Delta shows
    for bars, within in [(1, 0.02), (2, 0.01), (10, 1e-4)]:
        sways = []
        for downward in (False, True):
            m, head = column(bars, downward, gravity=-300.0 * G, across=100.0)
            sways.append(m.solve_second_order(0).results().node_disp(head, "dx"))
        assert sways[1] == pytest.approx(sways[0], rel=1e-9), bars
        assert sways[0] == pytest.approx(exact, rel=within), bars


# A column fixed at its base, held laterally at its head: the head's hinge either a free node
# rotation or released ends of the last bar at a head whose rotations are held.
EH, IH, AH, LH = 3e10, 0.01, 0.5, 10.0
FIXED_PINNED = 4.493409457909064**2 * EH * IH / LH**2  # tan x = x


def propped_column(bars, released, head_load=1.0, across=0.0):
    m = welv.Model()
    sec = m.add_section(sx=AH, ix=0.02, iy=IH, iz=IH)
    mat = m.add_material(EH, 0.2, rho=2500.0)
    nodes = [m.add_node(0, 0, LH * i / bars) for i in range(bars + 1)]
    for i in range(bars):
        ends = dict(ry_ex=True, rz_ex=True) if released and i == bars - 1 else {}
        m.add_bar(nodes[i], nodes[i + 1], sec, mat, **ends)
    m.support(nodes[0], "dx dy dz rx ry rz")
    m.support(nodes[-1], "dx dy rx ry rz" if released else "dx dy rx")
    case = m.load_case()
    case.nodal_force(nodes[-1], fz=-head_load)
    if across:
        case.nodal_force(nodes[bars // 2], fx=across)
    return m, nodes


def test_a_released_end_is_the_hinge_drawn_as_a_free_rotation():
    for bars in (4, 10, 40):
        answers = {}
        for released in (False, True):
            m, _ = propped_column(bars, released)
            with warnings.catch_warnings():
                warnings.simplefilter("ignore", welv.AccuracyWarning)
                answers[released] = (m.buckling_loads(0)[0], m.modal_frequencies()[0])
        free, hinge = answers[False], answers[True]
        assert hinge[0] == pytest.approx(free[0], rel=1e-3), bars
        if bars == 4:
            assert hinge[1] == pytest.approx(free[1], rel=1e-3)
        if bars == 40:
            assert hinge[0] == pytest.approx(FIXED_PINNED, rel=1e-6)


def test_second_order_takes_released_ends():
    # Half the critical load on the head and 10 kN across mid-height: solved alone and as a
    # staged second-order increment, the released end sways as the free rotation does.
    for bars, within in [(4, 1e-3), (10, 1e-5)]:
        sways = {}
        for released in (False, True):
            m, nodes = propped_column(bars, released, 0.5 * FIXED_PINNED, across=1e4)
            mid = nodes[bars // 2]
            alone = m.solve_second_order(0).results().node_disp(mid, "dx")
            m2, nodes = propped_column(bars, released, head_load=0.0)
            timeline = welv.Timeline()
            timeline.activate(bars=list(range(1, bars + 1)), supports=[nodes[0], nodes[-1]])
            timeline.set_regime("second_order")
            loads = welv.PhaseLoads()
            loads.nodal_force(nodes[-1], fz=-0.5 * FIXED_PINNED)
            loads.nodal_force(mid, fx=1e4)
            timeline.charg(loads)
            staged = m2.solve_phasage(welv.Concrete("ec2", 40.0), 0.0, timeline).results()
            sways[released] = (alone, staged.node_disp(mid, "dx", 0))
        assert sways[True][0] == pytest.approx(sways[False][0], rel=within), bars
        assert sways[True][1] == pytest.approx(sways[True][0], rel=1e-9), bars
        assert sways[True][0] > 1.5 * propped_column(bars, True, 0.0, 1e4)[0].solve().node_disp(
            nodes[bars // 2], "dx", 0)  # the P-Delta amplification is there


# A pier fixed at its base, 9 m in 20 bars, its head node 1 m above the flexible top and ex to
# the side: the last bar's extremity offset (ex, 0, -1) is a link across its bar.
EP, IP, AP = 3e10, 0.01, 0.5


def offset_pier(ex, stiff=None, bars=20):
    m = welv.Model()
    sec = m.add_section(sx=AP, ix=0.02, iy=IP, iz=IP)
    mat = m.add_material(EP, 0.2)
    flexible = 9.0
    nodes = [m.add_node(0, 0, flexible * i / bars) for i in range(bars + (0 if stiff is None else 1))]
    for i in range(bars - 1):
        m.add_bar(nodes[i], nodes[i + 1], sec, mat)
    head = m.add_node(-ex, 0, flexible + 1.0)
    if stiff is None:
        m.add_bar(nodes[bars - 1], head, sec, mat, ecc_ex=(ex, 0, -1.0))
    else:
        # The link drawn as a bar `stiff` times as stiff axially as the pier's bars.
        m.add_bar(nodes[bars - 1], nodes[bars], sec, mat)
        link = m.add_material(EP * stiff * math.hypot(ex, 1.0) / (flexible / bars), 0.2)
        m.add_bar(nodes[bars], head, sec, link)
    m.support(nodes[0], "dx dy dz rx ry rz")
    return m, head


def staged_sway(ex, head_load, across, bars=20):
    m, head = offset_pier(ex, bars=bars)
    timeline = welv.Timeline()
    timeline.activate(bars=list(range(1, bars + 1)), supports=[1])
    timeline.set_regime("second_order")
    loads = welv.PhaseLoads()
    loads.nodal_force(head, fx=across, fz=-head_load)
    timeline.charg(loads)
    results = m.solve_phasage(welv.Concrete("ec2", 40.0), 0.0, timeline).results()
    return results.node_disp(head, "dx", 0)


@pytest.mark.parametrize("ex", [0.1, 0.3])
def test_a_link_across_its_bar_sways_as_the_stiff_bar_in_second_order(ex):
    probe, head = offset_pier(ex)
    probe.load_case().nodal_force(head, fz=-1.0)
    critical = probe.buckling_loads(0)[0]
    load, across = 0.5 * critical, 0.01 * critical

    def sway(stiff):
        pier, top = offset_pier(ex, stiff)
        pier.load_case().nodal_force(top, fx=across, fz=-load)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", welv.AccuracyWarning)
            return pier.solve_second_order(0).results().node_disp(top, "dx")

    # The stiff bar's sway runs as 1/stiff to the rigid limit: extrapolated from two stiffnesses.
    s4, s5 = sway(1e4), sway(1e5)
    limit = s5 + (s5 - s4) / 9.0
    assert abs(s5 - s4) > 1e-7 * abs(limit)  # the extrapolation has something to do
    assert sway(None) == pytest.approx(limit, rel=1e-5)
    assert staged_sway(ex, load, across) == pytest.approx(limit, rel=1e-5)
