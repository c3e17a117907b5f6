"""Staged construction from Python, second part: tendons with their losses, grouting, creep and
shrinkage dates under the three kernels, and the analysis regimes."""

import math

import pytest

import welv

E = 2.1e11


def close(a, b, rel=1e-9):
    return math.isclose(a, b, rel_tol=rel, abs_tol=1e-12 * max(1.0, abs(b)))


def plane_line(n_bars, length, supports, iz=1e-4, sx=0.02):
    """A `Plane` line of `n_bars` bars along X over `length`; `supports` maps a node index to its
    blocked DOFs."""
    m = welv.Model("plane")
    mat = m.add_material(E, nu=0.25)
    sec = m.add_section(sx=sx, ix=3e-4, iy=1e-4, iz=iz)
    h = length / n_bars
    nodes = [m.add_node(i * h, 0, 0) for i in range(n_bars + 1)]
    bars = [m.add_bar(a, b, sec, mat) for a, b in zip(nodes, nodes[1:])]
    for k, dofs in supports.items():
        m.support(nodes[k], dofs)
    return m, nodes, bars


def start(bars, nodes, supports):
    t = welv.Timeline()
    t.activate(bars=bars, supports=[nodes[k] for k in supports])
    return t


def run(m, t, kernel="one_shot", law=("ec2", 30), t0=28.0):
    return m.solve_phasage(welv.Concrete(*law), t0, t, kernel=kernel)


def failure(m, t, **kw):
    with pytest.raises(ValueError) as err:
        run(m, t, **kw)
    return str(err.value)


SPAN = {0: "dx dy", 2: "dy"}


def test_straight_tendons_on_a_simple_span():
    m, nodes, bars = plane_line(2, 10.0, SPAN, iz=1e-4)  # EIz = 2.1e7
    t = start(bars, nodes, SPAN)
    for b in bars:
        t.prestress(welv.Tendon(b, 0.2, 0.2, 0.2, 1e6))
    ph = run(m, t)
    r = ph.results()
    for b in bars:
        for x in (0.0, 0.5, 1.0):
            assert close(abs(r.bar_force_at(b, "mz", x)), 2e5)
    assert close(abs(r.node_disp(nodes[1], "dy")), 0.119047619047619)  # P e L^2 / 8 EI
    assert close(r.node_disp(nodes[2], "dx"), -1e6 * 10.0 / (E * 0.02))  # P L / EA
    ledgers = ph.ledgers()
    assert ph.ledger_labels() == ["S(G)", "S(Po)", "S(DeltaP)"]
    for node in nodes:
        for dof in ("dx", "dy", "rz"):
            assert ledgers.node_disp(node, dof, 1) == r.node_disp(node, dof)
            assert ledgers.node_disp(node, dof, 0) == 0.0
            assert ledgers.node_disp(node, dof, 2) == 0.0
    assert ph.regime_stamps() == [("prestress", "linear")] * 2


def test_parabolic_tendon_balances_its_load():
    m, nodes, bars = plane_line(2, 10.0, SPAN, iz=1e5 / E)
    t = start(bars, nodes, SPAN)
    t.prestress(welv.Tendon(bars[0], 0, -0.375, -0.5, 1000))
    t.prestress(welv.Tendon(bars[1], -0.5, -0.375, 0, 1000))
    r = run(m, t).results()
    for node in (nodes[0], nodes[2]):
        for dof in ("dx", "dy"):
            assert abs(r.reaction(node, dof)) < 1e-9
    for b in bars:
        assert close(r.bar_force_at(b, "n", 0.5), -1000.0)
    assert close(abs(r.bar_force_at(bars[0], "mz", 1.0)), 500.0)
    # 5 w L^4 / 384 EI with w = 8 P f / L^2 = 40, upward.
    assert close(r.node_disp(nodes[1], "dy"), 0.0520833333333333, rel=1e-9)


def test_secondary_moments_of_a_continuous_beam():
    supports = {0: "dx dy", 1: "dy", 2: "dy"}
    m, nodes, bars = plane_line(2, 20.0, supports)
    t = start(bars, nodes, supports)
    for b in bars:
        t.prestress(welv.Tendon(b, -0.2, -0.2, -0.2, 1000))
    ph = run(m, t)
    r = ph.results()
    interior = r.reaction(nodes[1], "dy")
    assert close(abs(interior), 60.0)
    for k in (0, 2):
        assert close(r.reaction(nodes[k], "dy"), -interior / 2)
    assert close(abs(r.bar_force_at(bars[0], "mz", 1.0)), 100.0)
    assert close(abs(r.bar_force_at(bars[0], "mz", 0.0)), 200.0)
    assert close(abs(r.bar_force_at(bars[1], "mz", 1.0)), 200.0)
    w = ph.weighted(1, 1.2, 1)
    assert close(abs(w.reaction(nodes[1], "dy", 0)), 72.0)
    assert close(abs(w.reaction(nodes[0], "dy", 0)), 36.0)


def free_bar(length=40.0):
    """One bar free to shorten: pinned at the origin, on a roller at the extremity."""
    supports = {0: "dx dy", 1: "dy"}
    m, nodes, bars = plane_line(1, length, supports)
    return m, nodes, bars, start(bars, nodes, supports)


LOSSES = dict(p0=1e6, mu=0.2, alpha=0.3, k=0.001, s=10.0, delta=0.006, ep=1.95e11, ap=1e-3)


@pytest.mark.parametrize("length", [None, 40.0])  # a one-bar tendon, stated or not
@pytest.mark.parametrize("s, n", [
    (10.0, -891396.58235796796),  # wedge: P_f 932393.81990594823, set-back 40997.237547980273
    (0.0, -912514.53358424871),   # no friction slope: the slip spread over the whole length
])
def test_friction_and_set_back(s, n, length):
    m, nodes, (bar,), t = free_bar()
    t.prestress_losses(welv.Tendon(bar, 0, 0, 0, 5e5), **{**LOSSES, "s": s}, length=length)
    ph = run(m, t)
    assert close(ph.results().bar_force_at(bar, "n", 0.5), n, rel=1e-12)
    # A lone tendon is not redistributed by its own increment.
    assert ph.regime_stamps() == [("prestress", "linear")]


