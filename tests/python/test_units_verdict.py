"""One structure, one verdict, whatever its units: the static solve judges an answer in the scales
of the stiffness itself, refines bar by bar an answer that a plain solve keeps to few digits (and
says so), and refuses a mechanism in every system of units.

Every model is built in units (length factor lf, force factor ff) from the same numbers in N and
m: coordinates times lf, moduli times ff / lf^2, areas times lf^2, inertias times lf^4, springs
times ff / lf, forces times ff; displacements come back divided by lf."""

import math
import re
import warnings

import pytest

import welv

UNITS = {"N, m": (1.0, 1.0), "N, mm": (1e3, 1.0), "kN, m": (1.0, 1e-3), "kN, mm": (1e3, 1e-3)}


class Units:
    def __init__(self, lf, ff):
        self.lf, self.ff = lf, ff
        self.nodes = 0

    def material(self, m, e):
        return m.add_material(e * self.ff / self.lf ** 2, nu=0.2)

    def section(self, m, sx, ix, iy, iz):
        lf = self.lf
        return m.add_section(sx=sx * lf ** 2, ix=ix * lf ** 4, iy=iy * lf ** 4, iz=iz * lf ** 4)

    def node(self, m, x, y, z):
        self.nodes += 1
        return m.add_node(x * self.lf, y * self.lf, z * self.lf)

    def force(self, f):
        return f * self.ff

    def spring(self, k):
        return k * self.ff / self.lf


def pier(u, bars, height=150.0, axial=0.0):
    """A hollow concrete pier fixed at its base, 1 MN across and `axial` down at its head."""
    m = welv.Model()
    mat = u.material(m, 3.5e10)
    sec = u.section(m, 15.0, 100.0, 60.0, 90.0)
    h = height / bars
    nodes = [u.node(m, 0.0, 0.0, h * i) for i in range(bars + 1)]
    for a, b in zip(nodes, nodes[1:]):
        m.add_bar(a, b, sec, mat)
    m.support(nodes[0], "dx dy dz rx ry rz")
    m.load_case().nodal_force(nodes[-1], fx=u.force(1e6), fz=-u.force(axial))
    return m


PIER_HEAD = 1e6 * 150.0 ** 3 / (3 * 3.5e10 * 60.0)  # F H^3 / 3 E I, m


def cantilever(u, bars=1000, length=100.0):
    """A plane 100 m cantilever of `bars` elements under 1 kN at its tip."""
    m = welv.Model("plane")
    mat = u.material(m, 30e9)
    sec = m.add_section(sx=1.0 * u.lf ** 2, iz=0.1 * u.lf ** 4)
    nodes = [u.node(m, length * i / bars, 0.0, 0.0) for i in range(bars + 1)]
    for a, b in zip(nodes, nodes[1:]):
        m.add_bar(a, b, sec, mat)
    m.support(nodes[0], "dx dy rz")
    m.load_case().nodal_force(nodes[-1], fy=-u.force(1e3))
    return m


def viaduct(u):
    """Four continuous 40 m spans of a box girder in 2 m bars on 12 m piers fixed at their feet,
    under its weight and a lateral wind."""
    m = welv.Model()
    con = u.material(m, 3.5e10)
    box = u.section(m, 7.0, 12.0, 5.0, 40.0)
    col = u.section(m, 6.0, 8.0, 4.5, 4.5)
    deck = [u.node(m, 2.0 * i, 0.0, 12.0) for i in range(81)]
    for a, b in zip(deck, deck[1:]):
        m.add_bar(a, b, box, con)
    m.support(deck[0], "dy dz rx")
    m.support(deck[-1], "dy dz rx")
    for k in (20, 40, 60):
        shaft = [u.node(m, 2.0 * k, 0.0, 2.0 * j) for j in range(6)] + [deck[k]]
        for a, b in zip(shaft, shaft[1:]):
            m.add_bar(a, b, col, con)
        m.support(shaft[0], "dx dy dz rx ry rz")
    lc = m.load_case()
    for n in deck:
        lc.nodal_force(n, fy=u.force(5e3), fz=-u.force(3.5e5))
    return m


def grillage(u):
    """Five steel girders of 30 m, 2.5 m apart, in 1.5 m bars, tied by a cross beam at every
    station, simply supported at both ends, a wheel load off centre."""
    m = welv.Model()
    steel = u.material(m, 2.1e11)
    girder = u.section(m, 0.05, 1e-4, 0.02, 3e-4)
    cross = u.section(m, 0.01, 2e-5, 2e-3, 5e-5)
    grid = [[u.node(m, 1.5 * i, 2.5 * j, 0.0) for i in range(21)] for j in range(5)]
    for row in grid:
        for a, b in zip(row, row[1:]):
            m.add_bar(a, b, girder, steel)
    for i in range(21):
        for j in range(4):
            m.add_bar(grid[j][i], grid[j + 1][i], cross, steel)
    for j, row in enumerate(grid):
        m.support(row[0], "dx dy dz" if j == 0 else "dy dz")
        m.support(row[-1], "dz" if j else "dy dz")
    m.load_case().nodal_force(grid[1][8], fz=-u.force(1.5e5))
    return m


