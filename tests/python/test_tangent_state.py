"""Saved tangents from Python: TangentState from a static case and from a cable state, its
attributes, the influence line about it (equal to the ordinary line on the same model), and the
refusals behind each method's prefix: another structure, a results of another layout, a case out
of range, a cable-free model, a cable tangent where a frame one is needed."""

import inspect
import re

import pytest

import welv
from test_cable_static import v_hanger


def simple_beam():
    """L = 20, 11 nodes at x = 0, 2, ..., 20, 10 bars; node 1 holds dx dy dz rx, node 11 dy dz."""
    m = welv.Model()
    mat = m.add_material(30e9, nu=0.2)
    sec = m.add_section(sx=0.5, ix=0.01, iy=0.02, iz=0.03)
    nodes = [m.add_node(2.0 * i, 0, 0) for i in range(11)]
    for a, b in zip(nodes, nodes[1:]):
        m.add_bar(a, b, sec, mat)
    m.support(nodes[0], "dx dy dz rx")
    m.support(nodes[-1], "dy dz")
    return m, nodes


HEX = "0x[0-9a-f]{16}"
MISMATCH = (f"phasing snapshot / tangent belongs to a model with structural fingerprint ({HEX}), "
            f"but the presented model fingerprints to ({HEX}) — resuming or linearizing against a "
            "different structure is rejected")
LAYOUT = "phasing snapshot field {} has length {} but the model layout requires {} — the snapshot " \
         "does not fit this model"


def loaded_beam():
    """The simply supported beam with two cases: 1 at mid-span, 1 at node 4."""
    m, nodes = simple_beam()
    m.load_case("G").nodal_force(6, fz=-1.0)
    m.load_case("Q").nodal_force(4, fz=-1.0)
    return m, nodes


@pytest.mark.parametrize("method, line_", [
    ("tangent_of_case", "($self, results, case)"),
    ("tangent_of_cable_state", "($self, results)"),
])
def test_signatures(method, line_):
    assert getattr(welv.Model, method).__text_signature__ == line_
    assert inspect.signature(getattr(welv.Model, method)).parameters


def test_static_case_tangent_and_its_attributes():
    m, _ = loaded_beam()
    r = m.solve()
    t = m.tangent_of_case(r, 1)
    assert type(t) is welv.TangentState
    assert t.source == "static_case:2"  # the case's id, not its position
    assert t.n_free == 60  # 11 nodes x 6 DOFs less the 4 + 2 blocked at the ends
    assert t.converged is True and t.regularized is False
    assert t.active_bars is None and t.active_supports is None and t.section_overrides == []
    with pytest.raises(AttributeError):
        t.n_free = 3
    with pytest.raises(TypeError):
        welv.TangentState()
    with pytest.raises(ValueError) as info:
        m.tangent_of_case(r, 2)
    assert str(info.value) == ("tangent snapshot failed: tangent: case "
                               "index 2 out of range (2 cases)")
    assert welv.TangentState.__doc__.startswith(
        "**A saved tangent state** (`welv.TangentState`): the structure linearized at "
        "one\nstate (a solved static case or a phasing SAUVER snapshot).")
    assert welv.TangentState.n_free.__doc__ == "Free-DOF count of the saved operator."


def test_results_of_another_layout_are_refused():
    m, _ = loaded_beam()
    bigger, _ = loaded_beam()
    bigger.support(bigger.add_node(30.0, 0, 0), "dx dy dz rx ry rz")
    with pytest.raises(ValueError) as info:
        m.tangent_of_case(bigger.solve(), 0)
    assert str(info.value) == "tangent snapshot failed: " + LAYOUT.format("static-case u_full",
                                                                          72, 66)


def test_influence_line_about_a_case_is_the_line_of_the_model():
    m, nodes = loaded_beam()
    t = m.tangent_of_case(m.solve(), 0)
    about = m.influence_line_about(t, "bar_force", nodes, bar=5, xi=1.0)
    plain = m.influence_line("bar_force", nodes, bar=5, xi=1.0)
    assert type(about) is welv.InfluenceLine
    assert about.values == plain.values and about.x == plain.x  # bit for bit
    assert about.point_load_extreme(1.0) == plain.point_load_extreme(1.0)

    # A section added since the tangent was saved: another structure.
    m.add_section(sx=0.6, ix=0.01, iy=0.02, iz=0.03)
    with pytest.raises(ValueError) as info:
        m.influence_line_about(t, "bar_force", nodes, bar=5, xi=1.0)
    match = re.fullmatch("staged influence line failed: " + MISMATCH, str(info.value))
    assert match and match.group(1) != match.group(2)
    # The effect selector runs first, with the method's own name.
    with pytest.raises(ValueError, match=r"^influence_line_about\(displacement\) needs 'node'$"):
        m.influence_line_about(t, "displacement", nodes)


def test_cable_state_tangent():
    m = v_hanger()
    r = m.solve_cable_static()
    t = m.tangent_of_cable_state(r)
    assert t.source == "cable_state:1" and t.n_free == 2
    assert t.converged is True and t.regularized is False and t.active_bars is None

    # A frame-only sweep refuses it.
    with pytest.raises(ValueError) as info:
        m.influence_line_about(t, "displacement", [2], node=2)
    assert str(info.value).startswith(
        "staged influence line failed: saved tangent refused: the tangent is a cable-aware "
        "CableState snapshot")

    # The model edited since the solve (its node count kept): the state is not its equilibrium.
    m.add_material(2e11)
    with pytest.raises(ValueError) as info:
        m.tangent_of_cable_state(r)
    assert re.fullmatch("cable tangent failed: " + MISMATCH, str(info.value))


def test_cable_tangent_refusals():
    m, _ = loaded_beam()
    with pytest.raises(ValueError) as info:
        m.tangent_of_cable_state(v_hanger().solve_cable_static())
    assert str(info.value) == (
        "cable tangent failed: of_cable_state on a cable-free model: "
        "the coupled tangent degenerates to the frame operator — use of_static_case")
    with pytest.raises(TypeError) as info:
        m.tangent_of_cable_state(m.solve())
    assert info.value.__notes__ == ["while processing 'results'"]
    with pytest.raises(TypeError) as info:
        m.influence_line_about(m.solve(), "reaction", [1], node=1)
    assert info.value.__notes__ == ["while processing 'tangent'"]
