"""Staged construction from Python: the Timeline builders, Model.solve_phasage and the Phasage
result (states, ETAT envelopes, origin ledgers and their weighted combination)."""

import math

import pytest

import welv

E = 2.1e11
L = 10.0
Q = 1e4
IY = 1e-4  # E * IY = 2.1e7 for vertical bending of a bar along X


def close(a, b, rel=1e-9):
    return math.isclose(a, b, rel_tol=rel, abs_tol=1e-12 * max(1.0, abs(b)))


def concrete():
    return welv.Concrete("ec2", 30)


def line(n_bars, iy=IY):
    """Nodes 1..n+1 along X, L apart, bars i = (i, i+1); no support, no case."""
    m = welv.Model()
    mat = m.add_material(E, nu=0.25)
    sec = m.add_section(sx=0.02, ix=3e-4, iy=iy, iz=5e-4)
    nodes = [m.add_node(i * L, 0, 0) for i in range(n_bars + 1)]
    bars = [m.add_bar(a, b, sec, mat) for a, b in zip(nodes, nodes[1:])]
    return m, nodes, bars


def uniform(bar, wz):
    p = welv.PhaseLoads()
    p.bar_uniform(bar, wz=wz)
    return p


def test_propped_cantilever_released_into_a_free_cantilever():
    m, (a, b), (bar,) = line(1)
    m.support(a, "dx dy dz rx ry rz")
    m.support(b, "dz")
    t = welv.Timeline()
    t.activate(bars=[bar], supports=[a, b])
    t.charg(uniform(bar, -Q))
    t.etat("before")
    t.deactivate(supports=[b])
    ph = m.solve_phasage(concrete(), 28.0, t)

    r = ph.results()
    assert ph.etat_labels() == ["before"]
    assert close(r.reaction(b, "dz", 0), 3 * Q * L / 8)
    assert r.node_disp(b, "dz", 0) == 0.0
    assert close(r.node_disp(b, "dz", 1), -0.5952380952380952)
    assert close(abs(r.reaction(a, "ry", 1)), 500000.0)
    for dof in ("dx", "dy", "dz", "rx", "ry", "rz"):
        assert r.reaction(b, dof, 1) == 0.0
    with pytest.raises(ValueError, match="case 2"):
        r.node_disp(b, "dz", 2)  # two cases only

    ledgers = ph.ledgers()
    assert ph.ledger_labels() == ["S(G)", "S(Po)", "S(DeltaP)"]
    w = ph.weighted(1, 1, 1)
    for node in (a, b):
        for dof in ("dz", "ry"):
            total = sum(ledgers.node_disp(node, dof, k) for k in range(3))
            assert total == r.node_disp(node, dof, 1)
            assert w.node_disp(node, dof, 0) == r.node_disp(node, dof, 1)
            assert w.reaction(node, dof, 0) == r.reaction(node, dof, 1)
    assert ph.regime_stamps() == [("charg", "linear"), ("deactivate-release", "linear")]
    assert ph.ledger_note() is None
    assert ph.resumed_from() is None
    assert ph.placements() == [] and ph.section_stages() == []
    # Every accessor hands out a new object.
    assert ph.results() is not ph.results()


def test_staged_states_carry_end_values_only():
    """A simply supported span under a uniform Charg: end values and the interior force match the
    static solve; the interior deflection is the Hermite interpolation of the end values."""
    m, (a, b), (bar,) = line(1)
    m.support(a, "dx dy dz rx")
    m.support(b, "dy dz")
    m.load_case("q").bar_uniform(bar, wz=-Q)
    static = m.solve()
    t = welv.Timeline()
    t.activate(bars=[bar], supports=[a, b])
    t.charg(uniform(bar, -Q))
    staged = m.solve_phasage(concrete(), 28.0, t).results()
    ei = E * IY
    assert close(staged.bar_force_at(bar, "My", 0.5), static.bar_force_at(bar, "My", 0.5), 1e-12)
    assert close(abs(staged.bar_force_at(bar, "My", 0.5)), Q * L * L / 8, 1e-12)
    for node in (a, b):
        for dof in ("dz", "ry"):
            assert close(staged.node_disp(node, dof), static.node_disp(node, dof))
    assert close(staged.bar_disp_at(bar, "dz", 0.5), -Q * L**4 / (96 * ei))
    assert close(static.bar_disp_at(bar, "dz", 0.5), -5 * Q * L**4 / (384 * ei))


