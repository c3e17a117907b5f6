"""Material-nonlinear statics with force-based fibre bars: the elastic and plastic cantilever,
the elastic beam reproduced, small loads and short bars (with co-rotational statics), the scope
refusals in order and the result lookups."""

import math

import pytest
import welv

E, FY = 2e11, 3.55e8
STEEL = welv.fiber_law_ec3_bilinear(E, FY)
# Four fibres at the corners of a 0.2 x 0.2 square: A = 0.01, I = 1e-4 about both axes.
FIBERS = [(y, z, 0.0025, 0) for y in (0.1, -0.1) for z in (0.1, -0.1)]
PREFIX = "material-NL analysis failed: "


def cantilever(length=2.0, **tip):
    m = welv.Model()
    m.add_node(0, 0, 0)
    m.add_node(length, 0, 0)
    mat = m.add_material(E, nu=0.3)
    sec = m.add_section(sx=0.01, ix=1e-4, iy=1e-4, iz=1e-4)
    m.add_bar(1, 2, sec, mat)
    m.support(1, "dx dy dz rx ry rz")
    m.load_case().nodal_force(2, **tip)
    return m


def test_elastic_cantilever_is_pl3_over_3ei():
    m = cantilever(fz=5e4)
    m.add_fiber_bar(1, FIBERS, [STEEL])
    r = m.solve_material_nl()
    assert abs(r.node_disp(2, "dz")) == pytest.approx(5e4 * 8 / (3 * E * 1e-4), rel=1e-8)
    assert r.reaction(1, "dz") == pytest.approx(-5e4, rel=1e-8)
    q = r.bar_basic_force(1)
    origin = max(abs(q[2]), abs(q[4]))
    assert origin == pytest.approx(1e5, rel=1e-8)
    assert abs(q[3]) < 1e-8 * 1e5 and abs(q[5]) < 1e-8 * 1e5
    assert len(r.residual_trace) == r.iterations + 1
    assert r.node_disp(2, "DZ") == r.node_disp(2, "dz")


def test_cantilever_up_to_and_beyond_the_plastic_moment():
    # M_p = 355000: all four fibres at the extreme layer yield together.
    m = cantilever(fz=168625.0)
    m.add_fiber_bar(1, FIBERS, [STEEL])
    r = m.solve_material_nl()
    assert abs(r.node_disp(2, "dz")) == pytest.approx(168625.0 * 8 / (3 * E * 1e-4), rel=1e-8)
    q = r.bar_basic_force(1)
    assert max(abs(q[2]), abs(q[4])) == pytest.approx(337250.0, rel=1e-8)
    m = cantilever(fz=186375.0)
    m.add_fiber_bar(1, FIBERS, [STEEL])
    with pytest.raises(ValueError) as info:
        m.solve_material_nl()
    assert str(info.value).startswith(
        PREFIX + "material-NL Newton: no convergence in substep 1/1")


@pytest.mark.parametrize("points", [3, 4, 5, 6, 7])
def test_elastic_fibre_bar_reproduces_the_linear_beam(points):
    load = dict(fx=3e5, fy=-2e4, fz=5e4, mx=1e3, my=-7e3, mz=4e3)
    m = cantilever(**load)
    linear = m.solve()
    m.add_fiber_bar(1, FIBERS, [STEEL], points=points)
    r = m.solve_material_nl()
    for dof in ("dx", "dy", "dz", "rx", "ry", "rz"):
        assert r.node_disp(2, dof) == pytest.approx(linear.node_disp(2, dof), rel=1e-9)
    states = r.bar_section_states(1)
    assert len(states) == points and states[0][0] == 0.0 and states[-1][0] == 1.0


def test_hinge_and_lookups():
    m = cantilever(fz=5e4)
    m.add_fiber_hinge(1, FIBERS, [STEEL], 0.2)
    with pytest.raises(ValueError) as info:  # no shear areas: the hinge leaves a rigid mode
        m.solve_material_nl()
    assert str(info.value).startswith(
        PREFIX + "fiber bar 1: elastic basic flexibility is singular")
    m = cantilever(fz=5e4)
    m.solve_material_nl()
    r = m.solve_material_nl()
    with pytest.raises(ValueError, match="^unknown fiber bar 1$"):
        r.bar_basic_force(1)
    with pytest.raises(ValueError, match="^unknown DOF 'r'$"):
        r.node_disp(7, "r")
    with pytest.raises(ValueError, match="^unknown node 7$"):
        r.reaction(7, "dz")


