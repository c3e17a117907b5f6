"""Geometric nonlinearity from Python: co-rotational statics of a cantilever (axial stretch,
small tip load, the end moment that rolls it into a polygon), second-order analysis of a
beam-column, the critical multipliers of pinned and cantilever columns by inertia bisection,
the refusals behind each method's prefix, and the result classes' accessors."""

import inspect
import math

import pytest

import welv

# The section of every fixture: EI = 2.1e6, EA = 2.1e9, no shear areas.
E, NU, SX, IX, IY, IZ = 2.1e11, 0.3, 0.01, 2e-5, 1e-5, 1e-5
TIP_MOMENT = 1638758.70493548  # 8.4e6 sin(pi/16): each of 8 chords of 0.25 m turns by pi/16
P8_LAMBDA, F8_LAMBDA = 829073.934308935, 207262.119425641


def rel(a, b):
    return abs(a - b) / abs(b)


def line(axis, length, bars=8, inertia=IY):
    """Nodes 1..bars+1 evenly along `axis`, one bar per interval."""
    m = welv.Model()
    mat = m.add_material(E, nu=NU)
    sec = m.add_section(sx=SX, ix=2 * inertia, iy=inertia, iz=inertia)
    nodes = [m.add_node(*(length * k / bars * a for a in axis)) for k in range(bars + 1)]
    for a, b in zip(nodes, nodes[1:]):
        m.add_bar(a, b, sec, mat)
    return m


def el8():
    """A cantilever along x of length 2, fixed at node 1."""
    m = line((1, 0, 0), 2.0)
    m.support(1, "dx dy dz rx ry rz")
    return m


def p8():
    """A column along z of length 5, pinned at both ends."""
    m = line((0, 0, 1), 5.0)
    m.support(1, "dx dy dz rz")
    m.support(9, "dx dy rz")
    return m


def f8():
    """The same column fixed at its base only."""
    m = line((0, 0, 1), 5.0)
    m.support(1, "dx dy dz rx ry rz")
    return m


def loaded(model, **force):
    model.load_case().nodal_force(9, **force)
    return model


# ---------------------------------------------------------------- signatures


@pytest.mark.parametrize("method, line_", [
    ("solve_nonlinear", "($self, max_iterations=30, tol_rel=1e-10, tol_abs=0.0, "
                        "tol_energy_rel=1e-12, tol_energy_abs=0.0, substeps=1, max_backtracks=40)"),
    ("solve_second_order", "($self, case=0, max_iterations=30, tol_rel_du=1e-12, "
                           "tol_rel_res=1e-10)"),
    ("buckling_lambda_bisection", "($self, var_case=0, cte_case=None, lambda_tol_rel=1e-12, "
                                  "lambda_max=1e12)"),
])
def test_model_method_signatures(method, line_):
    assert getattr(welv.Model, method).__text_signature__ == line_
    assert inspect.signature(getattr(welv.Model, method)).parameters  # the line parses


# ---------------------------------------------------------------- co-rotational statics


def test_axial_force_stretches_every_bar_by_fl_over_ea():
    r = loaded(el8(), fx=2.1e8).solve_nonlinear()
    assert type(r) is welv.NonlinearResults
    assert rel(r.node_disp(9, "dx"), 0.2) <= 1e-12
    deformations = r.bar_deformations()
    assert [bar for bar, _ in deformations] == list(range(1, 9))
    for _, d in deformations:
        assert rel(d[0], 0.025) <= 1e-12 and d[1:] == [0.0] * 6
    forces = r.bar_force_local(8)
    assert len(forces) == 12 and rel(forces[6], 2.1e8) <= 1e-12  # tension positive
    assert rel(r.reaction(1, "DX"), -2.1e8) <= 1e-12


def test_small_tip_load_is_the_linear_cantilever():
    r = loaded(el8(), fz=-1.0).solve_nonlinear()
    assert rel(r.node_disp(9, "dz"), -1.26984126984127e-6) <= 1e-12


def test_end_moment_rolls_the_cantilever_into_a_polygon():
    r = loaded(el8(), my=TIP_MOMENT).solve_nonlinear(substeps=8)
    for node, dof, want in [(9, "ry", math.pi / 2), (9, "dx", -0.724712845327709),
                            (9, "dz", -1.27528715467229), (5, "ry", math.pi / 4),
                            (5, "dx", -0.0982358049711256), (5, "dz", -0.373522959643417)]:
        assert rel(r.node_disp(node, dof), want) <= 1e-8, (node, dof)
    assert rel(r.reaction(1, "ry"), -TIP_MOMENT) <= 1e-8
    trace = r.residual_trace
    assert len(trace) == 8 + r.iterations
    assert trace is not r.residual_trace  # a fresh list on every read


