"""Finite inputs whose results, taken naively, leave the range of doubles: each function answers
with a finite value where the answer is representable (computed in a form that does not
overflow), and refuses the input by name with its rule where it is not or where the input is
absurd; the ordinary inputs beside them answer as before."""

import math

import pytest

import welv
from test_reglage import cantilever

REGLAGE = "reglage failed: "
HISTORY = "bar force history failed: bar_force_history: "


def tendon():
    return welv.Tendon(1, 0.1, -0.4, 0.2, 2500.0)


def beam_of_two_bars():
    """Nodes at x = 0, 5, 10 along X, node 1 fixed; the free DOFs are nodes 2 and 3's six each."""
    m = welv.Model()
    for x in (0, 5, 10):
        m.add_node(x, 0, 0)
    mat = m.add_material(2e11)
    sec = m.add_section(sx=0.01, ix=1e-4, iy=1e-4, iz=1e-4)
    m.add_bar(1, 2, sec, mat)
    m.add_bar(2, 3, sec, mat)
    m.support(1, "dx dy dz rx ry rz")
    return m


def translated(dx):
    """A station in which nodes 2 and 3 move by dx along X."""
    row = [0.0] * 12
    row[0] = row[6] = dx
    return [row]


def huge_damping_over_one_ratio():
    """Base shear and displacements along X of a bar of two free masses by the CQC rule with every
    modal damping ratio 1e300, each over the same with the one ratio 1e300 for all modes."""
    m = welv.Model()
    mat = m.add_material(2.1e11, rho=7850.0)
    sec = m.add_section(sx=0.01, ix=1e-5, iy=1e-5, iz=1e-5)
    nodes = [m.add_node(x, 0, 0) for x in (0, 2, 4)]
    m.add_bar(nodes[0], nodes[1], sec, mat)
    m.add_bar(nodes[1], nodes[2], sec, mat)
    m.support(nodes[0], "dx dy dz rx ry rz")
    for n in nodes[1:]:
        m.support(n, "dy dz rx ry rz")
    r = m.modal_analysis()
    spectrum = welv.Spectrum.ec8_elastic(2.0, 1.2, 0.15, 0.5, 2.0, 1.0)
    base, _, disp = r.response_spectrum_modal_damping(0, spectrum, [1e300] * r.n_modes())
    one_base, _, one_disp = r.response_spectrum(0, spectrum, xi=1e300, rule="cqc")
    return [base / one_base, disp[6] / one_disp[6], disp[12] / one_disp[12]]


def adjusted(weight, objective):
    """A cantilever of E·I = 1e5 whose tip deflection of 0.01 is met by two case factors, the first
    weighted by `weight`: the two factors, the norm and the multiplier."""
    r = cantilever().solve_reglage(
        [("case", 1, weight, -100, 100), ("case", 2, 1.0, -100, 100)],
        [("disp", 3, 2, 0, 0.01, 0.01)], objective=objective)
    return [*r.factors, r.objective, *r.target_multipliers]


# The first factor carries the tip alone when it is cheap, the second when the first is dear.
CHEAP_FIRST = [2.733096085409248, 0.8540925266903902, 8.199288256227728, -1639.8576512455454]
DEAR_FIRST = [0.0, 9.6, 92.16, -18432.0]


