"""Operations about a saved cable state (influence line by reciprocity, linearised increment),
initial-state form finding and deck camber from Python, on small structures with closed-form
answers, with the refusals that guard them."""

import math
import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

import welv
from test_cable_static import v_hanger
from test_script_functions import MAPPED_MEMORY

# The V hanger of two cables of l0 50.5, ea 1e5 under 1000 down at node 2: the vertical and
# horizontal stiffness of node 2 about the state.
DZ_UNIT = 0.003241925718134705
DX_UNIT = 0.0002679605746576021


def exponent3(x):
    """`x` as messages write it in exponent form with three decimals ("1.293e-5")."""
    mantissa, exponent = f"{x:.3e}".split("e")
    return f"{mantissa}e{int(exponent)}"


def hanger_and_case(l0=(50.5, 50.5)):
    m = welv.Model()
    for p in [(0, 0, 0), (50, 0, -10), (100, 0, 0)]:
        m.add_node(*p)
    m.support(1, "dx dy dz rx ry rz")
    m.support(2, "dy rx ry rz")
    m.support(3, "dx dy dz rx ry rz")
    m.add_cable_element(1, 2, l0[0], 1e5)
    m.add_cable_element(2, 3, l0[1], 1e5)
    case = m.load_case()
    case.nodal_force(2, fz=-1000.0)
    return m, case


def hanger(l0=(50.5, 50.5)):
    return hanger_and_case(l0)[0]


def cable_tangent(m):
    return m.tangent_of_cable_state(m.solve_cable_static())


def tiny_frame(l0=99.9, rot_alpha=None):
    """A fixed, B sliding in x, held by a bar B-C of EA/L = 1e5; a cable A->B of ea 1e6. With
    `rot_alpha`, B slides along its support frame's x axis, turned by that angle about Z."""
    m = welv.Model()
    for x in (0, 100, 110):
        m.add_node(x, 0, 0)
    mat = m.add_material(1e6)
    sec = m.add_section(sx=1.0, ix=1e-2, iy=1e-2, iz=1e-2)
    m.add_bar(2, 3, sec, mat)
    m.support(1, "dx dy dz rx ry rz")
    if rot_alpha is None:
        m.support(2, "dy dz rx ry rz")
    else:
        m.support(2, "dy dz rx ry rz", rot_alpha=rot_alpha)
    m.support(3, "dx dy dz rx ry rz")
    m.add_cable_element(1, 2, l0, 1e6)
    m.load_case()
    return m


def span_of_two_bars(length=20.0):
    """A simply supported span of two bars, EI = 1e6, 10 down per metre on both."""
    m = welv.Model()
    for x in (0.0, length / 2, length):
        m.add_node(x, 0, 0)
    mat = m.add_material(1e6, nu=0.2)
    sec = m.add_section(sx=1.0, ix=1.0, iy=1.0, iz=1.0)
    b1 = m.add_bar(1, 2, sec, mat)
    b2 = m.add_bar(2, 3, sec, mat)
    m.support(1, "dx dy dz rx")
    m.support(3, "dy dz")
    case = m.load_case()
    case.bar_uniform(b1, wz=-10.0)
    case.bar_uniform(b2, wz=-10.0)
    return m


@pytest.mark.parametrize("method, line_", [
    ("cable_influence_about", "($self, tangent, node, comp, load_nodes, load_comp=2)"),
    ("linearized_increment_about", "($self, tangent, case)"),
    ("solve_initial_state", "($self, unknowns, targets, init, max_iterations=30, "
                            "tol_dev_rel=1e-09, least_squares=False, inner_tol_rel=1e-12, "
                            "inner_newton_tol_rel=1e-13)"),
    ("solve_deck_camber", "($self, targets, max_iterations=30, tol_dev_rel=1e-09, "
                          "inner_max_iterations=60, inner_tol_rel=1e-10, inner_substeps=1)"),
])
def test_signatures(method, line_):
    assert getattr(welv.Model, method).__text_signature__ == line_


def test_operations_about_a_cable_state_match_the_hanger_stiffness():
    m = v_hanger()
    t = m.tangent_of_cable_state(m.solve_cable_static())
    m.load_case().nodal_force(2, fz=-1.0)  # load cases do not enter the fingerprint
    du = m.linearized_increment_about(t, 1)
    assert len(du) == 18
    assert du[8] == pytest.approx(-DZ_UNIT, rel=1e-7)
    assert du[:6] == [0.0] * 6 and du[12:] == [0.0] * 6
    line = m.cable_influence_about(t, 2, 2, [2], 2)
    assert type(line) is welv.InfluenceLine
    assert line.values == pytest.approx([DZ_UNIT], rel=1e-7)
    assert m.cable_influence_about(t, 2, 0, [2], 0).values == pytest.approx([DX_UNIT], rel=1e-7)
    # Reciprocity: a sweep over every node; fixed anchors read 0.
    sweep = m.cable_influence_about(t, 2, 2, [1, 2, 3])
    assert sweep.values == pytest.approx([0.0, DZ_UNIT, 0.0], rel=1e-7)
    assert list(sweep.x) == [0.0, 50.0, 100.0]