def test_a_load_at_a_node_outside_the_structure_is_parked_in_a_reaction():
    m, (n1, n2, n3), (b1, b2) = line(2)
    m.support(n1, "dx dy dz rx ry rz")
    t = welv.Timeline()
    t.activate(bars=[b1], supports=[n1])
    p = welv.PhaseLoads()
    p.nodal_force(n3, fz=-7.0)
    t.charg(p)
    r = m.solve_phasage(concrete(), 28.0, t).results()
    assert r.reaction(n3, "dz") == pytest.approx(7.0)
    assert r.node_disp(n3, "dz") == 0.0
    assert r.reaction(n1, "dz") == 0.0


def test_envelopes_over_etat_states():
    m, (a, b), (bar,) = line(1)
    m.support(a, "dx dy dz rx ry rz")
    t = welv.Timeline()
    t.activate(bars=[bar], supports=[a])
    t.charg(uniform(bar, -Q))
    t.etat("one")
    t.charg(uniform(bar, 3 * Q))
    t.etat("two")
    ph = m.solve_phasage(concrete(), 28.0, t)
    r = ph.results()
    env = ph.envelope(["two", "one"])
    lo, hi = sorted([r.node_disp(b, "dz", 0), r.node_disp(b, "dz", 1)])
    assert env.node_disp(b, "dz", 0) == lo and env.node_disp(b, "dz", 1) == hi
    assert ph.envelope().node_disp(b, "dz", 1) == hi
    # The unknown label is reported before the COMB refusal.
    with pytest.raises(ValueError, match=r"^no ETAT labelled 'three' in this phasage run$"):
        ph.envelope(["one", "three"], comb=True)
    with pytest.raises(ValueError, match=r"^ENV COMB over phasing states is rejected: "):
        ph.envelope(["one"], comb=True)
    with pytest.raises(TypeError):
        ph.envelope("one")
    with pytest.raises(TypeError):
        ph.envelope(None)
    # Staged states do not superpose: combining them is refused for that cause (not as an index
    # out of range), pointing to the staged envelope; an envelope's cases as any envelope's.
    with pytest.raises(ValueError) as err:
        r.combine([(0, 1.35)])
    assert str(err.value) == (
        "combine: case 0 is a staged state: a non-superposable (nonlinear staged) state cannot be "
        "linearly summed — use a pointwise ENV envelope (Phasage.envelope over the etat states of "
        "a Timeline run), which reads each staged state as-is")
    with pytest.raises(ValueError, match=r"^combine: case 1 is the maximum of an envelope, and "
                                         r"an envelope is not superposable"):
        env.combine([(1, 1.0)])

    empty = m.solve_phasage(concrete(), 28.0, welv.Timeline())
    assert empty.etat_labels() == []
    for comb in (False, True):
        with pytest.raises(ValueError) as err:
            empty.envelope(comb=comb)
        assert str(err.value) == (
            "phasage envelope failed: phasage envelope selection is empty: no ETAT state to "
            "envelope (an envelope of zero states has no extreme)")