def raft(u, k=1e7):
    """A 12 m x 12 m raft of crossing beams on a vertical spring of `k` N/m at every node, held
    in plan at one corner, a column load at a quarter point."""
    m = welv.Model()
    con = u.material(m, 3e10)
    beam = u.section(m, 0.5, 0.02, 0.01, 0.04)
    grid = [[u.node(m, 1.0 * i, 1.0 * j, 0.0) for i in range(13)] for j in range(13)]
    for j in range(13):
        for i in range(12):
            m.add_bar(grid[j][i], grid[j][i + 1], beam, con)
            m.add_bar(grid[i][j], grid[i + 1][j], beam, con)
    for row in grid:
        for n in row:
            m.elastic_support(n, kz=u.spring(k))
    m.support(grid[0][0], "dx dy rz")
    m.support(grid[0][12], "dy")
    m.load_case().nodal_force(grid[3][3], fz=-u.force(2e6))
    return m


def girder_on_links(u, stiffer, held_along_x=True):
    """Three 40 m spans of a box girder on short bearing links `stiffer` times stiffer than the
    deck's material, hinged to it about Y and clamped below (the first one's foot free along X
    unless `held_along_x`); the deck's weight."""
    m = welv.Model()
    deck = u.material(m, 3.5e10)
    link = u.material(m, 3.5e10 * stiffer)
    box = u.section(m, 7.0, 10.0, 5.0, 40.0)
    post = u.section(m, 0.5, 0.02, 0.01, 0.01)
    nodes = [u.node(m, 2.0 * i, 0.0, 0.0) for i in range(61)]
    for a, b in zip(nodes, nodes[1:]):
        m.add_bar(a, b, box, deck)
    for k in range(4):
        foot = u.node(m, 40.0 * k, 0.0, -1.0)
        m.add_bar(foot, nodes[20 * k], post, link, ry_ex=True)
        m.support(foot, "dx dy dz rx ry rz" if k == 0 and held_along_x else "dy dz rx ry rz")
    lc = m.load_case()
    for n in nodes:
        lc.nodal_force(n, fz=-u.force(3.5e5))
    return m


ORDINARY = {
    "pier of 600 bars": lambda u: pier(u, 600),
    "viaduct": viaduct,
    "grillage": grillage,
    "raft on springs of 1e3 N/m": lambda u: raft(u, 1e3),
    "raft on springs of 1e9 N/m": lambda u: raft(u, 1e9),
    "girder on links 1e6 x stiffer": lambda u: girder_on_links(u, 1e6),
    "girder on links 1e8 x stiffer": lambda u: girder_on_links(u, 1e8),
}


def displacements(r, u):
    """Every node's six displacements (the model's nodes are 1 .. u.nodes), translations back in
    metres."""
    out = []
    for node in range(1, u.nodes + 1):
        for c, comp in enumerate(("dx", "dy", "dz", "rx", "ry", "rz")):
            v = r.node_disp(node, comp)
            out.append(v / u.lf if c < 3 else v)
    return out


def solved(build, units):
    """The displacements of the model `build` makes in `units`, and the texts of the accuracy
    warnings its solve gave."""
    u = Units(*UNITS[units])
    m = build(u)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always", welv.AccuracyWarning)
        r = m.solve()
    texts = [str(w.message) for w in caught if issubclass(w.category, welv.AccuracyWarning)]
    return displacements(r, u), texts


def largest_difference(a, b):
    """max |a - b| over max |a|, each of translations and rotations apart (their units differ)."""
    worst = 0.0
    for start in (0, 3):
        pick = [i for i in range(len(a)) if i % 6 in range(start, start + 3)]
        scale = max(abs(a[i]) for i in pick)
        if scale > 0.0:
            worst = max(worst, max(abs(a[i] - b[i]) for i in pick) / scale)
    return worst


def verdict(build, units):
    """What the solve of the model `build` makes in `units` says: its displacements (None when
    refused), the texts of its accuracy warnings and the text of its refusal (None when
    answered)."""
    u = Units(*UNITS[units])
    m = build(u)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always", welv.AccuracyWarning)
        try:
            r = m.solve()
        except ValueError as e:
            return None, [], str(e)
    texts = [str(w.message) for w in caught if issubclass(w.category, welv.AccuracyWarning)]
    return displacements(r, u), texts, None


# Structures answered in every system, with or without a warning that a plain solve of them is
# poor; each gives one answer, one warning (or none) in every system.
WARNED = {
    "pier of 1,000 bars (100 m)": lambda u: pier(u, 1000, height=100.0),
    "pier of 1,500 bars": lambda u: pier(u, 1500),
    "cantilever arm of 2,000 elements": lambda u: cantilever(u, 2000),
    "girder on links 1e14 x stiffer": lambda u: girder_on_links(u, 1e14),
}