def test_operations_about_a_cable_state_refusals():
    m = v_hanger()
    state = m.solve_cable_static()
    t = m.tangent_of_cable_state(state)
    static = welv.Model()
    with pytest.raises(ValueError, match="^case index 1 out of range \\(1 cases\\)$"):
        m.linearized_increment_about(t, 1)
    with pytest.raises(ValueError, match="^cable influence failed: bad suspension options: "
                       "cable_influence_about: components must be translations 0..3$"):
        m.cable_influence_about(t, 2, 3, [2])
    with pytest.raises(ValueError, match="empty load-node sweep$"):
        m.cable_influence_about(t, 2, 2, [])
    with pytest.raises(ValueError, match="camber target references missing node 9$"):
        m.cable_influence_about(t, 2, 2, [1, 9])
    with pytest.raises(ValueError, match="^cable influence failed: camber target on node 1: its "
                       "vertical translation is blocked"):
        m.cable_influence_about(t, 1, 2, [2])
    # A tangent of a static case is refused by its provenance.
    beam = span_of_two_bars()
    bt = beam.tangent_of_case(beam.solve(), 0)
    with pytest.raises(ValueError, match="^linearized increment failed: the tangent is not a "
                       "cable-aware CableState snapshot"):
        beam.linearized_increment_about(bt, 0)
    # The tangent of the model before a cable edit is refused by the fingerprint.
    edited = hanger(l0=(50.4, 50.5))
    with pytest.raises(ValueError, match="^cable influence failed: tangent consumer failed: "
                       "phasing snapshot / tangent belongs to a model with structural "
                       "fingerprint 0x"):
        edited.cable_influence_about(t, 2, 2, [2])
    del static, state


def test_initial_state_of_the_v_hanger():
    m = v_hanger()
    r = m.solve_initial_state([("cable", 1), ("cable", 2)], [(2, 0, 50.0), (2, 2, -12.0)],
                              [50.5, 50.5])
    assert type(r) is welv.FormFindingResults
    assert r.values == pytest.approx([50.34128190882819] * 2, rel=1e-9)
    assert max(abs(d) for d in r.deviations) <= 1e-9 * r.span_scale
    assert r.max_deviation == max(abs(d) for d in r.deviations)
    assert len(r.deviation_trace) == r.iterations + 1 and r.iterations >= 1
    assert 0 < r.sigma_ratio <= 1
    state = r.state()
    assert type(state) is welv.CableStaticResults
    assert state.cable_forces()[0][4] == pytest.approx(2142.4933553637, rel=1e-8)
    # The state belongs to the model carrying the found lengths: it gives a tangent. The model
    # that ran the form finding refuses it, and its note says which model takes it.
    t = hanger(l0=r.values).tangent_of_cable_state(state)
    assert t.source.startswith("cable_state:")
    with pytest.raises(ValueError, match="^cable tangent failed: phasing snapshot / tangent "
                                         "belongs to a model with structural fingerprint") as err:
        m.tangent_of_cable_state(state)
    assert err.value.__notes__ == [
        "this state was solved at the cable lengths found by form finding: it belongs to the "
        "model with those lengths, and a model built with them (`values`) accepts it"]
    # A state of cable statics itself has no such note.
    with pytest.raises(ValueError) as err:
        hanger(l0=r.values).tangent_of_cable_state(m.solve_cable_static())
    assert not hasattr(err.value, "__notes__")


def test_initial_state_of_the_tiny_frame():
    m = tiny_frame()
    exact = 99.99 / 1.001
    r = m.solve_initial_state([("cable", 1)], [(2, 0, 99.99)], [99.9])
    assert r.values[0] == pytest.approx(exact, abs=1e-5)
    tight = m.solve_initial_state([("cable", 1)], [(2, 0, 99.99)], [99.9], tol_dev_rel=1e-12)
    assert tight.values[0] == pytest.approx(exact, rel=1e-9)
    # Already met: no step, no Jacobian.
    met = tiny_frame(exact).solve_initial_state([("cable", 1)], [(2, 0, 99.99)], [exact])
    assert (met.iterations, met.sigma_ratio, len(met.deviation_trace)) == (0, 1.0, 1)
    # A bar shortening: the bar B-C shortened by d pulls B by d less the cable stretch.
    bar = m.solve_initial_state([("bar", 1)], [(2, 0, 99.95)], [0.0], tol_dev_rel=1e-12)
    assert bar.max_deviation <= 1e-12 * bar.span_scale