def test_weighted_refusals_in_order():
    m, (n1, n2, n3), (b1, b2) = line(2)
    m.support(n1, "dx dy dz rx ry rz")
    t = welv.Timeline()
    t.activate(bars=[b1, b2], supports=[n1])
    t.charg(uniform(b2, -Q))
    t.deactivate(bars=[b2])
    ph = m.solve_phasage(concrete(), 28.0, t)
    note = ("Deactivate of force-carrying bars [2] at date 28 (bar removal releases a "
            "mixed-origin locked-in state in one un-decomposable increment)")
    assert ph.ledger_note() == note
    with pytest.raises(ValueError) as err:
        ph.weighted(float("nan"), float("inf"), 1)
    assert str(err.value) == (
        "weighted state failed: weighted phasing state: weight w_g = NaN is not finite — a "
        "NaN/Inf weight would poison every component of the combined state")
    with pytest.raises(ValueError) as err:
        ph.weighted(1, 1, 1)
    assert str(err.value) == (
        "weighted state failed: the S(G)/S(Po)/S(DeltaP) origin ledgers were invalidated by: "
        + note + " — a weighted (ETAT PONDERE-class) state after this event would "
        "mis-attribute the released mixed-origin forces, so the request is rejected")
    # The released near end leaves the clamp unloaded; the ledgers still sum to the state.
    r, led = ph.results(), ph.ledgers()
    assert r.reaction(n1, "dz") == pytest.approx(0.0, abs=1e-6)
    assert sum(led.node_disp(n2, "dz", k) for k in range(3)) == r.node_disp(n2, "dz")


def test_timeline_builders_and_splice():
    t = welv.Timeline()
    assert t.event_count() == 0
    t.activate()
    t.deactivate(bars=[1], supports=[2])
    p = welv.PhaseLoads()
    t.charg(p)
    t.etat("")
    assert t.event_count() == 4
    for bad in (None, "12", [1.5]):
        with pytest.raises(TypeError):
            t.activate(bars=bad)
    assert t.event_count() == 4
    group = welv.Timeline()
    group.etat("g")
    t.splice(group)
    t.splice(group)
    assert (t.event_count(), group.event_count()) == (6, 1)
    with pytest.raises(RuntimeError, match="^Already mutably borrowed"):
        t.splice(t)
    assert t.event_count() == 6


def test_charg_copies_the_loads_at_the_call():
    m, (a, b), (bar,) = line(1)
    m.support(a, "dx dy dz rx ry rz")
    p = welv.PhaseLoads()
    t = welv.Timeline()
    t.activate(bars=[bar], supports=[a])
    t.charg(p)
    p.nodal_force(b, fz=-1.0)  # after the call: not in the event
    ph = m.solve_phasage(concrete(), 28.0, t)
    assert ph.results().node_disp(b, "dz") == 0.0
    assert ph.regime_stamps() == []  # an empty Charg is not stamped


@pytest.mark.parametrize("kernel", ["ONE_SHOT", "One_Shot", "oneshot", "volterra", "Kelvin"])
def test_kernel_keywords(kernel):
    m, (a, b), (bar,) = line(1)
    m.support(a, "dx dy dz rx ry rz")
    t = welv.Timeline()
    t.activate(bars=[bar], supports=[a])
    t.charg(uniform(bar, -Q))
    ph = m.solve_phasage(concrete(), 28.0, t, kernel=kernel)
    assert ph.results().node_disp(b, "dz") < 0


def test_refusals():
    m, (a, b), (bar,) = line(1)
    m.support(a, "dx dy dz rx ry rz")
    bad_event = welv.Timeline()
    bad_event.activate(bars=[bar], supports=[a])
    bad_event.charg(uniform(99, -Q))
    for kernel, text in [("kelvin-chain", "kelvin-chain"), ("", ""), ("Volt", "volt")]:
        # An unknown kernel is reported before any fit and any event (the timeline would fail).
        with pytest.raises(ValueError) as err:
            m.solve_phasage(concrete(), 28.0, bad_event, kernel=kernel)
        assert str(err.value) == (
            f"unknown creep kernel '{text}' (expected one_shot / volterra / kelvin_chain)")
    with pytest.raises(TypeError):
        m.solve_phasage(concrete(), 28.0, bad_event, kernel=None)
    with pytest.raises(ValueError) as err:
        m.solve_phasage(concrete(), 28.0, bad_event)
    assert str(err.value) == (
        "phasage failed: phasage increment load targets bar 99, which is not active at this "
        "point of the timeline (a load on an inactive bar would take no effect; activate the "
        "bar before loading it)")
    for t0 in (float("nan"), float("inf")):
        with pytest.raises(ValueError) as err:
            m.solve_phasage(concrete(), t0, welv.Timeline())
        assert str(err.value) == (
            f"phasage failed: phasage start date {'NaN' if t0 != t0 else 'inf'} is not finite "
            "(creep/shrinkage dates must be finite days)")
    assert m.solve_phasage(concrete(), 0.0, welv.Timeline()).results() is not None

    m.add_cable_element(a, b, 10.5, 1e6)
    with pytest.raises(ValueError) as err:
        m.solve_phasage(concrete(), 28.0, welv.Timeline())
    assert str(err.value) == (
        "phasage failed: model carries cable elements, which the phasage timeline driver "
        "cannot represent (an exact catenary is a geometric nonlinearity; cables are consumed "
        "only by solve_cable_static) — run the cable-aware driver solve_phasage_cables")
    with pytest.raises(TypeError):
        welv.Phasage()


