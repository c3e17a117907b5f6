"""Cable statics from Python: a V hanger and a weighted cable against a bar, CableStaticResults
and its accessors (fresh values, a non-superposable case, the anchor forces summing to the cable
weight), warm starts, and the refusals behind each method's prefix."""

import inspect
import math

import pytest

import welv

V_DZ, V_H, V_T = -2.507053766756406, 1998.872033831796, 2060.458543051731
W_H, W_DX = 14048.7767741484, -0.0140487767741484


def rel(a, b):
    return abs(a - b) / abs(b)


def v_hanger(fz=-1000.0):
    """Two weightless cables of 50.5 hang node 2 between nodes 1 and 3, 1000 down at node 2."""
    m = welv.Model()
    for p in [(0, 0, 0), (50, 0, -10), (100, 0, 0)]:
        m.add_node(*p)
    m.support(1, "dx dy dz rx ry rz")
    m.support(2, "dy rx ry rz")
    m.support(3, "dx dy dz rx ry rz")
    m.add_cable_element(1, 2, 50.5, 1e5)
    m.add_cable_element(2, 3, 50.5, 1e5)
    m.load_case().nodal_force(2, fz=fz)
    return m


def weighted_frame():
    """A cable of weight 50 from A (node 1) to B (node 2, free along X), held by a bar B-C of
    EA/L = 1e6 against C (node 3); no load."""
    m = welv.Model()
    for x in (0, 100, 110):
        m.add_node(x, 0, 0)
    mat = m.add_material(1e7)
    sec = m.add_section(sx=1.0, ix=1e-2, iy=1e-2, iz=1e-2)
    m.add_bar(2, 3, sec, mat)
    m.support(1, "dx dy dz rx ry rz")
    m.support(2, "dy dz rx ry rz")
    m.support(3, "dx dy dz rx ry rz")
    m.add_cable_element(1, 2, 100.5, 1e8, w=50.0)
    m.load_case()
    return m


@pytest.mark.parametrize("method, line_", [
    ("solve_cable_static", "($self, max_iterations=60, tol_rel=1e-10, substeps=1)"),
    ("solve_cable_static_about", "($self, u0, max_iterations=60, tol_rel=1e-10, substeps=1)"),
])
def test_model_method_signatures(method, line_):
    assert getattr(welv.Model, method).__text_signature__ == line_
    assert inspect.signature(getattr(welv.Model, method)).parameters  # the line parses


def test_v_hanger_state_and_force_records():
    r = v_hanger().solve_cable_static()
    u = r.u_full()
    assert len(u) == 18 and r.iterations > 0
    assert rel(u[8], V_DZ) < 1e-8 and abs(u[6]) < 1e-9
    res = r.results()
    assert res.node_disp(2, "dz") == u[8]
    assert rel(res.reaction(1, "dx"), -V_H) < 1e-8  # the cable's pull, the only force on node 1
    forces = r.cable_forces()
    assert [f[0] for f in forces] == [1, 2]
    for cable_id, f1, f2, h, t1, t2, regime, taut in forces:
        assert isinstance(f1, tuple) and isinstance(f2, tuple) and len(f1) == len(f2) == 3
        assert rel(h, V_H) < 1e-8 and rel(t1, V_T) < 1e-8 and rel(t2, V_T) < 1e-8
        assert regime == "exact" and taut is True
    assert rel(forces[0][1][0], V_H) < 1e-8 and rel(forces[0][1][2], -500.0) < 1e-8


def test_a_taut_cable_at_a_low_tension_converges():
    """The hanger under 1e-3, the first substep of solve_cable_static(substeps=10**6): the cables
    draw node 2 up until they are just straight, at a tension of about 3.5e-3 that one rounding
    of the anchors' coordinates, through EA / L0 = 2e3, blurs by more than its 1e-10 (a tolerance
    relative to the forces alone was never met)."""
    r = v_hanger(fz=-1e-3).solve_cable_static()
    # Straight at 50.5 but for a stretch of 2e-6, which lowers node 2 by 1.3e-5.
    assert rel(r.u_full()[8], 10.0 - math.sqrt(50.5**2 - 50.0**2)) < 1e-5
    res = r.results()
    assert rel(res.reaction(1, "dz") + res.reaction(3, "dz"), 1e-3) < 1e-6


def test_weighted_cable_pulls_its_anchors_and_weighs_on_them():
    r = weighted_frame().solve_cable_static()
    (_, f1, f2, h, t1, t2, _, taut), = r.cable_forces()
    assert rel(h, W_H) < 1e-8 and h <= t1 and h <= t2 and taut is False
    total = [a + b for a, b in zip(f1, f2)]
    assert abs(total[0]) < 1e-9 and abs(total[1]) < 1e-9 and rel(total[2], -50.0 * 100.5) < 1e-12
    res = r.results()
    assert rel(res.node_disp(2, "dx"), W_DX) < 1e-8
    assert rel(res.reaction(1, "dz"), 2512.5) < 1e-8 and rel(res.reaction(2, "dz"), 2512.5) < 1e-8


