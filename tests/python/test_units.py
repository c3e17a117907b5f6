"""One structure in N and m, in N and mm and in kN and m: every iterative driver (second order,
co-rotational statics, cable statics with catenary stays, a staged increment under the
second-order and co-rotational regimes, form finding, adjustment) gives the same verdict in
each, and the same answer once converted back, within what the model's conditioning lets the
answer carry. A test that judged a residual in the caller's units would hear the moments of an
N-mm model a thousand times louder than its forces."""

import math
import sys
import warnings

import pytest

import welv

E_STEEL = 2.1e11
E_CONCRETE = 3.6e10


class Units:
    """Lengths in a unit of `lu` metres, forces in a unit of `fu` newtons."""

    def __init__(self, lu, fu):
        self.lu, self.fu = lu, fu

    def length(self, v):
        return v / self.lu

    def force(self, v):
        return v / self.fu

    def moment(self, v):
        return v / (self.fu * self.lu)

    def stress(self, v):
        return v * self.lu**2 / self.fu

    def area(self, v):
        return v / self.lu**2

    def inertia(self, v):
        return v / self.lu**4

    def line_load(self, v):
        return v * self.lu / self.fu


SYSTEMS = {"N, m": Units(1.0, 1.0), "N, mm": Units(1e-3, 1.0), "kN, m": Units(1.0, 1e3)}


def in_every_system(solve):
    """{system: answer in N and m, or the refusal's text} of solve(units) in each system."""
    out = {}
    for name, u in SYSTEMS.items():
        try:
            out[name] = solve(u)
        except ValueError as e:
            out[name] = str(e)
    return out


def assert_same(answers, rel):
    """Every system answered, each value within `rel` of the N-m answer's largest."""
    refused = {k: v for k, v in answers.items() if isinstance(v, str)}
    assert not refused, refused
    reference = answers["N, m"]
    scale = max(abs(v) for v in reference)
    for name, values in answers.items():
        assert len(values) == len(reference)
        worst = max(abs(a - b) for a, b in zip(values, reference))
        assert worst <= rel * scale, (name, worst / scale)


# ------------------------------------------------------------------------------------- frames


def pier(u, bar, height=60.0):
    """A pier fixed at its base, 1 MN across and 50 MN down at its head (a tenth of its
    critical load), in bars of `bar` m."""
    m = welv.Model()
    mat = m.add_material(u.stress(3.5e10), nu=0.2)
    sec = m.add_section(sx=u.area(10.0), ix=u.inertia(40.0), iy=u.inertia(20.0),
                        iz=u.inertia(30.0))
    nodes = [m.add_node(0.0, 0.0, u.length(bar * i)) for i in range(int(round(height / bar)) + 1)]
    for a, b in zip(nodes, nodes[1:]):
        m.add_bar(a, b, sec, mat)
    m.support(nodes[0], "dx dy dz rx ry rz")
    m.load_case().nodal_force(nodes[-1], fx=u.force(1e6), fz=u.force(-5e7))
    return m, nodes


def head(u, results, nodes):
    """The head's sway (m) and rotation, and the base moment (N m)."""
    return [results.node_disp(nodes[-1], "dx") * u.lu, results.node_disp(nodes[-1], "ry"),
            results.reaction(nodes[0], "ry") * u.fu * u.lu]


@pytest.mark.parametrize("bar, rel", [(2.0, 1e-9), (0.2, 1e-9)])
def test_second_order_pier(bar, rel):
    # At 0.2 m plain solves of the tangent gave sways 4e-7 apart between systems; the iterations
    # correct by residuals computed bar by bar and agree as at 2 m.
    def solve(u):
        m, nodes = pier(u, bar)
        r = m.solve_second_order(0)
        return head(u, r.results(), nodes)

    answers = in_every_system(solve)
    assert_same(answers, rel)
    # P-Delta: the sway is the linear one amplified by about 1 / (1 - 0.1).
    linear = 1e6 * 60.0**3 / (3 * 3.5e10 * 20.0)
    assert answers["N, m"][0] == pytest.approx(linear / 0.9, rel=0.02)


PIER_E, PIER_I, PIER_H, PIER_F = 3.5e10, 2.0, 40.0, 1e5
PIER_P = 0.8 * math.pi**2 * PIER_E * PIER_I / (4 * PIER_H**2)  # 0.8 of the Euler load
PIER_K = math.sqrt(PIER_P / (PIER_E * PIER_I))
# The beam-column's head sway under P and F: F (tan kH - kH) / (k P) = 0.1506555554 m.
PIER_DX = PIER_F * (math.tan(PIER_K * PIER_H) - PIER_K * PIER_H) / (PIER_K * PIER_P)