@pytest.mark.parametrize("call, expected", [
    # A tendon's eccentricities are at most 1e6; a subnormal or NaN length, a NaN or far
    # extrapolated abscissa leave its slopes, load or parabola without a finite value.
    (lambda: welv.Tendon(1, 1e308, 0.0, 0.0, 1e3), "e_start must have magnitude <= 1e6 (got "
     "1e308)"),
    (lambda: welv.Tendon(1, 0.0, 0.0, -1e7, 1e3), "e_end must have magnitude <= 1e6 (got "
                                                  "-1e7)"),
    (lambda: welv.Tendon(1, 1e6, -1e6, 1e6, 1e12).e_at(0.25), -5e5),
    (lambda: welv.Tendon.from_passage_points(1, [(0, 0), (1e7, -2e6), (2e7, 0)], 1e3),
     "e_mid must have magnitude <= 1e6 (got -2e6)"),
    (lambda: tendon().anchor_tangents(1e-320), "length = 1e-320 is too short: the "
     "tendon's anchor slopes over it exceed the range of doubles"),
    (lambda: tendon().anchor_tangents(math.nan), "length must be finite (got NaN)"),
    (lambda: tendon().anchor_tangents(20.0), (-0.105, 0.115)),
    (lambda: tendon().anchor_tangents(-1.0), (0.0, 0.0)),
    (lambda: tendon().balancing_udl(1e-200), "length = 1e-200 is too short: the "
     "tendon's curvature and balancing load over it exceed the range of doubles"),
    (lambda: tendon().balancing_udl(math.inf), "length must be finite (got inf)"),
    (lambda: tendon().balancing_udl(20.0), 27.5),
    (lambda: tendon().e_at(1e200), "xi = 1e200 extrapolates the tendon's parabola "
     "beyond the range of doubles"),
    (lambda: tendon().e_at(math.nan), "xi must be finite (got NaN)"),
    (lambda: tendon().e_at(2.0), 4.7),
    # CQC: a large damping ratio or frequency ratio gives the limit of the correlation.
    (lambda: welv.cqc([1.0, 2.0], [1.0, 2.0], 1e300), math.sqrt(5.0 + 8.0 * math.sqrt(0.5) / 1.5)),
    (lambda: welv.cqc([1.0, 2.0], [1e-300, 1e300], 0.05), math.sqrt(5.0)),
    (lambda: welv.cqc([3.0, -2.0], [10.0, 10.0], 0.05), 1.0),
    (lambda: welv.cqc([1e300, 1e300], [1.0, 1.0], 0.05),
     "cqc: the combination of these responses exceeds the range of doubles"),
    (huge_damping_over_one_ratio, [1.0, 1.0, 1.0]),
    # Rayleigh coefficients of a frequency whose square overflows: alpha -> 2 w1 z1 and
    # beta -> 2 z2 / w2.
    (lambda: welv.rayleigh_from_damping(0.05, 1.0, 0.02, 1e300), (0.1, 4e-302)),
    (lambda: welv.rayleigh_from_damping(0.02, 1e300, 0.05, 1.0), (0.1, 4e-302)),
    (lambda: welv.rayleigh_from_damping(1e308, 10.0, 0.05, 1e300),
     "rayleigh_from_damping: the coefficients for z1 = 1e308, w1 = 10, z2 = 0.05, "
     "w2 = 1e300 exceed the range of doubles"),
    (lambda: welv.rayleigh_from_damping(0.02, 2 * math.pi, 0.05, 10 * math.pi),
     (0.1308996938995747, 0.0030504697425946608)),
    # Line masses over a long bar: the lumped masses are representable, the block's l^3 is not.
    (lambda: welv.line_mass_lumped("lin", [1.0, 2.0], 1e300), (2.0 / 3.0 * 1e300, 5.0 / 6.0 *
                                                                1e300)),
    (lambda: welv.line_mass_lumped("uni", [1e300], 1e300), "line_mass_lumped: the masses of this "
     "law over l = 1e300 exceed the range of doubles"),
    (lambda: welv.line_mass_lumped("uni", [math.nan], 1.0), "line mass 'uni': value 0 must be "
                                                            "finite (got NaN)"),
    (lambda: welv.line_mass_lumped("uni", [2.0], math.inf), "line_mass_lumped: l must be finite "
                                                            "(got inf)"),
    (lambda: welv.line_mass_lumped("lin", [0.0, 3.0], 1.0), (0.5, 1.0)),
    (lambda: welv.consistent_line_mass_block("uni", [1.0], 1e300)[0][0],
     "consistent_line_mass_block: the masses of this law over l = 1e300 exceed the "
     "range of doubles"),
    (lambda: welv.consistent_line_mass_block("uni", [2.0], 3.0)[1][1], 2.0 * 3.0 * 156 / 420),
    # LM71 tails whose load 80 alpha L overflows.
    (lambda: welv.lm71_pattern(1.0, 1e308), "tail length L = 1e308 m makes the load "
     "of each tail, 80·alpha·L kN, exceed the range of doubles"),
    (lambda: welv.lm71_pattern(1.0, 1e300)[1][1], (5.6, 1e300, 8e301)),
    # Bar forces of huge displacements: a rigid translation strains nothing, a stretch of 1e300
    # has forces beyond the range.
    (lambda: beam_of_two_bars().bar_force_history(translated(1e300), 2)[0], [0.0] * 12),
    (lambda: beam_of_two_bars().bar_force_history(translated(1e300), 1),
     HISTORY + "the end forces of bar 1 at displacement station 0 exceed the range of doubles "
     "(displacements up to 1e300 against its stiffness)"),
    (lambda: beam_of_two_bars().bar_force_history(translated(1e-3), 1)[0][6], 2e11 * 0.01 / 5 *
     1e-3),
    # The l2 norm squares its weights: a weight beyond 1e150 is refused, the others answer.
    (lambda: adjusted(1e160, "l2"), REGLAGE + "weight 1e160 at unknown 0: the l2 "
     "norm squares it, so it must be <= 1e150"),
    (lambda: adjusted(1e150, "l2"), DEAR_FIRST),
    (lambda: adjusted(1e160, "l1")[2], 9.6),
    (lambda: adjusted(1.0, "l2"), CHEAP_FIRST),
])
def test_results_are_finite_or_the_input_is_refused(call, expected):
    if isinstance(expected, str):
        with pytest.raises(ValueError) as info:
            call()
        assert str(info.value) == expected
        return
    got = call()
    assert got == pytest.approx(expected, rel=1e-9, abs=0.0)