# What a warning measured on its answer: the error of its own plain solve, how the bar forces
# recovered from the refined displacements meet the loads (the worst free DOF's miss against the
# largest force) and the reactions; the results that keep fewer than nine digits, named. Figures
# of one rounded solve, which move from one system of units to another.
MEASURED = (r" Measured on this solve: its plain solve was off by (?P<plain>\S+); the displacements "
            r"were refined against the equilibrium of each bar, computed in twice the precision, "
            r"until their corrections reached rounding level; the bar end forces recovered from "
            r"them meet the loads to (?P<forces>\S+) of the largest force \(at node \d+ \w+\), "
            r"the reactions to (?P<reactions>\S+?)(: (the reactions keep [^.]*|the forces of the "
            r"bars at node \d+ \w+ keep [^.]*))?\. Mesh slender members with fewer, longer "
            r"elements, give a rigid end offset instead of a very stiff bar, and give springs a "
            r"realistic stiffness$")


def bound_and_measured(text):
    """A warning's bound sentence (the same in every system) and its measured figures."""
    head, _, _ = text.partition(" Measured on this solve:")
    found = re.search(MEASURED, text)
    assert found, text
    return head, {k: float(found[k]) for k in ("plain", "forces", "reactions")}


@pytest.mark.parametrize("name", list(ORDINARY) + list(WARNED))
def test_one_answer_and_one_warning_in_every_unit(name):
    """Answered in N, m; N, mm; kN, m; kN, mm, the answers equal after conversion to far better
    than an engineer reads (each is refined where a plain solve keeps fewer than nine digits; the
    rest keep more), a warning in every system or in none: none for an ordinary structure, for the
    others the bound a plain solve is held to under the worst of loads, the same text in every
    system (decided on the probe's share, which no change of units moves), then what was measured
    on the solve: its own plain solve's error, below that bound, and the equilibrium its recovered
    forces and reactions keep."""
    build = ORDINARY.get(name) or WARNED[name]
    reference, texts, refused = verdict(build, "N, m")
    assert refused is None, refused
    assert (texts == []) == (name in ORDINARY), texts
    heads = {bound_and_measured(t)[0] for t in texts}
    for units in ("N, mm", "kN, m", "kN, mm"):
        other, other_texts, refused = verdict(build, units)
        assert refused is None, (units, refused)
        assert len(other_texts) == len(texts), units
        assert {bound_and_measured(t)[0] for t in other_texts} == heads, units
        assert largest_difference(reference, other) <= 1e-8, units
    for text in texts:
        head, measured = bound_and_measured(text)
        bound = float(re.search(r"off by up to about (\S+) ", head)[1])
        assert 0.0 < measured["plain"] <= bound, text


def test_stiff_links_carry_the_girder_as_rigid_bearings_would():
    """Links 1e6 and 1e8 times stiffer than the deck, which an earlier gate refused in N, mm: the
    girder deflects as on links 1e10 times stiffer but for the links' own shortening, about
    1e-8 of its deflection on the softer links."""
    for units in UNITS:
        u = Units(*UNITS[units])
        rigid = girder_on_links(u, 1e10).solve().node_disp(11, "dz") / u.lf  # first mid-span
        for stiffer in (1e6, 1e8):
            u = Units(*UNITS[units])
            mid = girder_on_links(u, stiffer).solve().node_disp(11, "dz") / u.lf
            assert mid == pytest.approx(rigid, rel=0.1 / stiffer), (stiffer, units)


@pytest.mark.parametrize("units", list(UNITS))
def test_a_pier_of_3000_bars_warns_and_is_refined_to_its_closed_form(units):
    """150 m in 5 cm bars under 1 MN across and 20 MN down: a plain solve keeps two digits of its
    head displacement (0.7 % off before); the call warns, naming the figure and what to do, and
    the answer refined bar by bar meets F H^3 / 3 E I (the axial load does not bend it in a
    linear analysis)."""
    u = Units(*UNITS[units])
    m = pier(u, 3000, axial=2e7)
    with pytest.warns(welv.AccuracyWarning) as caught:
        r = m.solve()
    text = str(caught[0].message)
    head, measured = bound_and_measured(text)
    assert head == (
        "load case 1: the structure's stiffnesses span more orders of magnitude than double "
        "precision resolves well: under the worst of loads a plain solve of it is off by up to "
        "about 1e-2 (it keeps only 2 digits of those)."), text
    # Its own plain solve was off by some 1e-3 (against the answer refined to the closed form);
    # the bar forces of a pier that carries its load to its base meet the loads far better.
    assert 1e-4 < measured["plain"] <= 1e-2, text
    assert measured["forces"] < 1e-4 and measured["reactions"] < 1e-9, text
    assert r.node_disp(3001, "dx") / u.lf == pytest.approx(PIER_HEAD, rel=1e-9)