def slender_pier(u, bar, staged):
    """The 40 m pier of 6 m2 and 2 m4 fixed at its base at 0.8 of its buckling load with 100 kN
    across its head, in bars of `bar` m: its head sway in m, by solve_second_order or by a
    staged increment under the second-order regime."""
    m = welv.Model()
    mat = m.add_material(u.stress(PIER_E))
    sec = m.add_section(sx=u.area(6.0), ix=u.inertia(3.0), iy=u.inertia(PIER_I),
                        iz=u.inertia(PIER_I))
    nodes = [m.add_node(0.0, 0.0, u.length(bar * i))
             for i in range(int(round(PIER_H / bar)) + 1)]
    bars = [m.add_bar(a, b, sec, mat) for a, b in zip(nodes, nodes[1:])]
    m.support(nodes[0], "dx dy dz rx ry rz")
    fx, fz = u.force(PIER_F), u.force(-PIER_P)
    # A fine mesh warns of the digits that nearly rigid motions leave the recovered forces; the
    # displacements are judged here, the warning elsewhere.
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", welv.AccuracyWarning)
        if not staged:
            m.load_case().nodal_force(nodes[-1], fx=fx, fz=fz)
            r = m.solve_second_order(0).results()
        else:
            t = welv.Timeline()
            t.activate(bars=bars, supports=[nodes[0]])
            t.set_regime("second_order")
            p = welv.PhaseLoads()
            p.nodal_force(nodes[-1], fx=fx, fz=fz)
            t.charg(p)
            r = m.solve_phasage(welv.Concrete("ec2", 30), 28.0, t).results()
    return r.node_disp(nodes[-1], "dx") * u.lu


@pytest.mark.parametrize("staged", [False, True], ids=["second_order", "staged"])
def test_slender_pier_against_the_closed_form(staged):
    # Bars of 1 m down to 2 cm. The cubic element's own error falls as (k h)^4: its critical
    # load is 1.2e-3 (k_cr h)^4 high (one element of a cantilever, k_cr h = pi / 2: 0.75 %), which
    # the amplification 1 / (1 - P / P_cr) turns into a sway 4 times as much lower at 0.8 of it,
    # 7.5e-3 (k h)^4 (1.1e-8 at 1 m). Rounding is what is left on fine meshes. A plain solve of
    # the tangent keeps cond(K) eps, which grows as the fourth power of the bar count (8e-3 at
    # 2,000 bars, and different in each system of units); the iterations correct by residuals
    # computed bar by bar, exact to eps of the bars' forces, which the solve carries at most as
    # the square of the bar count.
    eps = sys.float_info.epsilon
    systems = dict(SYSTEMS, **{"kN, mm": Units(1e-3, 1e3)})
    for bar in (1.0, 0.1, 0.05, 0.02):
        count = PIER_H / bar
        tol = (PIER_K * bar) ** 4 / 100 + count**2 * eps
        for name, u in systems.items():
            dx = slender_pier(u, bar, staged)
            assert abs(dx / PIER_DX - 1) <= tol, (bar, name, dx / PIER_DX - 1, tol)


def cantilever(u, bars=8, length=10.0):
    """A cantilever of `bars` bars along X, EI = 1e7, under a tip moment that rolls it into a
    quarter circle."""
    m = welv.Model()
    mat = m.add_material(u.stress(E_STEEL), nu=0.3)
    i = 1e7 / E_STEEL
    sec = m.add_section(sx=u.area(0.01), ix=u.inertia(2 * i), iy=u.inertia(i), iz=u.inertia(i))
    nodes = [m.add_node(u.length(length * k / bars), 0.0, 0.0) for k in range(bars + 1)]
    for a, b in zip(nodes, nodes[1:]):
        m.add_bar(a, b, sec, mat)
    m.support(nodes[0], "dx dy dz rx ry rz")
    m.load_case().nodal_force(nodes[-1], my=u.moment(-math.pi / 2 * 1e7 / length))
    return m, nodes


def test_corotational_cantilever_rolled_up():
    def solve(u):
        m, nodes = cantilever(u)
        r = m.solve_nonlinear(substeps=4)
        return [r.node_disp(nodes[-1], c) * u.lu for c in ("dx", "dy", "dz")] + [
            r.node_disp(nodes[-1], "ry")]

    answers = in_every_system(solve)
    assert_same(answers, 1e-9)
    # A moment M = pi EI / 2L bends it into about a quarter circle of radius 2L / pi (eight
    # straight bars make it a polygon).
    dx, _, dz, ry = answers["N, m"]
    assert dx == pytest.approx(20 / math.pi - 10.0, rel=0.02)
    assert abs(dz) == pytest.approx(20 / math.pi, rel=0.01)
    assert abs(ry) == pytest.approx(math.pi / 2, rel=0.01)


