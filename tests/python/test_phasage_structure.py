"""Staged construction from Python, events that change the structure: jacks and support
replacement, phase hinges with clavage, placed activation and section changes."""

import math

import pytest

import welv

E = 2.1e11
L = 10.0
Q = 1e4
IY = 1e-4  # E * IY = 2.1e7 for vertical bending of a bar along X
EI = E * IY
CANTILEVER = -Q * L**4 / (8 * EI)  # -0.5952380952380952


def close(a, b, rel=1e-9):
    return math.isclose(a, b, rel_tol=rel, abs_tol=1e-12 * max(1.0, abs(b)))


def run(m, t, law=None):
    return m.solve_phasage(law or welv.Concrete("ec2", 30), 28.0, t)


def failure(m, t, law=None):
    with pytest.raises(ValueError) as err:
        run(m, t, law)
    return str(err.value)


def uniform(bars, wz):
    p = welv.PhaseLoads()
    for bar in bars:
        p.bar_uniform(bar, wz=wz)
    return p


def tip(node, fz):
    p = welv.PhaseLoads()
    p.nodal_force(node, fz=fz)
    return p


def line(xs, iy=IY, mat_count=1):
    m = welv.Model()
    mats = [m.add_material(E, nu=0.25) for _ in range(mat_count)]
    sec = m.add_section(sx=0.02, ix=3e-4, iy=iy, iz=5e-4)
    nodes = [m.add_node(x, 0, 0) for x in xs]
    bars = [m.add_bar(a, b, sec, mats[0]) for a, b in zip(nodes, nodes[1:])]
    return m, nodes, bars, sec, mats


def propped(**b_support):
    """A fixed, B blocking dz, one bar of 10 m, loaded by the uniform Charg."""
    m, (a, b), (bar,), _, _ = line([0.0, L])
    m.support(a, "dx dy dz rx ry rz")
    m.support(b, "dz", **b_support)
    t = welv.Timeline()
    t.activate(bars=[bar], supports=[a, b])
    t.charg(uniform([bar], -Q))
    return m, a, b, bar, t


# ---------------------------------------------------------------------------- jacks and supports


def test_jack_reaction_to_zero_gives_the_free_cantilever():
    m, a, b, bar, t = propped()
    t.jack_reaction_to_zero(b, "DZ")
    ph = run(m, t)
    r = ph.results()
    assert close(r.node_disp(b, "dz"), CANTILEVER)
    assert abs(r.reaction(b, "dz")) < 1e-6 * 37500.0
    assert ph.regime_stamps() == [("charg", "linear"), ("jack", "linear")]


def test_relative_jacks_beyond_the_square_of_doubles_move_their_span_as_small_ones():
    # A jack of 1e200 m makes a load vector whose squares overflow: the gate judges it scaled,
    # as one of 1 m. One whose load vector is beyond the doubles is refused by name.
    def jacked(value):
        m, (a, b, c), bars, _, _ = line([0.0, L, 2 * L])
        m.support(a, "dx dy dz rx ry rz")
        m.support(c, "dz")
        t = welv.Timeline()
        t.activate(bars=bars, supports=[a, c])
        t.jack(c, "dz", value, "relatif")
        return m, b, t

    m, b, t = jacked(1.0)
    unit = run(m, t).results().node_disp(b, "dz")
    for value in (1e200, 1e300):
        m, b, t = jacked(value)
        assert close(run(m, t).results().node_disp(b, "dz") / value, unit, rel=1e-12)
    for value in (1e305, 1e307):
        m, b, t = jacked(value)
        assert failure(m, t) == (
            "phasage failed: the increment's load 1 (support displacement on node 3) overflows "
            "the range of doubles in the loads it makes at node 2 along dz: a load this large is "
            "a slip of units or of typing")