def test_hinge_with_shear_areas_gives_one_station():
    m = welv.Model()
    m.add_node(0, 0, 0)
    m.add_node(2, 0, 0)
    mat = m.add_material(E, nu=0.3)
    sec = m.add_section(sx=0.01, ix=1e-4, iy=1e-4, iz=1e-4, sy=0.008, sz=0.008)
    m.add_bar(1, 2, sec, mat)
    m.support(1, "dx dy dz rx ry rz")
    m.load_case().nodal_force(2, fz=1e3)
    m.add_fiber_hinge(1, FIBERS, [STEEL], 0.2, xi=0.0)
    [(xi, plane, forces)] = m.solve_material_nl().bar_section_states(1)
    # The origin section carries the full moment P L, about the engine's sign.
    assert xi == 0.0 and abs(forces[2]) == pytest.approx(2e3, rel=1e-9)


def test_builder_checks_nothing_and_the_analysis_refuses():
    m = cantilever(fz=1.0)
    assert m.add_fiber_bar(1, FIBERS, [STEEL], points=9) is None
    with pytest.raises(ValueError) as info:
        m.solve_material_nl()
    assert str(info.value) == (PREFIX + "fiber bar 1: bad frame-element input: GaussLobatto "
                               "points must be in 1..=7")
    with pytest.raises(TypeError) as info:
        m.add_fiber_bar(1, [[0.0, 0.0, 1.0, 0]], [STEEL])
    assert str(info.value) == "'list' object is not an instance of 'tuple'"
    assert "while processing 'fibers'" in info.value.__notes__[0]


def test_signature_lines():
    assert welv.Model.add_fiber_bar.__text_signature__ == "($self, bar, fibers, laws, points=5)"
    assert welv.Model.add_fiber_hinge.__text_signature__ == (
        "($self, bar, fibers, laws, hinge_length, xi=0.5)")
    assert welv.Model.solve_material_nl.__text_signature__ == (
        "($self, max_iterations=60, tol_rel=1e-10, tol_abs=0.0, substeps=1, max_backtracks=40)")
    assert welv.MaterialNlResults.bar_section_states.__text_signature__ == "($self, bar)"


def fibre(m):
    m.add_fiber_bar(1, FIBERS, [STEEL])
    return m


def with_release(m):
    m.add_node(4, 0, 0)
    m.add_bar(2, 3, 1, 1, rz_ex=True)
    return m


# Each row's model holds its own fault and the faults checked after it.
@pytest.mark.parametrize("build, text", [
    (lambda m: m.load_case() and m, "material-NL analysis is nonlinear: exactly one load case "
     "is required (got 2; no superposition)"),
    (lambda m: m.add_cable_element(1, 2, 2.0, 1e6) and m,
     "model carries cable elements: cables enter ONLY solve_cable_static"),
    (lambda m: m.add_fiber_bar(99, FIBERS, [STEEL]) or m, "fiber spec references unknown bar 99"),
    (lambda m: fibre(fibre(m)), "bar 1 carries two fiber specs (one per bar)"),
    (lambda m: m.add_bar(1, 2, 1, 1, rz_ex=True) and m.add_fiber_bar(2, FIBERS, [STEEL]) or m,
     "fiber bar 2: ART end releases is not supported by the force-based element (keep the bar "
     "linear)"),
    (lambda m: m.support(2, "dz", rot_alpha=0.5) or m,
     "support at node 2: ROT support frame (rot_alpha) \u2014 material-NL supports are RIGID "
     "only"),
])
def test_scope_refusals_in_order(build, text):
    m = build(cantilever(fz=1.0))
    with pytest.raises(ValueError) as info:
        m.solve_material_nl()
    assert str(info.value) == PREFIX + text


def test_arguments_and_scope_are_judged_before_the_models_defect():
    """The model keeps its validated form between solves; an edit drops it, and a bad option or
    scope is still reported before the defect of the model."""
    m = fibre(cantilever(fz=1.0))
    assert m.solve_material_nl().node_disp(2, "dz") > 0  # validated once, the form kept
    m.add_bar(2, 99, 1, 1)
    for edit, kwargs, text in [
            (None, {}, "analysis layer failed: model error: bar 2 references missing node 99"),
            (None, {"substeps": 0}, "bad material-NL options: substeps must be >= 1"),
            (lambda: m.add_fiber_bar(99, FIBERS, [STEEL]), {},
             "fiber spec references unknown bar 99")]:
        if edit:
            edit()
        with pytest.raises(ValueError) as info:
            m.solve_material_nl(**kwargs)
        assert str(info.value) == PREFIX + text