def test_the_rotation_charts_limit_is_named():
    """The moment pi EI / L would bend EL8 into a half circle, its tip turned by pi, beyond the
    chart of rotation vectors; more substeps end the same way. A quarter circle still converges
    to the polygon whose chords turn by asin(M l0 / EI) each."""
    for substeps in (16, 256):
        with pytest.raises(ValueError) as info:
            loaded(el8(), my=math.pi * 2.1e6 / 2.0).solve_nonlinear(substeps=substeps)
        assert str(info.value).endswith(
            "); node 9: nodal rotation |theta| = 3.102 rad reaches the rotation-vector chart "
            "limit (pi); rotations beyond pi are not supported")
    r = loaded(el8(), my=math.pi * 2.1e6 / 4.0).solve_nonlinear(substeps=8)
    phi = math.asin(math.pi * 2.1e6 / 4.0 * 0.25 / 2.1e6)
    half = 2 * math.sin(phi / 2)
    for dof, want in [("ry", 8 * phi), ("dx", 0.25 * math.sin(8 * phi) / half - 2.0),
                      ("dz", -0.25 * (1 - math.cos(8 * phi)) / half)]:
        assert rel(r.node_disp(9, dof), want) <= 1e-8, dof


@pytest.mark.parametrize("fz", [-10.0, -100.0, -500.0])
def test_a_wire_bent_far_converges(fz):
    """EL8 as a wire (EI = 210, EA = 2.1e9) under a tip load that bends it by 6 % to 80 % of its
    length. One rounding of the displacements, through the chords' axial stiffness, leaves a
    residual above the load's 1e-10: a tolerance relative to the load alone was never met. The
    converged state is in equilibrium as deformed: the base moment is the load times the tip's
    lever."""
    m = line((1, 0, 0), 2.0, inertia=1e-9)
    m.support(1, "dx dy dz rx ry rz")
    r = loaded(m, fz=fz).solve_nonlinear()
    lever = 2.0 + r.node_disp(9, "dx")
    assert lever < 2.0 - 0.001
    assert rel(r.reaction(1, "ry"), fz * lever) <= 1e-9
    assert rel(r.reaction(1, "dz"), -fz) <= 1e-9


def test_nonlinear_lookups():
    r = loaded(el8(), fz=-1.0).solve_nonlinear()
    with pytest.raises(ValueError, match="^unknown node 10$"):
        r.node_disp(10, "dz")
    with pytest.raises(ValueError, match="^unknown node 0$"):
        r.reaction(0, "dz")
    with pytest.raises(ValueError, match="^unknown DOF 'dw'$"):
        r.node_disp(10, "DW")  # the DOF is parsed before the node is looked up
    with pytest.raises(ValueError, match="^unknown bar 9$"):
        r.bar_force_local(9)
    with pytest.raises(AttributeError):
        r.iterations = 0


# ---------------------------------------------------------------- second order


def test_beam_column_sways_further_and_its_base_moment_is_that_of_the_deformed_state():
    s = loaded(f8(), fx=1e3, fz=-1e5).solve_second_order()
    assert type(s) is welv.SecondOrderResults
    r = s.results()
    assert type(r) is welv.Results and r is not s.results()
    assert rel(r.node_disp(9, "dx"), 0.0380860483918367) <= 1e-9  # first order: 0.0198413
    assert rel(r.reaction(1, "ry"), -8808.60483918367) <= 1e-9
    assert rel(r.reaction(1, "dx"), -1000.0) <= 1e-12
    assert s.iterations == len(s.trace()) >= 2
    assert all(type(du) is float and type(res) is float for du, res in s.trace())
    with pytest.raises(ValueError, match="^combine: case 0 is the state of a nonlinear analysis, "
                                         "which is not superposable"):
        r.combine([(0, 1.0)])


def test_without_axial_force_the_result_is_the_linear_solve_bit_for_bit():
    m = loaded(f8(), fx=1e3, my=50.0)
    s = m.solve_second_order()
    assert s.iterations == 0 and s.trace() == []
    r, linear = s.results(), m.solve()
    for dof in ("dx", "dy", "dz", "rx", "ry", "rz"):
        assert r.node_disp(9, dof) == linear.node_disp(9, dof)
        assert r.reaction(1, dof) == linear.reaction(1, dof)


# ---------------------------------------------------------------- bisection


@pytest.mark.parametrize("make, want", [(p8, P8_LAMBDA), (f8, F8_LAMBDA)])
def test_critical_multipliers_of_the_columns(make, want):
    m = loaded(make(), fz=-1.0)
    lam = m.buckling_lambda_bisection()
    assert type(lam) is float and rel(lam, want) <= 1e-9
    assert m.buckling_lambda_bisection(cte_case=None) == lam


def test_a_preload_takes_its_share_of_the_critical_load():
    m = loaded(p8(), fz=-1.0)
    m.load_case().nodal_force(9, fz=-4e5)
    assert rel(m.buckling_lambda_bisection(var_case=0, cte_case=1), P8_LAMBDA - 4e5) <= 1e-9


def test_the_cap_itself_is_probed():
    # The doublings stop at 524 288, below the critical multiplier; the cap of 1e6 is probed.
    m = loaded(p8(), fz=-1.0)
    assert rel(m.buckling_lambda_bisection(lambda_max=1e6), P8_LAMBDA) <= 1e-9
    with pytest.raises(ValueError, match=r"^lambda-bisection failed: lambda-bisection: no inertia "
                                         r"flip below lambda_max = 5\.000e5 "):
        m.buckling_lambda_bisection(lambda_max=5e5)


