"""A mechanism refused by any driver names the node and DOF of its failing equation, as the
static solve does: the note "failing equation N: node P rx", where N is that DOF's number among
the free DOFs (node-major, blocked DOFs skipped). A mechanism that rounding lets factor, with a
pivot barely off zero, is refused where its structure is factored, whatever the loads then
solved, zero included: by the static solve and everything built on it, by every Newton solve of a
model with cables and by the modal analyses too, the note naming a DOF the mechanism moves."""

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
    with pytest.raises(ValueError, match="not positive-definite|singular|under-restrained") as err:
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

# A mechanism as a Newton driver's probe of its tangent names it, and as the static solves name
# it from the structure's kinematics: the node and DOF it moves in the message itself.
MECHANISM = (r"solve error: under-restrained model \((a load on every free DOF meets a stiffness "
             r"of \S+ of the diagonal stiffness it moves, below 1e-13: a mechanism that rounding "
             r"lets factor; support or connect the DOF it moves most; at node \d+ \w+|node \d+ "
             r"\w+ moves without straining any bar, support or spring: a mechanism; hold node "
             r"\d+ \w+ with a support or connect it to the structure)\)$")
ROLLER = "dy dz rx"


def sliding_frame(held=ROLLER, braking=1000.0):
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
    m.load_case().nodal_force(2, fx=braking, fz=-5000.0)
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
    assert re.search(MECHANISM, str(err.value)), str(err.value)
    found = re.fullmatch(r"failing equation (\d+): node (\d+) dx", err.value.__notes__[-1])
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
    assert re.search(MECHANISM, str(err.value)), str(err.value)
    # The turn about Y moves the span's nodes in dz and turns them in ry.
    found = re.fullmatch(r"failing equation (\d+): node (\d+) (dz|ry)",
                         err.value.__notes__[-1])
    assert found, err.value.__notes__
    held = {1: "dx dy dz rx", 7: "dy"}
    assert int(found[1]) == free_number(int(found[2]), found[3], held, range(1, 8))


def test_the_span_held_at_both_ends_has_its_modes():
    m = pinned_span("dy dz")
    omegas = m.modal_frequencies()
    # Two tridiagonal eigen solvers after one reduction of the inverted pencil: each 1 / omega^2
    # is good to a few n eps of the largest, so the high modes agree to that absolutely, not
    # relatively.
    lambdas = [w * w for w in m.modal_analysis().omegas()]
    bound = 2 * len(lambdas) * 2.0 ** -52 / min(lambdas)
    assert len(omegas) == len(lambdas)
    assert all(abs(1 / (w * w) - 1 / l) <= bound for w, l in zip(omegas, lambdas))
    # The first mode bends the 30 m span in its soft plane: pi^2 sqrt(EI / (rho A L^4)).
    first = math.pi ** 2 * math.sqrt(3.5e10 * 0.04 / (2500.0 * 0.5 * 30.0 ** 4))
    assert abs(omegas[0] - first) <= 1e-3 * first


# ------------------------------------------------- refused whatever the loads, structures answered

EPS = 2.0 ** -52
BEAM_E, BEAM_AXIAL = 30e9, 30e9 * 1.0 / 2.0  # E, and E A / L of one 2 m bar of 1 m2


def plane_beam(fx, restraint="rollers", k=None):
    """A plane beam of five 2 m bars (nodes 1 to 6) under 1 kN down at node 3 and `fx` along it.
    "rollers": held in dy at both ends, nothing along X. "spring": the same, with a spring of `k`
    along X at node 1 its only longitudinal restraint. "bearings": elastic bearings of `k` along
    X and Y at both ends, no rigid support. "link": node 1 tied along X by a bar of modulus `k`
    to a clamped node 7 behind it."""
    m = welv.Model("plane")
    mat = m.add_material(BEAM_E, nu=0.2)
    sec = m.add_section(sx=1.0, iz=0.1)
    for i in range(6):
        m.add_node(2.0 * i, 0.0, 0.0)
    for i in range(1, 6):
        m.add_bar(i, i + 1, sec, mat)
    if restraint == "bearings":
        for node in (1, 6):
            m.elastic_support(node, kx=k, ky=k)
    else:
        m.support(1, "dy")
        m.support(6, "dy")
    if restraint == "spring":
        m.elastic_support(1, kx=k)
    if restraint == "link":
        m.add_node(-1.0, 0.0, 0.0)
        m.support(7, "dx dy rz")
        m.add_bar(7, 1, sec, m.add_material(k, nu=0.2))
    m.load_case().nodal_force(3, fx=fx, fy=-1e3)
    return m


def staged_beam(m, fx, restraint):
    """The beam's bars and supports (the link and its clamp too) erected, then loaded, in a
    timeline."""
    t = welv.Timeline()
    link = restraint == "link"
    t.activate(bars=[1, 2, 3, 4, 5, 6] if link else [1, 2, 3, 4, 5],
               supports=[1, 6, 7] if link else [1, 6])
    loads = welv.PhaseLoads()
    loads.nodal_force(3, fx=fx, fy=-1e3)
    t.charg(loads)
    return m.solve_phasage(welv.Concrete("ec2", 30), 28.0, t)