def test_set_back_needs_a_length():
    m = welv.Model("plane")
    mat = m.add_material(E, nu=0.25)
    sec = m.add_section(sx=0.02, ix=3e-4, iy=1e-4, iz=1e-4)
    a, b = m.add_node(0, 0, 0), m.add_node(40, 0, 0)
    bar = m.add_bar(a, b, sec, mat)
    m.support(a, "dx dy rz")
    t = welv.Timeline()
    t.prestress_losses(welv.Tendon(bar, 0, 0, 0, 1e6), **LOSSES)
    assert failure(m, t).startswith("phasage failed: phasage increment load targets bar 1,")


def tensioned_in(mm, length):
    """The tendon of `test_friction_and_set_back` (s = 10) on the free bar of 40 m, every value
    in N and m, or in N and mm: the bar's axial force at mid-length."""
    f = 1000.0 if mm else 1.0
    m = welv.Model("plane")
    mat = m.add_material(E / f**2, nu=0.25)
    sec = m.add_section(sx=0.02 * f**2, ix=3e-4 * f**4, iy=1e-4 * f**4, iz=1e-4 * f**4)
    nodes = [m.add_node(0, 0, 0), m.add_node(40.0 * f, 0, 0)]
    bar = m.add_bar(*nodes, sec, mat)
    m.support(nodes[0], "dx dy")
    m.support(nodes[1], "dy")
    t = welv.Timeline()
    t.activate(bars=[bar], supports=nodes)
    t.prestress_losses(welv.Tendon(bar, 0, 0, 0, 5e5), p0=1e6, mu=0.2, alpha=0.3, k=0.001 / f,
                       s=10.0 * f, delta=0.006 * f, ep=1.95e11 / f**2, ap=1e-3 * f**2,
                       length=None if length is None else length * f)
    return run(m, t).results().bar_force_at(bar, "n", 0.5)


@pytest.mark.parametrize("length", [None, 40.0])
def test_a_tendon_in_n_and_mm_is_answered_as_in_n_and_m(length):
    """A draw-in of 6 mm is 6 in a model in mm: judged against the tendon's length, not as
    metres. Forces are in N in both, so they agree to the rounding of the unit change."""
    assert close(tensioned_in(True, length), tensioned_in(False, length), rel=1e-12)


def girder_in_pieces():
    """A continuous girder of two 10 m spans in ten bars of 2 m: pinned at its origin, on
    rollers at the pier and at the far end."""
    supports = {0: "dx dy", 5: "dy", 10: "dy"}
    m, nodes, bars = plane_line(10, 20.0, supports)
    return m, bars, start(bars, nodes, supports)


# One 20 m tendon jacked at the girder's origin, entered as one piece per bar at the piece's
# mid-length. Its deviation grows by RATE rad/m, so the friction slope is uniform and the
# draw-in is set by hand. Straight and on the axis, the pieces do not shorten one another.
PIECE = dict(p0=1.4e6, mu=0.19, k=0.001, ep=1.95e11, ap=1e-3)
RATE = 0.01


def tension_in_pieces(t, bars, **kw):
    for i, b in enumerate(bars):
        s = 2.0 * i + 1.0
        t.prestress_losses(welv.Tendon(b, 0, 0, 0, 0), **{**PIECE, "alpha": RATE * s, "s": s,
                                                          **kw})


@pytest.mark.parametrize("delta, regime, pieces_reached", [
    (5e-5, "wedge", 1),           # w = 1.55 m, inside the first bar
    (3e-3, "wedge", 6),           # w = 12 m, over six bars
    (1.2e-2, "full_length", 10),  # w = 24 m would pass the dead end: the slip spreads over 20 m
])
def test_draw_in_along_a_tendon_in_pieces(delta, regime, pieces_reached):
    m, bars, t = girder_in_pieces()
    tension_in_pieces(t, bars, delta=delta, length=20.0)
    r = run(m, t).results()
    p0, mu, k, ep, ap = (PIECE[key] for key in ("p0", "mu", "k", "ep", "ap"))
    slope = (mu * RATE + k) * p0 / ap
    kind, w, anchor = welv.anchorage_setback_bounded(ep, delta, slope, 20.0)
    assert kind == regime
    if regime == "wedge":
        assert close(w, welv.anchorage_setback(ep, delta, slope)[0], rel=1e-15)
    reached = 0
    for i, b in enumerate(bars):
        s = 2.0 * i + 1.0
        set_back = max(anchor - 2.0 * slope * s, 0.0) * ap
        reached += set_back > 0.0
        want = welv.friction_force(p0, mu, RATE * s, k, s) - set_back
        assert close(-r.bar_force_at(b, "n", 0.5), want, rel=1e-9)
    assert reached == pieces_reached


def girder_of_80_m():
    """A continuous girder of two 40 m spans in 40 bars of 2 m, pinned at its origin, on rollers
    at the pier and at the far end: nothing holds it along X but the pin, so a bar's normal force
    is the sum of the forces of the tendon pieces it carries."""
    supports = {0: "dx dy", 20: "dy", 40: "dy"}
    m, nodes, bars = plane_line(40, 80.0, supports, iz=3.0, sx=6.0)
    return m, nodes, bars, start(bars, nodes, supports)


# An 80 m tendon draped over the two spans and jacked at the girder's origin, one piece per bar
# at its mid-length; its draw-in wedge reaches 20.7 m, over ten pieces.
DRAPE = welv.PassageProfile([(0, 0), (20, -0.8), (40, 0.6), (60, -0.8), (80, 0)])
LONG = dict(p0=14e6, mu=0.19, k=0.001, delta=0.006, ep=1.95e11, ap=0.0105, length=80.0)


def draped_piece(t, bars, i, name, **kw):
    s = 2.0 * i + 1.0
    t.prestress_losses(welv.Tendon(bars[i], DRAPE.e(s - 1.0), DRAPE.e(s), DRAPE.e(s + 1.0), 0),
                       **{**LONG, "s": s, "alpha": DRAPE.alpha(s), **kw}, name=name)


