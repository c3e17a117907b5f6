"""Cable and load adjustment from Python: the linear path on a cantilever and a simply supported
beam (closed forms), the cable path on a small cable-and-bar frame (a tension target, the
sensitivities against finite differences of re-solved cable statics), ReglageResults and its
accessors, the refusals behind "reglage failed: ", dependent equality targets on a base state,
random nearly collinear problems against an independent optimum, and the note of a refused
tangent of an adjusted cable state."""

import inspect
import itertools
import math
import random

import numpy as np
import pytest
from scipy.optimize import linprog

import welv

INF = math.inf


def cantilever():
    """Nodes at x = 0, 5, 10, E·I = 1e5, node 1 fixed; case 1 fz = +1 at the tip, case 2 fz = +1
    at mid-span."""
    m = welv.Model()
    for x in (0, 5, 10):
        m.add_node(x, 0, 0)
    mat = m.add_material(1e5)
    sec = m.add_section(sx=1.0, ix=1.0, iy=1.0, iz=1.0)
    m.add_bar(1, 2, sec, mat)
    m.add_bar(2, 3, sec, mat)
    m.support(1, "dx dy dz rx ry rz")
    m.load_case().nodal_force(3, fz=1.0)
    m.load_case().nodal_force(2, fz=1.0)
    return m


CANTILEVER_UNKNOWNS = [("case", 1, 1.0, -100, 100), ("case", 2, 1.0, -100, 100)]
TIP_TARGET = [("disp", 3, 2, 0, 0.01, 0.01)]


def tiny_frame(l0=99.9, w=0.0, fx_b=None, base_fx_b=0.0):
    """A fixed, B sliding in x, held by a bar B-C of EA/L = 1e5; a cable A->B of ea 1e6 and
    weight w. The first load case holds `base_fx_b` at B; with `fx_b` a second case holds that
    force at B."""
    m = welv.Model()
    for x in (0, 100, 110):
        m.add_node(x, 0, 0)
    mat = m.add_material(1e6)
    sec = m.add_section(sx=1.0, ix=1e-2, iy=1e-2, iz=1e-2)
    m.add_bar(2, 3, sec, mat)
    m.support(1, "dx dy dz rx ry rz")
    m.support(2, "dy dz rx ry rz")
    m.support(3, "dx dy dz rx ry rz")
    m.add_cable_element(1, 2, l0, 1e6, w=w)
    base = m.load_case()
    if base_fx_b:
        base.nodal_force(2, fx=base_fx_b)
    if fx_b is not None:
        m.load_case().nodal_force(2, fx=fx_b)
    return m


def test_signature():
    line = ("($self, unknowns, targets, objective=\"l2\", max_outer=30, tol_drift_rel=1e-10, "
            "tol_feas_rel=1e-09, inner_tol_rel=1e-10, inner_newton_tol_rel=1e-12)")
    assert welv.Model.solve_reglage.__text_signature__ == line
    assert inspect.signature(welv.Model.solve_reglage).parameters


@pytest.mark.parametrize("objective, factors, value", [
    ("l1", (3.0, 0.0), 3.0),
    ("l2", (2.733096085409253, 0.8540925266903915), 8.199288256227758),
    ("L2", (2.733096085409253, 0.8540925266903915), 8.199288256227758),
    ("Linf", (2.285714285714286, 2.285714285714286), 2.285714285714286),
])
def test_linear_path_norms_on_a_cantilever(objective, factors, value):
    r = cantilever().solve_reglage(CANTILEVER_UNKNOWNS, TIP_TARGET, objective=objective)
    assert r.factors == pytest.approx(factors, abs=1e-8)
    assert r.objective == pytest.approx(value, abs=1e-8)
    assert r.observables == pytest.approx([0.01], abs=1e-8)
    assert r.state() is None
    assert r.iterations == 2 and len(r.violation_trace) == 2
    assert len(r.kkt) == 4 and all(k <= 1e-9 for k in r.kkt)
    assert r.bound_multipliers == [0.0, 0.0]
    # Every list is a new copy.
    r.factors.append(1.0)
    assert len(r.factors) == 2