BEAM_DRIVERS = {
    "solve": lambda m, fx, restraint: m.solve(),
    "second_order": lambda m, fx, restraint: m.solve_second_order(),
    "uplift": lambda m, fx, restraint: m.solve_uplift(),
    "staged_increment": staged_beam,
    "influence_line": lambda m, fx, restraint: m.influence_line("displacement", [2, 3, 4, 5], load_comp=1,
                                                     node=3, comp=1),
}
CABLE_DRIVERS = {
    "cable_static": lambda m: m.solve_cable_static(),
    "cable_increment": staged,
}


@pytest.mark.parametrize("fx", [0.0, 1e-9, 1e-3])
@pytest.mark.parametrize("driver", list(BEAM_DRIVERS))
def test_a_beam_on_rollers_is_refused_whatever_its_push_along_it(driver, fx):
    """Nothing holds the beam along X: every solve refuses it, the note naming the DOF along X
    that the slide moves most. Before, a push of 1e-3 N along X was answered by a slide of 262 m
    whose reactions did not balance it, and no push at all by a plain answer."""
    with pytest.raises(ValueError) as err:
        BEAM_DRIVERS[driver](plane_beam(fx), fx, "rollers")
    assert re.search(MECHANISM, str(err.value)), str(err.value)
    found = re.fullmatch(r"failing equation (\d+): node (\d+) dx", err.value.__notes__[-1])
    assert found, err.value.__notes__
    # dx dy rz at every node, dy held at nodes 1 and 6.
    node = int(found[2])
    assert int(found[1]) == (0 if node == 1 else 2 + 3 * (node - 2))


@pytest.mark.parametrize("braking", [0.0, 10.0, 50e3])
@pytest.mark.parametrize("driver", list(CABLE_DRIVERS))
def test_a_stayed_frame_sliding_along_its_deck_is_refused_whatever_its_braking(driver, braking):
    """The stays hold the deck to the post but nothing holds the frame along X: cable statics and
    a timeline's cable increment refuse it at no braking, at 10 N and at 50 kN alike (10 N slid
    the deck of a stayed footbridge by hundreds of kilometres before), and answer it held."""
    with pytest.raises(ValueError) as err:
        CABLE_DRIVERS[driver](sliding_frame(braking=braking))
    assert re.search(MECHANISM, str(err.value)), str(err.value)
    found = re.fullmatch(r"failing equation (\d+): node (\d+) dx", err.value.__notes__[-1])
    held = {1: ROLLER, 3: ROLLER}
    assert found and int(found[1]) == free_number(int(found[2]), "dx", held, (1, 2, 3, 4))
    CABLE_DRIVERS[driver](sliding_frame("dx " + ROLLER, braking))


@pytest.mark.parametrize("restraint, k", [("spring", k) for k in (1e3, 1e6, 1e9, 1e12, 1e15, 1e18)]
                         + [("bearings", k) for k in (1e6, 1e12, 1e18)]
                         + [("link", 1e14), ("link", 1e20)])
def test_a_stiff_or_soft_restraint_along_the_beam_is_answered(restraint, k):
    """A spring, elastic bearings or a stiff link, each the only restraint along X, of 1e3 to
    1e20: a structure, however far its stiffnesses lie apart, is answered, its push along X
    carried by that restraint."""
    fx = 1e-3
    m = plane_beam(fx, restraint, k)
    r = m.solve()
    # Good to the rounding of the bars' axial terms against the restraint's stiffness.
    tol = 1e3 * EPS * max(1.0, BEAM_AXIAL / k)
    if restraint == "spring":
        assert r.reaction(1, "dx") == pytest.approx(-fx, rel=tol)
        assert r.node_disp(1, "dx") == pytest.approx(fx / k, rel=tol)
    if restraint == "bearings":
        assert r.reaction(1, "dx") + r.reaction(6, "dx") == pytest.approx(-fx, rel=tol)
    if restraint == "link":
        assert r.reaction(7, "dx") == pytest.approx(-fx, rel=tol)
    for driver in ("second_order", "staged_increment", "influence_line"):
        BEAM_DRIVERS[driver](plane_beam(fx, restraint, k), fx, restraint)


@pytest.mark.filterwarnings("ignore::welv.AccuracyWarning")
def test_a_long_fine_cantilever_is_answered():
    """A 100 m cantilever of 1,000 elements, as fine as a balanced-cantilever arm is meshed, keeps
    a stiffness at its tip many orders above rounding: answered, its tip deflection P L^3 / 3EI
    (a plain solve keeps about four digits of it, which may warn)."""
    n, length, p = 1000, 100.0, 1e3
    m = welv.Model("plane")
    mat = m.add_material(BEAM_E, nu=0.2)
    sec = m.add_section(sx=1.0, iz=0.1)
    for i in range(n + 1):
        m.add_node(length * i / n, 0.0, 0.0)
    for i in range(1, n + 1):
        m.add_bar(i, i + 1, sec, mat)
    m.support(1, "dx dy rz")
    m.load_case().nodal_force(n + 1, fy=-p)
    tip = m.solve().node_disp(n + 1, "dy")
    # Cubic elements give the tip exactly but for rounding, which the conditioning of the tip's
    # flexibility amplifies: an element's bending stiffness over the arm's, 4 n^3.
    assert tip == pytest.approx(-p * length ** 3 / (3.0 * BEAM_E * 0.1),
                                rel=1e3 * EPS * 4 * n ** 3)