def test_accessors_return_fresh_values_and_a_case_that_cannot_be_combined():
    r = v_hanger().solve_cable_static()
    u = r.u_full()
    u[8] = 1.0
    assert r.u_full()[8] != 1.0
    a, b = r.results(), r.results()
    assert a is not b and a.node_disp(2, "dz") == b.node_disp(2, "dz")
    with pytest.raises(ValueError, match="^combine: case 0 is the state of a nonlinear analysis, "
                                         "which is not superposable"):
        a.combine([(0, 1.0)])
    assert r.cable_forces() is not r.cable_forces()
    with pytest.raises(AttributeError):
        r.iterations = 3


def test_warm_start_from_a_converged_state_reaches_it_at_once():
    m = v_hanger()
    cold = m.solve_cable_static()
    warm = m.solve_cable_static_about(cold.u_full())
    assert warm.iterations <= 1
    assert all(abs(a - b) <= 1e-9 for a, b in zip(warm.u_full(), cold.u_full()))
    # Substeps change the path, not the state.
    halves = m.solve_cable_static(substeps=2)
    assert rel(halves.u_full()[8], V_DZ) < 1e-8


STATIC = "cable-static analysis failed: "
ABOUT = "cable-static (about state) failed: "
BAD = "bad cable-static options: "
NAN = float("nan")


def no_cable(m):
    m = welv.Model()
    m.add_node(0, 0, 0)
    m.support(1, "dx dy dz rx ry rz")
    m.load_case()
    return m


def two_cases(m):
    m.load_case()
    return m


@pytest.mark.parametrize("edit, call, text", [
    (None, lambda m: m.solve_cable_static(max_iterations=0),
     STATIC + BAD + "max_iterations must be >= 1"),
    (None, lambda m: m.solve_cable_static(substeps=0), STATIC + BAD + "substeps must be >= 1"),
    (None, lambda m: m.solve_cable_static(substeps=10**7),
     STATIC + BAD + "substeps must be <= 1000000"),
    (None, lambda m: m.solve_cable_static(max_iterations=2**64 - 1),
     STATIC + BAD + "max_iterations must be <= 10000"),
    (None, lambda m: m.solve_cable_static(tol_rel=NAN),
     STATIC + BAD + "tol_rel must be finite and > 0"),
    (no_cable, lambda m: m.solve_cable_static(),
     STATIC + "model has no cable elements: use solve_static (the linear path) \u2014 the "
     "geometric-NL driver is not a silent linear fallback"),
    (two_cases, lambda m: m.solve_cable_static(),
     STATIC + "cable statics is nonlinear: exactly one combined load case is required (got 2; no "
     "superposition)"),
    (None, lambda m: m.solve_cable_static_about([]),
     ABOUT + "warm-start displacement vector has length 0 but the model has 18 full DOFs (6 per "
     "node) \u2014 the state does not belong to this model"),
    (None, lambda m: m.solve_cable_static_about(range(10**9)),
     ABOUT + "warm-start displacement vector has length 1000000000 but the model has 18 full DOFs "
     "(6 per node) \u2014 the state does not belong to this model"),
    (None, lambda m: m.solve_cable_static_about([0.0] * 17 + [NAN]),
     ABOUT + BAD + "warm-start displacement vector must be finite"),
    (None, lambda m: m.solve_cable_static_about([0.0] * 18, tol_rel=0.0),
     ABOUT + BAD + "tol_rel must be finite and > 0"),
])
def test_refusals_behind_the_prefixes(edit, call, text):
    m = v_hanger()
    if edit:
        m = edit(m)
    with pytest.raises(ValueError) as info:
        call(m)
    assert str(info.value) == text


@pytest.mark.parametrize("call, prefix, argument", [
    (lambda m: m.solve_cable_static(max_iterations=1), STATIC, "substeps"),
    (lambda m: m.solve_deck_camber([(2, -10.0)], inner_max_iterations=1),
     "camber failed: dead-load equilibrium failed at camber pass 0 (camber on an unconverged "
     "initial state is rejected): ", "inner_substeps"),
], ids=["cable_static", "camber"])
def test_newton_out_of_iterations(call, prefix, argument):
    # The advice names the caller's own argument for the substeps.
    with pytest.raises(ValueError) as info:
        call(v_hanger())
    text = str(info.value)
    assert text.startswith(prefix + "cable-static Newton: no convergence in substep 1/1 after 1 "
                                    "iterations (residual ")
    assert text.endswith(f"); try more {argument} or check for a slack-degenerate (e.g. "
                         "weightless compressed) cable")


@pytest.mark.parametrize("call, error, note", [
    (lambda m: m.solve_cable_static(max_iterations=-1), OverflowError, "max_iterations"),
    (lambda m: m.solve_cable_static_about("0" * 18), TypeError, "u0"),
    (lambda m: m.solve_cable_static_about([0.0] * 18, substeps=-2), OverflowError, "substeps"),
])
def test_conversion_failures_name_the_argument(call, error, note):
    with pytest.raises(error) as info:
        call(v_hanger())
    assert info.value.__notes__ == [f"while processing '{note}'"]