@pytest.mark.parametrize("alpha", [0.5, 1.2])
def test_initial_state_target_on_a_turned_support_frame(alpha):
    # The target is the global x of B, which slides along its turned frame: the Jacobian reads
    # the global component, so Newton keeps the step count of the unturned frame.
    plain = tiny_frame().solve_initial_state([("cable", 1)], [(2, 0, 99.99)], [99.9],
                                             tol_dev_rel=1e-12)
    r = tiny_frame(rot_alpha=alpha).solve_initial_state([("cable", 1)], [(2, 0, 99.99)], [99.9],
                                                         tol_dev_rel=1e-12)
    assert r.iterations == plain.iterations
    assert r.max_deviation <= 1e-12 * r.span_scale
    assert r.state().u_full()[6] == pytest.approx(-0.01, abs=1e-9)


STAY_EA = 195e6 * 1.05e-3
STAY_X = [-40, -32, -24, -16, -8, 8, 16, 24, 32, 40]


def stayed_footbridge(finish):
    """A 2 x 48 m footbridge (kN, m, t): a steel deck on bearings at x = +-48, monolithic with a
    concrete pylon fixed 12 m below it, ten stays from the deck at x to the pylon at 28 + |x| / 4,
    the deck's weight plus a finish of `finish` kN/m. The stays' lengths that bring their deck
    anchors to z = 0, from a pull of 150 kN."""
    m = welv.Model()
    steel = m.add_material(210e6, nu=0.3, rho=7.85 * 1.15)
    concrete = m.add_material(35e6, nu=0.2, rho=2.5)
    deck = m.add_section(sx=0.1176, ix=0.0796, iy=0.0161, iz=0.0324)
    pylon = m.add_section(sx=2.04, ix=1.6, iy=1.013, iz=1.013)
    xs = range(-48, 49, 4)
    at = {x: m.add_node(x, 0.0, 0.0) for x in xs}
    bars = [m.add_bar(at[a], at[b], deck, steel) for a, b in zip(xs, xs[1:])]
    zs = [-12.0, 0.0, 10.0, 20.0, 30.0, 32.0, 34.0, 36.0, 38.0]
    up = {z: at[0] if z == 0.0 else m.add_node(0.0, 0.0, z) for z in zs}
    for a, b in zip(zs, zs[1:]):
        m.add_bar(up[a], up[b], pylon, concrete)
    m.support(up[-12.0], "dx dy dz rx ry rz")
    m.support(at[-48], "dy dz rx")
    m.support(at[48], "dy dz rx")
    pulled = [math.hypot(x, 28 + abs(x) / 4) * (1 - 150.0 / STAY_EA) for x in STAY_X]
    stays = [m.add_cable_element(at[x], up[28 + abs(x) / 4], l0, STAY_EA, 1.05e-3 * 78.5 * 1.15)
             for x, l0 in zip(STAY_X, pulled)]
    case = m.load_case()
    case.self_weight()
    for bar in bars:
        case.bar_uniform(bar, wz=-finish)
    return m, [("cable", s) for s in stays], [(at[x], 2, 0.0) for x in STAY_X], pulled


@pytest.mark.parametrize("finish", [1.0, 2.0, 5.0, 10.0, 20.0])
def test_initial_state_of_a_stayed_footbridge_at_the_default_tolerances(finish):
    # The stays' catenary solves stop within their own tolerance: the equilibrium under the
    # heavier finishes is found to that, not to the rounding of the frame's forces alone.
    m, unknowns, targets, init = stayed_footbridge(finish)
    r = m.solve_initial_state(unknowns, targets, init)
    assert r.max_deviation <= 1e-9 * math.hypot(96.0, 50.0)
    state = r.state().results()
    assert all(abs(state.node_disp(node, "dz")) <= 1e-7 for node, _, _ in targets)


def test_initial_state_least_squares():
    # One length, two coordinates of node 2 taken from the state with cable 1 of 50.3.
    ref = hanger(l0=(50.3, 50.5)).solve_cable_static().u_full()
    x, z = 50 + ref[6], -10 + ref[8]
    m = hanger()
    exact = m.solve_initial_state([("cable", 1)], [(2, 0, x), (2, 2, z)], [50.5],
                                  least_squares=True)
    assert exact.values[0] == pytest.approx(50.3, rel=1e-9)
    # Targets no length meets: the stationary point is returned above the tolerance.
    apart = m.solve_initial_state([("cable", 1)], [(2, 0, x + 1e-3), (2, 2, z)], [50.5],
                                  least_squares=True)
    assert apart.max_deviation > 1e-4
    assert apart.values[0] == pytest.approx(50.3, abs=1e-3)
    assert len(apart.deviation_trace) == apart.iterations + 1