def test_a_self_weight_load_is_named_by_its_kind():
    m = welv.Model()
    m.add_node(0, 0, 0)
    m.add_node(2, 0, 0)
    m.add_bar(1, 2, m.add_section(sx=0.01, ix=1e-4, iy=1e-4, iz=1e-4), m.add_material(E))
    m.support(1, "dx dy dz rx ry rz")
    case = m.load_case()
    case.nodal_force(2, fz=1.0)
    case.self_weight()
    with pytest.raises(ValueError) as info:
        m.solve_material_nl()
    assert str(info.value) == (PREFIX + "load class SelfWeight is not supported by material-NL "
                               "(nodal forces only)")


def test_released_linear_bar_passes_and_option_refusals():
    m = cantilever(fz=1.0)
    m.add_node(4, 0, 0)
    m.add_bar(2, 3, 1, 1, rz_ex=True)
    m.support(3, "dx dy dz rx ry rz")
    m.add_fiber_bar(1, FIBERS, [STEEL])
    assert m.solve_material_nl().node_disp(2, "dz") > 0
    for kwargs, detail in [({"substeps": 0}, "substeps must be >= 1"),
                           ({"substeps": 1000001}, "substeps must be <= 1000000"),
                           ({"substeps": 2**63}, "substeps must be <= 1000000"),
                           ({"max_iterations": 0}, "max_iterations must be >= 1"),
                           ({"max_iterations": 10001}, "max_iterations must be <= 10000"),
                           ({"max_backtracks": 0}, "max_backtracks must be >= 1"),
                           ({"max_backtracks": 2001}, "max_backtracks must be <= 2000"),
                           ({"tol_rel": 0.0}, "tol_rel must be finite and > 0"),
                           ({"tol_abs": -1e-30}, "tol_abs must be finite and >= 0")]:
        with pytest.raises(ValueError) as info:
            m.solve_material_nl(**kwargs)
        assert str(info.value) == PREFIX + "bad material-NL options: " + detail
    assert m.solve_material_nl(tol_abs=-0.0).iterations >= 1
    assert m.solve_material_nl(max_iterations=10000, max_backtracks=2000).iterations >= 1


def rc_cantilever(p, *, reinforced=True, hinge=False):
    """3 m reinforced-concrete cantilever, one 5-point fibre bar (or a fibre hinge at the foot),
    tip force fz = -p."""
    m = welv.Model()
    m.add_node(0, 0, 0)
    m.add_node(3, 0, 0)
    sec = m.add_section(sx=0.3, ix=5e-3, iy=6.25e-3, iz=2.5e-3, sy=0.25, sz=0.25)
    m.add_bar(1, 2, sec, m.add_material(30e9, nu=0.2))
    m.support(1, "dx dy dz rx ry rz")
    m.load_case().nodal_force(2, fz=-p)
    fibres = [(y, -0.225 + 0.05 * k, 0.15 * 0.05, 0) for y in (0.075, -0.075) for k in range(10)]
    if reinforced:
        fibres += [(y, z, 5e-4, 1) for y in (0.1, -0.1) for z in (0.2, -0.2)]
    laws = [welv.fiber_law_ec2_parabola_rectangle(30e6, 20e6),
            welv.fiber_law_ec3_bilinear(200e9, 500e6)]
    if hinge:
        m.add_fiber_hinge(1, fibres, laws, 0.3, 0.0)
    else:
        m.add_fiber_bar(1, fibres, laws)
    return m


@pytest.mark.parametrize("p", [1e3, 5e3, 10e3, 20e3])
def test_rc_cantilever_converges_below_capacity_for_any_substeps(p):
    # Concrete has no tangent in tension and a kink at zero strain: the residual test must not ask
    # for less than the fibre sections and the element deliver, whatever the first increment.
    tips = []
    for substeps in (1, 2, 4, 10, 100):
        tip = rc_cantilever(p).solve_material_nl(substeps=substeps).node_disp(2, "dz")
        loose = rc_cantilever(p).solve_material_nl(substeps=substeps, tol_rel=1e-9)
        assert tip == pytest.approx(loose.node_disp(2, "dz"), rel=1e-8, abs=0.0)
        tips.append(tip)
    # Deformation theory: the state does not depend on the load path.
    assert max(tips) - min(tips) <= 1e-7 * abs(tips[0])
    assert tips[0] < 0.0