def draped_by_hand(i):
    """Friction and draw-in of piece i, by hand."""
    p0, mu, k, delta, ep, ap, length = LONG.values()
    s = 2.0 * i + 1.0
    alpha = DRAPE.alpha(s)
    slope = (mu * alpha + k * s) * p0 / ap / s
    kind, w, _ = welv.anchorage_setback_bounded(ep, delta, slope, length)
    assert kind == "wedge"
    return welv.friction_force(p0, mu, alpha, k, s) - max(2.0 * slope * (w - s), 0.0) * ap


def test_the_pieces_of_one_tendon_do_not_shorten_one_another():
    """The 80 m tendon entered as 40 named pieces, listed forward or backward: friction and
    draw-in by hand, no piece shortened by another. A second such tendon tensioned after it,
    its pieces listed after the first's or among them, shortens each piece of the first by
    ep·ap times the concrete strain at its level, which the first tendon's own tensioning shows
    (the two are the same)."""
    orders = {"forward": range(40), "backward": range(39, -1, -1)}
    alone = {}
    for order, pieces in orders.items():
        m, nodes, bars, t = girder_of_80_m()
        for i in pieces:
            draped_piece(t, bars, i, "C1")
        assert t.event_count() == 2
        r = run(m, t).results()
        alone[order] = r
        for i, b in enumerate(bars):
            assert close(-r.bar_force_at(b, "n", 0.5), draped_by_hand(i), rel=1e-9)
        assert close(r.node_disp(nodes[10], "dy"), alone["forward"].node_disp(nodes[10], "dy"))
    assert sum(draped_by_hand(i) < welv.friction_force(14e6, 0.19, DRAPE.alpha(2.0 * i + 1.0),
                                                       0.001, 2.0 * i + 1.0)
               for i in range(40)) == 10

    r = alone["forward"]
    for pieces in ([(i, name) for name in ("C1", "C2") for i in range(40)],
                   [(i, name) for i in range(39, -1, -1) for name in ("C1", "C2")]):
        m, nodes, bars, t = girder_of_80_m()
        for i, name in pieces:
            draped_piece(t, bars, i, name)
        assert t.event_count() == 3
        both = run(m, t).results()
        for i, b in enumerate(bars):
            strain = (r.bar_force_at(b, "n", 0.5) / (E * 6.0) -
                      DRAPE.e(2.0 * i + 1.0) * r.bar_force_at(b, "mz", 0.5) / (E * 3.0))
            shortening = -LONG["ep"] * LONG["ap"] * strain
            assert close(-both.bar_force_at(b, "n", 0.5), 2.0 * draped_by_hand(i) - shortening,
                         rel=1e-9)
    # Saved between the two tendons, each whole in its event: the resumed run ends as the run
    # without a save.
    m, nodes, bars, t = girder_of_80_m()
    rest = welv.Timeline()
    for i in range(40):
        draped_piece(t, bars, i, "C1")
        draped_piece(rest, bars, i, "C2")
    t.sauver("C1")
    law = welv.Concrete("ec2", 30)
    resumed = m.resume_phasage(law, m.solve_phasage(law, 28.0, t).snapshot_json("C1"), rest)
    t.splice(rest)
    assert resumed.results().node_disp(nodes[10], "dy") == \
        run(m, t).results().node_disp(nodes[10], "dy")


def test_the_pieces_of_one_tendon_share_its_values():
    """A piece departing from the earlier pieces of its tendon is refused as it is added, by a
    call or a splice, the timeline left as it was; after an event of another kind the name
    starts another tendon."""
    m, nodes, bars, t = girder_of_80_m()
    draped_piece(t, bars, 0, "C1")
    draped_piece(t, bars, 1, "C2", ap=0.0084)
    rows = [
        (dict(ap=0.0084), "ap 0.0084, its earlier pieces 0.0105"),
        (dict(p0=0.0), "the jacking force 0, its earlier pieces 1.4e7"),
        (dict(length=None), "length None, its earlier pieces 80"),
        (dict(relaxation="2"), "relaxation '2', its earlier pieces None"),
        (dict(bonded=False), "bonded False, its earlier pieces True"),
    ]
    for kw, text in rows:
        with pytest.raises(ValueError) as err:
            draped_piece(t, bars, 5, "C1", **kw)
        assert str(err.value) == (
            f"prestress_losses: the piece of tendon 'C1' on bar 6 has {text}: the jacking "
            "force, mu, k, delta, ep, ap, relaxation, sigma_pi, fpk, bonded and length are the "
            "whole tendon's")
        group = welv.Timeline()
        draped_piece(group, bars, 2, "C2", ap=0.0084)
        draped_piece(group, bars, 5, "C1", **kw)
        with pytest.raises(ValueError) as spliced:
            t.splice(group)
        assert str(spliced.value) == str(err.value)
        assert t.event_count() == 3
    flat = welv.Timeline()
    flat.splice(t)
    for i in (2, 3):
        draped_piece(flat, bars, i, "C1")
    group = welv.Timeline()
    for i in (2, 3):
        draped_piece(group, bars, i, "C1")
    t.splice(group)
    assert t.event_count() == flat.event_count() == 3
    assert close(run(m, t).results().node_disp(nodes[10], "dy"),
                 run(m, flat).results().node_disp(nodes[10], "dy"), rel=0.0)
    t.etat("C1 and C2")
    draped_piece(t, bars, 7, "C1", ap=0.0084)
    assert t.event_count() == 5