def test_jack_modes_and_their_no_ops():
    m, a, b, bar, t = propped()
    t.jack(b, "dz", -0.01)
    t.etat("relatif")
    t.jack(b, "dz", -0.01, "absolu")  # already there: nothing, no stamp
    t.jack(b, "dz", 1.0, "fois")  # scale by one: nothing either
    ph = run(m, t)
    r = ph.results()
    for case in (0, 1):
        assert close(r.node_disp(b, "dz", case), -0.01)
        assert close(r.reaction(b, "dz", case), 37500.0 - 630.0)  # 3 EI delta / L^3 = 630
    assert ph.regime_stamps() == [("charg", "linear"), ("jack", "linear")]
    assert ph.ledger_note() is None  # no prestress share anywhere

    fois = welv.Timeline()
    fois.splice(t)
    fois.jack(b, "dz", 2.0, "fois")
    assert close(run(m, fois).results().node_disp(b, "dz", 1), -0.02)

    m0, _, b0, _, zero = propped()
    zero.jack(b0, "dz", 2.0, "fois")
    assert failure(m0, zero) == (
        f"phasage failed: phasage jack FOIS on support node {b0} along dz: the current "
        "accumulated displacement is exactly zero, so scaling it is meaningless — use ABSOLU or "
        "RELATIF to impose a value")


def test_jack_to_zero_brings_blocked_displacements_back():
    m, a, b, bar, t = propped()
    t.jack(b, "dz", -0.01)
    t.jack_to_zero(b)
    t.jack_to_zero(b)  # already at zero: nothing
    ph = run(m, t)
    r = ph.results()
    assert r.node_disp(b, "dz") == pytest.approx(0.0, abs=1e-15)
    assert close(r.reaction(b, "dz"), 37500.0, rel=1e-9)
    assert [s for s, _ in ph.regime_stamps()] == ["charg", "jack", "jack"]


def test_jack_refusals():
    inactive = "which is not an active support at this point of the timeline"
    rigid = ("phasage failed: phasage Jack on support node {}: only "
             "axis-aligned Rigid supports are supported")
    # A present angle, zero included, fails the rigid gate; without it the same jack runs.
    m, a, b, bar, t = propped(rot_alpha=0.0)
    t.jack(b, "dz", -0.01)
    assert failure(m, t).startswith(rigid.format(b))
    m, a, b, bar, t = propped()
    t.jack(b, "dz", -0.01)
    run(m, t)

    m, a, b, bar, t = propped()
    for build, text in [
        (lambda g: g.jack(b, "dx", 0.1), f"phasage jack on support node {b} along dx: "),
        (lambda g: (g.deactivate(supports=[b]), g.jack(b, "dz", 0.1)), inactive),
        (lambda g: g.jack(99, "dz", 0.1), inactive),
        (lambda g: g.jack_reaction_to_zero(b, "ry"), f"support node {b} along ry: "),
    ]:
        g = welv.Timeline()
        g.splice(t)
        build(g)
        assert text in failure(m, g)


def test_replace_support_springs_back_and_zeroes_the_ledgers():
    m, a, b, bar, t = propped()
    t.replace_support(b, "dx")
    ph = run(m, t)
    r = ph.results()
    assert close(r.node_disp(b, "dz"), CANTILEVER)
    assert r.reaction(b, "dz") == 0.0
    ledgers = ph.ledgers()
    for k in range(3):
        assert ledgers.reaction(b, "dz", k) == 0.0
    assert ph.regime_stamps() == [("charg", "linear"), ("replace-support", "linear")]

    # The override is the support from then on: dz is no longer blocked.
    again = welv.Timeline()
    again.splice(t)
    again.jack(b, "dz", 0.1)
    assert f"support node {b} along dz: " in failure(m, again)
    # Nothing to give back: the override is stored, no increment.
    quiet = welv.Timeline()
    quiet.splice(t)
    quiet.replace_support(b, " dx \t dz ")
    assert run(m, quiet).regime_stamps() == ph.regime_stamps()


def every_value(m, ph, nodes, bars):
    """Every displacement, reaction and end force of every case of a run."""
    r = ph.results()
    cases = range(len(ph.etat_labels()) + 1)
    dofs = ("dx", "dy", "dz", "rx", "ry", "rz")
    return ([(r.node_disp(k, d, c), r.reaction(k, d, c)) for c in cases for k in nodes
             for d in dofs],
            [r.bar_force_at(b, f, x, c) for c in cases for b in bars
             for f in ("N", "Tz", "My") for x in (0.0, 1.0)])


