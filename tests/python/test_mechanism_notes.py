"""A mechanism refused by any driver names the node and DOF of its failing equation, as the
static solve does: the note "failing equation N: node P rx", where N is that DOF's number among
the free DOFs (node-major, blocked DOFs skipped)."""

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


def free_number(node, component):
    """The number of a free DOF: the deck's nodes in order, the mast head held everywhere."""
    n = 0
    for p in (1, 2, 3):
        for c in COMPONENTS:
            if c in SUPPORTS.get(p, "").split():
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