@pytest.mark.parametrize("regime", ["second_order", "corotational"])
def test_staged_increment_under_a_nonlinear_regime(regime):
    # A column of 10 m, pinned at both ends, built then loaded at a third of its Euler load with
    # a push at mid-height, in one increment under the regime.
    def solve(u):
        m = welv.Model()
        mat = m.add_material(u.stress(E_STEEL), nu=0.25)
        i = 1e7 / E_STEEL
        sec = m.add_section(sx=u.area(0.01), ix=u.inertia(1e-4), iy=u.inertia(i),
                            iz=u.inertia(i))
        nodes = [m.add_node(0.0, 0.0, u.length(10.0 * k / 8)) for k in range(9)]
        bars = [m.add_bar(a, b, sec, mat) for a, b in zip(nodes, nodes[1:])]
        m.support(nodes[0], "dx dy dz rz")
        m.support(nodes[-1], "dx dy")
        t = welv.Timeline()
        t.activate(bars=bars, supports=[nodes[0], nodes[-1]])
        t.set_regime(regime)
        p = welv.PhaseLoads()
        p.nodal_force(nodes[-1], fz=u.force(-math.pi**2 * 1e7 / 100.0 / 3))
        p.nodal_force(nodes[4], fx=u.force(1e3))
        t.charg(p)
        r = m.solve_phasage(welv.Concrete("ec2", 30), 28.0, t).results()
        return [r.node_disp(nodes[4], "dx") * u.lu, r.node_disp(nodes[0], "ry"),
                r.bar_force_at(bars[3], "my", 1.0) * u.fu * u.lu]

    answers = in_every_system(solve)
    assert_same(answers, 1e-9)
    # Amplified by about 1 / (1 - 1/3) over the linear mid-height sway P L^3 / 48 EI.
    assert answers["N, m"][0] == pytest.approx(1e3 * 1000 / 48 / 1e7 * 1.5, rel=0.02)


# ------------------------------------------------------------------------------------- cables


def cable_stayed(u, fan=6, spacing=10.0, bar=5.0, side=80.0, main=160.0, q=200e3):
    """A deck of side + main + side spans on two pylons 60 m high, four fans of `fan` catenary
    stays anchored every `spacing` m on one plane, the deck in bars of `bar` m under its dead
    load `q` (N/m). Returns the model, the deck nodes and the stays by fan, each as its id, its
    deck anchor and its unstrained length (in the model's units)."""
    m = welv.Model()
    steel = m.add_material(u.stress(E_STEEL), nu=0.3)
    concrete = m.add_material(u.stress(E_CONCRETE), nu=0.2)
    deck = m.add_section(sx=u.area(1.5), ix=u.inertia(6.0), iy=u.inertia(4.0),
                         iz=u.inertia(150.0))
    pylon = m.add_section(sx=u.area(40.0), ix=u.inertia(300.0), iy=u.inertia(250.0),
                          iz=u.inertia(250.0))
    xs = [bar * k for k in range(int(round((2 * side + main) / bar)) + 1)]
    deck_nodes = [m.add_node(u.length(x), 0.0, 0.0) for x in xs]
    at = {round(x, 6): n for x, n in zip(xs, deck_nodes)}
    for a, b in zip(deck_nodes, deck_nodes[1:]):
        m.add_bar(a, b, deck, steel)
    m.support(deck_nodes[0], "dx dy dz rx")
    m.support(deck_nodes[-1], "dy dz rx")
    ea, w = E_STEEL * 0.008, 78.5e3 * 0.008
    fans = []
    for xp in (side, side + main):
        base = m.add_node(u.length(xp), 0.0, u.length(-30.0))
        m.support(base, "dx dy dz rx ry rz")
        m.add_bar(base, at[round(xp, 6)], pylon, concrete)
        heights = [40.0 + 20.0 * k / (fan - 1) for k in range(fan)]
        previous, anchors = at[round(xp, 6)], []
        for h in heights:
            node = m.add_node(u.length(xp), 0.0, u.length(h))
            m.add_bar(previous, node, pylon, concrete)
            previous = node
            anchors.append(node)
        for sign in (-1, 1):
            ids = []
            for k, h in enumerate(heights):
                xd = xp + sign * (fan - k) * spacing
                chord = math.hypot(xd - xp, h)
                tension = q * spacing * chord / h
                l0 = u.length(chord / (1 + tension / ea))
                cable = m.add_cable_element(at[round(xd, 6)], anchors[k], l0, u.force(ea),
                                            w=u.line_load(w))
                ids.append((cable, at[round(xd, 6)], l0))
            fans.append(ids)
    case = m.load_case()
    for node in deck_nodes:
        case.nodal_force(node, fz=u.force(-q * bar))
    return m, deck_nodes, fans