@pytest.mark.parametrize("args, kwargs, text", [
    # A target on a blocked DOF: a zero Jacobian is rank-deficient, not a singular step.
    (([("cable", 1)], [(2, 2, 1.0)], [99.9]), {},
     "form finding failed: deviation Jacobian is rank-deficient (sigma_min/sigma_max = "
     "0.000e0 < 1.0e-10)"),
    (([("cable", 1)], [(2, 0, 99.99)], [-1.0]), {},
     "form finding failed: initial value -1 at unknown index 0 out of range"),
    (([("cable", 1)], [(2, 0, 99.99)], [0.0]), {},
     "form finding failed: initial value 0 at unknown index 0"),
    (([("cable", 5)] * 2, [(9, 0, 1.0), (9, 1, 1.0)], [1.0, 1.0]), {},
     "form finding failed: duplicate unknown at index 1"),
    (([("cable", 1), ("bar", 1)], [(2, 0, 1.0), (2, 0, 2.0)], [1.0, 0.0]), {},
     "form finding failed: duplicate target at index 1"),
    (([("cable", 1)], [(2, 3, 1.0)], [1.0]), {},
     "form finding failed: target on node 2 component 3: only translations 0..3 are targetable"),
    (([("cable", 7)], [(2, 0, 1.0)], [1.0]), {},
     "form finding failed: unknown references missing cable element 7"),
    (([("bar", 7)], [(2, 0, 1.0)], [1.0]), {},
     "form finding failed: unknown references missing bar 7"),
    (([("cable", 1)], [(8, 0, 1.0)], [1.0]), {},
     "form finding failed: target references missing node 8"),
    (([], [(2, 0, 1.0)], []), {}, "form finding failed: form finding needs at least one unknown"),
    (([("cable", 1)], [(2, 0, 1.0)], [1.0, 2.0]), {},
     "form finding failed: init has 2 values for 1 unknowns (must match)"),
    (([("cable", 1), ("cable", 2)], [(2, 0, 1.0)], [1.0, 1.0]), {},
     "form finding failed: 2 unknowns but only 1 targets"),
    # Shape checks come before any look-up: missing elements and nodes are not reported.
    (([("cable", 7)], [(8, 0, 1.0), (8, 1, 1.0)], [1.0]), {},
     "form finding failed: 2 targets for 1 unknowns: over-determined — set least_squares = true"),
    (([("cable", 7)], [(8, k % 3, float(k)) for k in range(4097)], [1.0]),
     {"least_squares": True},
     "form finding failed: 4097 targets x 1 unknowns exceeds the dense Gauss-Newton cap (4096)"),
    (([("cable", 1)], [(2, 0, 1.0)], [1.0]), {"max_iterations": 0},
     "form finding failed: bad form-finding options: max_iterations must be >= 1"),
    (([("Cable", 1)], [(2, 0, 1.0)], [1.0]), {}, 'unknown kind "Cable": use "cable" or "bar"'),
    (([('a"b\\', 1)], [(2, 0, 1.0)], [1.0]), {}, 'unknown kind "a\\"b\\\\": use'),
])
def test_initial_state_refusals(args, kwargs, text):
    with pytest.raises(ValueError) as info:
        tiny_frame().solve_initial_state(*args, **kwargs)
    assert str(info.value).startswith(text)


def test_initial_state_needs_one_load_case():
    m = tiny_frame()
    m.load_case()
    with pytest.raises(ValueError, match="^form finding failed: equilibrium solve failed: "):
        m.solve_initial_state([("cable", 1)], [(2, 0, 99.99)], [99.9])


def test_camber_of_a_linear_span():
    m = span_of_two_bars()
    c = m.solve_deck_camber([(2, 0.0)])
    assert type(c) is welv.CamberResults
    assert c.camber == pytest.approx([5 * 10 * 20.0**4 / (384 * 1e6)], rel=1e-5)
    assert c.state_kind == "linear"
    assert c.span_scale == 20.0
    assert abs(c.deviations[0]) <= 1e-9 * c.span_scale and c.max_deviation == abs(c.deviations[0])
    assert len(c.deviation_trace) == c.iterations + 1
    assert type(c.results()) is welv.Results and type(c.state()) is welv.Results
    # Targets already met: pass 0, no camber.
    sag = m.solve().node_disp(2, "dz")
    met = m.solve_deck_camber([(2, sag)])
    assert (met.iterations, met.camber) == (0, [0.0])


def test_camber_span_scale_is_at_least_one():
    # A span whose bounding-box diagonal is below 1 m.
    c = span_of_two_bars(0.5).solve_deck_camber([(2, 0.0)])
    assert c.span_scale == 1.0


