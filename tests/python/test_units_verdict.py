"""One structure, one verdict, whatever its units: the static solve judges an answer in the scales
of the stiffness itself, refines bar by bar an answer that a plain solve keeps to few digits (and
says so), and refuses a mechanism in every system of units.

Every model is built in units (length factor lf, force factor ff) from the same numbers in N and
m: coordinates times lf, moduli times ff / lf^2, areas times lf^2, inertias times lf^4, springs
times ff / lf, forces times ff; displacements come back divided by lf."""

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


def girder_on_links(u, stiffer):
    """Three 40 m spans of a box girder on short bearing links `stiffer` times stiffer than the
    deck's material, hinged to it about Y and clamped below; the deck's weight."""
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
        m.support(foot, "dx dy dz rx ry rz" if k == 0 else "dy dz rx ry rz")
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


@pytest.mark.parametrize("name", list(ORDINARY) + list(WARNED))
def test_one_answer_and_one_warning_in_every_unit(name):
    """Answered in N, m; N, mm; kN, m; kN, mm, the answers equal after conversion to far better
    than an engineer reads (each is refined where a plain solve keeps fewer than nine digits; the
    rest keep more), the same warning text in every system: none for an ordinary structure, the
    bound a plain solve is held to for the others (decided on the probe's share, which no change
    of units moves, not on the error one rounded solve happened to make)."""
    build = ORDINARY.get(name) or WARNED[name]
    reference, texts, refused = verdict(build, "N, m")
    assert refused is None, refused
    assert (texts == []) == (name in ORDINARY), texts
    for units in ("N, mm", "kN, m", "kN, mm"):
        other, other_texts, refused = verdict(build, units)
        assert refused is None, (units, refused)
        assert other_texts == texts, units
        assert largest_difference(reference, other) <= 1e-8, units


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
    assert text.startswith(
        "load case 1: the structure's stiffnesses span more orders of magnitude than double "
        "precision resolves well: a plain solve of it is off by up to about 1e-2: it keeps only 2 "
        "digits. The displacements were refined against the equilibrium of each bar"), text
    assert "fewer, longer elements" in text and "rigid end offset" in text
    assert r.node_disp(3001, "dx") / u.lf == pytest.approx(PIER_HEAD, rel=1e-9)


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
    "roller on a 1e-3 N/m spring": lambda u: beam_on_rollers(u, 1e-3),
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


MECHANISM = (r"^analysis failed: solve error: near-singular system \((node \d+ \w+) moves without "
             r"straining any bar, support or spring: a mechanism; hold \1 with a support or "
             r"connect it to the structure\); the model is under-restrained \(a near-mechanism\) "
             r"and the solution is unreliable$")
HELD_BY_A_SOFT_SPRING = (r"^analysis failed: solve error: near-singular system \((node \d+ \w+) "
                         r"is held only by elastic supports far softer than the structure \(its "
                         r"spring \S+ times the softest bar's stiffness\): a mechanism in all "
                         r"but name; support \1 or give its springs a realistic stiffness\); the "
                         r"model is under-restrained")
SPREAD = (r"^analysis failed: solve error: stiffness beyond double precision \(no mechanism: ")

# Refusals: a mechanism named as one, the node and DOF it moves in the message; a spread of
# stiffnesses named as one, by the parts that meet or by the mesh.
REFUSALS = {
    "pinned sway portal": (sway_portal, MECHANISM),
    "beam free in torsion": (lambda u: line_of_bars(u, {0: "dx dy dz", 5: "dy dz"}), MECHANISM),
    "truss short of a diagonal": (truss_square, MECHANISM),
    "column pinned at its base": (lambda u: line_of_bars(u, {0: "dx dy dz rz"}, (0.0, 0.0, 1.0),
                                                         {"fx": 1e3}), MECHANISM),
    "beam on rollers": (beam_on_rollers, MECHANISM),
    "roller on a 1e-3 N/m spring": (lambda u: beam_on_rollers(u, 1e-3), HELD_BY_A_SOFT_SPRING),
    "girder with a bar 1e11 x stiffer": (
        lambda u: girder_with_a_stiff_bar(u, 1e11),
        SPREAD + r"bar 31 is 1\.0e11 times as stiff as bar 30, which it meets at node 31; give a "
                 r"rigid end offset instead of a very stiff bar"),
    "cantilever arm of 12,000 elements": (
        lambda u: cantilever(u, 12000),
        SPREAD + r"12000 bars, the shortest \(bar \d+\) 8\.3e-5 of the structure's extent, bend "
                 r"too finely for doubles; mesh slender members with fewer, longer elements\)$"),
    "links 1e10 x stiffer on elastomeric bearings": (
        lambda u: girder_on_elastomeric_bearings(u, 1e10),
        SPREAD + r"bar \d+ is \S+ times as stiff as the spring d[xy] at node \d+, which it meets "
                 r"at node \d+; give the bar a realistic stiffness"),
}


@pytest.mark.parametrize("name", list(REFUSALS))
def test_a_refusal_names_its_cause_alike_in_every_unit(name):
    """A mechanism is refused as one (a spring far softer than the beam it alone holds is said to
    be one), naming the node and DOF it moves and what would hold it; a structure with no
    mechanism whose stiffnesses spread wider than doubles resolve is refused as a spread, naming
    the stiffest and the softest parts that meet, or the mesh. The same text in N, m; N, mm;
    kN, m; kN, mm."""
    build, expected = REFUSALS[name]
    refusals = set()
    for units in UNITS:
        answer, _, refused = verdict(build, units)
        assert refused is not None, units
        assert re.search(expected, refused), (units, refused)
        refusals.add(refused)
    assert len(refusals) == 1, refusals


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


@pytest.mark.parametrize("bars", [1000, 6000])
def test_a_long_fine_cantilever_is_answered_in_every_unit(bars):
    """A 100 m arm of 1,000 or 6,000 elements (once refused from 600 in N, mm, 2,000 in N, m):
    answered in every system, its tip P L^3 / 3 E I, warned where a plain solve keeps fewer
    than four digits."""
    tip = 1e3 * 100.0 ** 3 / (3 * 30e9 * 0.1)
    for units in UNITS:
        u = Units(*UNITS[units])
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", welv.AccuracyWarning)
            r = cantilever(u, bars).solve()
        assert -r.node_disp(bars + 1, "dy") / u.lf == pytest.approx(tip, rel=1e-9), units