@pytest.mark.parametrize("units", list(UNITS))
def test_a_warning_names_the_bar_forces_that_keep_fewer_digits(units):
    """Links 1e8 times stiffer than the girder, on elastomeric bearings: the displacements are
    refined, but a link carries its force as a difference of its ends' displacements far below
    their rounding. The warning names the free DOF where the recovered bar forces miss the loads
    most, and that miss is what the results show there: the reaction a free deck node reports
    (the sum of its bars' end forces less its load), the largest of any deck node's, its figure
    the miss against a force at least the largest load."""
    u = Units(*UNITS[units])
    m = girder_on_elastomeric_bearings(u, 1e8)
    with pytest.warns(welv.AccuracyWarning) as caught:
        r = m.solve()
    text = str(caught[0].message)
    _, measured = bound_and_measured(text)
    # The bearings report their links' end forces as their reactions, which keep fewer digits too.
    found = re.search(r"at node (\d+) (d[xyz])\), the reactions to \S+: (?:the reactions keep "
                      r"[^.]* and )?the forces of the bars at node \1 \2 keep only (\d) digits?\.",
                      text)
    assert found, text
    node, dof, digits = int(found[1]), found[2], int(found[3])
    assert digits == int(-math.log10(measured["forces"])), text
    deck = range(1, 102)  # nodes 1 .. 101, free, no spring: their reactions are what they miss
    misses = {(n, d): abs(r.reaction(n, d)) for n in deck for d in ("dx", "dy", "dz")}
    assert node in deck and max(misses, key=misses.get) == (node, dof), text
    largest_load = u.force(5e5)  # the braking force
    assert misses[(node, dof)] / measured["forces"] >= largest_load * (1 - 1e-9), text


def portal_with_a_stiff_foot(u, stiffer):
    """A plane portal 10 m by 10 m, its left column in two bars, the lower one `stiffer` times
    stiffer than the rest, on a roller (dy) at its foot, its right column pinned; three loaded
    joints. The stiff bar's end forces keep only the digits its ends' displacements leave them,
    and the roller's free dx reports what they miss there among its node's reactions."""
    m = welv.Model("plane")
    steel = u.material(m, 3.5e10)
    hard = u.material(m, 3.5e10 * stiffer)
    sec = m.add_section(sx=0.01 * u.lf ** 2, iz=2e-5 * u.lf ** 4)
    n = [u.node(m, x, y, 0.0) for x, y in ((0, 0), (0, 5), (0, 10), (10, 10), (10, 0))]
    m.add_bar(n[0], n[1], sec, hard)
    for a, b in zip(n[1:], n[2:]):
        m.add_bar(a, b, sec, steel)
    m.support(n[0], "dy")
    m.support(n[4], "dx dy")
    loads = {n[1]: (-3800.0, -2700.0), n[2]: (-1400.0, -5500.0), n[3]: (5700.0, 8200.0)}
    lc = m.load_case()
    for node, (fx, fy) in loads.items():
        lc.nodal_force(node, fx=u.force(fx), fy=u.force(fy))
    return m, (n[0], n[4]), loads


def test_a_warning_states_the_reactions_as_returned():
    """The reactions a warned solve returns at its supported nodes, summed by the reader, miss
    the loads by no more than the warning says of them: its figure is at least their miss
    against the largest load (its two digits rounded), where it once said 1e-15 of reactions
    that missed by 1e-5. Which solves rounding leaves a miss in moves with the units; some do."""
    shown_misses = []
    for stiffer in (1e10, 1e11):
        for units in UNITS:
            u = Units(*UNITS[units])
            m, supported, loads = portal_with_a_stiff_foot(u, stiffer)
            with pytest.warns(welv.AccuracyWarning) as caught:
                r = m.solve()
            _, measured = bound_and_measured(str(caught[0].message))
            miss = [sum(r.reaction(node, d) for node in supported) / u.ff
                    + sum(f[k] for f in loads.values()) for k, d in enumerate(("dx", "dy"))]
            largest = max(math.hypot(*f) for f in loads.values())
            shown = math.hypot(*miss) / largest
            assert measured["reactions"] * 1.05 >= shown, (stiffer, units, measured, shown)
            shown_misses.append(shown)
    assert max(shown_misses) > 1e-7, shown_misses


@pytest.mark.parametrize("regime", [None, "second_order"])
def test_a_staged_increment_is_warned_of_by_its_event(regime):
    """A pier of 1,500 bars erected and loaded in a timeline, linear or second order: the warning
    of its increment names the event that solved it, not a load case the user never gave."""
    u = Units(1.0, 1.0)
    m = pier(u, 1500)
    timeline = welv.Timeline()
    timeline.activate(bars=list(range(1, 1501)), supports=[1])
    if regime:
        timeline.set_regime(regime)
    loads = welv.PhaseLoads()
    loads.nodal_force(1501, fx=1e6, fz=-1e6)
    timeline.charg(loads)
    with pytest.warns(welv.AccuracyWarning) as caught:
        m.solve_phasage(welv.Concrete("ec2", 30), 28.0, timeline)
    events = 3 if regime else 2
    texts = [str(w.message) for w in caught if issubclass(w.category, welv.AccuracyWarning)]
    assert len(texts) == 1, texts
    assert texts[0].startswith(
        f"timeline event {events} of {events} (charg), its increment: the structure's stiffnesses "
        "span more orders of magnitude than double precision resolves well: under the worst of "
        "loads a plain solve of it is off by up to about 1e-3"), texts[0]