def test_l2_multiplier_balances_the_gradient():
    r = cantilever().solve_reglage(CANTILEVER_UNKNOWNS, TIP_TARGET)
    # grad f + lambda * S = 0 with S the tip deflections of the two unit cases.
    s = (1000 / 3e5, 25 * 25 / 6e5)
    lam = r.target_multipliers[0]
    for x, sk in zip(r.factors, s):
        assert 2 * x + lam * sk == pytest.approx(0.0, abs=1e-9)


def test_an_active_bound_and_a_range():
    m = cantilever()
    r = m.solve_reglage([("case", 1, 1.0, -100, 2.0), ("case", 2, 1.0, -100, 100)],
                        [("disp", 3, 2, 0, 0.01, 0.02)], objective="l1")
    # The tip case alone would need 3.0; its upper bound 2 leaves the rest to case 2.
    s1, s2 = 1000 / 3e5, 25 * 25 / 6e5
    assert r.factors == pytest.approx([2.0, (0.01 - 2 * s1) / s2], abs=1e-9)
    assert r.bound_multipliers[0] > 0 and r.bound_multipliers[1] == 0.0
    assert r.target_multipliers[0] < 0  # the lower side of the range holds


def test_target_slots_read_what_the_docstring_says():
    # Case 1 held at an amplitude of exactly 2: each target then reads its quantity at that
    # amplitude. A bar_force target is the end force of the node on the bar: the internal force
    # at the extremity, its opposite at the origin.
    m = cantilever()
    m.load_case().nodal_force(3, fx=1.0)   # case 3: bar 2 in tension too
    full = m.solve()
    unknowns = [("case", 1, 1.0, 2.0, 2.0), ("case", 2, 1.0, 0.0, 0.0),
                ("case", 3, 1.0, 2.0, 2.0)]
    rows = [(("disp", 3, 2, 0), 2 * (full.node_disp(3, "dz", 0) + full.node_disp(3, "dz", 2))),
            (("reaction", 1, 4, 0), 2 * (full.reaction(1, "ry", 0) + full.reaction(1, "ry", 2)))]
    for end, xi, sign in ((0, 0.0, -1.0), (1, 1.0, 1.0)):
        for comp, name in ((0, "N"), (2, "Tz"), (4, "My")):
            internal = sum(full.bar_force_at(2, name, xi, c) for c in (0, 2))
            rows.append((("bar_force", 2, end, comp), sign * 2 * internal))
    r = m.solve_reglage(unknowns, [(*slots, -1e9, 1e9) for slots, _ in rows])
    for value, (slots, expected) in zip(r.observables, rows):
        assert value == pytest.approx(expected, rel=1e-9, abs=1e-12), slots
    assert any(abs(e) > 0 for (k, *_), e in rows if k == "bar_force")


def test_simply_supported_jack_cancels_the_midspan_deflection():
    m = welv.Model()
    for x in (0.0, 5.0, 10.0):
        m.add_node(x, 0, 0)
    mat = m.add_material(3e10, nu=0.2)
    sec = m.add_section(sx=1.0, ix=1.0, iy=0.5, iz=0.5)
    b1 = m.add_bar(1, 2, sec, mat)
    b2 = m.add_bar(2, 3, sec, mat)
    m.support(1, "dx dy dz rx")
    m.support(3, "dy dz")
    g = m.load_case()
    g.bar_uniform(b1, wz=-10000.0)
    g.bar_uniform(b2, wz=-10000.0)
    j = m.load_case()
    j.nodal_force(2, fz=1.0)
    r = m.solve_reglage([("case", j.id, 1.0, -1e9, 1e9)], [("disp", 2, 2, 0, 0.0, 0.0)])
    assert r.factors[0] == pytest.approx(62500.0, rel=1e-9)
    assert r.iterations == 2
    assert r.bound_multipliers == [0.0]