def test_a_tendon_passes_a_bar_once():
    """A second piece of a named tendon on a bar it passes already (the piece again, another
    piece on that bar, a group of its pieces spliced again) would double its force there: it is
    refused, by a call or a splice, naming the tendon and the bar, the timeline left as it was.
    Another tendon on the bar, or the name given again after an event of another kind (another
    tendon), is no repeat."""
    def c1_and_c2():
        m, nodes, bars, t = girder_of_80_m()
        for i in range(4):
            draped_piece(t, bars, i, "C1")
            draped_piece(t, bars, i, "C2")
        return m, nodes, bars, t

    m, nodes, bars, t = c1_and_c2()
    group = welv.Timeline()
    for i in (4, 5):
        draped_piece(group, bars, i, "C1")
    t.splice(group)
    reference = c1_and_c2()[3]
    for i in (4, 5):
        draped_piece(reference, bars, i, "C1")
    # (the repeat, the bar, the s of the tendon's piece on it and of the repeat)
    rows = [
        (lambda: draped_piece(t, bars, 2, "C1"), 3, 5, 5),
        (lambda: t.prestress_losses(welv.Tendon(bars[2], 0, 0, 0, 0),
                                    **{**LONG, "s": 5.5, "alpha": DRAPE.alpha(5.5)}, name="C1"),
         3, 5, 5.5),
        (lambda: t.splice(group), 5, 9, 9),
    ]
    for repeat, bar, s, again in rows:
        with pytest.raises(ValueError) as err:
            repeat()
        assert str(err.value) == (
            f"prestress_losses: tendon 'C1' passes bar {bar} twice (its pieces at s = {s} and "
            f"s = {again}): a tendon passes a bar once, and a second piece there would double its "
            "force on the bar")
        assert t.event_count() == 3
    end = nodes[10]
    assert run(m, t).results().node_disp(end, "dy") == \
        run(m, reference).results().node_disp(end, "dy")
    t.etat("C1 and C2")
    draped_piece(t, bars, 2, "C1")
    assert t.event_count() == 5


def test_a_stated_length_is_checked_against_its_bar():
    """The first piece of the 20 m tendon, alone on the girder: a stated length shorter than its
    bar, or a piece at s = 0 that gives the draw-in no friction slope, is refused when run."""
    def first_piece(**kw):
        m, bars, t = girder_in_pieces()
        t.prestress_losses(welv.Tendon(bars[0], 0, 0, 0, 0), **{**PIECE, "delta": 3e-3, **kw})
        return m, t, bars[0]

    for kw, text in [
        (dict(s=1.0, alpha=RATE, length=1.5),
         "length = 1.5 is shorter than bar 1 (2 long) that the tendon runs along; length is the "
         "whole tendon's, over all its bars"),
        (dict(s=0.0, length=20.0),
         "s = 0 on bar 1 gives the draw-in no friction slope along a tendon of length 20: state "
         "the piece's abscissa s > 0 along the tendon (its mid-length, say) with alpha the "
         "deviation up to there"),
    ]:
        m, t, _ = first_piece(**kw)
        assert failure(m, t) == "phasage failed: prestress_losses: " + text
    # Without friction the slip spreads over the whole tendon, from s = 0 too; a length equal
    # to the bar's is the tendon without a stated length.
    m, t, bar = first_piece(s=0.0, mu=0.0, k=0.0, length=20.0)
    assert close(-run(m, t).results().bar_force_at(bar, "n", 0.5),
                 1.4e6 - 1.95e11 * 3e-3 / 20.0 * 1e-3)
    forces = []
    for length in (None, 2.0):
        m, t, bar = first_piece(s=1.0, alpha=RATE, length=length)
        forces.append(run(m, t).results().bar_force_at(bar, "n", 0.5))
    assert forces[0] == forces[1]


UNIT_SLIP = "it must stay above 0: check delta, ep, ap and their units"


def slipped_draw_in(delta):
    m, nodes, (bar,), t = free_bar()
    t.prestress_losses(welv.Tendon(bar, 0, 0, 0, 5e5), **{**LOSSES, "delta": delta})
    return m, t, bar


def slipped_shortening(ap):
    m, nodes, (bar,), t = free_bar()
    t.prestress_losses(welv.Tendon(bar, 0, 0, 0, 1e6), ep=1.95e11, ap=ap)
    t.prestress_losses(welv.Tendon(bar, 0, 0, 0, 1e6), ep=1.95e11, ap=1e-3)
    return m, t, bar


def slipped_deferred(ap):
    m, nodes, (bar,), t = free_bar()
    t.prestress_losses(welv.Tendon(bar, 0, 0, 0, 1e6), ep=1.95e11, ap=ap)
    t.date(1000.0)
    return m, t, bar


def slipped_pieces(delta):
    m, bars, t = girder_in_pieces()
    tension_in_pieces(t, bars, delta=delta, length=20.0)
    return m, t, bars[0]


def test_a_loss_leaving_a_tendon_force_at_or_below_zero_is_refused():
    law = welv.Concrete("ec2", 30)
    shortening = 1.95e11 / E * 1e6 / 0.02 * 1e-3
    deferred = 1e-3 * (1.95e11 * (law.shrinkage(1000.0) - law.shrinkage(28.0)) +
                       1.95e11 / (E / law.creep_strain_ratio()) *
                       law.creep_coefficient(1000.0, 28.0) * 1e6 / 0.02)
    # The unit slips are refused as the tendon is given; the valid values next to them answer.
    # A draw-in is judged against its tendon's length: a stated one as the tendon is given, its
    # bar's when the run tensions it.
    draw_in_text = ("delta must be between 0 and 0.01 times {} (got 6): the draw-in and the "
                    "tendon's length are in one unit")
    area_text = ("ep must be between 50 and 1e3 times p0/ap = 1e3 (got 1.95e11): ep, p0 "
                 "and ap are in one system of units")
    for build, text in [(lambda: slipped_shortening(1000.0), area_text),
                        (lambda: slipped_deferred(1000.0), area_text),
                        (lambda: slipped_pieces(6.0), draw_in_text.format("length = 20"))]:
        with pytest.raises(ValueError) as info:
            build()
        assert str(info.value) == "prestress_losses: " + text
    m, t, _ = slipped_draw_in(6.0)
    assert failure(m, t) == ("phasage failed: prestress_losses: " +
                             draw_in_text.format("the length of bar 1 = 40"))
    for build, want in [(lambda: slipped_draw_in(0.006), -891396.58235796796),
                        (lambda: slipped_shortening(1e-3), -(2e6 - shortening)),
                        (lambda: slipped_deferred(1e-3), -(1e6 - deferred))]:
        m, t, bar = build()
        assert close(run(m, t).results().bar_force_at(bar, "n", 0.5), want)
    # What no range sees is refused when the loss is taken: a draw-in of 20 mm on a tendon of
    # 2 m, a hundredth of it, takes more than its whole elongation back.
    m, bars, t = girder_in_pieces()
    t.prestress_losses(welv.Tendon(bars[0], 0, 0, 0, 0),
                       **{**PIECE, "s": 1.0, "alpha": RATE, "delta": 0.02, "length": 2.0})
    assert failure(m, t) == (
        "phasage failed: prestress tendon 1 on bar 1: friction (4054) and anchorage set-back "
        f"(1.95e6) take the jacking force 1.4e6 to -554100; {UNIT_SLIP}")