def test_a_bearing_placed_before_its_bar_waits_for_it():
    """A bearing that blocks dz only, switched on before any bar reaches its node: the node is
    held whole until the bar comes (a load on it is parked in the reactions, as on a node
    without support), then the bearing alone holds it."""
    m, (a, b, c), (b1, b2), _, _ = line([0.0, L, 2 * L])
    m.support(a, "dx dy dz rx ry rz")
    m.support(c, "dz")

    def timeline(bearing_first):
        t = welv.Timeline()
        t.activate(bars=[b1], supports=[a, c] if bearing_first else [a])
        first = uniform([b1], -Q)
        first.nodal_force(c, fz=-5e3)
        t.charg(first)
        t.etat("cantilever")
        t.activate(bars=[b2], supports=[] if bearing_first else [c])
        t.charg(uniform([b1, b2], -Q))
        return t

    early, together = run(m, timeline(True)), run(m, timeline(False))
    assert every_value(m, early, (a, b, c), (b1, b2)) == \
        every_value(m, together, (a, b, c), (b1, b2))
    r = early.results()
    assert close(r.node_disp(b, "dz", 0), CANTILEVER)
    assert r.reaction(c, "dz", 0) == 5e3  # the parked load
    assert r.node_disp(c, "dz", 1) == 0.0 and r.node_disp(c, "ry", 1) != 0.0

    # The stage list does the same.
    def stages(bearing_first):
        s1, s2 = welv.Stage(), welv.Stage()
        s1.activate_bars([b1])
        s1.activate_supports([a, c] if bearing_first else [a])
        s1.bar_uniform(b1, wz=-Q)
        s2.activate_bars([b2])
        s2.activate_supports([] if bearing_first else [c])
        s2.bar_uniform(b2, wz=-Q)
        return m.solve_staged_construction([s1, s2])

    first, later = stages(True), stages(False)
    assert [(first.node_disp(k, d, i), first.reaction(k, d, i)) for i in (0, 1) for k in (a, b, c)
            for d in ("dx", "dz", "ry")] == \
        [(later.node_disp(k, d, i), later.reaction(k, d, i)) for i in (0, 1) for k in (a, b, c)
         for d in ("dx", "dz", "ry")]
    assert close(first.node_disp(b, "dz", 0), CANTILEVER)


# ---------------------------------------------------------------------------- hinges


def fixed_fixed():
    """A and C fixed, the 10 m span in two bars joined at mid-span B."""
    m, (a, b, c), bars, _, _ = line([0.0, L / 2, L])
    m.support(a, "dx dy dz rx ry rz")
    m.support(c, "dx dy dz rx ry rz")
    t = welv.Timeline()
    t.activate(bars=bars, supports=[a, c])
    return m, (a, b, c), bars, t


def test_a_hinge_carries_no_moment_until_its_clavage():
    m, nodes, (b1, b2), t = fixed_fixed()
    t.place_hinge(b1, "extremity", ry=True)
    t.charg(uniform([b1, b2], -Q))
    t.etat("hinged")
    t.close_hinge(b1, "extremity")
    t.charg(uniform([b1, b2], -Q))
    ph = run(m, t)
    r = ph.results()
    assert r.bar_force_at(b1, "My", 1.0, 0) == 0.0
    assert close(abs(r.bar_force_at(b1, "My", 1.0, 1)), Q * L * L / 24.0)
    assert [s for s, _ in ph.regime_stamps()] == ["charg", "charg"]

    late = welv.Timeline()
    late.activate(bars=[b1, b2], supports=[nodes[0], nodes[2]])
    late.charg(uniform([b1, b2], -Q))
    late.place_hinge(b1, "extremity", ry=True)
    assert failure(m, late) == (
        f"phasage failed: phasage hinge event on bar {b1} (Extremity end) rejected: the "
        "accumulated end force at ry is non-zero; placing a hinge there must release it "
        "(spring-back), which is not implemented — place hinges on moment-free joints or before "
        "loading")


