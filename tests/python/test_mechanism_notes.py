"""A mechanism refused by any driver names the node and DOF of its failing equation, as the
static solve does: the note "failing equation N: node P rx", where N is that DOF's number among
the free DOFs (node-major, blocked DOFs skipped). A mechanism that rounding lets factor, with a
pivot barely off zero, is refused by the static solve's residual gate: by every Newton solve of
a model with cables and by the modal analyses too, with the note "largest residual at equation
N: node P dx"."""

import math
import re

import pytest

import welv

COMPONENTS = ("dx", "dy", "dz", "rx", "ry", "rz")
# A deck of two bars held in dx dy dz at node 1 and dy dz at node 3: nothing holds its twist.
SUPPORTS = {1: "dx dy dz", 3: "dy dz"}
FIBERS = [(y, z, 0.0025, 0) for y in (0.1, -0.1) for z in (0.1, -0.1)]


def twisting_deck(cable=False, fibers=False):
    """With `cable`, a stay from a fixed mast head (node 4) holds node 2 in translation only."""
    m = welv.Model()
    mat = m.add_material(2.1e11, nu=0.3, rho=7850.0)
    sec = m.add_section(sx=0.01, ix=2e-5, iy=1e-5, iz=1e-5)
    for i in range(3):
        m.add_node(2.0 * i, 0, 0)
    bars = [m.add_bar(1, 2, sec, mat), m.add_bar(2, 3, sec, mat)]
    for node, held in SUPPORTS.items():
        m.support(node, held)
    if cable:
        m.add_node(-6.0, 0, 8.0)
        m.support(4, "dx dy dz rx ry rz")
        m.add_cable_element(4, 2, 11.3, 1e8)
    if fibers:
        law = welv.fiber_law_ec3_bilinear(2e11, 3.55e8)
        for bar in bars:
            m.add_fiber_bar(bar, FIBERS, [law])
    m.load_case().nodal_force(2, fz=-1000.0)
    return m


def free_number(node, component, supports=SUPPORTS, nodes=(1, 2, 3)):
    """The number of a free DOF: `nodes` in order (by default the deck's, the mast head being
    held everywhere), each node's components in order, those `supports` hold skipped."""
    n = 0
    for p in nodes:
        for c in COMPONENTS:
            if c in supports.get(p, "").split():
                continue
            if (p, c) == (node, component):
                return n
            n += 1
    raise AssertionError((node, component))


INF = math.inf
CABLE_L0 = [("cable_l0", 1, 1.0, -INF, INF)]
TENSION = [("cable_tension", 1, 0, 0, 1000.0, 1000.0)]


@pytest.mark.parametrize("cable, fibers, call", [
    (False, False, lambda m: m.solve()),
    (False, False, lambda m: m.solve_second_order()),
    (False, False, lambda m: m.solve_nonlinear()),
    (False, True, lambda m: m.solve_material_nl()),
    (False, False, lambda m: m.ruin_load()),
    (False, False, lambda m: m.arc_length_trace(arc_length=0.01)),
    (False, False, lambda m: m.solve_deck_camber([(2, 0.0)])),
    (False, False, lambda m: m.solve_reglage([("case", 1, 1.0, -1, 1)],
                                             [("disp", 2, 2, 0, -0.01, 0.01)])),
    (True, False, lambda m: m.solve_cable_static()),
    (True, False, lambda m: m.solve_initial_state([("cable", 1)], [(2, 2, -0.001)], [11.3])),
    (True, False, lambda m: m.solve_deck_camber([(2, 0.0)])),
    (True, False, lambda m: m.solve_reglage(CABLE_L0, TENSION)),
], ids=["static", "second_order", "corotational", "material_nl", "ruin_load", "arc_length",
        "camber", "reglage", "cable_static", "form_finding", "cable_camber", "cable_reglage"])
def test_a_twist_mechanism_is_named_by_every_driver(cable, fibers, call):
    with pytest.raises(ValueError, match="not positive-definite|singular") as err:
        call(twisting_deck(cable, fibers))
    notes = getattr(err.value, "__notes__", [])
    assert len(notes) == 1, (str(err.value), notes)
    found = re.fullmatch(r"failing equation (\d+): node (\d+) (\w+)", notes[0])
    assert found, notes
    equation, node, component = int(found[1]), int(found[2]), found[3]
    # The twist: a rotation about the deck's axis, numbered as the free DOFs are.
    assert component == "rx" and node in (1, 2, 3)
    assert equation == free_number(node, component)


# ---------------------------------------------------------------- mechanisms that factor

NEAR_SINGULAR = (r"solve error: near-singular system \((load case 1|cable-coupled increment): "
                 r"relative residual ‖K·u − F‖/‖F‖ = \S+ \(after one refinement step\); the "
                 r"model is near-singular — check for a near-mechanism or under-restrained DOF\); "
                 r"the model is under-restrained \(a near-mechanism\) and the solution is "
                 r"unreliable$")
ROLLER = "dy dz rx"