def test_relaxation_only_tendon_loses_on_a_date():
    m, nodes, (bar,), t = free_bar()
    t.prestress_losses(welv.Tendon(bar, 0, 0, 0, 210000.0), ap=1.5e-4, sigma_pi=1.4e9,
                       fpk=1.86e9, relaxation="2")
    t.etat("tensioned")
    t.date(28.0 + 1000.0 / 24.0)
    ph = run(m, t)
    r = ph.results()
    assert close(r.bar_force_at(bar, "n", 0.5, 0), -210000.0)
    assert close(r.bar_force_at(bar, "n", 0.5, 1), -207276.008787147, rel=1e-9)
    assert ph.regime_stamps()[-1] == ("date-losses", "linear")
    assert close(ph.ledgers().bar_force_at(bar, "n", 0.5, 2), 2723.991212853, rel=1e-8)


def test_elastic_shortening_redistributes_earlier_tendons():
    m, nodes, (bar,), t = free_bar()
    first = dict(ep=1.95e11, ap=1e-3)
    t.prestress_losses(welv.Tendon(bar, 0, 0, 0, 1e6), **first)
    t.prestress_losses(welv.Tendon(bar, 0, 0, 0, 1e6), **first)
    ph = run(m, t)
    # The second tendon shortens the bar by 1e6/EA: the first loses ep/E * 1e6/0.02 * ap.
    loss = 1.95e11 / E * 1e6 / 0.02 * 1e-3
    assert close(ph.results().bar_force_at(bar, "n", 0.5), -(2e6 - loss))
    assert [s for s, _ in ph.regime_stamps()] == ["prestress", "prestress", "redistribution"]


def cantilever(load):
    m = welv.Model("plane")
    mat = m.add_material(E, nu=0.25)
    sec = m.add_section(sx=0.02, ix=3e-4, iy=1e-4, iz=1e-4)
    a, b = m.add_node(0, 0, 0), m.add_node(10, 0, 0)
    bar = m.add_bar(a, b, sec, mat)
    m.support(a, "dx dy rz")
    p = welv.PhaseLoads()
    if load == "tip":
        p.nodal_force(b, fy=-1000.0)
    else:
        p.bar_uniform(bar, wy=-100.0)
    t = welv.Timeline()
    t.activate(bars=[bar], supports=[a])
    t.charg(p)
    t.etat("elastic")
    t.date(10000.0)
    return m, a, b, bar, t


@pytest.mark.parametrize("law, ratio", [(("ceb90", 30), 2.7506119025),
                                        (("ec2", 30), 2.6172553644)])
@pytest.mark.parametrize("kernel, rel", [("one_shot", 1e-9), ("volterra", 1e-9),
                                         ("kelvin_chain", 1e-5)])
@pytest.mark.parametrize("load", ["tip", "uniform"])
def test_creep_of_a_cantilever(law, ratio, kernel, rel, load):
    m, a, b, bar, t = cantilever(load)
    ph = run(m, t, kernel=kernel, law=law)
    r = ph.results()
    assert close(r.node_disp(b, "dy", 1) / r.node_disp(b, "dy", 0), ratio, rel=rel)
    scale = abs(r.bar_force_at(bar, "mz", 0.0, 0))
    for x in (0.0, 0.5, 1.0):
        assert math.isclose(r.bar_force_at(bar, "mz", x, 1), r.bar_force_at(bar, "mz", x, 0),
                            rel_tol=1e-9, abs_tol=1e-9 * scale)
    assert ph.regime_stamps() == [("charg", "linear"), ("date-creep", "linear")]


def propped_cantilever(kernel, dates, h0, spring=None, t0=7.0):
    """A 20 m cantilever (one bar: its forces are exact) under 100 N/m from day 7, propped at its
    tip on day 14, rigidly or by a spring of stiffness `spring`, crept to day 10,000 over `dates`
    log-spaced dates of a thin-walled concrete (RH 40 %, notional size h0): the prop reaction at
    the end, and the spring's own reaction from the tip's displacement since propping. With
    `t0` = 0 the clock starts at 0 and the cantilever is loaded and propped at once."""
    m, (a, b), (bar,) = plane_line(1, 20.0, {0: "dx dy rz"})
    if spring is None:
        m.support(b, "dy")
    else:
        m.elastic_support(b, ky=spring)
    t = start([bar], [a, b], {0: None})
    p = welv.PhaseLoads()
    p.bar_uniform(bar, wy=-100.0)
    t.charg(p)
    if t0 > 0.0:
        t.date(14.0)
    t.activate(supports=[b])
    t.etat("propped")
    lo, hi = math.log(16.8), math.log(10000.0)
    for k in range(dates):
        t.date(math.exp(lo + (hi - lo) * k / (dates - 1)))
    ph = m.solve_phasage(welv.Concrete("ec2", 30, rh=40.0, h0=h0), t0, t, kernel=kernel)
    r = ph.results()
    moved = r.node_disp(b, "dy", 1) - r.node_disp(b, "dy", 0)
    return r.reaction(b, "dy", 1), None if spring is None else -spring * moved


# Creep pushes the prop reaction up toward the elastic one of a cantilever propped from the
# start, 3 w L / 8 = 750 N, but not beyond it. A hereditary Date creeps in sub-windows with the
# window's own force change creeping too, so a coarse grid gives what a fine one gives however
# much creep grows over a window (at h0 = 50 mm a change made at the start of a window of the
# 10-date grid creeps by 1.4 to 1.6 over it); a spring prop, which does not creep, takes the
# iteration that the all-concrete structure settles without. A clock from day 0 (loaded and
# propped at once, the prop then takes more than 750 N as the load creeps more than the younger
# prop force) has its first window, from 0 to 16.8, cut from half a day on like any other.
@pytest.mark.parametrize("kernel", ["volterra", "kelvin_chain"])
@pytest.mark.parametrize("h0, spring, t0",
                         [(h0, spring, 7.0) for h0 in (50.0, 100.0, 440.0)
                          for spring in (None, 7875.0)] +
                         [(50.0, None, 0.0), (50.0, 7875.0, 0.0)])