def test_targets_met_at_zero_converge_on_the_first_pass():
    r = cantilever().solve_reglage(CANTILEVER_UNKNOWNS, [("disp", 3, 2, 0, -1.0, 1.0)])
    assert r.factors == [0.0, 0.0] and r.iterations == 1 and r.objective == 0.0


def test_cable_path_length_change_meets_a_tension():
    r = tiny_frame().solve_reglage([("cable_l0", 1, 1.0, -INF, INF)],
                                   [("cable_tension", 1, 0, 0, 1000.0, 1000.0)])
    assert r.factors[0] == pytest.approx(-0.0098901098901099, abs=1e-9)
    assert r.observables[0] == pytest.approx(1000.0, rel=1e-9)
    state = r.state()
    assert isinstance(state, welv.CableStaticResults)
    assert state.cable_forces()[0][3] == r.observables[0]
    assert r.violation_trace[-1] == r.max_violation <= 1e-9


def test_cable_model_with_case_unknowns_runs_the_cable_path():
    m = tiny_frame(fx_b=1.0)
    r = m.solve_reglage([("case", 2, 1.0, -INF, INF)],
                        [("cable_tension", 1, 0, 0, 1000.0, 1000.0)])
    assert isinstance(r.state(), welv.CableStaticResults)
    assert r.observables[0] == pytest.approx(1000.0, rel=1e-9)
    # The state records the fingerprint of the model it was solved on.
    assert isinstance(m.tangent_of_cable_state(r.state()), welv.TangentState)


def test_an_infinite_bound_on_the_closed_side_is_refused():
    m = tiny_frame(fx_b=1.0)
    with pytest.raises(ValueError) as e:
        m.solve_reglage([("case", 2, 1.0, INF, INF)], [("cable_tension", 1, 0, 0, 1e3, 1e3)])
    assert str(e.value) == ("reglage failed: unknown 0: lower bound +inf or upper bound -inf "
                            "leaves no admissible value")
    with pytest.raises(ValueError, match="no admissible value"):
        m.solve_reglage([("case", 2, 1.0, -INF, -INF)], [("cable_tension", 1, 0, 0, 1e3, 1e3)])
    r = m.solve_reglage([("case", 2, 1.0, -INF, INF)], [("cable_tension", 1, 0, 0, 1e3, 1e3)])
    assert r.factors[0] == pytest.approx(990.0, rel=1e-6)


# ---- sensitivities against finite differences ----
#
# With tolerances no pass can miss, the first pass is returned: for one unknown with open
# bounds and one equality target its factor is (target - v0) / S, S the analytic sensitivity at
# the start. The target is placed at v0 + S_fd·h with S_fd a central difference of re-solved
# cable statics, so the factor must come back as h.

TARGETS = {
    "disp": ("disp", 2, 0, 0),
    "reaction_anchor": ("reaction", 1, 0, 0),
    "reaction_bar": ("reaction", 3, 0, 0),
    "bar_force": ("bar_force", 1, 0, 0),
    "tension": ("cable_tension", 1, 0, 0),
}


def measured(model, key):
    """The target's value in the cable statics of `model` (its first load case alone)."""
    kind, a, b, c = TARGETS[key]
    if kind == "bar_force":
        # Read through the engine's own measurement: a range met at zero returns the value at
        # zero factors.
        r = model.solve_reglage([("cable_l0", 1, 1.0, -INF, INF)],
                                [TARGETS[key] + (-1e300, 1e300)])
        return r.observables[0]
    state = model.solve_cable_static()
    res = state.results()
    comps = ["dx", "dy", "dz", "rx", "ry", "rz"]
    if kind == "disp":
        return res.node_disp(a, comps[b])
    if kind == "reaction":
        return res.reaction(a, comps[b])
    return state.cable_forces()[0][3]


