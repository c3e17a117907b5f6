"""Cable-aware staged construction from Python: the closed form of a weightless cable between
two blocked anchors (activation pull, horizontal-tension order, thermal change), a stayed
cantilever erected in stages kept in equilibrium, the run before the first cable event equal to
the cable-free run, resume from a snapshot after a cable event, and the refusals."""

import math

import pytest

import welv

L0_H = 49.916805324459235


def concrete():
    return welv.Concrete("ec2", 30)


def two_anchors():
    m = welv.Model()
    a = m.add_node(0, 0, 0)
    b = m.add_node(30, 0, 40)
    c = m.add_node(60, 0, 0)
    m.support(a, "dx dy dz rx ry rz")
    m.support(b, "dx dy dz rx ry rz")
    m.add_cable_element(a, b, 49.95, 1e6)
    m.add_cable_element(a, c, 59.9, 1e6)
    return m, a, b, c


def test_blocked_anchors_closed_form_and_thermal():
    m, a, b, _ = two_anchors()
    t = welv.Timeline()
    t.activate(supports=[a, b])
    t.activate_cables([1])
    t.etat("on")
    t.tension_cables([(1, "h", 1000.0)])
    ph, states = m.solve_phasage_cables(concrete(), 28.0, t)
    (s,) = states
    assert isinstance(s, welv.CablePhaseState)
    assert s.cable == 1
    assert math.isclose(s.l0, L0_H, rel_tol=1e-9)
    assert math.isclose(s.h, 1000.0, rel_tol=1e-9)
    assert math.isclose(s.t1, 1666.6666666666667, rel_tol=1e-9)
    fx, fy, fz = s.force_anchor1()
    assert math.isclose(fx, 1000.0, rel_tol=1e-9) and math.isclose(fz, 4000.0 / 3, rel_tol=1e-9)
    # The activation pull went into the reactions of the blocked anchors.
    pull = 1e6 * (50.0 - 49.95) / 49.95
    r = ph.results()
    assert math.isclose(r.reaction(b, "dx", 0), 0.6 * pull, rel_tol=1e-9)
    assert math.isclose(r.reaction(a, "dz", 0), -0.8 * pull, rel_tol=1e-9)
    assert math.isclose(r.reaction(b, "dz", 1), 4000.0 / 3, rel_tol=1e-9)

    t.cable_thermal([1], 20.0, 1.2e-5)
    _, (hot,) = m.solve_phasage_cables(concrete(), 28.0, t)
    assert hot.l0 == s.l0 * (20.0 * 1.2e-5 + 1.0)
    assert hot.h < s.h  # heating slackens


def stayed_cantilever(with_cables=True):
    """A deck fixed at x = 0 in two segments of 20, stays from a blocked pylon head at
    (0, 0, 30) to the segment ends."""
    m = welv.Model()
    mat = m.add_material(3e10)
    sec = m.add_section(sx=0.5, ix=0.05, iy=0.05, iz=0.2)
    n0, n1, n2 = (m.add_node(x, 0, 0) for x in (0, 20, 40))
    top = m.add_node(0, 0, 30)
    b1 = m.add_bar(n0, n1, sec, mat)
    b2 = m.add_bar(n1, n2, sec, mat)
    m.support(n0, "dx dy dz rx ry rz")
    m.support(top, "dx dy dz rx ry rz")
    if with_cables:
        m.add_cable_element(top, n1, 36.0, 2e8)
        m.add_cable_element(top, n2, 49.9, 2e8)
    return m, (n0, n1, n2, top), (b1, b2)


def weight(bar):
    p = welv.PhaseLoads()
    p.bar_uniform(bar, wz=-1e4)
    return p