def test_hinge_refusals_follow_their_order():
    m, (a, b, c), (b1, b2), t = fixed_fixed()
    art = welv.Model()
    # Bar 2 of this model declares its own ry release at the origin.
    mat = art.add_material(E, nu=0.25)
    sec = art.add_section(sx=0.02, ix=3e-4, iy=IY, iz=5e-4)
    n = [art.add_node(x, 0, 0) for x in (0.0, L)]
    own = art.add_bar(n[0], n[1], sec, mat, ry_or=True)
    art.support(n[0], "dx dy dz rx ry rz")
    cases = [
        # (model, events after activation, expected reason)
        (m, lambda g: g.place_hinge(99, "origin"), "the hinge releases no DOF"),
        (m, lambda g: g.place_hinge(99, "origin", rz=True), "the bar is not an active bar"),
        (m, lambda g: g.close_hinge(b1, "origin"), "no OPEN phase hinge exists"),
        (m, lambda g: (g.place_hinge(b1, "origin", ry=True),
                       g.place_hinge(b1, "origin", rz=True)), "an OPEN phase hinge already"),
        (m, lambda g: (g.place_hinge(b1, "origin", ry=True), g.close_hinge(b1, "origin"),
                       g.place_hinge(b1, "origin", rz=True)), "the hinge here was closed"),
        (m, lambda g: (g.place_hinge(b1, "origin", ry=True), g.close_hinge(b1, "origin"),
                       g.close_hinge(b1, "origin")), "no OPEN phase hinge exists"),
        (m, lambda g: (g.place_hinge(b1, "origin", ry=True), g.replace_hinge(b1, "origin")),
         "the hinge releases no DOF"),
        (m, lambda g: g.replace_hinge(b1, "origin", rz=True), "no OPEN phase hinge exists"),
        (m, lambda g: (g.place_hinge(b1, "origin", ry=True), g.charg(uniform([b1], -Q)),
                       g.place_hinge(b1, "origin", ry=True)), "an OPEN phase hinge already"),
        (art, lambda g: g.place_hinge(own, "origin", ry=True), "already released by the bar's own"),
        (art, lambda g: (g.place_hinge(own, "origin", rz=True),
                         g.place_hinge(own, "origin", ry=True)), "already released by the bar's"),
        (art, lambda g: (g.place_hinge(own, "origin", rz=True),
                         g.replace_hinge(own, "origin", ry=True)), "already released by the bar's"),
    ]
    for model, build, reason in cases:
        g = welv.Timeline()
        if model is art:
            g.activate(bars=[own], supports=[n[0]])
        else:
            g.splice(t)
        build(g)
        assert reason in failure(model, g), reason
    # rz at the ART end is free to release.
    g = welv.Timeline()
    g.activate(bars=[own], supports=[n[0]])
    g.place_hinge(own, "origin", rz=True)
    run(art, g)


def test_replace_hinge_checks_only_entering_rotations():
    m, (a, b, c), (b1, b2), t = fixed_fixed()
    t.place_hinge(b1, "extremity", ry=True, rz=True)
    t.charg(uniform([b1, b2], -Q))  # bends about y only: Mz stays exactly 0
    t.replace_hinge(b1, "extremity", rz=True)  # ry leaves: locked in, nothing checked
    t.replace_hinge(b1, "extremity", ry=False, rz=True)
    t.charg(uniform([b1, b2], -Q))
    r = run(m, t).results()
    # The second load sees bar 1 continuous about y at B: the fixed-fixed moment.
    assert close(abs(r.bar_force_at(b1, "My", 1.0)), Q * L * L / 24.0)
    back = welv.Timeline()
    back.splice(t)
    back.replace_hinge(b1, "extremity", ry=True, rz=True)
    assert "the accumulated end force at ry is non-zero" in failure(m, back)


def test_regime_gate_and_open_hinges():
    m, (a, b, c), (b1, b2), t = fixed_fixed()
    guard = "phasage failed: phasage analysis-regime guard: "
    for build, name in [
        (lambda g: g.jack(a, "dz", 0.1), "Jack"),
        (lambda g: g.jack_to_zero(a), "JackToZero"),
        (lambda g: g.replace_support(a, "dz"), "ReplaceSupport"),
        (lambda g: g.place_hinge(b1, "origin", ry=True), "PlaceHinge"),
        (lambda g: g.close_hinge(b1, "origin"), "CloseHinge"),
        (lambda g: g.replace_hinge(b1, "origin", ry=True), "ReplaceHinge"),
    ]:
        g = welv.Timeline()
        g.splice(t)
        g.set_regime("second_order")
        build(g)
        assert failure(m, g).startswith(guard + f"event {name} under the second_order regime")

    hinged = welv.Timeline()
    hinged.splice(t)
    hinged.place_hinge(b1, "extremity", ry=True)
    gnl = welv.Timeline()
    gnl.splice(hinged)
    gnl.set_regime("second_order")
    assert failure(m, gnl).startswith(guard + "SetRegime(second_order) with OPEN phase hinges")
    hinged.close_hinge(b1, "extremity")
    hinged.set_regime("second_order")
    run(m, hinged)