@pytest.mark.parametrize("w", [0.0, 5.0])
@pytest.mark.parametrize("unknown", ["cable_l0", "case"])
@pytest.mark.parametrize("key", sorted(TARGETS))
def test_first_pass_sensitivity_matches_finite_differences(w, unknown, key):
    base_fx = 200.0
    if unknown == "cable_l0":
        def model_at(d):
            return tiny_frame(l0=99.9 + d, w=w, base_fx_b=base_fx)
        h, model = 1e-3, tiny_frame(w=w, base_fx_b=base_fx)
        u = ("cable_l0", 1, 1.0, -INF, INF)
    else:
        def model_at(d):
            return tiny_frame(w=w, base_fx_b=base_fx + d)
        h, model = 10.0, tiny_frame(w=w, fx_b=1.0, base_fx_b=base_fx)
        u = ("case", 2, 1.0, -INF, INF)
    v0 = measured(model_at(0.0), key)
    eps = h * 1e-2
    s_fd = (measured(model_at(eps), key) - measured(model_at(-eps), key)) / (2 * eps)
    assert s_fd != 0.0
    target = v0 + s_fd * h
    r = model.solve_reglage([u], [TARGETS[key] + (target, target)], tol_drift_rel=1e300,
                            tol_feas_rel=1e300)
    assert r.iterations == 1
    assert r.factors[0] == pytest.approx(h, rel=1e-6)


# ---- refusals ----

@pytest.mark.parametrize("unknowns, targets, kwargs, message", [
    ([("Case", 2, 1.0, 0.0, 10.0)], [("dsp", 3, 2, 0, 0.0, 0.0)], {},
     "unknown kind \"Case\": use \"case\" or \"cable_l0\""),
    ([("case", 2, 1.0, 0.0, 10.0)], [("dsp", 3, 2, 0, 0.0, 0.0)], {"objective": "l3"},
     "unknown target kind \"dsp\": use \"disp\", \"reaction\", \"bar_force\" or "
     "\"cable_tension\""),
    ([("case", 2, 1.0, 0.0, 10.0)], TIP_TARGET, {"objective": "L3"},
     "unknown objective \"l3\": use \"l1\", \"l2\" or \"linf\""),
    ([("case", 2, 1.0, 0.0, 10.0)], TIP_TARGET, {"objective": "L\"3"},
     "unknown objective \"l\\\"3\": use \"l1\", \"l2\" or \"linf\""),
])
def test_keyword_errors_in_order(unknowns, targets, kwargs, message):
    with pytest.raises(ValueError) as e:
        cantilever().solve_reglage(unknowns, targets, **kwargs)
    assert str(e.value) == message


@pytest.mark.parametrize("unknowns, targets, kwargs, text", [
    (CANTILEVER_UNKNOWNS, TIP_TARGET, {"max_outer": 0},
     "bad reglage options: max_outer must be >= 1"),
    (CANTILEVER_UNKNOWNS, TIP_TARGET, {"tol_feas_rel": math.nan},
     "bad reglage options: tol_feas_rel must be finite and > 0"),
    ([], [], {}, "reglage needs at least one unknown"),
    ([("case", 1, 0.0, 0, 1)], TIP_TARGET, {}, "weight 0 at unknown 0: must be finite and > 0"),
    ([("case", 1, 1.0, 1.0, 0.0)], TIP_TARGET, {},
     "unknown 0: lower bound exceeds upper bound"),
    ([("case", 1, 1.0, 0, 1)], [("bar_force", 1, 2, 0, 0.0, 0.0)], {},
     "target 0: bar end must be 0 (origin) or 1 (extremity)"),
    ([("case", 1, 1.0, -1, 1), ("case", 1, 1.0, -1, 1)], TIP_TARGET, {},
     "duplicate unknown at index 1"),
    ([("case", 1, 1.0, -100, 100)], [("disp", 1, 2, 0, 0.01, 0.01)], {},
     "infeasible constraint set; offending: target 0 equality on displacement of node 1, DOF 2"),
    ([("case", 1, 1.0, -1, 1)], TIP_TARGET, {},
     "infeasible constraint set; offending: target 0 equality on displacement of node 3, DOF 2"),
])
def test_engine_refusals_behind_the_prefix(unknowns, targets, kwargs, text):
    with pytest.raises(ValueError) as e:
        cantilever().solve_reglage(unknowns, targets, **kwargs)
    assert str(e.value) == "reglage failed: " + text