def test_hereditary_creep_converges_on_coarse_date_grids(kernel, h0, spring, t0):
    fine, _ = propped_cantilever(kernel, 400, h0, spring, t0)
    for dates in (10, 30, 60):
        reaction, from_spring = propped_cantilever(kernel, dates, h0, spring, t0)
        assert 0.0 < reaction < (750.0 if t0 > 0.0 else 1.2 * 750.0)
        assert close(reaction, fine, rel=0.01), dates
        if spring is not None:
            assert close(reaction, from_spring, rel=1e-9)


@pytest.mark.parametrize("kernel", ["volterra", "kelvin_chain"])
def test_hereditary_deferred_losses_converge_over_one_date(kernel):
    """The loss of a tendon on an axially free bar lowers the stress its concrete creeps under:
    one Date to day 1000 (in sub-windows) loses what 400 dates lose, less than the one-window
    formula of the fixed initial stress says."""
    losses = []
    for dates in (1, 400):
        m, nodes, (bar,), t = free_bar()
        t.prestress_losses(welv.Tendon(bar, 0, 0, 0, 1e6), ep=1.95e11, ap=1e-3)
        for k in range(1, dates + 1):
            t.date(28.0 * (1000.0 / 28.0) ** (k / dates))
        losses.append(run(m, t, kernel=kernel).ledgers().bar_force_at(bar, "n", 0.5, 2))
    law = welv.Concrete("ec2", 30)
    one_window = 1e-3 * (1.95e11 * (law.shrinkage(1000.0) - law.shrinkage(28.0)) +
                         1.95e11 / E * law.creep_strain_ratio() *
                         law.creep_coefficient(1000.0, 28.0) * 1e6 / 0.02)
    assert close(losses[0], losses[1], rel=0.01)
    assert losses[0] < 0.97 * one_window


def test_date_checks():
    m, a, b, bar, t = cantilever("tip")
    for day, text in [(float("nan"), "NaN"), (float("inf"), "inf")]:
        bad = welv.Timeline()
        bad.splice(t)
        bad.date(day)
        assert failure(m, bad) == (
            f"phasage failed: phasage timeline date {text} is not finite "
            "(creep/shrinkage dates must be finite days)")
    back = welv.Timeline()
    back.splice(t)
    back.date(100.0)
    assert failure(m, back) == (
        "phasage failed: phasage timeline date 100 goes backward from the current clock 1e4 "
        "(creep/shrinkage dates must be non-decreasing)")
    # A date equal to the clock runs and creeps by nothing.
    same = welv.Timeline()
    same.splice(t)
    same.etat("before")
    same.date(10000.0)
    r = run(m, same).results()
    assert r.node_disp(b, "dy", 2) == r.node_disp(b, "dy", 1)


def test_deferred_loss_on_a_deactivated_bar_is_refused():
    m, nodes, (bar,), t = free_bar()
    t.prestress_losses(welv.Tendon(bar, 0, 0, 0, 1e5), ep=1.95e11, ap=1e-4)
    t.deactivate(bars=[bar])
    t.date(100.0)
    assert failure(m, t) == (
        "phasage failed: phasage Date(100) with a live prestress tendon on DEACTIVATED bar 1: "
        "deferred losses cannot accrue on an inactive bar (deactivating a tensioned tendon's "
        "bar across Date events is rejected)")


@pytest.mark.parametrize("tension", ["prestress", "prestress_losses"])
def test_a_tendon_on_a_missing_or_inactive_bar_is_refused(tension):
    m, nodes, bars = plane_line(2, 10.0, SPAN)
    inactive = (bars[1], (
        f"phasage failed: phasage increment load targets bar {bars[1]}, which is not active at "
        "this point of the timeline (a load on an inactive bar would take no effect; activate "
        "the bar before loading it)"))
    missing = (99, "phasage failed: tendon on bar 99: the model has no bar 99; lay the tendon on "
                   "a bar of the model")
    for bar, text in (inactive, missing):
        t = start(bars[:1], nodes, SPAN)
        if tension == "prestress":
            t.prestress(welv.Tendon(bar, 0, 0, 0, 1e5))
        else:
            t.prestress_losses(welv.Tendon(bar, 0, 0, 0, 1e5), ep=1.95e11, ap=1e-4)
        assert failure(m, t) == text


def test_grout_rejects_in_order():
    m, nodes, (bar,), t = free_bar()
    t.prestress_losses(welv.Tendon(bar, 0, 0, 0, 1e5), ap=1e-4, bonded=False)
    for bars, text in [
        ([bar], None),  # the unbonded tendon becomes bonded
        ([], "Grout names no bar (empty list)"),
        ([7, bar], "Grout: bar 7 carries no live tendon to grout (tension it first)"),
        # Grouted at its first mention, already bonded at its second.
        ([bar, bar], f"Grout: every live tendon on bar {bar} is already bonded (double-grout)"),
    ]:
        g = welv.Timeline()
        g.splice(t)
        g.grout(bars)
        if text is None:
            assert run(m, g).regime_stamps() == [("prestress", "linear")]
        else:
            assert failure(m, g) == "phasage failed: phasage Grout event rejected: " + text