def sliding_frame(held=ROLLER):
    """A deck of two bars on rollers (node 1 held as `held` says, node 3 along Y and Z and in
    twist), a post from its middle (node 2) to a head (node 4) stayed back to both deck ends, a
    braking force along the deck: with both ends on rollers nothing holds the frame along X."""
    m = welv.Model()
    mat = m.add_material(2.1e11, nu=0.3)
    sec = m.add_section(sx=0.02, ix=2e-4, iy=1e-4, iz=1e-4)
    for x, z in ((0, 0), (6, 0), (12, 0), (6, 4)):
        m.add_node(x, 0, z)
    for a, b in ((1, 2), (2, 3), (2, 4)):
        m.add_bar(a, b, sec, mat)
    m.support(1, held)
    m.support(3, ROLLER)
    for end in (1, 3):
        m.add_cable_element(4, end, math.hypot(6, 4) * (1 - 2e-4), 1e8, 10.0)
    m.load_case().nodal_force(2, fx=1000.0, fz=-5000.0)
    return m


def staged(m):
    """The same structure erected, stayed and loaded in a timeline."""
    t = welv.Timeline()
    t.activate(bars=[1, 2, 3], supports=[1, 3])
    t.activate_cables([1, 2])
    loads = welv.PhaseLoads()
    loads.nodal_force(2, fx=1000.0, fz=-5000.0)
    t.charg(loads)
    return m.solve_phasage_cables(welv.Concrete("ec2", 30), 28.0, t)


@pytest.mark.parametrize("call", [
    lambda m: m.solve_cable_static(),
    staged,
    lambda m: m.solve_initial_state([("cable", 1)], [(4, 0, 6.0)], [7.21]),
    lambda m: m.solve_reglage(CABLE_L0, [("cable_tension", 2, 0, 0, 1000.0, 1000.0)]),
    lambda m: m.solve_deck_camber([(2, 0.0)]),
], ids=["cable_static", "timeline_increment", "form_finding", "cable_reglage", "cable_camber"])
def test_a_sliding_mechanism_is_refused_by_every_cable_newton(call):
    with pytest.raises(ValueError) as err:
        call(sliding_frame())
    assert re.search(NEAR_SINGULAR, str(err.value)), str(err.value)
    found = re.fullmatch(r"largest residual at equation (\d+): node (\d+) dx", err.value.__notes__[-1])
    assert found, err.value.__notes__
    held = {1: ROLLER, 3: ROLLER}
    assert int(found[1]) == free_number(int(found[2]), "dx", held, (1, 2, 3, 4))
    # Held along X at one end, the same frame is a structure, and the support there takes the
    # braking force.
    call(sliding_frame("dx " + ROLLER))
    r = sliding_frame("dx " + ROLLER).solve_cable_static().results()
    assert abs(r.reaction(1, "dx") + 1000.0) <= 1e-9 * 1000.0


def pinned_span(far):
    """A 3-D span of six bars along X, held in dx dy dz rx at node 1 and as `far` says at node
    7: without dz there, it turns freely about the pin at node 1."""
    m = welv.Model()
    mat = m.add_material(3.5e10, nu=0.2, rho=2500.0)
    sec = m.add_section(sx=0.5, ix=0.02, iy=0.04, iz=0.1)
    for k in range(7):
        m.add_node(5.0 * k, 0, 0)
    for k in range(1, 7):
        m.add_bar(k, k + 1, sec, mat)
    m.support(1, "dx dy dz rx")
    m.support(7, far)
    m.load_case().self_weight()
    return m


@pytest.mark.parametrize("call", [
    lambda m: m.solve(),
    lambda m: m.modal_analysis(),
    lambda m: m.modal_frequencies(),
], ids=["static", "modal_analysis", "modal_frequencies"])
def test_a_free_rigid_rotation_is_refused_by_the_modal_analyses(call):
    with pytest.raises(ValueError) as err:
        call(pinned_span("dy"))
    assert re.search(r"solve error: near-singular system \(.*the model is near-singular — check "
                     r"for a near-mechanism or under-restrained DOF\)", str(err.value))
    # The turn about Y moves the span's nodes in dz and turns them in ry.
    found = re.fullmatch(r"largest residual at equation (\d+): node (\d+) (dz|ry)",
                         err.value.__notes__[-1])
    assert found, err.value.__notes__
    held = {1: "dx dy dz rx", 7: "dy"}
    assert int(found[1]) == free_number(int(found[2]), found[3], held, range(1, 8))


def test_the_span_held_at_both_ends_has_its_modes():
    m = pinned_span("dy dz")
    omegas = m.modal_frequencies()
    # Two tridiagonal eigen solvers after one reduction: each eigenvalue omega^2 is good to a
    # few n eps of the largest, so the low modes agree to that absolutely, not relatively.
    lambdas = [w * w for w in m.modal_analysis().omegas()]
    bound = 2 * len(lambdas) * 2.0 ** -52 * max(lambdas)
    assert len(omegas) == len(lambdas)
    assert all(abs(w * w - l) <= bound for w, l in zip(omegas, lambdas))
    # The first mode bends the 30 m span in its soft plane: pi^2 sqrt(EI / (rho A L^4)).
    first = math.pi ** 2 * math.sqrt(3.5e10 * 0.04 / (2500.0 * 0.5 * 30.0 ** 4))
    assert abs(omegas[0] - first) <= 1e-3 * first