# ---------------------------------------------------------------- loads beyond the doubles


def steel_bar():
    """A 6 m steel bar (kN, m) clamped at node 1 and held along dz at node 2."""
    m = welv.Model()
    mat = m.add_material(2.1e8, nu=0.3, rho=7.85)
    sec = m.add_section(sx=0.02, ix=1e-5, iy=4e-4, iz=1e-4)
    a, b = m.add_node(0.0, 0.0, 0.0), m.add_node(6.0, 0.0, 0.0)
    bar = m.add_bar(a, b, sec, mat)
    m.support(a, "dx dy dz rx ry rz")
    m.support(b, "dz")
    return m, bar


def overflow(case, load, where):
    return (f"analysis failed: load case {case}: load {load} overflows the range of doubles in "
            f"{where}: a load this large is a slip of units or of typing")


ON_BAR = "the loads it puts on bar 1 or the field they make inside it"


# A load whose values, or the products the analysis forms from them (rho·A·g, a resultant times
# the span, the deflection's resultant times the span cubed), leave the range of doubles with the
# margin a load keeps is refused naming its case and itself, whatever its kind; the same loads a
# few orders smaller are answered.
@pytest.mark.parametrize("add, text", [
    (lambda c, bar: c.self_weight(gz=-1.7e308), overflow("2 ('G')", "1 (self_weight)", ON_BAR)),
    (lambda c, bar: c.self_weight(gz=-1e308), overflow("2 ('G')", "1 (self_weight)", ON_BAR)),
    (lambda c, bar: (c.nodal_force(2, fy=1.0), c.bar_uniform(bar, wz=-1e306)),
     overflow("2 ('G')", "2 (bar_uniform on bar 1)", ON_BAR)),
    (lambda c, bar: c.bar_linear(bar, wz1=0.0, wz2=-3e305),
     overflow("2 ('G')", "1 (bar_linear on bar 1)", ON_BAR)),
    (lambda c, bar: c.bar_concentrated(bar, 0.3, fy=2e306),
     overflow("2 ('G')", "1 (bar_concentrated on bar 1)", ON_BAR)),
    (lambda c, bar: c.imposed_strain(bar, eps_x=1e303),
     overflow("2 ('G')", "1 (imposed_strain on bar 1)", ON_BAR)),
    # Each load in range, their sum at a node out of it: the load that brings it there is named.
    (lambda c, bar: (c.nodal_force(2, fx=1e307), c.nodal_force(2, fx=1e307)),
     overflow("2 ('G')", "2 (nodal force on node 2)",
              "the case's load at node 2 along dx, which it brings to 2e307")),
    (lambda c, bar: (c.nodal_force(2, fx=9e306), c.bar_uniform(bar, wx=1e306)),
     overflow("2 ('G')", "2 (bar_uniform on bar 1)",
              "the case's load at the extremity node of bar 1 along dx, which it brings to "
              "1.2e307")),
])
def test_a_load_beyond_the_doubles_is_refused_by_name(add, text):
    m, bar = steel_bar()
    m.load_case("fine").bar_uniform(bar, wz=-10.0)  # the refusal names the case that overflows
    add(m.load_case("G"), bar)
    with pytest.raises(ValueError) as info:
        m.solve()
    assert str(info.value) == text