def test_overload_names_the_last_load_factor_reached():
    # The steel cantilever collapses at M_p / l = 177500 N: 186375 N is 1.05 times that.
    for substeps in (1, 4):
        m = cantilever(fz=186375.0)
        m.add_fiber_bar(1, FIBERS, [STEEL])
        with pytest.raises(ValueError) as info:
            m.solve_material_nl(substeps=substeps)
        text = str(info.value)
        assert f"no convergence in substep {substeps}/{substeps}" in text
        reached = float(text.split("no equilibrium found beyond load factor ")[1].split(" ")[0])
        assert 177500.0 / 186375.0 * (1 - 2e-3) <= reached <= 177500.0 / 186375.0
        assert "more substeps" not in text


@pytest.mark.parametrize("length, load", [(2.0, 1e-6), (1e-6, 5e4), (2.0, 5e4)])
@pytest.mark.parametrize("solve", ["material_nl", "corotational"])
def test_a_small_load_or_a_short_bar_gets_its_small_answer(solve, length, load):
    # A tip load of a micronewton, or a bar of a micrometre, deforms the bar far less than any
    # fixed reference strain: the residual is judged relative to the loads and stiffnesses of the
    # model, never accepted at rest, and the answer is the small elastic one. The ordinary
    # cantilever answers as it always did.
    m = cantilever(length, fz=-load)
    linear = m.solve().node_disp(2, "dz")
    if solve == "material_nl":
        m.add_fiber_bar(1, FIBERS, [STEEL])
        r = m.solve_material_nl()
    else:
        r = m.solve_nonlinear()
    assert r.iterations >= 1
    assert r.node_disp(2, "dz") == pytest.approx(linear, rel=1e-6)
    assert abs(r.reaction(1, "dz") - load) <= 1e-9 * load


@pytest.mark.parametrize("load", [1e-6, 1e-3, 1e3])
def test_a_small_load_on_a_skew_corotational_frame_gets_its_small_answer(load):
    # Bars off the global axes round their chords and triads: once the structure has moved, the
    # residual keeps rounding of a few micronewtons whatever the load, and the energy of the
    # corrections it drives is rounding too. A micronewton converges to its elastic answer
    # instead of iterating on that rounding to the iteration limit.
    m = welv.Model()
    mat = m.add_material(210e9, nu=0.3)
    sec = m.add_section(sx=0.01, ix=1e-5, iy=1e-5, iz=1e-5)
    nodes = [m.add_node(*p) for p in [(0, 0, 0), (1, 0.5, 0.3), (2, 1.1, 0.2), (3, 1, 1)]]
    for a, b in zip(nodes, nodes[1:]):
        m.add_bar(a, b, sec, mat)
    m.support(nodes[0], "dx dy dz rx ry rz")
    m.load_case("P").nodal_force(nodes[-1], fx=0.3 * load, fz=-load)
    linear = m.solve().node_disp(nodes[-1], "dz")
    r = m.solve_nonlinear()
    # Rounding of the internal forces is about 1e-10 N here: a part in a thousand of the
    # micronewton; the kilonewton moves the tip by a part in a thousand through its geometry.
    assert r.node_disp(nodes[-1], "dz") == pytest.approx(linear, rel=2e-3)
    assert r.reaction(nodes[0], "dz") == pytest.approx(load, rel=1e-3)


@pytest.mark.parametrize("hinge", [False, True])
def test_a_small_load_on_a_concrete_section_scales_with_the_load(hinge):
    # Concrete's kink at zero strain makes the sections converge slowly there: the small load is
    # still resolved, to a part in a million of its own deformation.
    unit = rc_cantilever(1.0, hinge=hinge).solve_material_nl().node_disp(2, "dz")
    for p in (1e-3, 1e-6):
        r = rc_cantilever(p, hinge=hinge).solve_material_nl()
        assert r.node_disp(2, "dz") == pytest.approx(p * unit, rel=1e-5)
        assert abs(r.reaction(1, "dz") - p) <= 1e-5 * p


@pytest.mark.parametrize("hinge", [False, True])
def test_section_without_tensile_strength_is_refused(hinge):
    # Plain concrete cannot carry a moment without axial compression: no equilibrium beyond the
    # unloaded state, found without iterating every level to its cap.
    m = rc_cantilever(1.0, reinforced=False, hinge=hinge)
    with pytest.raises(ValueError) as info:
        m.solve_material_nl()
    assert "no equilibrium found beyond load factor 0 " in str(info.value)