def test_camber_of_a_cable_model_gives_a_tangent():
    m = v_hanger()
    z = -10.0 + m.solve_cable_static().u_full()[8]
    c = m.solve_deck_camber([(2, z)], inner_tol_rel=1e-12)
    assert (c.state_kind, c.iterations, c.camber) == ("cable", 0, [0.0])
    assert type(c.state()) is welv.CableStaticResults
    assert m.tangent_of_cable_state(c.state()).n_free > 0
    # A node hung on cables alone ends where the cable lengths put it, wherever it is
    # fabricated: the fixed point cannot move it, and the pass cap ends the call.
    with pytest.raises(ValueError, match="^camber failed: (camber fixed point: no convergence "
                       "after 1 passes|dead-load equilibrium failed at camber pass 1: )"):
        m.solve_deck_camber([(2, z + 0.1)], max_iterations=1, inner_tol_rel=1e-12)


@pytest.mark.parametrize("targets, kwargs, text", [
    ([], {}, "camber failed: camber needs at least one (node, target) pair"),
    ([(2, 0.0), (2, 1.0)], {}, "camber failed: duplicate camber node at target index 1"),
    ([(2, float("nan"))], {}, "camber failed: bad suspension options: target value must be finite"),
    ([(9, 0.0)], {}, "camber failed: camber target references missing node 9"),
    ([(1, 0.0)], {}, "camber failed: camber target on node 1: its vertical translation is "
                     "blocked"),
    ([(2, 0.0)], {"max_iterations": 0}, "camber failed: bad suspension options: max_iterations "
                                        "must be >= 1"),
    ([(2, 0.0)], {"tol_dev_rel": 0.0}, "camber failed: bad suspension options: tol_dev_rel must "
                                       "be finite and > 0"),
])
def test_camber_refusals(targets, kwargs, text):
    with pytest.raises(ValueError) as info:
        span_of_two_bars().solve_deck_camber(targets, **kwargs)
    assert str(info.value).startswith(text)


def test_camber_needs_one_case_and_reports_its_passes():
    m = span_of_two_bars()
    m.load_case()
    with pytest.raises(ValueError, match="^camber failed: camber is defined for exactly one "
                       "combined dead-load case \\(got 2\\)$"):
        m.solve_deck_camber([(2, 0.0)])


# ---- UELM ----

SPAN = dict(x_left=0.0, z_left=0.0, x_right=100.0, z_right=0.0, hanger_x=[25.0, 50.0, 75.0],
            hanger_load=[1000.0, 1000.0, 1000.0], sag_node=1, sag=10.0, ea=1e7)


def uelm_span(w=0.0, hanger_y=0.0, span=SPAN, hold="dy rx ry rz"):
    """Anchors at both ends, three hanger nodes free in x and z, four segment cables of weight
    w, the hanger loads at the hanger nodes and nothing else."""
    _, node_z, l0 = welv.uelm_stage1(**span, w=w)
    m = welv.Model()
    m.add_node(span["x_left"], 0, span["z_left"])
    for x, z in zip(span["hanger_x"], node_z):
        m.add_node(x, hanger_y, z)
    m.add_node(span["x_right"], 0, span["z_right"])
    m.support(1, "dx dy dz rx ry rz")
    m.support(5, "dx dy dz rx ry rz")
    case = m.load_case()
    for k, p in enumerate(span["hanger_load"]):
        m.support(k + 2, hold)
        case.nodal_force(k + 2, fz=-p)
    cables = [m.add_cable_element(k + 1, k + 2, l0[k], span["ea"], w=w) for k in range(4)]
    return m, cables


def solve_span(m, cables, w, span=SPAN, **kwargs):
    nodes = list(range(2, len(span["hanger_x"]) + 2))
    return m.solve_uelm(**span, w=w, segment_cables=cables, cable_nodes=nodes, **kwargs)


def test_uelm_weightless_span_meets_stage_one_at_pass_zero():
    m, cables = uelm_span()
    r = solve_span(m, cables, 0.0)
    assert type(r) is welv.UelmResults
    h, node_z, l0 = welv.uelm_stage1(**SPAN, w=0.0)
    assert (r.passes, len(r.deviation_trace)) == (0, 1)
    assert r.h == h and r.segment_l0 == l0 and r.target_z == node_z
    assert r.max_deviation <= 1e-9 * r.span_scale and len(r.deviations) == 4
    state = r.state()
    assert m.tangent_of_cable_state(state).n_free == 6


def test_uelm_weighted_span_converges_with_corrections():
    # Hangers held in x, as a deck holds them; the weight per unstrained length is not the
    # uniform load per horizontal length stage 1 assumes, so corrections are needed.
    m, cables = uelm_span(w=50.0, hold="dx dy rx ry rz")
    r = solve_span(m, cables, 50.0)
    h, node_z, l0 = welv.uelm_stage1(**SPAN, w=50.0)
    assert r.target_z == node_z
    assert r.passes >= 1 and len(r.deviation_trace) == r.passes + 1
    assert r.max_deviation <= 1e-9 * r.span_scale
    assert r.max_deviation == max(abs(d) for d in r.deviations)
    assert r.segment_l0 != l0 and r.h != h  # those of the last corrected pass
    with pytest.raises(ValueError, match="^UELM form finding failed: form finding: no "
                       "convergence after 1 iterations"):
        solve_span(m, cables, 50.0, max_passes=1)