# ---------------------------------------------------------------------------- placement


def deflected_cantilever():
    """Bar 1 of a line 0, L, 2L, 3L is a cantilever fixed at node 1 under a tip load; bars 2 and 3
    wait."""
    m, nodes, bars, _, _ = line([0.0, L, 2 * L, 3 * L])
    m.support(nodes[0], "dx dy dz rx ry rz")
    t = welv.Timeline()
    t.activate(bars=[bars[0]], supports=[nodes[0]])
    t.charg(tip(nodes[1], -1e4))
    return m, nodes, bars, t


def test_placed_segments_follow_their_carrier():
    m, nodes, bars, t = deflected_cantilever()
    base = run(m, t).results()
    uz = base.node_disp(nodes[1], "dz")
    ry = base.node_disp(nodes[1], "ry")
    assert uz != 0.0 and ry != 0.0
    lever = [0.0, 0.0, uz - ry * L, 0.0, ry, 0.0]  # t + theta x r, r = (L, 0, 0)
    for kw, offset, carrier in [
        (dict(), lever, nodes[1]),
        (dict(rule="dlm_compat"), [0.0, 0.0, uz, 0.0, ry, 0.0], nodes[1]),
        (dict(mode="abs"), [0.0] * 6, None),
    ]:
        g = welv.Timeline()
        g.splice(t)
        g.activate_placed(bars=[bars[1]], **kw)
        (record,) = run(m, g).placements()
        assert record[0] == nodes[2] and record[4] == carrier
        assert record[3] == pytest.approx(offset, rel=1e-12, abs=1e-15)

    # A chain levers each node from the one placed the round before, offsets included; the
    # ledger lists records by ascending node.
    g = welv.Timeline()
    g.splice(t)
    g.activate_placed(bars=[bars[2], bars[1]])
    records = run(m, g).placements()
    assert [r[0] for r in records] == [nodes[2], nodes[3]]
    assert records[1][4] == nodes[2]
    assert records[1][3][2] == pytest.approx(uz - 2 * ry * L, rel=1e-12)
    # Placing changes nothing else: the state equals the plain activation's.
    plain = welv.Timeline()
    plain.splice(t)
    plain.activate(bars=[bars[2], bars[1]])
    assert run(m, plain).results().node_disp(nodes[3], "dz") == 0.0


def test_placement_refusals():
    m = welv.Model()
    mat = m.add_material(E, nu=0.25)
    sec = m.add_section(sx=0.02, ix=3e-4, iy=IY, iz=5e-4)
    a, b, x = m.add_node(0, 0, 0), m.add_node(L, 0, 0), m.add_node(L / 2, 1.0, 0)
    ab = m.add_bar(a, b, sec, mat)
    ax, bx = m.add_bar(a, x, sec, mat), m.add_bar(b, x, sec, mat)
    m.support(a, "dx dy dz rx ry rz")
    m.support(b, "dx dy dz rx ry rz")
    t = welv.Timeline()
    t.activate(bars=[ab], supports=[a, b])
    prefix = "phasage failed: phasage ActivatePlaced rejected: "
    for kw, text in [
        (dict(bars=[ax, bx]), f"node {x} would be placed from two distinct equidistant carriers "
         f"({a} and {b})"),
        (dict(bars=[ab, 77]), "77"),
        (dict(bars=[ax], carrier=99), "99"),
        (dict(bars=[ax], carrier=x), str(x)),
    ]:
        g = welv.Timeline()
        g.splice(t)
        g.activate_placed(**kw)
        msg = failure(m, g)
        assert msg.startswith(prefix) and text in msg, msg
    for kw in (dict(mode="abs"), dict(carrier=b)):
        g = welv.Timeline()
        g.splice(t)
        g.activate_placed(bars=[ax, bx], **kw)
        (record,) = run(m, g).placements()
        assert record[0] == x and record[4] == kw.get("carrier")