def test_tuple_lengths_are_checked():
    with pytest.raises(ValueError, match="expected tuple of length 6, but got tuple of length 5"):
        cantilever().solve_reglage(CANTILEVER_UNKNOWNS, [("disp", 3, 2, 0.01, 0.01)])


def test_two_base_cases_on_the_cable_path_are_refused():
    m = tiny_frame(fx_b=1.0)
    m.load_case().nodal_force(2, fx=5.0)
    with pytest.raises(ValueError) as e:
        m.solve_reglage([("cable_l0", 1, 1.0, -INF, INF)], [("cable_tension", 1, 0, 0, 1e3, 1e3)])
    assert str(e.value) == (
        "reglage failed: cable path: 3 non-unknown load cases remain \u2014 cable statics is "
        "nonlinear, combine them into one base case")


def test_unknowns_of_very_different_scales_meet_two_equalities_under_every_norm():
    # Two equalities on a cable length change (near 6 mm) and a case factor (near -3,200): the
    # point is unique, and L2 must reach it as L1 and Linf do, whatever the case weight.
    def frame():
        m = welv.Model()
        for x in (0, 100, 110):
            m.add_node(x, 0, 0)
        mat = m.add_material(1e7)
        sec = m.add_section(sx=1, ix=1, iy=1, iz=1)
        m.add_bar(2, 3, sec, mat)
        m.support(1, "dx dy dz rx ry rz")
        m.support(2, "dy dz rx ry rz")
        m.support(3, "dx dy dz rx ry rz")
        cable = m.add_cable_element(1, 2, 99.95, 2e6)
        m.load_case().nodal_force(2, fx=0)
        m.load_case().nodal_force(2, fx=1)
        return m, cable

    points = []
    for objective in ("l1", "l2", "linf"):
        for case_weight in (1.0, 1e-3):
            m, cable = frame()
            r = m.solve_reglage(
                [("cable_l0", cable, 1.0, -INF, INF), ("case", 2, case_weight, -1e6, 1e6)],
                [("cable_tension", cable, 0, 0, 800, 800), ("disp", 2, 0, 0, -0.004, -0.004)],
                objective=objective)
            assert r.observables == pytest.approx([800, -0.004], rel=1e-9)
            points.append(r.factors)
    for p in points[1:]:
        assert p == pytest.approx(points[0], rel=1e-9)
    assert points[0] == pytest.approx((0.006017593, -3200.0), rel=1e-6)


def settlement_deck(eps, scale):
    """A four-span beam; case 2 settles support 3 by 0.01, case 3 the same plus eps of it at
    support 4, in units `scale` times smaller."""
    m = welv.Model()
    for i in range(5):
        m.add_node(10.0 * i, 0, 0)
    mat = m.add_material(3e10)
    sec = m.add_section(sx=1.0, ix=0.1, iy=0.1, iz=0.1)
    for i in range(4):
        m.add_bar(i + 1, i + 2, sec, mat)
    m.support(1, "dx dy dz rx")
    for k in (2, 3, 4, 5):
        m.support(k, "dy dz")
    m.load_case().nodal_force(2, fz=-1e5)
    m.load_case().support_disp(3, dz=-0.01)
    c = m.load_case()
    c.support_disp(3, dz=-0.01 / scale)
    c.support_disp(4, dz=-0.01 * eps / scale)
    return m


@pytest.mark.parametrize("eps, scale", [
    (1e-3, 1.0), (1e-6, 1.0), (1e-8, 1.0), (1e-3, 1e6), (1e-6, 1e3), (1e-8, 1e6),
])
def test_nearly_collinear_unknowns_meet_two_reactions_under_every_norm(eps, scale):
    points = []
    for objective in ("l1", "l2", "linf"):
        r = settlement_deck(eps, scale).solve_reglage(
            [("case", 2, 1.0, -1e20, 1e20), ("case", 3, 1.0, -1e20, 1e20)],
            [("reaction", 3, 2, 0, 2e5, 2e5), ("reaction", 4, 2, 0, -5e4, -5e4)],
            objective=objective)
        assert r.observables == pytest.approx([2e5, -5e4], rel=1e-6)
        points.append(r.factors)
    # The point is unique, determined to the accuracy the collinearity leaves.
    for p in points[1:]:
        assert p == pytest.approx(points[0], rel=1e-15 / eps)