def test_large_loads_within_the_doubles_answer_in_proportion():
    """Self weight of 1e300 and a span load of 1e300 answer as 1e300 times the unit load: the
    reactions of the propped cantilever (5/8 and 3/8 of wL, root moment wL²/8) and the moment
    at mid-span."""
    for scale in (1.0, 1e300):
        m, bar = steel_bar()
        m.load_case().self_weight(gz=-scale)
        m.load_case().bar_uniform(bar, wz=-scale)
        r = m.solve()
        for case, w in ((0, 7.85 * 0.02 * scale), (1, scale)):
            assert r.reaction(1, "dz", case) == pytest.approx(5 / 8 * w * 6.0, rel=1e-12)
            assert r.reaction(2, "dz", case) == pytest.approx(3 / 8 * w * 6.0, rel=1e-12)
            assert r.reaction(1, "ry", case) == pytest.approx(-w * 36.0 / 8, rel=1e-12)
            # M(3 m) = R2·3 − w·3²/2 = (27/4 − 9/2)·w, sagging, which My gives negative.
            assert r.bar_force_at(bar, "my", 0.5, case) == pytest.approx(
                -(27 / 4 - 9 / 2) * w, rel=1e-12)


def test_a_model_file_with_a_weight_beyond_the_doubles_is_refused(tmp_path):
    path = tmp_path / "frame.yaml"
    path.write_text(
        "option: spatiale\n"
        "materials: [{id: 1, E: 2.1e8, nu: 0.3, rho: 7.85}]\n"
        "sections: [{id: 1, kind: constant, props: {sx: 1.5, ix: 1e-2, iy: 4e-2, iz: 1e-2}}]\n"
        "nodes: [{id: 1, x: 0, y: 0, z: 0}, {id: 2, x: 0, y: 0, z: 4}, {id: 3, x: 6, y: 0, z: 4},\n"
        "        {id: 4, x: 6, y: 0, z: 0}]\n"
        "bars: [{id: 1, n1: 1, n2: 2, section: 1, material: 1},\n"
        "       {id: 2, n1: 2, n2: 3, section: 1, material: 1},\n"
        "       {id: 3, n1: 3, n2: 4, section: 1, material: 1}]\n"
        "supports: [{node: 1, fixed: [dx, dy, dz, rx, ry, rz]},\n"
        "           {node: 4, elastic_diag: [1e6, 1e6, 1e6, 1e6, 1e6, 1e6]}]\n"
        "load_cases: [{id: 1, loads: [{type: self_weight, gz: -1e308}]}]\n")
    with pytest.raises(ValueError) as info:
        welv.solve_yaml(str(path))
    assert str(info.value) == overflow(1, "1 (self_weight)", ON_BAR)