def uelm_deck(w, span=SPAN):
    """The span of `uelm_span` with its hanger loads on a deck beam 12 m below, hung from the
    cable nodes by steel bars and resting on the two abutments."""
    _, node_z, l0 = welv.uelm_stage1(**span, w=w)
    m = welv.Model()
    xs = [0.0] + span["hanger_x"] + [100.0]
    for x, z in zip(xs, [0.0] + node_z + [0.0]):
        m.add_node(x, 0, z)
    deck = [m.add_node(x, 0, -12.0) for x in xs]
    m.support(1, "dx dy dz rx ry rz")
    m.support(len(xs), "dx dy dz rx ry rz")
    m.support(deck[0], "dx dy dz rx rz")
    m.support(deck[-1], "dy dz rx rz")
    mat = m.add_material(2.1e8, nu=0.3)
    hanger = m.add_section(sx=2e-3, iy=1e-6, iz=1e-6, ix=1e-6)
    girder = m.add_section(sx=0.05, iy=2e-3, iz=0.2, ix=0.01)
    for a, b in zip(deck, deck[1:]):
        m.add_bar(a, b, girder, mat)
    case = m.load_case()
    for k, p in enumerate(span["hanger_load"]):
        m.support(k + 2, "dy rx ry rz")
        m.support(deck[k + 1], "dy")
        m.add_bar(deck[k + 1], k + 2, hanger, mat)
        case.nodal_force(deck[k + 1], fz=-p)
    cables = [m.add_cable_element(k + 1, k + 2, l0[k], span["ea"], w=w) for k in range(len(l0))]
    return m, cables


@pytest.mark.parametrize("build", [
    lambda: uelm_span(w=0.5),  # hanger nodes free in x and z
    lambda: uelm_deck(w=0.5),
], ids=["weighted cable", "hung deck"])
def test_uelm_converges_at_its_defaults_to_the_fine_answer(build):
    """A light cable (0.5 per unit length) alone or over a deck on bar hangers: the direct
    correction of the stage-1 inputs crawled (or stalled) there; the defaults now converge in a
    few passes, to the answer of a tolerance a thousand times finer."""
    m, cables = build()
    r = solve_span(m, cables, 0.5)
    fine = solve_span(m, cables, 0.5, tol_dev_rel=1e-12, max_passes=100)
    assert r.passes <= 10 and r.max_deviation <= 1e-9 * r.span_scale
    assert fine.max_deviation <= 1e-12 * fine.span_scale
    assert all(abs(a - b) <= 1e-9 * r.span_scale for a, b in zip(r.segment_l0, fine.segment_l0))


def test_uelm_refusal_carries_its_trace():
    m, cables = uelm_deck(w=0.5)
    with pytest.raises(ValueError) as info:
        solve_span(m, cables, 0.5, max_passes=1)
    e = info.value
    assert str(e).startswith("UELM form finding failed: form finding: no convergence after 1 "
                             "iterations")
    assert len(e.trace) == 2 and all(type(v) is float for v in e.trace)
    assert e.trace[0] > e.trace[1] > 1e-9 * 100.0
    assert f"max deviation {exponent3(e.trace[1])}" in str(e)
    assert e.__notes__ == ["trace attached: 2 values, one per pass, in the exception's "
                           "attribute `trace`"]