def test_stayed_cantilever_stages_balance():
    m, nodes, (b1, b2) = stayed_cantilever()
    n0, _, _, top = nodes
    t = welv.Timeline()
    t.activate(bars=[b1], supports=[n0, top])
    t.charg(weight(b1))
    t.activate_cables([1])
    t.etat("stay 1")
    t.tension_cables([(1, "h", 2e5)])
    t.etat("tensioned")
    t.activate(bars=[b2])
    t.charg(weight(b2))
    t.activate_cables([2])
    t.tension_cables([(2, "t1", 3e5)])
    t.etat("end")
    ph, states = m.solve_phasage_cables(concrete(), 28.0, t)
    assert [s.cable for s in states] == [1, 2]
    r = ph.results()
    applied = {0: 2e5, 1: 2e5, 2: 4e5}
    for case, load in applied.items():
        rz = sum(r.reaction(n, "dz", case) for n in nodes)
        rx = sum(r.reaction(n, "dx", case) for n in nodes)
        assert abs(rz - load) <= 1e-9 * load
        assert abs(rx) <= 1e-9 * load
    # Tensioning the stay alone leaves the sum of the reactions where it was.
    for dof in ("dx", "dz"):
        before = sum(r.reaction(n, dof, 0) for n in nodes)
        after = sum(r.reaction(n, dof, 1) for n in nodes)
        assert abs(after - before) <= 1e-9 * 2e5


def test_run_before_the_first_cable_event_equals_the_cable_free_run():
    m, nodes, (b1, _) = stayed_cantilever()
    plain, _, _ = stayed_cantilever(with_cables=False)
    n0, _, _, top = nodes
    t = welv.Timeline()
    t.activate(bars=[b1], supports=[n0, top])
    t.charg(weight(b1))
    t.etat("before")
    ph, states = m.solve_phasage_cables(concrete(), 28.0, t)
    ref = plain.solve_phasage(concrete(), 28.0, t)
    assert states == []
    for n in nodes:
        for dof in ("dx", "dz", "ry"):
            assert ph.results().node_disp(n, dof, 0) == ref.results().node_disp(n, dof, 0)
            assert ph.results().reaction(n, dof, 0) == ref.results().reaction(n, dof, 0)


def test_resume_after_a_cable_event_equals_the_whole_run():
    m, a, b, _ = two_anchors()
    t = welv.Timeline()
    t.activate(supports=[a, b])
    t.activate_cables([1])
    t.sauver("s")
    suffix = welv.Timeline()
    suffix.tension_cables([(1, "h", 1000.0)])
    t.splice(suffix)
    whole, states = m.solve_phasage_cables(concrete(), 28.0, t)
    part, again = m.resume_phasage_cables(concrete(), whole.snapshot_json("s"), suffix)
    for n in (a, b):
        for dof in ("dx", "dz"):
            last_part, last_whole = len(part.etat_labels()), len(whole.etat_labels())
            assert part.results().reaction(n, dof, last_part) == \
                whole.results().reaction(n, dof, last_whole)
            assert part.results().node_disp(n, dof, last_part) == \
                whole.results().node_disp(n, dof, last_whole)
    assert (again[0].l0, again[0].t1) == (states[0].l0, states[0].t1)


@pytest.mark.parametrize("build, text", [
    (lambda t: t.activate_cables([]), "names no cable"),
    (lambda t: t.activate_cables([9]), "cable element 9"),
    (lambda t: t.activate_cables([1, 1]), "cable element 1"),
    (lambda t: t.activate_cables([2]), "anchor node 3 is not part"),
    (lambda t: (t.activate_cables([1]), t.date(40.0)), "cable event rejected"),
    (lambda t: (t.activate_cables([1]), t.jack_reaction_to_zero(1, "dz")),
     "cable event rejected"),
])
def test_refusals(build, text):
    m, a, b, _ = two_anchors()
    t = welv.Timeline()
    t.activate(supports=[a, b])
    build(t)
    with pytest.raises(ValueError, match="cable phasage failed: .*" + text):
        m.solve_phasage_cables(concrete(), 28.0, t)


def test_cable_free_model_and_bad_order_kind():
    m = welv.Model()
    m.add_node(0, 0, 0)
    t = welv.Timeline()
    t.activate_cables([1])
    with pytest.raises(ValueError, match="the model has no cable elements"):
        m.solve_phasage_cables(concrete(), 28.0, t)
    with pytest.raises(ValueError, match="unknown tension order kind 'H'"):
        t.tension_cables([(1, "l0", 10.0), (1, "H", 1.0)])
    assert t.event_count() == 1