def test_collinear_unknowns_beyond_the_rank_tolerance_are_refused_by_every_norm():
    for objective in ("l1", "l2", "linf"):
        with pytest.raises(ValueError, match=r"equality targets \[0, 1\] contradict each other"):
            settlement_deck(1e-13, 1.0).solve_reglage(
                [("case", 2, 1.0, -1e20, 1e20), ("case", 3, 1.0, -1e20, 1e20)],
                [("reaction", 3, 2, 0, 2e5, 2e5), ("reaction", 4, 2, 0, -5e4, -5e4)],
                objective=objective)


# ---- dependent equality targets ----

def reactions_model(rows, base):
    """Blocked nodes 1..m (and a bar to a free node); case k + 1 pushes node i by rows[i][k] and
    the last case by base[i]: the dz reaction at node i is -base[i] - rows[i]·x."""
    m = welv.Model()
    nodes = [m.add_node(float(i), 0, 0) for i in range(len(rows))]
    for node in nodes:
        m.support(node, "dx dy dz rx ry rz")
    m.add_bar(nodes[0], m.add_node(0, 0, 5.0), m.add_section(sx=1, ix=1, iy=1, iz=1),
              m.add_material(1e6))
    for k in range(len(rows[0])):
        case = m.load_case()
        for node, row in zip(nodes, rows):
            case.nodal_force(node, fz=row[k])
    base_case = m.load_case()
    for node, b in zip(nodes, base):
        base_case.nodal_force(node, fz=b)
    return m, nodes


REDUNDANT = ("equality targets [0, 1] are linearly dependent (redundant): drop one or replace "
             "with ranges")
CONTRADICT = "equality targets [0, 1] contradict each other (dependent rows, inconsistent values)"


@pytest.mark.parametrize("what, base, goals, text", [
    # Reactions -base_i - rows_i·x with rows (1, 2) and (2, 4): row 1 is twice row 0, so the
    # targets agree when the increment asked at node 1 is twice that asked at node 0.
    ("increments 1 and 2 from a base of (3, -5)", (3.0, -5.0), (-2.0, 7.0), REDUNDANT),
    ("values 1 and 2, increments 4 and -3", (3.0, -5.0), (1.0, 2.0), CONTRADICT),
    ("increments 1 and 2 from a zero base", (0.0, 0.0), (1.0, 2.0), REDUNDANT),
    ("increments 1 and 3 from a zero base", (0.0, 0.0), (1.0, 3.0), CONTRADICT),
    ("increments 2e5 and 4e5 from a base near 1e6", (1e6, -2e6), (-8e5, 2.4e6), REDUNDANT),
])
def test_dependent_equalities_are_judged_by_their_increments(what, base, goals, text):
    model, nodes = reactions_model([[1.0, 2.0], [2.0, 4.0]], base)
    with pytest.raises(ValueError) as e:
        model.solve_reglage([("case", 1, 1.0, -INF, INF), ("case", 2, 1.0, -INF, INF)],
                            [("reaction", node, 2, 0, g, g) for node, g in zip(nodes, goals)])
    assert str(e.value) == "reglage failed: " + text, what
    # A range on the second target leaves one equality: the first one is met.
    r = model.solve_reglage([("case", 1, 1.0, -INF, INF), ("case", 2, 1.0, -INF, INF)],
                            [("reaction", nodes[0], 2, 0, goals[0], goals[0]),
                             ("reaction", nodes[1], 2, 0, goals[1] - 1e9, goals[1] + 1e9)])
    assert r.observables[0] == pytest.approx(goals[0], rel=1e-12, abs=1e-9)