def deck_and_stays(u, state, deck_nodes, cables):
    """The deck's deflection every fifth node (m) and the stays' H (N)."""
    r = state.results()
    dz = [r.node_disp(n, "dz") * u.lu for n in deck_nodes[::5]]
    forces = {c[0]: c[3] for c in state.cable_forces()}
    return dz + [forces[c] * u.fu for c in cables]


@pytest.mark.parametrize("substeps", [1, 3])
def test_cable_stayed_statics(substeps):
    def solve(u):
        m, deck_nodes, fans = cable_stayed(u)
        return deck_and_stays(u, m.solve_cable_static(substeps=substeps), deck_nodes, [])

    assert_same(in_every_system(solve), 1e-9)


def test_cable_stayed_stays_forces():
    def solve(u):
        m, deck_nodes, fans = cable_stayed(u)
        stays = [c for c, _, _ in fans[0] + fans[3]]
        state = m.solve_cable_static(substeps=2)
        return deck_and_stays(u, state, deck_nodes, stays)[len(deck_nodes[::5]):]

    assert_same(in_every_system(solve), 1e-9)


def suspension(u, span=300.0, sag=30.0, spacing=10.0, q=100e3):
    """A main span of two main cables (y = +-13 m) of catenary segments between pylon tops 50 m
    above the deck, back stays to ground anchors, hangers every `spacing` m to the deck's
    edges (y = +-12 m), carried by cross beams on a spine girder."""
    m = welv.Model()
    steel = m.add_material(u.stress(E_STEEL), nu=0.3)
    deck = m.add_section(sx=u.area(1.0), ix=u.inertia(5.0), iy=u.inertia(2.0),
                         iz=u.inertia(40.0))
    cross = m.add_section(sx=u.area(0.2), ix=u.inertia(0.05), iy=u.inertia(0.2),
                          iz=u.inertia(0.1))
    pylon = m.add_section(sx=u.area(20.0), ix=u.inertia(100.0), iy=u.inertia(80.0),
                          iz=u.inertia(80.0))
    top, n = 50.0, int(round(span / spacing))
    h_force = q / 2 * span**2 / (8 * sag)
    ea_c, w_c, ea_h = E_STEEL * 0.1, 78.5e3 * 0.1, E_STEEL * 0.004
    deck_nodes = [m.add_node(u.length(k * spacing), 0.0, 0.0) for k in range(n + 1)]
    for a, b in zip(deck_nodes, deck_nodes[1:]):
        m.add_bar(a, b, deck, steel)
    m.support(deck_nodes[0], "dx dy dz rx")
    m.support(deck_nodes[-1], "dy dz rx")

    def z(x):
        return top - 4 * sag * x * (span - x) / span**2

    for y in (-13.0, 13.0):
        tops = []
        for x in (0.0, span):
            base = m.add_node(u.length(x), u.length(y), u.length(-20.0))
            tops.append(m.add_node(u.length(x), u.length(y), u.length(top)))
            m.add_bar(base, tops[-1], pylon, steel)
            m.support(base, "dx dy dz rx ry rz")
        cable = [tops[0]]
        for k in range(1, n):
            cable.append(m.add_node(u.length(k * spacing), u.length(y), u.length(z(k * spacing))))
            m.support(cable[-1], "rx ry rz")
        cable.append(tops[1])
        for k, (a, b) in enumerate(zip(cable, cable[1:])):
            chord = math.hypot(spacing, z((k + 1) * spacing) - z(k * spacing))
            tension = h_force * chord / spacing
            m.add_cable_element(a, b, u.length(chord / (1 + tension / ea_c)), u.force(ea_c),
                                w=u.line_load(w_c))
        edge_y = math.copysign(12.0, y)
        for k in range(1, n):
            edge = m.add_node(u.length(k * spacing), u.length(edge_y), 0.0)
            m.add_bar(deck_nodes[k], edge, cross, steel)
            length = math.hypot(z(k * spacing), 1.0)
            m.add_cable_element(cable[k], edge, u.length(length / (1 + q / 2 * spacing / ea_h)),
                                u.force(ea_h))
        for t, x in ((tops[0], -100.0), (tops[1], span + 100.0)):
            anchor = m.add_node(u.length(x), u.length(y), 0.0)
            m.support(anchor, "dx dy dz rx ry rz")
            chord = math.hypot(100.0, top)
            tension = h_force * chord / 100.0
            m.add_cable_element(t, anchor, u.length(chord / (1 + tension / ea_c)), u.force(ea_c),
                                w=u.line_load(w_c))
    case = m.load_case()
    for node in deck_nodes[1:-1]:
        case.nodal_force(node, fz=u.force(-q * spacing))
    return m, deck_nodes