def test_a_staged_load_beyond_the_doubles_is_refused_as_the_increments():
    m, bar = steel_bar()
    t = welv.Timeline()
    t.activate(bars=[bar], supports=[1, 2])
    p = welv.PhaseLoads()
    p.bar_uniform(bar, wz=-10.0)
    p.bar_uniform(bar, wz=-1e306)
    t.charg(p)
    with pytest.raises(ValueError) as info:
        m.solve_phasage(welv.Concrete("ec2", 30), 28.0, t)
    assert str(info.value) == ("phasage failed: the increment's load 2 (bar_uniform on bar 1) "
                               "overflows the range of doubles in " + ON_BAR + ": a load this "
                               "large is a slip of units or of typing")


# ---------------------------------------------------------------- results beyond the doubles


def portal(fx):
    """A 6 m x 4 m steel portal (kN, m) fixed at both feet, fx at the head of its first column
    (node 2): its end forces are summed from products of the stiffness with the displacements
    that overflow well before the forces themselves do."""
    m = welv.Model()
    mat = m.add_material(2.1e8, nu=0.3)
    sec = m.add_section(sx=0.02, ix=1e-5, iy=4e-4, iz=1e-4)
    nodes = [m.add_node(x, 0, z) for x, z in ((0, 0), (0, 4), (6, 4), (6, 0))]
    bars = [m.add_bar(a, b, sec, mat) for a, b in zip(nodes, nodes[1:])]
    m.support(nodes[0], "dx dy dz rx ry rz")
    m.support(nodes[-1], "dx dy dz rx ry rz")
    m.load_case().nodal_force(nodes[1], fx=fx)
    return m, nodes, bars


def plane_cantilever(length, fy):
    """One bar along X (kN, m), E I = 2,100 kN m^2, fixed at node 1, fy at its tip (node 2)."""
    m = welv.Model("plane")
    mat = m.add_material(2.1e8, nu=0.3)
    sec = m.add_section(sx=0.01, ix=1e-5, iy=1e-5, iz=1e-5)
    a, b = m.add_node(0, 0, 0), m.add_node(length, 0, 0)
    bar = m.add_bar(a, b, sec, mat)
    m.support(a, "dx dy rz")
    m.load_case().nodal_force(b, fy=fy)
    return m, [a, b], [bar]


def every_reading(r, nodes, bars, case=0):
    """Every displacement and reaction of the nodes, and each bar's six forces and displacements
    at its ends, at 0.3 and at mid-span: what the readers of a case hand back."""
    dofs = ("dx", "dy", "dz", "rx", "ry", "rz")
    values = [f(n, d, case) for n in nodes for d in dofs for f in (r.node_disp, r.reaction)]
    for b in bars:
        for xi in (0.0, 0.3, 0.5, 1.0):
            values += [r.bar_force_at(b, c, xi, case) for c in ("N", "Ty", "Tz", "Mx", "My", "Mz")]
            values += [r.bar_disp_at(b, d, xi, case) for d in dofs]
    return values


def in_proportion(got, unit, load):
    """Each reading `load` times the unit load's, to 1e-12 of the largest."""
    largest = max(abs(v) for v in unit)
    return all(math.isfinite(g) and abs(g - load * u) <= 1e-12 * abs(load) * largest
               for g, u in zip(got, unit))


def results_overflow(load, where):
    return overflow(1, f"1 (nodal force on node {load})", where)


# Loads below the limit a load keeps on its own whose results, summed naively, leave the range:
# each is answered finite and in proportion, or refused naming the load, never the restraint.
@pytest.mark.parametrize("build, load, text", [
    (portal, 5e306, None),
    (portal, 8.5e306, results_overflow(2, "the forces it makes in bar 2")),
    (portal, 1e307, results_overflow(2, "the forces it makes in bar 1")),
    (lambda f: plane_cantilever(4.0, f), 1e306, None),
    # The root moment F L = 1.7e308 is a double, but not with the margin a load keeps.
    (lambda f: plane_cantilever(17.0, f), 1e307,
     results_overflow(2, "the forces it makes in bar 1")),
    # The tip deflection F L^3 / (3 E I) is no double at all.
    (lambda f: plane_cantilever(40.0, f), 1e307,
     results_overflow(2, "the displacement it makes at node 2 along dy")),
])
def test_results_beyond_the_doubles_are_refused_by_the_load(build, load, text):
    m, nodes, bars = build(load)
    if text is not None:
        with pytest.raises(ValueError) as info:
            m.solve()
        assert str(info.value) == text
        return
    unit_model, _, _ = build(1.0)
    unit = every_reading(unit_model.solve(), nodes, bars)
    assert in_proportion(every_reading(m.solve(), nodes, bars), unit, load)