# ---- the drift test at its rounding floor ----
#
# Random well-posed problems whose target rows are nearly collinear (or, at delta = 1, not at
# all), on a base state near base_scale that the targets nearly cancel: the increments asked are
# a few units, so every sum the passes form carries rounding far above 1e-10 of the unknowns.
# At the default tolerances each must converge on the optimum an independent solver finds.

def collinear_problem(seed, n, m, delta, ranges, base_scale):
    """Rows (1 - delta)·r0 + delta·noise, goals met by a random point: equalities, then
    `ranges` ranges around it."""
    rnd = random.Random(seed)
    r0 = [rnd.gauss(0, 1) for _ in range(n)]
    rows = [[r * (1 - delta) + delta * rnd.gauss(0, 1) for r in r0] for _ in range(m)]
    base = [rnd.gauss(0, 1) * base_scale for _ in range(m)]
    point = [rnd.gauss(0, 1) for _ in range(n)]
    at_point = [-b - sum(a * x for a, x in zip(row, point)) for row, b in zip(rows, base)]
    weights = [10 ** rnd.uniform(-1, 1) for _ in range(n)]
    goals = [(y, y) if i < m - ranges else
             (y - abs(rnd.gauss(0, 1)), y + 0.01 * abs(rnd.gauss(0, 1)))
             for i, y in enumerate(at_point)]
    return rows, base, weights, goals


def independent_optimum(rows, base, weights, goals, objective):
    """L2 by enumerating the binding range sides (a least-norm solve for each), L1 and Linf by
    HiGHS."""
    a = -np.array(rows)
    w = np.array(weights)
    n = a.shape[1]
    eq = [(a[i], lo + base[i]) for i, (lo, hi) in enumerate(goals) if lo == hi]
    ineq = []
    for i, (lo, hi) in enumerate(goals):
        if lo != hi:
            ineq += [(a[i], hi + base[i]), (-a[i], -(lo + base[i]))]
    if objective == "l2":
        for k in range(len(ineq) + 1):
            for held in itertools.combinations(range(len(ineq)), k):
                sel = eq + [ineq[j] for j in held]
                mat = np.array([r for r, _ in sel])
                x = np.linalg.lstsq(mat / w, np.array([v for _, v in sel]), rcond=None)[0] / w
                mult = np.linalg.lstsq(mat.T, -2 * w**2 * x, rcond=None)[0]
                if all(r @ x <= v + 1e-9 * (abs(v) + 1) for r, v in ineq) and \
                        all(mu >= -1e-12 for mu in mult[len(eq):]):
                    return x
        raise AssertionError("no optimum")
    tight = {"primal_feasibility_tolerance": 1e-10, "dual_feasibility_tolerance": 1e-10}
    if objective == "l1":  # x = p - q, p, q >= 0
        split = lambda sel: np.array([np.concatenate([r, -r]) for r, _ in sel]) if sel else None
        res = linprog(np.concatenate([w, w]), A_ub=split(ineq),
                      b_ub=[v for _, v in ineq] or None, A_eq=split(eq),
                      b_eq=[v for _, v in eq] or None, bounds=(0, None), method="highs",
                      options=tight)
        return res.x[:n] - res.x[n:]
    # Linf: (x, t), w_k |x_k| <= t
    norm_rows = []
    for k in range(n):
        for sign in (1, -1):
            row = np.zeros(n + 1)
            row[k], row[n] = sign * w[k], -1
            norm_rows.append(row)
    ub = np.array([np.append(r, 0) for r, _ in ineq] + norm_rows)
    res = linprog(np.append(np.zeros(n), 1), A_ub=ub,
                  b_ub=[v for _, v in ineq] + [0] * (2 * n),
                  A_eq=np.array([np.append(r, 0) for r, _ in eq]) if eq else None,
                  b_eq=[v for _, v in eq] or None, bounds=[(None, None)] * (n + 1),
                  method="highs", options=tight)
    return res.x[:n]