NO_FLIP_TAIL = (" \u2014 this load direction does not buckle (e.g. an all-tension variable "
                "state)")


@pytest.mark.parametrize("cases, kwargs, text", [
    ([{"fz": -1.0}, {"fz": -9e5}], {"cte_case": 1},
     "lambda-bisection: K \u2212 KG(constant case 1) is not positive-definite \u2014 the "
     "structure is already unstable under the constant state alone"),
    ([{"fz": 1.0}], {}, "lambda-bisection: no inertia flip below lambda_max = 1.000e12"
     + NO_FLIP_TAIL),
    ([{"fz": -1.0}], {"var_case": 1},
     "second-order: variable load case 1 out of range (model has 1)"),
    ([{"fz": -1.0}], {"lambda_tol_rel": 1.0},
     "bad second-order options: lambda_tol_rel must be finite, > 0 and < 1"),
])
def test_bisection_refusals(cases, kwargs, text):
    m = p8()
    for force in cases:
        m.load_case().nodal_force(9, **force)
    with pytest.raises(ValueError) as info:
        m.buckling_lambda_bisection(**kwargs)
    assert str(info.value) == "lambda-bisection failed: " + text


def test_every_case_is_solved_by_the_bisection():
    m = loaded(p8(), fz=-1.0)
    case = m.load_case()
    case.nodal_force(5, fx=1e307)
    case.nodal_force(5, fx=1e307)  # their sum leaves the range a load keeps, in case 2
    with pytest.raises(ValueError, match=r"^lambda-bisection failed: analysis layer failed: load "
                                         r"case 2: load 2 \(nodal force on node 5\) overflows"):
        m.buckling_lambda_bisection(0)


# ---------------------------------------------------------------- refusals


NONLINEAR = "nonlinear analysis failed: "
SECOND_ORDER = "second-order analysis failed: "


def with_release(m):
    m.add_bar(4, 5, 1, 1, rz_ex=True)
    return m


def with_offset(m):
    m.add_bar(4, 5, 1, 1, ecc_or=(0.0, 0.0, 0.1))
    return m


def with_rotated_support(m):
    m.support(5, "dz", rot_alpha=0.1)
    return m


def with_bar_load(m):
    m.load_case().bar_uniform(2, wz=-1.0)
    return m


def with_cable(m):
    m.add_cable_element(1, 9, 2.0, 1e6)
    return m


def two_cases(m):
    m.load_case().nodal_force(9, fz=-1.0)
    m.load_case().nodal_force(9, fx=1.0)
    return m


def one_case(m):
    m.load_case().nodal_force(9, fz=-1.0)
    return m


# Each row's model holds its own fault and, where it matters, the faults checked after it.
@pytest.mark.parametrize("build, text", [
    (lambda: with_release(with_cable(two_cases(el8()))),
     "co-rotational analysis is nonlinear: exactly one load case is required (got 2; no "
     "superposition)"),
    (lambda: with_release(with_cable(one_case(el8()))),
     "model carries cable elements: cables enter ONLY solve_cable_static; the co-rotational "
     "analysis does not take them"),
    (lambda: with_offset(with_release(one_case(el8()))),
     "bar 9 carries ART end releases: the co-rotational analysis does not take them"),
    (lambda: with_rotated_support(with_offset(one_case(el8()))),
     "bar 9 carries EXC eccentric offsets: the co-rotational analysis does not take them"),
    (lambda: with_bar_load(with_rotated_support(el8())),
     "support at node 5: ROT support frame (rot_alpha) \u2014 co-rotational supports are RIGID "
     "only"),
    (lambda: with_bar_load(el8()),
     "load class BarUniform is not supported by the co-rotational analysis (nodal forces only: "
     "linear fixed-end load vectors rotate with the element and need a corotated consistent "
     "treatment)"),
])
def test_nonlinear_scope_refusals_in_order(build, text):
    with pytest.raises(ValueError) as info:
        build().solve_nonlinear()
    assert str(info.value) == NONLINEAR + text


def test_options_are_checked_before_the_model():
    with pytest.raises(ValueError) as info:
        two_cases(el8()).solve_nonlinear(max_iterations=0)
    assert str(info.value) == NONLINEAR + "bad nonlinear options: max_iterations must be >= 1"
    with pytest.raises(ValueError) as info:
        with_cable(el8()).solve_second_order(tol_rel_res=math.nan)
    assert str(info.value) == (SECOND_ORDER + "bad second-order options: tol_rel_res must be "
                               "finite and > 0")
    with pytest.raises(OverflowError):
        el8().solve_second_order(case=-1)


def test_second_order_refusals():
    with pytest.raises(ValueError) as info:
        two_cases(f8()).solve_second_order(case=2)
    assert str(info.value) == SECOND_ORDER + "second-order: solved load case 2 out of range " \
                                             "(model has 2)"