# ---------------------------------------------------------------------------- sections


def test_modify_section_acts_on_later_increments_only():
    m, (a, b), (bar,), s1, (mat1, mat2) = line([0.0, L], mat_count=2)
    s2 = m.add_section(sx=0.02, ix=3e-4, iy=2 * IY, iz=5e-4)
    m.support(a, "dx dy dz rx ry rz")
    scoped = welv.Concrete("ec2", 30, material=mat2)
    t = welv.Timeline()
    t.activate(bars=[bar], supports=[a])
    t.charg(tip(b, -1e3))
    t.etat("old")
    t.modify_section(bar, s1)  # the current section: nothing
    t.modify_section(bar, s2)
    t.charg(tip(b, -1e3))
    ph = run(m, t, scoped)
    r = ph.results()
    first = r.node_disp(b, "dz", 0)
    assert close(r.node_disp(b, "dz", 1) - first, first / 2)
    (stage,) = ph.section_stages()
    assert stage[:4] == (bar, s1, s2, 28.0)

    for law in (welv.Concrete("ec2", 30), welv.Concrete("ec2", 30, material=mat1)):
        assert failure(m, t, law) == (
            f"phasage failed: phasage ModifySection on bar {bar} rejected: the bar is subject to "
            "the run's time-dependent law (live creep clock t0 = 28 days spans the swap): a later "
            "Date would creep the OLD layer's locked-in forces on the NEW section's rigidities "
            "(creep is not tracked per layer); scope the law away from this bar "
            "(concrete.material) or swap before activation under the law")
    same = welv.Timeline()
    same.activate(bars=[bar], supports=[a])
    same.modify_section(bar, s1)
    assert run(m, same).section_stages() == []
    for bars, sec, text in [([bar], 99, "section 99 does not exist in the model's section pool"),
                            ([], s2, "the bar is not an active bar of the model at this event")]:
        g = welv.Timeline()
        g.activate(bars=bars, supports=[a])
        g.modify_section(bar, sec)
        assert failure(m, g, scoped) == (
            f"phasage failed: phasage ModifySection on bar {bar} rejected: " + text
            + ("" if bars else " (activate it first)"))


def test_builders_parse_their_keywords():
    t = welv.Timeline()
    with pytest.raises(ValueError, match="unknown DOF 'dq'"):
        t.jack(1, "DQ", 1.0, "Relatif")  # the DOF is reported before the mode
    with pytest.raises(ValueError, match=r"unknown jack mode 'Relatif' \(expected absolu"):
        t.jack(1, "DZ", 1.0, "Relatif")
    with pytest.raises(ValueError, match=r"unknown bar end 'Origin' \(expected 'origin'"):
        t.place_hinge(1, "Origin", ry=True)
    with pytest.raises(ValueError, match="unknown placement mode 'REL'"):
        t.activate_placed(bars=[1], mode="REL", rule="nope")
    with pytest.raises(ValueError, match="unknown repercussion rule 'nope'"):
        t.activate_placed(bars=[1], mode="abs", rule="nope")
    with pytest.raises(ValueError, match="unknown DOF 'dz,rx'"):
        t.replace_support(1, "dz,rx")
    # \x1c is a separator to Python's str.split, not White_Space: one unknown name.
    with pytest.raises(ValueError, match="unknown DOF"):
        t.replace_support(1, "dz\x1crx")
    with pytest.raises(TypeError):
        t.place_hinge(1, "origin", ry=1)
    assert t.event_count() == 0
    t.jack(1, "DZ", 1.0)
    t.replace_support(1, "")
    t.activate_placed(carrier=None)
    t.close_hinge(1, "extremity")
    t.modify_section(1, 2)
    t.jack_to_zero(1)
    t.jack_reaction_to_zero(1, "rz")
    t.replace_hinge(1, "origin", rz=True)
    assert t.event_count() == 8