KEYWORDS = {
    "jack_mode": (["absolu", "relatif", "fois"],
                  "unknown jack mode '{}' (expected absolu / relatif / fois)"),
    "bar_end": (["origin", "extremity"],
                "unknown bar end '{}' (expected 'origin' or 'extremity')"),
    "placement_mode": (["rel", "abs"], "unknown placement mode '{}' (expected 'rel' or 'abs')"),
    "rule": (["rigid_lever", "dlm_compat"],
             "unknown repercussion rule '{}' (expected 'rigid_lever' or 'dlm_compat')"),
    "regime": (["linear", "second_order", "corotational"],
               "unknown analysis regime '{}' (expected 'linear', 'second_order' or "
               "'corotational')"),
    "order_kind": (["h", "t1", "t2", "l0"],
                   "unknown tension order kind '{}' (expected 'l0', 'h', 't1' or 't2')"),
}


@pytest.mark.parametrize("which", sorted(KEYWORDS))
def test_timeline_keywords_are_exact(probe, which):
    accepted, message = KEYWORDS[which]
    for index, text in enumerate(accepted):
        assert probe.timeline_keyword(which, text) == index
    for text in (accepted[-1].upper(), accepted[0].capitalize(), " " + accepted[0], ""):
        with pytest.raises(ValueError) as err:
            probe.timeline_keyword(which, text)
        assert str(err.value) == message.format(text)


def test_kelvin_fit_shape(probe):
    taus, ages, rows = probe.kelvin_fit(probe.Concrete("ec2", 30))
    assert (len(taus), len(ages)) == (15, 12)
    assert ages[-1] == 3650 and taus[0] == 0.01 and taus[-1] == 100000
    assert len(rows) == 12 and all(len(r) == 15 for r in rows)
    assert all(a >= 0.0 for r in rows for a in r)
    # At a grid age the series follows the law's creep coefficient closely.
    law = concrete()
    age = ages[4]
    phi = sum(a * (1 - math.exp(-1000.0 / tau)) for a, tau in zip(rows[4], taus))
    assert phi == pytest.approx(law.creep_coefficient(age + 1000.0, age), rel=0.05)


def test_signatures():
    lines = {
        (welv.Model, "solve_phasage"): '($self, concrete, t0, timeline, kernel="one_shot")',
        (welv.Timeline, "splice"): "($self, group)",
        (welv.Timeline, "activate"): "($self, bars=..., supports=...)",
        (welv.Timeline, "deactivate"): "($self, bars=..., supports=...)",
        (welv.Timeline, "charg"): "($self, loads)",
        (welv.Timeline, "etat"): "($self, label)",
        (welv.Phasage, "envelope"): "($self, labels=..., comb=False)",
        (welv.Phasage, "weighted"): "($self, w_g, w_po, w_dp)",
    }
    for (cls, name), line in lines.items():
        assert getattr(cls, name).__text_signature__ == line
    assert welv.Timeline.__text_signature__ == "()"
    doc = welv.Phasage.results.__doc__.replace("\n", " ")
    assert "staged displacements are interpolated from its end values" in doc