@pytest.mark.parametrize("substeps", [1, 3])
def test_suspension_statics(substeps):
    def solve(u):
        m, deck_nodes = suspension(u)
        return deck_and_stays(u, m.solve_cable_static(substeps=substeps), deck_nodes, [])

    assert_same(in_every_system(solve), 1e-9)


def stayed_footbridge(u, finish=5e3):
    """A 2 x 48 m footbridge: a steel deck on bearings at x = +-48, monolithic with a concrete
    pylon fixed 12 m below it, ten stays from the deck at x to the pylon at 28 + |x| / 4 pulled
    at 150 kN, the deck's weight (9.5 kN/m) and a finish of `finish` N/m as nodal loads."""
    m = welv.Model()
    steel = m.add_material(u.stress(2.1e11), nu=0.3)
    concrete = m.add_material(u.stress(3.5e10), nu=0.2)
    deck = m.add_section(sx=u.area(0.1176), ix=u.inertia(0.0796), iy=u.inertia(0.0161),
                         iz=u.inertia(0.0324))
    pylon = m.add_section(sx=u.area(2.04), ix=u.inertia(1.6), iy=u.inertia(1.013),
                          iz=u.inertia(1.013))
    xs = range(-48, 49, 4)
    at = {x: m.add_node(u.length(x), 0.0, 0.0) for x in xs}
    for a, b in zip(xs, xs[1:]):
        m.add_bar(at[a], at[b], deck, steel)
    zs = [-12.0, 0.0, 10.0, 20.0, 30.0, 32.0, 34.0, 36.0, 38.0]
    up = {z: at[0] if z == 0.0 else m.add_node(0.0, 0.0, u.length(z)) for z in zs}
    for a, b in zip(zs, zs[1:]):
        m.add_bar(up[a], up[b], pylon, concrete)
    m.support(up[-12.0], "dx dy dz rx ry rz")
    m.support(at[-48], "dy dz rx")
    m.support(at[48], "dy dz rx")
    ea = 195e9 * 1.05e-3
    stays_x = [-40, -32, -24, -16, -8, 8, 16, 24, 32, 40]
    pulled = [u.length(math.hypot(x, 28 + abs(x) / 4) * (1 - 150e3 / ea)) for x in stays_x]
    stays = [m.add_cable_element(at[x], up[28 + abs(x) / 4], l0, u.force(ea),
                                 w=u.line_load(1.05e-3 * 78.5e3 * 1.15))
             for x, l0 in zip(stays_x, pulled)]
    case = m.load_case()
    for x in xs:
        case.nodal_force(at[x], fz=u.force(-(9.5e3 + finish) * (2.0 if abs(x) < 48 else 1.0) * 2))
    return m, [("cable", c) for c in stays], [(at[x], 2, 0.0) for x in stays_x], pulled


def test_form_finding_of_the_stays():
    # The stays' lengths that bring their deck anchors level under the deck's weight and finish.
    def solve(u):
        m, unknowns, targets, init = stayed_footbridge(u)
        r = m.solve_initial_state(unknowns, targets, init)
        assert r.max_deviation <= 1e-9 * r.span_scale
        return [v * u.lu for v in r.values]

    assert_same(in_every_system(solve), 1e-9)


def test_adjustment_of_stay_lengths():
    # Two stays of a main-span fan made up to bring two deck points of the main span level.
    def solve(u):
        m, deck_nodes, fans = cable_stayed(u)
        inf = math.inf
        unknowns = [("cable_l0", fans[1][k][0], 1.0 * u.lu, -inf, inf) for k in (1, 3)]
        mid = len(deck_nodes) // 2
        targets = [("disp", deck_nodes[mid - 4], 2, 0, 0.0, 0.0),
                   ("disp", deck_nodes[mid - 8], 2, 0, 0.0, 0.0)]
        r = m.solve_reglage(unknowns, targets)
        return [f * u.lu for f in r.factors] + [y * u.lu for y in r.observables]

    assert_same(in_every_system(solve), 1e-9)