def sway_portal(u):
    """A plane portal pinned at its feet, its beam hinged to both columns."""
    m = welv.Model("plane")
    steel = u.material(m, 2.1e11)
    s = m.add_section(sx=0.01 * u.lf ** 2, iz=1e-4 * u.lf ** 4)
    a, b, c, d = (u.node(m, x, y, 0.0) for x, y in ((0, 0), (0, 5), (8, 5), (8, 0)))
    m.add_bar(a, b, s, steel)
    m.add_bar(b, c, s, steel, rz_or=True, rz_ex=True)
    m.add_bar(d, c, s, steel)
    m.support(a, "dx dy")
    m.support(d, "dx dy")
    m.load_case().nodal_force(b, fy=-u.force(1e4))
    return m


def line_of_bars(u, supports, direction=(1.0, 0.0, 0.0), load=None):
    """Five 2 m bars of a 3-D concrete beam along `direction`, `supports` {node index: dofs}."""
    m = welv.Model()
    con = u.material(m, 3.5e10)
    s = u.section(m, 1.0, 0.1, 0.1, 0.1)
    nodes = [u.node(m, *(2.0 * i * c for c in direction)) for i in range(6)]
    for a, b in zip(nodes, nodes[1:]):
        m.add_bar(a, b, s, con)
    for i, dofs in supports.items():
        m.support(nodes[i], dofs)
    m.load_case().nodal_force(nodes[2], **{k: u.force(v) for k, v in (load or {"fz": -1e4}).items()})
    return m


def truss_square(u):
    """A pin-jointed square panel without its diagonal."""
    m = welv.Model("plane")
    steel = u.material(m, 2.1e11)
    s = m.add_section(sx=0.01 * u.lf ** 2, iz=1e-6 * u.lf ** 4)
    a, b, c, d = (u.node(m, x, y, 0.0) for x, y in ((0, 0), (4, 0), (4, 4), (0, 4)))
    for p, q in ((a, b), (b, c), (c, d), (d, a)):
        m.add_bar(p, q, s, steel, rz_or=True, rz_ex=True)
    m.support(a, "dx dy rz")
    m.support(b, "dy rz")
    m.support(c, "rz")
    m.support(d, "rz")
    m.load_case().nodal_force(c, fy=-u.force(1e4))
    return m


def beam_on_rollers(u, spring=None):
    """A plane beam of five 2 m bars held across at both ends, nothing (or a spring of `spring`
    N/m) along it, pushed 1 N along it and 1 kN across."""
    m = welv.Model("plane")
    con = u.material(m, 30e9)
    s = m.add_section(sx=1.0 * u.lf ** 2, iz=0.1 * u.lf ** 4)
    nodes = [u.node(m, 2.0 * i, 0.0, 0.0) for i in range(6)]
    for a, b in zip(nodes, nodes[1:]):
        m.add_bar(a, b, s, con)
    m.support(nodes[0], "dy")
    m.support(nodes[-1], "dy")
    if spring is not None:
        m.elastic_support(nodes[0], kx=u.spring(spring))
    m.load_case().nodal_force(nodes[2], fx=u.force(1.0), fy=-u.force(1e3))
    return m


MECHANISMS = {
    "pinned sway portal": sway_portal,
    "beam free in torsion": lambda u: line_of_bars(u, {0: "dx dy dz", 5: "dy dz"}),
    "truss short of a diagonal": truss_square,
    "column pinned at its base": lambda u: line_of_bars(u, {0: "dx dy dz rz"}, (0.0, 0.0, 1.0),
                                                        {"fx": 1e3}),
    "beam on rollers": beam_on_rollers,
}


def girder_with_a_stiff_bar(u, stiffer):
    """A 30 m girder of 0.5 m bars on rigid supports (twist held at both ends), its middle bar
    `stiffer` times stiffer than the others, under its weight and a little wind."""
    m = welv.Model()
    con = u.material(m, 3.5e10)
    stiff = u.material(m, 3.5e10 * stiffer)
    sec = u.section(m, 4.0, 5.0, 2.5, 20.0)
    nodes = [u.node(m, 0.5 * i, 0.0, 0.0) for i in range(61)]
    for i, (a, b) in enumerate(zip(nodes, nodes[1:])):
        m.add_bar(a, b, sec, stiff if i == 30 else con)
    m.support(nodes[0], "dx dy dz rx")
    m.support(nodes[-1], "dy dz rx")
    lc = m.load_case()
    for n in nodes[1:-1]:
        lc.nodal_force(n, fz=-u.force(8e4), fy=u.force(1e3))
    return m


def girder_on_elastomeric_bearings(u, stiffer):
    """Three spans (30 + 40 + 30 m, 1 m bars) of a box girder carried at each support by two
    2.5 m transverse links `stiffer` times stiffer than the deck, to bearings of 2e6 N/m across
    and along, 2e9 N/m up; weight, torque and braking."""
    m = welv.Model()
    deck = u.material(m, 3.5e10)
    link = u.material(m, 3.5e10 * stiffer)
    box = u.section(m, 6.0, 8.0, 4.0, 40.0)
    nodes = [u.node(m, 1.0 * i, 0.0, 0.0) for i in range(101)]
    for a, b in zip(nodes, nodes[1:]):
        m.add_bar(a, b, box, deck)
    lc = m.load_case()
    for n in nodes:
        lc.nodal_force(n, fz=-u.force(1.5e5), mx=u.force(3e4) * u.lf)
    lc.nodal_force(nodes[50], fx=u.force(5e5))
    for x in (0, 30, 70, 100):
        for y in (-2.5, 2.5):
            bearing = u.node(m, float(x), y, 0.0)
            m.add_bar(nodes[x], bearing, box, link)
            m.elastic_support(bearing, kx=u.spring(2e6), ky=u.spring(2e6), kz=u.spring(2e9))
    return m