def column(p_top, q=1000.0, bar3=None, unilateral=False):
    """A pinned column of 10 in 8 bars along Z, EI = 1e7 both ways: P down at the top, Q along X
    at mid-height, one Charg under the second-order regime. `bar3`: extra keywords of bar 3."""
    m = welv.Model()
    mat = m.add_material(E, nu=0.25)
    sec = m.add_section(sx=0.01, ix=1e-4, iy=1e7 / E, iz=1e7 / E)
    nodes = [m.add_node(0, 0, 10.0 * i / 8) for i in range(9)]
    bars = [m.add_bar(a, b, sec, mat, **(bar3 if k == 2 and bar3 else {}))
            for k, (a, b) in enumerate(zip(nodes, nodes[1:]))]
    m.support(nodes[0], "dx dy dz rz")
    if unilateral:
        m.unilateral_support(nodes[-1], "dx dy")
    else:
        m.support(nodes[-1], "dx dy")
    t = welv.Timeline()
    t.activate(bars=bars, supports=[nodes[0], nodes[-1]])
    t.set_regime("second_order")
    p = welv.PhaseLoads()
    p.nodal_force(nodes[-1], fz=-p_top)
    p.nodal_force(nodes[4], fx=q)
    t.charg(p)
    return m, nodes, bars, t


HALF_EULER = 493480.22005446793


def test_second_order_column():
    m, nodes, bars, t = column(HALF_EULER)
    ph = run(m, t)
    mid = ph.results().node_disp(nodes[4], "dx")
    assert close(mid, 0.0041380322655562, rel=1e-8)
    assert close(mid, 0.00413809963371197, rel=5e-5)  # the exact beam-column value
    assert ph.regime_stamps() == [("charg", "second_order")]
    assert ph.ledger_note() == (
        "Charg solved under the second_order regime at date 28 (ledger weighting is a "
        "superposition construct — linear-regime timelines only; the raw ledgers "
        "stay readable and their sum still reproduces the master state)")
    # Lateral equilibrium of the corrected reactions: Q shared by the two pins.
    total = ph.results().reaction(nodes[0], "dx") + ph.results().reaction(nodes[-1], "dx")
    assert close(total, -1000.0, rel=1e-9)

    m, nodes, bars, t = column(2.1 * HALF_EULER)
    assert "[beyond_critical]" in failure(m, t)


def test_second_order_gates():
    prefix = "phasage failed: phasage SecondOrder stage increment [unsupported]: "
    m, nodes, bars, t = column(HALF_EULER, unilateral=True)
    assert failure(m, t).startswith(prefix + "DECOL unilateral support at node 9")


def test_corotational_increment():
    # Small loads on a fresh structure: the co-rotational increment is the linear one.
    m, nodes, bars, _ = column(1.0, q=1.0)
    p = welv.PhaseLoads()
    p.nodal_force(nodes[-1], fz=-1.0)
    p.nodal_force(nodes[4], fx=1.0)
    results = []
    for regime in ("linear", "corotational"):
        t = welv.Timeline()
        t.activate(bars=bars, supports=[nodes[0], nodes[-1]])
        t.set_regime(regime)
        t.charg(p)
        ph = run(m, t)
        results.append(ph.results())
    assert ph.regime_stamps() == [("charg", "corotational")]
    for node in nodes[1:-1]:
        assert close(results[1].node_disp(node, "dx"), results[0].node_disp(node, "dx"), rel=1e-5)
    for b in bars:
        assert close(results[1].bar_force_at(b, "my", 0.5), results[0].bar_force_at(b, "my", 0.5),
                     rel=1e-5)
    # The solver's own gates come back with their codes.
    m, nodes, bars, t = column(1.0, q=1.0, bar3=dict(ry_or=True))
    co = welv.Timeline()
    co.activate(bars=bars, supports=[nodes[0], nodes[-1]])
    co.set_regime("corotational")
    co.charg(p)
    assert failure(m, co).startswith(
        "phasage failed: phasage Corotational stage increment [art_releases_unsupported]: ")


GUARD = "phasage failed: phasage analysis-regime guard: "


def test_set_regime_gates():
    # Kernels first.
    m, nodes, (bar,), t = free_bar()
    t.set_regime("second_order")
    assert failure(m, t, kernel="volterra").startswith(
        GUARD + "SetRegime(second_order) on a volterra-kernel run")
    co = welv.Timeline()
    co.set_regime("corotational")
    assert failure(m, co, kernel="kelvin_chain").startswith(
        GUARD + "SetRegime(corotational) on a kelvin_chain-kernel run")
    assert run(m, co).regime_stamps() == []
    # Tendons that take deferred losses: ep > 0, or a relaxation class alone.
    for kw, refused in [
        (dict(ep=1.95e11, ap=1e-4), True),
        (dict(ap=1.5e-4, relaxation="2", sigma_pi=1.4e9, fpk=1.86e9), True),
        (dict(ap=1.5e-4), False),
        (dict(), False),
    ]:
        g = welv.Timeline()
        g.splice(start([bar], nodes, {0: "", 1: ""}))
        g.prestress_losses(welv.Tendon(bar, 0, 0, 0, 1e5), **kw)
        g.set_regime("second_order")
        if refused:
            assert failure(m, g).startswith(
                GUARD + "SetRegime(second_order) with live loss-tracked tendons: ")
        else:
            run(m, g)
    const = start([bar], nodes, {0: "", 1: ""})
    const.prestress(welv.Tendon(bar, 0, 0, 0, 1e5))
    const.set_regime("second_order")
    const.set_regime("second_order")  # the same regime again does nothing
    const.set_regime("linear")
    assert run(m, const).regime_stamps() == [("prestress", "linear")]


@pytest.mark.parametrize("event", ["deactivate", "prestress", "grout", "date"])
def test_events_refused_under_second_order(event):
    m, nodes, (bar,), t = free_bar()
    t.set_regime("second_order")
    {
        "deactivate": lambda: t.deactivate(bars=[bar]),
        "prestress": lambda: t.prestress(welv.Tendon(bar, 0, 0, 0, 1e5)),
        "grout": lambda: t.grout([bar]),
        "date": lambda: t.date(100.0),
    }[event]()
    name = {"deactivate": "Deactivate", "prestress": "Prestress", "grout": "Grout",
            "date": "Date"}[event]
    assert failure(m, t).startswith(GUARD + f"event {name} under the second_order regime")