def test_a_case_of_several_loads_beyond_the_doubles_names_its_largest():
    m, nodes, bars = portal(1.0)
    case = m.load_case("huge")
    case.nodal_force(nodes[2], fz=-1.0)
    case.nodal_force(nodes[2], mx=1.0)
    case.nodal_force(nodes[1], fy=8.5e306)
    case.nodal_force(nodes[1], fz=3.0)
    with pytest.raises(ValueError) as info:
        m.solve()
    assert str(info.value) == overflow("2 ('huge')", "3 (nodal force on node 2)",
                                       "the forces it makes in bar 1")


def subnormal_pair(tiny):
    """The cantilever of 4 m (E I = 2,100 kN m^2) under -10 kN at its tip in case 0 and `tiny` in
    case 1: a tiny load is answered at its own size, and the normal case beside it as alone."""
    m, nodes, bars = plane_cantilever(4.0, -10.0)
    m.load_case().nodal_force(nodes[1], fy=tiny)
    return m, nodes, bars


@pytest.mark.parametrize("tiny", [1e-300, 1e-310, 1e-320, 5e-324, -3e-318])
def test_a_tiny_load_is_answered_at_its_own_size(tiny):
    m, nodes, bars = subnormal_pair(tiny)
    r = m.solve()
    alone, _, _ = plane_cantilever(4.0, -10.0)
    assert every_reading(r, nodes, bars, 0) == every_reading(alone.solve(), nodes, bars)
    # Statics: tip F L^3 / (3 E I), root reaction -F and moment -F L, shear F all along.
    for got, want in ((r.node_disp(2, "dy", 1), tiny * 64.0 / 6300.0),
                      (r.reaction(1, "dy", 1), -tiny),
                      (r.reaction(1, "rz", 1), -4.0 * tiny),
                      (r.bar_force_at(1, "ty", 0.5, 1), tiny)):
        # To the last digits doubles hold at that size: a few units of the smallest subnormal.
        assert abs(got - want) <= max(1e-14 * abs(want), 4 * 5e-324), (got, want)
    unit, _, _ = plane_cantilever(4.0, 1.0)
    unit = every_reading(unit.solve(), nodes, bars)
    largest = max(abs(u) for u in unit)
    for got, u in zip(every_reading(r, nodes, bars, 1), unit):
        assert abs(got - tiny * u) <= max(1e-12 * abs(tiny) * largest, 4 * 5e-324), (got, u)


@pytest.mark.parametrize("build", [portal, lambda f: plane_cantilever(4.0, f),
                                   lambda f: plane_cantilever(17.0, f)])
@pytest.mark.parametrize("load", [1e306, 3e306, 1e307, 1e308, 1e-300, 1e-305, 1e-310, 1e-315,
                                  1e-320])
def test_loads_at_the_ends_of_the_range_are_answered_in_proportion_or_refused(build, load):
    m, nodes, bars = build(load)
    try:
        r = m.solve()
    except ValueError as e:
        assert load >= 1e306, e  # a tiny load is always answered
        assert str(e).startswith("analysis failed: load case 1: load 1 (nodal force on node 2) "
                                 "overflows the range of doubles in "), e
        return
    unit_model, _, _ = build(1.0)
    unit = every_reading(unit_model.solve(), nodes, bars)
    largest = max(abs(v) for v in unit)
    for got, u in zip(every_reading(r, nodes, bars), unit):
        # To 1e-12 of the largest reading, or a few units of the smallest subnormal.
        assert abs(got - load * u) <= max(1e-12 * load * largest, 4 * 5e-324), (got, u)