def line(u, bars, length, supports, section=(5e-2, 2e-3, 1e-2, 1e-2), e=2.1e11,
         tip_released=False, stiff_bar=None):
    """A straight 3-D line of `bars` bars along X, `length` long, `supports` {node index: dofs};
    its last bar released about Y at its free end, or bar `stiff_bar` (index) 1e12 times stiffer,
    as asked; loads down at its middle and at its end."""
    m = welv.Model()
    mat = u.material(m, e)
    hard = u.material(m, e * 1e12)
    sec = u.section(m, *section)
    nodes = [u.node(m, length * i / bars, 0.0, 0.0) for i in range(bars + 1)]
    for i, (a, b) in enumerate(zip(nodes, nodes[1:])):
        kw = {"ry_ex": True} if tip_released and i == bars - 1 else {}
        m.add_bar(a, b, sec, hard if i == stiff_bar else mat, **kw)
    for i, dofs in supports.items():
        m.support(nodes[i], dofs)
    lc = m.load_case()
    lc.nodal_force(nodes[bars // 2], fz=-u.force(1e4))
    lc.nodal_force(nodes[-1], fz=-u.force(1e4))
    return m


def line_hinged_off_its_clamp(u, held, stiff_bar=None):
    """20 bars of 1 m along X from a clamped node, the first hinged about Y at the end of a rigid
    offset 0.5 m up from it; held along X at its far end, which then holds its turn about the
    hinge by that lever (and would not if the hinge were at the node), or not; bar `stiff_bar`
    (index) 1e13 times stiffer, as asked."""
    m = welv.Model()
    mat = u.material(m, 3.5e10)
    hard = u.material(m, 3.5e10 * 1e13)
    sec = u.section(m, 0.5, 0.02, 0.04, 0.05)
    nodes = [u.node(m, float(i), 0.0, 0.0) for i in range(21)]
    for i, (a, b) in enumerate(zip(nodes, nodes[1:])):
        kw = {"ry_or": True, "ecc_or": (0.0, 0.0, 0.5 * u.lf)} if i == 0 else {}
        m.add_bar(a, b, sec, hard if i == stiff_bar else mat, **kw)
    m.support(nodes[0], "dx dy dz rx ry rz")
    if held:
        m.support(nodes[-1], "dx")
    m.load_case().nodal_force(nodes[10], fz=-u.force(1e4))
    return m


def grid_turning_in_its_plane(u, nx=100, ny=50):
    """A flat grid of 2 m cells held up along its two short edges, held in its plane by dx dy at
    one corner and dy at the node next to it along the same edge: nothing holds its turn about
    that corner."""
    m = welv.Model()
    mat = u.material(m, 3.5e7)
    s = u.section(m, 0.5, 0.02, 0.04, 0.05)
    g = [[u.node(m, 2.0 * i, 2.0 * j, 0.0) for i in range(nx)] for j in range(ny)]
    for row in g:
        for a, b in zip(row, row[1:]):
            m.add_bar(a, b, s, mat)
    for j in range(ny - 1):
        for i in range(nx):
            m.add_bar(g[j][i], g[j + 1][i], s, mat)
    for j in range(ny):
        m.support(g[j][0], "dx dy dz" if j == 0 else "dy dz" if j == 1 else "dz")
        m.support(g[j][-1], "dz")
    m.load_case().nodal_force(g[ny // 2][nx // 2], fz=-u.force(10.0))
    return m


def girder_on_a_bed(u):
    """Ten 1 m bars on a bed that holds them across and in twist but not along: no support."""
    m = welv.Model()
    mat = u.material(m, 3.0e7)
    sec = u.section(m, 1.0, 0.1, 0.08, 0.08)
    nodes = [u.node(m, float(i), 0.0, 0.0) for i in range(11)]
    for p, q in zip(nodes, nodes[1:]):
        bar = m.add_bar(p, q, sec, mat)
        m.bar_soil(bar, kfy=u.ff / u.lf ** 2 * 1e4, kfz=u.ff / u.lf ** 2 * 1e4, kmx=u.ff * 1e3)
    m.load_case().nodal_force(nodes[5], fz=-u.force(10.0))
    return m


def portal_braced_by_a_soft_bar(u):
    """A plane portal of 1 m column bars, pinned at its feet, its beam hinged to both heads, its
    sway held by a pin-ended brace (bar 16) of E / 1e14 alone."""
    m = welv.Model("plane")
    steel = u.material(m, 2.1e11)
    soft = u.material(m, 2.1e11 / 1e14)
    s = u.section(m, 1.2e-2, 1e-6, 2e-4, 2e-4)
    c1 = [u.node(m, 0.0, float(y), 0.0) for y in range(8)]
    c2 = [u.node(m, 12.0, float(y), 0.0) for y in range(8)]
    for column in (c1, c2):
        for a, b in zip(column, column[1:]):
            m.add_bar(a, b, s, steel)
    m.add_bar(c1[-1], c2[-1], s, steel, rz_or=True, rz_ex=True)
    m.add_bar(c1[0], c2[-1], s, soft, rz_or=True, rz_ex=True)
    m.support(c1[0], "dx dy")
    m.support(c2[0], "dx dy")
    m.load_case().nodal_force(c1[-1], fx=u.force(1e4))
    return m


def girder_with_a_huge_offset(u, offset=1e6):
    """Four 5 m bars, clamped at node 1, held across at nodes 3 and 5, bar 2 with a rigid end
    offset of `offset` m across at its end."""
    m = welv.Model()
    mat = u.material(m, 3.5e7)
    sec = u.section(m, 2.0, 0.5, 0.8, 1.2)
    nodes = [u.node(m, 5.0 * i, 0.0, 0.0) for i in range(5)]
    for i in range(4):
        m.add_bar(nodes[i], nodes[i + 1], sec, mat,
                  ecc_ex=(0.0, offset * u.lf, 0.0) if i == 1 else None)
    m.support(nodes[0], "dx dy dz rx ry rz")
    m.support(nodes[2], "dy dz")
    m.support(nodes[4], "dy dz")
    m.load_case().nodal_force(nodes[1], fz=-u.force(100.0))
    return m


# A refusal gives no solution and says nothing of one.
MECHANISM = (r"^analysis failed: solve error: under-restrained model \((node \d+ {}) moves without "
             r"straining any bar, support or spring: a mechanism; hold \1 with a support or "
             r"connect it to the structure\)$")
ANY = r"\w+"
SPREAD = (r"^analysis failed: solve error: stiffness beyond double precision \(no mechanism: ")
STIFF_BAR = (r"bar {} is {} times as stiff as the structure's typical bar \(bar \d+\); give a "
             r"rigid end offset instead of a very stiff bar, or the bar a stiffness nearer to "
             r"the others'\)$")

# Refusals: a mechanism named as one, the node and DOF it moves (the first its kinematics leave
# free, named alike in every system) in the message, whatever the stiffness beside it, the count
# of bars or the units; a spread of stiffnesses named as one, by the part farthest out of line
# against the structure's typical bar (soft or stiff), by an offset far beyond the structure, or
# by the mesh.
REFUSALS = {
    "pinned sway portal": (sway_portal, MECHANISM.format(ANY)),
    "beam free in torsion": (lambda u: line_of_bars(u, {0: "dx dy dz", 5: "dy dz"}),
                             MECHANISM.format("rx")),
    "truss short of a diagonal": (truss_square, MECHANISM.format(ANY)),
    "column pinned at its base": (lambda u: line_of_bars(u, {0: "dx dy dz rz"}, (0.0, 0.0, 1.0),
                                                         {"fx": 1e3}), MECHANISM.format(ANY)),
    "beam on rollers": (beam_on_rollers, MECHANISM.format("dx")),
    "cantilever of 100 bars, its tip free to turn": (
        lambda u: line(u, 100, 100.0, {0: "dx dy dz rx ry rz"}, tip_released=True),
        MECHANISM.format("ry").replace(r"node \d+", "node 101")),
    "girder of 300 bars free to twist": (
        lambda u: line(u, 300, 100.0, {0: "dx dy dz", -1: "dy dz"}, (4.0, 5.0, 2.5, 20.0), 3.5e10),
        MECHANISM.format("rx")),
    "girder of 60 bars free to twist, bar 31 1e12 x stiffer": (
        lambda u: line(u, 60, 30.0, {0: "dx dy dz", -1: "dy dz"}, (4.0, 5.0, 2.5, 20.0), 3.5e10,
                       stiff_bar=30),
        MECHANISM.format("rx")),
    "line hinged off its clamp, turning about the hinge": (
        lambda u: line_hinged_off_its_clamp(u, False), MECHANISM.format(ANY)),
    "line hinged off its clamp, held along X, a bar 1e13 x stiffer": (
        lambda u: line_hinged_off_its_clamp(u, True, stiff_bar=14),
        SPREAD + STIFF_BAR.format(15, r"1\.0e13")),
    "grid of 100 x 50 cells turning in its plane": (grid_turning_in_its_plane,
                                                    MECHANISM.format("d[xy]")),
    "girder sliding beside posts 1e10 x stiffer": (
        lambda u: girder_on_links(u, 1e10, held_along_x=False), MECHANISM.format("dx")),
    "girder sliding on a bed": (girder_on_a_bed, MECHANISM.format("dx")),
    "roller on a 1e-6 N/m spring": (
        lambda u: beam_on_rollers(u, 1e-6),
        SPREAD + r"the spring dx at node 1 is 1\.5e16 times softer than the structure's typical "
                 r"bar \(bar 1\); give it a realistic stiffness\)$"),
    "girder with a bar 1e11 x stiffer": (lambda u: girder_with_a_stiff_bar(u, 1e11),
                                         SPREAD + STIFF_BAR.format(31, r"1\.0e11")),
    "links 1e10 x stiffer on elastomeric bearings": (
        lambda u: girder_on_elastomeric_bearings(u, 1e10),
        SPREAD + STIFF_BAR.format(r"10[1-8]", r"1\.0e10")),
    "portal braced by a bar 1e14 x softer": (
        portal_braced_by_a_soft_bar,
        SPREAD + r"bar 16 is 1\.0e14 times softer than the structure's typical bar \(bar 1\); "
                 r"give it a realistic stiffness\)$"),
    "cantilever arm of 9,000 elements": (
        lambda u: cantilever(u, 9000),
        SPREAD + r"9000 bars, the shortest \(bar \d+\) 1\.1e-4 of the structure's extent, bend "
                 r"too finely for doubles; mesh slender members with fewer, longer elements\)$"),
    "cantilever arm of 12,000 elements": (
        lambda u: cantilever(u, 12000),
        SPREAD + r"12000 bars, the shortest \(bar \d+\) 8\.3e-5 of the structure's extent, bend "
                 r"too finely for doubles; mesh slender members with fewer, longer elements\)$"),
    "girder with an offset of 1e6 m": (
        girder_with_a_huge_offset,
        SPREAD + r"the rigid end offset ecc_ex of bar 2 is 5\.0e4 times the structure's extent, "
                 r"beyond what doubles resolve beside it; give the offset its real length\)$"),
}


@pytest.mark.parametrize("name", list(REFUSALS))
def test_a_refusal_names_its_cause_alike_in_every_unit(name):
    """A mechanism is refused as one, naming the node and DOF it moves and what would hold it,
    however long its lines, however stiff the parts beside it; a structure with no mechanism
    whose stiffnesses spread wider than doubles resolve is refused as a spread, naming the part
    out of line and what to do with it (a spring that alone holds the beam along itself, too soft
    for its digits to be kept beside the bars), or the mesh. The same text in N, m; N, mm; kN, m;
    kN, mm."""
    build, expected = REFUSALS[name]
    refusals = set()
    for units in UNITS:
        answer, _, refused = verdict(build, units)
        assert refused is not None, units
        assert re.search(expected, refused), (units, refused)
        refusals.add(refused)
    assert len(refusals) == 1, refusals


@pytest.mark.parametrize("spring", [1e-3, 1.0, 1e3])
def test_a_beam_held_along_itself_by_a_soft_spring_alone_is_answered(spring):
    """The beam on rollers held along itself by one spring k at node 1, once refused as "a
    mechanism in all but name" below 1e-10 of a bar's stiffness (the 1e-3 N/m spring): the
    spring holds what it holds, the beam's motion along itself, which no bar resists. Pushed
    1 N along at x = 4 m, node 1 moves by 1 / k and every node by as much plus the shortening of
    the bars between it and the spring up to the load, min(x, 4) / EA; the 1 kN across deflects
    the load point by P a^2 b^2 / (3 EI L). In every system alike."""
    ea, ei, p, a, b = 30e9 * 1.0, 30e9 * 0.1, 1e3, 4.0, 6.0
    for units in UNITS:
        u = Units(*UNITS[units])
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", welv.AccuracyWarning)
            r = beam_on_rollers(u, spring).solve()
        for node in range(1, 7):
            x = 2.0 * (node - 1)
            dx = r.node_disp(node, "dx") / u.lf
            assert dx == pytest.approx(1.0 / spring + min(x, a) / ea, rel=1e-12), (units, node)
        dy = r.node_disp(3, "dy") / u.lf
        assert dy == pytest.approx(-p * a * a * b * b / (3 * ei * (a + b)), rel=1e-9), units


def test_links_far_stiffer_than_doubles_resolve_well_are_answered_alike():
    """Links 1e14 times stiffer than the girder, hinged to it: a plain solve under a load on every
    DOF keeps about two digits (below the probe's share, once refused), yet it is a structure:
    answered in every system, refined bar by bar, the answers agreeing to rounding."""
    answers = []
    for units in UNITS:
        u = Units(*UNITS[units])
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", welv.AccuracyWarning)
            answers.append(displacements(girder_on_links(u, 1e14).solve(), u))
    for other in answers[1:]:
        assert largest_difference(answers[0], other) <= 1e-8


@pytest.mark.parametrize("bars", [1000, 6000, 8000])
def test_a_long_fine_cantilever_is_answered_in_every_unit(bars):
    """A 100 m arm of 1,000, 6,000 or 8,000 elements (once refused from 600 in N, mm, 2,000 in
    N, m; of 8,000, a plain solve off by 1e-3 to 0.4 from one system to another): answered in
    every system, its tip P L^3 / 3 E I, warned where a plain solve keeps fewer than four
    digits."""
    tip = 1e3 * 100.0 ** 3 / (3 * 30e9 * 0.1)
    for units in UNITS:
        u = Units(*UNITS[units])
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", welv.AccuracyWarning)
            r = cantilever(u, bars).solve()
        assert -r.node_disp(bars + 1, "dy") / u.lf == pytest.approx(tip, rel=1e-9), units