def deck_span(hangers):
    """The span of SPAN with `hangers` evenly spaced hangers sharing its 3,000 of load."""
    return dict(SPAN, hanger_x=[100.0 * (i + 1) / (hangers + 1) for i in range(hangers)],
                hanger_load=[3000.0 / hangers] * hangers, sag_node=hangers // 2)


def uelm_outcome(solve, tol_dev_rel):
    """The result of `solve` at `tol_dev_rel`, or None when it is refused as not converged with
    the trace of its accepted passes attached: the only refusal a reachable deck may give."""
    try:
        return solve(tol_dev_rel)
    except ValueError as e:
        text = str(e)
        head = "UELM form finding failed: form finding: no convergence after "
        assert text.startswith(head), text
        passes = int(text[len(head):].split()[0])
        assert len(e.trace) == passes + 1 and f"max deviation {exponent3(e.trace[-1])}" in text
        assert tol_dev_rel * 100.0 < e.trace[-1] < e.trace[0]
        return None


@pytest.mark.parametrize("hangers, w, outcome", [
    (55, 0.5, "fine"),
    (60, 0.5, "fine"),
    (80, 0.5, "fine"),
    (100, 0.5, "fine"),
    (55, 20.0, "default"),
    (60, 20.0, "fine"),
    (80, 20.0, "fine"),
    (100, 20.0, "fine"),
])
def test_uelm_hung_deck_converges_or_is_refused_with_its_trace(hangers, w, outcome):
    """Decks of many hangers: steps that grew the deviation tenfold walked the cable off to a
    segment shorter than its chord or to vertical hangers (refused as such, without a trace),
    and halved trial steps spent the pass budget where a few passes suffice; lengths asked of
    the stage-1 inputs beyond what they can give stalled a deck (80 hangers at w = 20) at a
    deviation the last bits of the arithmetic chose. Each pass now lowers the deviations, and
    a deck converges at the defaults ("default"), to the answer of a hundred times finer
    tolerance where that converges too ("fine"), or is refused with the trace of its passes
    ("refused"; the finer tolerance likewise when it is not "fine")."""
    span = deck_span(hangers)
    m, cables = uelm_deck(w, span)
    solve = lambda tol: solve_span(m, cables, w, span, tol_dev_rel=tol,
                                   max_passes=30 if tol == 1e-9 else 60)
    r = uelm_outcome(solve, 1e-9)
    assert (r is None) == (outcome == "refused")
    if r is None:
        return
    assert r.max_deviation <= 1e-9 * r.span_scale and len(r.deviation_trace) == r.passes + 1
    assert r.passes <= 15
    fine = uelm_outcome(solve, 1e-11)
    assert (fine is None) == (outcome == "default")
    if fine is not None:
        # Each within its own tolerance.
        assert all(abs(a - b) <= (1e-9 + 1e-11) * r.span_scale
                   for a, b in zip(r.deviations, fine.deviations))
        assert all(abs(a - b) <= 1e-7 * r.span_scale for a, b in zip(r.segment_l0, fine.segment_l0))


@pytest.mark.parametrize("y, ok", [(1e-12, False), (-0.0, True)])
def test_uelm_span_must_lie_in_the_xz_plane(y, ok):
    m, cables = uelm_span(hanger_y=y)
    if ok:
        assert solve_span(m, cables, 0.0).passes == 0
    else:
        with pytest.raises(ValueError, match="^UELM form finding failed: bad UELM layout: UELM "
                           "span must lie in the global X-Z plane \\(y = 0\\); use "
                           "solve_initial_state for spatial problems$"):
            solve_span(m, cables, 0.0)


@pytest.mark.parametrize("segments, nodes, kwargs, text", [
    ([1, 2, 3], [2, 3, 4], {}, "bad UELM layout: segment_cables must have hanger_x.len() + 1 "
                               "entries"),
    ([1, 2, 3, 4], [2, 3], {}, "bad UELM layout: cable_nodes must have hanger_x.len() entries"),
    ([1, 2, 2, 4], [2, 3, 4], {}, "bad UELM layout: duplicate cable id in segment_cables"),
    ([1, 2, 3, 9], [2, 3, 4], {}, "unknown references missing cable element 9"),
    ([1, 2, 3, 4], [2, 3, 9], {}, "target references missing node 9"),
    ([1, 2, 3, 4], [2, 3, 4], {"max_passes": 0}, "bad form-finding options: max_iterations "
                                                 "must be >= 1"),
])
def test_uelm_refusals(segments, nodes, kwargs, text):
    m, _ = uelm_span()
    with pytest.raises(ValueError) as info:
        m.solve_uelm(**SPAN, w=0.0, segment_cables=segments, cable_nodes=nodes, **kwargs)
    assert str(info.value) == "UELM form finding failed: " + text


CAPPED_UELM = """
import resource, welv
n = 6000
span = dict(x_left=0.0, z_left=0.0, x_right=n + 1.0, z_right=0.0,
            hanger_x=[i + 1.0 for i in range(n)], hanger_load=[1.0] * n, sag_node=n // 2,
            sag=0.1 * (n + 1), ea=1e9)
_, node_z, l0 = welv.uelm_stage1(**span, w=0.0)
m = welv.Model()
m.add_node(0.0, 0, 0.0)
for x, z in zip(span["hanger_x"], node_z):
    m.add_node(x, 0, z)
m.add_node(n + 1.0, 0, 0.0)
m.support(1, "dx dy dz rx ry rz")
m.support(n + 2, "dx dy dz rx ry rz")
case = m.load_case()
for k in range(n):
    m.support(k + 2, "dy rx ry rz")
    case.nodal_force(k + 2, fz=-1.0)
cables = [m.add_cable_element(k + 1, k + 2, l0[k], span["ea"]) for k in range(n + 1)]
""" + MAPPED_MEMORY + """
settle(lambda: welv.uelm_stage1(**span, w=0.0))
resource.setrlimit(resource.RLIMIT_AS, (mapped() + 1000 * 2**20, resource.RLIM_INFINITY))
try:
    m.solve_uelm(**span, w=0.0, segment_cables=cables, cable_nodes=list(range(2, n + 2)))
except BaseException as e:
    print(type(e).__name__, e)
resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
"""


def test_uelm_refuses_a_span_whose_dense_work_exceeds_the_memory_available():
    # 6000 hangers: some ten dense 6001 x 6001 matrices, 2.9 GB, against a limit that leaves
    # 1000 MiB. Refused with the figures before the first equilibrium solve (not thousands of
    # solves for the first Jacobian, then a MemoryError).
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(
        [str(Path(welv.__file__).parent), env.get("PYTHONPATH", "")]).rstrip(os.pathsep)
    run = subprocess.run([sys.executable, "-c", CAPPED_UELM], capture_output=True, text=True,
                         env=env, timeout=120)
    assert run.returncode == 0, run.stderr
    m = re.fullmatch(r"ValueError UELM form finding failed: UELM: 6000 hangers need about "
                     r"([\d.]+) GB of memory for the dense Jacobians, more than the ([\d.]+) "
                     r"(MB|GB) available\n", run.stdout)
    assert m, run.stdout
    available = float(m[2]) * (1e6 if m[3] == "MB" else 1e9)
    assert float(m[1]) == 2.9 and 0.5e9 < available < 1.1e9


@pytest.mark.parametrize("kwargs, error, note", [
    ({"least_squares": 1}, TypeError, "least_squares"),
    ({"max_iterations": -1}, OverflowError, "max_iterations"),
    ({"unknowns": "cable"}, TypeError, "unknowns"),
    ({"unknowns": [("cable", 1, 2)]}, ValueError, "unknowns"),
    ({"unknowns": [["cable", 1]]}, TypeError, "unknowns"),
])
def test_initial_state_argument_conversion(kwargs, error, note):
    args = {"unknowns": [("cable", 1)], "targets": [(2, 0, 99.99)], "init": [99.9], **kwargs}
    with pytest.raises(error) as info:
        tiny_frame().solve_initial_state(**args)
    assert info.value.__notes__ == [f"while processing '{note}'"]


@pytest.mark.parametrize("bad, argument, good", [
    (lambda m, s, t: m.solve_cable_static(max_iterations=0),
     "cable-static analysis failed: bad cable-static options: max_iterations must be >= 1",
     lambda m, s, t: m.solve_cable_static()),
    (lambda m, s, t: m.solve_cable_static_about(s.u_full(), substeps=0),
     "cable-static (about state) failed: bad cable-static options: substeps must be >= 1",
     lambda m, s, t: m.solve_cable_static_about(s.u_full())),
    (lambda m, s, t: m.cable_influence_about(t, 2, 3, [2]),
     "cable influence failed: bad suspension options: cable_influence_about: components must be "
     "translations 0..3",
     lambda m, s, t: m.cable_influence_about(t, 2, 2, [2])),
    (lambda m, s, t: m.solve_initial_state([("cable", 1)], [(2, 0, 50.0)], [50.5],
                                           max_iterations=0),
     "form finding failed: bad form-finding options: max_iterations must be >= 1",
     lambda m, s, t: m.solve_initial_state([("cable", 1)], [(2, 0, 50.0)], [50.5])),
    (lambda m, s, t: m.solve_deck_camber([]),
     "camber failed: camber needs at least one (node, target) pair",
     lambda m, s, t: m.solve_deck_camber([(2, -12.0)])),
    (lambda m, s, t: m.solve_reglage([], [("cable_tension", 1, 0, 0, 1e3, 1e3)]),
     "reglage failed: reglage needs at least one unknown",
     lambda m, s, t: m.solve_reglage([("cable_l0", 1, 1.0, -1.0, 1.0)],
                                     [("cable_tension", 1, 0, 0, 1e3, 1e3)])),
    (lambda m, s, t: m.linearized_increment_about(cable_tangent(hanger((50.4, 50.5))), 0),
     "linearized increment failed: tangent consumer failed: phasing snapshot / tangent belongs "
     "to a model with structural fingerprint 0x",
     lambda m, s, t: m.linearized_increment_about(t, 0)),
    (None, None, lambda m, s, t: m.tangent_of_cable_state(s)),
], ids=["cable statics", "about a state", "cable influence", "initial state", "camber",
        "reglage", "linearized increment", "cable tangent"])
def test_arguments_come_before_the_defect_of_an_edited_model(bad, argument, good):
    """State and tangent taken on the sound hanger; a load on a missing node added since (the
    structure, hence the tangent's fingerprint, unchanged): a bad argument is reported before
    the model's defect, and with sound arguments the defect is reported, not the kept form."""
    m, case = hanger_and_case()
    state = m.solve_cable_static()
    tangent = m.tangent_of_cable_state(state)
    case.nodal_force(99, fz=-1.0)
    if bad is not None:
        with pytest.raises(ValueError) as info:
            bad(m, state, tangent)
        assert str(info.value).startswith(argument)
    with pytest.raises(ValueError, match="model error: load case 1 references missing node 99$"):
        good(m, state, tangent)