@pytest.mark.parametrize("seed, n, m, delta, ranges, objective, base_scale", [
    (167, 4, 2, 8e-3, 0, "linf", 1e4),
    (110, 3, 2, 6e-3, 0, "l2", 1e4),
    (49, 4, 4, 3e-4, 0, "l1", 1e4),
    (61, 4, 3, 1.8e-4, 1, "linf", 1e4),
    (137, 3, 3, 3.2e-4, 0, "l1", 1e4),
    (291, 4, 3, 2e-3, 2, "linf", 1e4),
    (96, 4, 4, 7e-3, 3, "l2", 1e4),
    # Well-conditioned rows: the drift stuck just above 1e-10 came from the base state alone.
    (68, 3, 2, 1.0, 0, "linf", 1e5),
    (187, 4, 3, 1.0, 0, "l2", 1e5),
    # A small base state: converged before as it does now.
    (7, 3, 3, 3e-3, 1, "l1", 1e2),
])
def test_nearly_collinear_problems_meet_an_independent_optimum_at_the_defaults(
        seed, n, m, delta, ranges, objective, base_scale):
    rows, base, weights, goals = collinear_problem(seed, n, m, delta, ranges, base_scale)
    model, nodes = reactions_model(rows, base)
    r = model.solve_reglage([("case", k + 1, weights[k], -INF, INF) for k in range(n)],
                            [("reaction", node, 2, 0, lo, hi)
                             for node, (lo, hi) in zip(nodes, goals)],
                            objective=objective)
    # The model is linear: the second pass poses the first one's rows and confirms its point.
    assert r.iterations == 2
    want = independent_optimum(rows, base, weights, goals, objective)
    assert r.factors == pytest.approx(want, abs=1e-9 * max(1.0, np.abs(want).max()))
    for y, (lo, hi) in zip(r.observables, goals):
        assert lo - 1e-9 * abs(lo) <= y <= hi + 1e-9 * abs(hi)


# ---- the tangent of an adjusted state ----

LENGTHS_NOTE = (
    "this state was solved at the cable lengths found by the adjustment: it belongs to the model "
    "with those lengths, and a model built with them (the model the adjustment ran on, with each "
    "\"cable_l0\" unknown's cable at its l0 plus its entry of `factors`) accepts it")
OWN_NOTE = ("this state was solved by the adjustment at the model's own cable lengths: the model "
            "the adjustment ran on, as it was then, accepts it")


def edited(m):
    m.add_material(2e11)  # a record of the structure: the fingerprint changes
    return m


@pytest.mark.parametrize("unknown, presented, note", [
    # `build(l0)` builds the model the adjustment ran on with cable 1 of length l0.
    ("cable_l0", lambda build, m, r: m, LENGTHS_NOTE),
    ("cable_l0", lambda build, m, r: build(99.9 + r.factors[0]), None),
    ("cable_l0", lambda build, m, r: edited(build(99.9 + r.factors[0])), LENGTHS_NOTE),
    ("case", lambda build, m, r: m, None),
    ("case", lambda build, m, r: edited(m), OWN_NOTE),
    ("case", lambda build, m, r: build(99.8), OWN_NOTE),
], ids=["lengths, the model that ran it", "lengths, a model built with them",
        "lengths, that model edited", "cases, the model that ran it", "cases, that model edited",
        "cases, another model"])
def test_tangent_of_an_adjusted_state_names_the_model_that_accepts_it(unknown, presented, note):
    # A length unknown, or the case of a force at B, brings the cable to 1000.
    def build(l0):
        return tiny_frame(l0=l0) if unknown == "cable_l0" else tiny_frame(l0=l0, fx_b=1.0)

    m = build(99.9)
    r = m.solve_reglage([(unknown, 1 if unknown == "cable_l0" else 2, 1.0, -INF, INF)],
                        [("cable_tension", 1, 0, 0, 1000.0, 1000.0)])
    model = presented(build, m, r)
    if note is None:
        assert model.tangent_of_cable_state(r.state()).source.startswith("cable_state:")
        return
    with pytest.raises(ValueError, match="^cable tangent failed: phasing snapshot / tangent "
                                         "belongs to a model with structural fingerprint") as err:
        model.tangent_of_cable_state(r.state())
    assert err.value.__notes__ == [note]