def test_kelvin_chain_dates_under_second_order():
    m, a, b, bar, t = cantilever("tip")
    gnl = welv.Timeline()
    gnl.activate(bars=[bar], supports=[a])
    gnl.set_regime("second_order")
    p = welv.PhaseLoads()
    p.nodal_force(b, fy=-1000.0)
    gnl.charg(p)
    gnl.etat("elastic")
    gnl.date(10000.0)
    ph = run(m, gnl, kernel="kelvin_chain")
    r = ph.results()
    # No axial force: the second-order increment is the linear one, and the creep of the window
    # comes from the rate bank (one entry, folded at the window start).
    lin = run(m, t, kernel="kelvin_chain").results()
    assert close(r.node_disp(b, "dy", 1), lin.node_disp(b, "dy", 1), rel=1e-9)
    assert ph.regime_stamps() == [("charg", "second_order"), ("date-creep", "second_order")]


def crept_column(fraction, dates, q=1000.0):
    """The column under `fraction` of its Euler load from day 7, crept to day 10,000 over `dates`
    log-spaced dates (one: day 10,000) of a thin-walled concrete (RH 40 %, h0 50 mm) by the
    Kelvin chain under the second-order regime: its sway at mid-height."""
    m, nodes, bars, t = column(2.0 * HALF_EULER * fraction, q=q)
    lo, hi = math.log(8.0), math.log(10000.0)
    for k in range(dates):
        t.date(math.exp(lo + (hi - lo) * k / (dates - 1)) if dates > 1 else 10000.0)
    ph = m.solve_phasage(welv.Concrete("ec2", 30, rh=40.0, h0=50.0), 7.0, t,
                         kernel="kelvin_chain")
    return ph.results().node_disp(nodes[4], "dx")


# P-Delta amplifies the creep of the column's bending: its sway grows from 2.6 mm (elastic, at
# a fifth of the Euler load) to 38 mm, and to about 1 m at 0.35. Past the load at which the
# stiffness the concrete keeps while its age doubles leaves no stable equilibrium (about 0.38 of
# the Euler load at 30 days for this concrete), the run is refused as creep buckling on every
# grid, however fine; below it, a coarse grid gives what a fine one gives. A straight column
# (no sway load) stays straight below, and is refused beyond all the same.
@pytest.mark.parametrize("fraction, sway, q", [(0.2, 0.0382, 1000.0), (0.35, 0.992, 1000.0),
                                               (0.4, None, 1000.0), (0.45, None, 1000.0),
                                               (0.2, 0.0, 0.0), (0.45, None, 0.0)])
def test_creep_buckling_under_second_order(fraction, sway, q):
    for dates in (1, 10, 100):
        if sway is None:
            with pytest.raises(ValueError) as err:
                crept_column(fraction, dates, q)
            assert ("phasage failed: phasage SecondOrder stage increment [creep_buckling]: "
                    "creep buckling in the Date window from day ") in str(err.value)
            if dates == 1 and fraction == 0.45:
                assert str(err.value) == (
                    "phasage failed: phasage SecondOrder stage increment [creep_buckling]: "
                    "creep buckling in the Date window from day 7 to day 1e4: at day 7 the "
                    "structure is unstable under its sustained load (with the stiffness its "
                    "concrete keeps while its age doubles, P-Delta leaves it no stable "
                    "equilibrium: its creep deflection would grow by itself faster than the "
                    "concrete ages); reduce the sustained axial load or stiffen the structure")
        else:
            assert math.isclose(crept_column(fraction, dates, q), sway, rel_tol=0.01,
                                abs_tol=1e-12), dates


def test_signatures():
    lines = {
        "prestress": "($self, tendon)",
        "prestress_losses": "($self, tendon, p0=0.0, mu=0.0, alpha=0.0, k=0.0, s=0.0, "
                            "delta=0.0, ep=0.0, ap=0.0, relaxation=None, sigma_pi=0.0, fpk=0.0, "
                            "bonded=True, length=None, name=None)",
        "grout": "($self, bars)",
        "date": "($self, t)",
        "set_regime": "($self, regime)",
    }
    for name, line in lines.items():
        assert getattr(welv.Timeline, name).__text_signature__ == line
    t = welv.Timeline()
    with pytest.raises(ValueError) as err:
        t.prestress_losses(welv.Tendon(1, 0, 0, 0, 1.0), relaxation="Class 2")
    assert str(err.value) == "unknown relaxation class 'class 2' (expected 1/2/3)"
    t.prestress_losses(welv.Tendon(1, 0, 0, 0, 1.0), relaxation="Low_Relaxation")
    with pytest.raises(ValueError, match="unknown analysis regime 'Linear'"):
        t.set_regime("Linear")
    with pytest.raises(TypeError):
        t.prestress_losses(welv.Tendon(1, 0, 0, 0, 1.0), bonded=1)
    assert t.event_count() == 1


# The hereditary kernels advance a Date in sub-windows of at most a doubling of the age, the
# losses of each changing the stress the next creeps under: one window is a Date within one.
@pytest.mark.parametrize("kernel, rel, day", [("one_shot", 1e-12, 1000.0),
                                              ("volterra", 1e-12, 56.0),
                                              ("kelvin_chain", 1e-3, 56.0)])
def test_deferred_losses_of_shrinkage_and_creep(kernel, rel, day):
    """An axially free bar: the tendon loses ap (ep dsh + (ep/Ec)(-phi sigma_c)), with sigma_c
    = -P/A the stress the tendon put in the concrete and Ec = E / ratio."""
    m, nodes, (bar,), t = free_bar()
    ep, ap, p = 1.95e11, 1e-3, 1e6
    t.prestress_losses(welv.Tendon(bar, 0, 0, 0, p), ep=ep, ap=ap)
    t.date(day)
    law = welv.Concrete("ec2", 30)
    ph = run(m, t, kernel=kernel)
    dsh = law.shrinkage(day) - law.shrinkage(28.0)
    ec = E / law.creep_strain_ratio()
    sigma_c = -p / 0.02
    loss = ap * (ep * dsh + (ep / ec) * (-law.creep_coefficient(day, 28.0) * sigma_c))
    assert close(ph.ledgers().bar_force_at(bar, "n", 0.5, 2), loss, rel=rel)
    assert close(ph.results().bar_force_at(bar, "n", 0.5), -(p - loss), rel=rel)
    assert [s for s, _ in ph.regime_stamps()] == ["prestress", "date-creep", "date-losses"]
