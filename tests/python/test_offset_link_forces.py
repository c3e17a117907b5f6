"""A rigid link carries the whole force at its bar's end, the bar's end shear as well as its axial
force. A link across its bar (a deck whose centroid stands above its bearing line, a cap beam
lifted above its pier's top) carries the bar's end shear along itself, and under that force it
has the geometric stiffness of a rigid bar of its length: a deck standing on its links rolls over
about its bearings as an inverted pendulum, as it does on very stiff posts.

Checked in every analysis that takes a geometric stiffness (buckling and the bisection on the
pencil's inertia, modes and buckling about a saved state of a case or of a staged run, second
order and the staged second-order increment) against the closed form of a deck's roll-over,
against the closed relation between a state and its multiplier, and against the same structures
drawn with very stiff, massless bars in place of the links, whose own flexibility moves the figures
by about 1 / stiffness (the gaps fall with it); in two systems of units.
"""
import math

import numpy as np
import pytest

import welv

COMPS = ("dx", "dy", "dz", "rx", "ry", "rz")
E_MOD, G_MOD = 3.4e10, 3.4e10 / 2.4
SPAN, LIFT, WEIGHT = 36.0, 1.2, 1.1e5  # m, m, N/m


def relative(a, b):
    return np.abs(np.asarray(a) / np.asarray(b) - 1.0)


def gap(a, b):
    """The largest difference of each DOF kind over the largest value of that kind."""
    return max(np.max(np.abs(a[:, c] - b[:, c])) / np.max(np.abs(b[:, c]))
               for c in range(a.shape[1]) if np.max(np.abs(b[:, c])) > 0.0)


# --- a deck standing on its links above its bearing line ----------------------------------------

def deck(stiff=None, ix=0.03, weight=WEIGHT, wind=0.0, lu=1.0, bars=12):
    """A simply supported girder of 36 m whose centroid stands 1.2 m above its bearing line: bars
    on the bearing line lifted at both ends, or drawn on the centroid and carried by posts `stiff`
    times stiffer, massless. The bearings hold the roll at the first end only. Loads: `weight`
    down and `wind` across, per unit length, on the girder's bars. Lengths in units of `lu` m
    (forces in N; a density only in metres). Returns the model, the bearing-line nodes and the
    girder's bars and all bars."""
    m = welv.Model()
    density = {"rho": 2500.0} if lu == 1.0 else {}
    concrete = m.add_material(E_MOD * lu**2, nu=0.2, **density)
    massless = m.add_material(E_MOD * lu**2, nu=0.2)
    props = dict(sx=4.5 / lu**2, ix=ix / lu**4, iy=2.5 / lu**4, iz=20.0 / lu**4)
    section = m.add_section(**props)
    xs = [SPAN * i / bars / lu for i in range(bars + 1)]
    line = [m.add_node(x, 0.0, 0.0) for x in xs]
    if stiff:
        post = m.add_section(**{k: v * stiff for k, v in props.items()})
        top = [m.add_node(x, 0.0, LIFT / lu) for x in xs]
        girder = [m.add_bar(a, b, section, concrete) for a, b in zip(top, top[1:])]
        posts = [m.add_bar(a, b, post, massless) for a, b in zip(line, top)]
    else:
        up = (0.0, 0.0, LIFT / lu)
        girder = [m.add_bar(a, b, section, concrete, ecc_or=up, ecc_ex=up)
                  for a, b in zip(line, line[1:])]
        posts = []
    m.support(line[0], "dx dy dz rx")
    m.support(line[-1], "dy dz")
    lc = m.load_case()
    for b in girder:
        lc.bar_uniform(b, wy=wind * lu, wz=-weight * lu)
    return m, line, girder, girder + posts


def roll_over(ix):
    """The deck rolls rigidly about its bearing line, held at the first bearing by the girder's
    torsion alone, GJ / L against the far end's roll; the far bearing's reaction W / 2 stands
    LIFT above it on the links, the work of an inverted pendulum: lambda W / 2 LIFT = GJ / L. The
    bars carry no axial force, and the links at the inner nodes carry the two bars' end shears,
    equal and opposite."""
    return 2.0 * G_MOD * ix / SPAN / (WEIGHT * SPAN * LIFT)


@pytest.mark.parametrize("ix", [0.03, 0.003])
def test_a_deck_on_its_links_rolls_over_as_on_stiff_posts(ix):
    m, _, _, _ = deck(ix=ix)
    got = m.buckling_loads(0)[:3]
    # Without the links' share of the end shear, there is no multiplier at all: no bar carries an
    # axial force. With ix = 0.003 the deck rolls over under its own weight.
    assert got[0] == pytest.approx(roll_over(ix), rel=1e-9)
    assert m.buckling_lambda_bisection(0) == pytest.approx(got[0], rel=1e-6)
    gaps = []
    for stiff in (10.0, 100.0):
        drawn, _, _, _ = deck(stiff, ix=ix)
        gaps.append(max(relative(got, drawn.buckling_loads(0)[:3])))
    assert gaps[0] < 1e-2 and gaps[1] < gaps[0] / 5, gaps


def test_the_pencil_about_a_state_and_over_a_constant_case():
    # The state (or constant case) 0.3 of the weight, the pattern added 1.1 of it: everything is
    # linear in the weight, so the multiplier of the added pattern is (lambda_0 - 0.3) / 1.1.
    want = (roll_over(0.03) - 0.3) / 1.1
    for stiff in (None, 100.0):
        m, line, girder, _ = deck(stiff, weight=0.3 * WEIGHT)
        extra = m.load_case()
        for b in girder:
            extra.bar_uniform(b, wz=-1.1 * WEIGHT)
        assert m.buckling_lambda_bisection(1, 0) == pytest.approx(want, rel=1e-5)
        add = welv.PhaseLoads()
        for b in girder:
            add.bar_uniform(b, wz=-1.1 * WEIGHT)
        on_case = m.buckling_on_state(m.tangent_of_case(m.solve(), 0), add)
        assert on_case[0] == pytest.approx(want, rel=1e-5 if stiff else 1e-9)


def staged_snapshot(m, line, girder, bars):
    """The deck built at once and loaded with 0.3 of its weight in a staged run, saved."""
    t = welv.Timeline()
    t.activate(bars=bars, supports=[line[0], line[-1]])
    p = welv.PhaseLoads()
    for b in girder:
        p.bar_uniform(b, wz=-0.3 * WEIGHT)
    t.charg(p)
    t.sauver("S")
    return m.solve_phasage(welv.Concrete("ec2", 30), 28.0, t).snapshot_json("S")


def test_modes_and_buckling_about_a_staged_state():
    # The snapshot keeps the bars' end forces whole: its state is the case's, and the deck's
    # weight on its links softens its roll about that state as on stiff posts.
    answers = {}
    for stiff in (None, 1000.0):
        m, line, girder, bars = deck(stiff, weight=0.3 * WEIGHT)
        staged = m.tangent_of_snapshot_json(staged_snapshot(m, line, girder, bars))
        of_case = m.tangent_of_case(m.solve(), 0)
        add = welv.PhaseLoads()
        for b in girder:
            add.bar_uniform(b, wz=-1.1 * WEIGHT)
        lam = m.buckling_on_state(staged, add)[:3]
        assert lam == pytest.approx(m.buckling_on_state(of_case, add)[:3], rel=1e-9)
        freq = np.array(m.modal_frequencies_on_state(staged)[:6])
        assert freq == pytest.approx(m.modal_frequencies_on_state(of_case)[:6], rel=1e-9)
        answers[stiff] = lam, freq, np.array(m.modal_frequencies()[:6])
    (lam, freq, plain), (lam_drawn, freq_drawn, _) = answers[None], answers[1000.0]
    assert lam[0] == pytest.approx((roll_over(0.03) - 0.3) / 1.1, rel=1e-9)
    assert max(relative(lam, lam_drawn)) < 1e-4
    assert max(relative(freq, freq_drawn)) < 1e-5
    assert freq[0] < 0.98 * plain[0]  # the roll, 2.7 % lower about the state


def deck_second_order(stiff=None, ix=0.03, staged=False, lu=1.0):
    """The deck's bearing-line motions in second order under its weight and a wind of 5 kN/m: at
    once, or in two stages (the weight, then the wind about it)."""
    m, line, girder, bars = deck(stiff, ix=ix, wind=5e3, lu=lu)
    if staged:
        t = welv.Timeline()
        t.activate(bars=bars, supports=[line[0], line[-1]])
        t.set_regime("second_order")
        for wy, wz in ((0.0, -WEIGHT), (5e3, 0.0)):
            p = welv.PhaseLoads()
            for b in girder:
                p.bar_uniform(b, wy=wy * lu, wz=wz * lu)
            t.charg(p)
        r = m.solve_phasage(welv.Concrete("ec2", 30), 28.0, t).results()
    else:
        r = m.solve_second_order(0).results()
    return np.array([[r.node_disp(n, c) for c in COMPS] for n in line])


@pytest.mark.parametrize("staged", [False, True], ids=["at once", "staged"])
@pytest.mark.parametrize("ix", [3.0, 0.03])
def test_a_deck_on_its_links_in_second_order_as_on_stiff_posts(ix, staged):
    u = deck_second_order(ix=ix, staged=staged)
    # The roll that the weight on the links amplifies: 1 / (1 - 1 / lambda) at the far end, where
    # the wind turns it by a first-order roll of its torque over GJ / L (the shear centre at
    # LIFT above the bearing line).
    first = 5e3 * SPAN / 2 * LIFT * SPAN / (G_MOD * ix)
    amplified = first / (1.0 - 1.0 / roll_over(ix))
    assert -u[-1, 3] == pytest.approx(amplified, rel=1e-9)
    gaps = [gap(u, deck_second_order(stiff, ix=ix, staged=staged)) for stiff in (100.0, 1000.0)]
    assert gaps[0] < 1e-4 and gaps[1] < gaps[0] / 5, gaps


def test_a_deck_on_its_links_in_two_systems_of_units():
    in_m = deck_second_order()
    in_mm = deck_second_order(lu=1e-3)
    in_mm[:, :3] *= 1e-3
    assert gap(in_mm, in_m) < 1e-9
    mm, _, _, _ = deck(lu=1e-3)
    assert mm.buckling_loads(0)[0] == pytest.approx(roll_over(0.03), rel=1e-9)


# --- a cap beam above its pier -------------------------------------------------------------------

def pier_cap(stiff=None, load=4e6):
    """A 10 m pier under a 10 m cap beam whose centroid stands 0.8 m above the pier's top: the cap's
    bars on the pier-top line lifted at both ends, the first from the pier's axis to the cap's
    centroid at the pier's face (an oblique link); or the cap drawn on its centroid, tied to the
    pier's top by a stiff bar along each first link and carried by stiff posts at the other
    nodes. Loads at the bearings under the cap's tips: `load` down on each, 3 % of it along the
    bridge on one and 2 % across on both; 80 kN/m on the cap. Returns the model and the pier's
    top and the tips."""
    m = welv.Model()
    c = m.add_material(3.3e10, nu=0.2)
    pier = m.add_section(sx=3.0, ix=1.2, iy=0.56, iz=1.0)
    props = dict(sx=3.2, ix=1.5, iy=1.1, iz=0.9)
    cap = m.add_section(**props)
    base, top = m.add_node(0.0, 0.0, 0.0), m.add_node(0.0, 0.0, 10.0)
    m.add_bar(base, top, pier, c)
    lift, half, ys = 0.8, 0.75, (2.2, 3.6, 5.0)
    tips, caps = [], []
    for side in (1.0, -1.0):
        line = [m.add_node(0.0, side * y, 10.0) for y in ys]
        if stiff:
            rigid = m.add_section(**{k: v * stiff for k, v in props.items()})
            centroid = [m.add_node(0.0, side * y, 10.0 + lift) for y in (half,) + ys]
            m.add_bar(top, centroid[0], rigid, c)
            for a, b in zip(line, centroid[1:]):
                m.add_bar(a, b, rigid, c)
            caps += [m.add_bar(a, b, cap, c) for a, b in zip(centroid, centroid[1:])]
        else:
            up = (0.0, 0.0, lift)
            for a, b in zip([top] + line, line):
                first = (0.0, side * half, lift) if a == top else up
                caps.append(m.add_bar(a, b, cap, c, ecc_or=first, ecc_ex=up))
        tips.append(line[-1])
    m.support(base, "dx dy dz rx ry rz")
    lc = m.load_case()
    lc.nodal_force(tips[0], fx=0.03 * load, fy=0.02 * load, fz=-load)
    lc.nodal_force(tips[1], fy=0.02 * load, fz=-load)
    for b in caps:
        lc.bar_uniform(b, wz=-8e4)
    return m, top, tips


def test_a_cap_beam_on_its_links_buckles_and_sways_as_drawn_with_stiff_bars():
    m, top, tips = pier_cap()
    got = m.buckling_loads(0)[:4]
    load = 0.5 * got[0] * 4e6
    m, top, tips = pier_cap(load=load)
    r = m.solve_second_order(0).results()
    u = np.array([[r.node_disp(n, c) for c in COMPS] for n in [top] + tips])
    buckling_gaps, sway_gaps = [], []
    for stiff in (100.0, 1000.0):
        drawn, _, _ = pier_cap(stiff)
        buckling_gaps.append(max(relative(got, drawn.buckling_loads(0)[:4])))
        drawn, drawn_top, drawn_tips = pier_cap(stiff, load=load)
        d = drawn.solve_second_order(0).results()
        sway_gaps.append(gap(u, np.array([[d.node_disp(n, c) for c in COMPS]
                                          for n in [drawn_top] + drawn_tips])))
    assert buckling_gaps[0] < 5e-4 and buckling_gaps[1] < buckling_gaps[0] / 5, buckling_gaps
    assert sway_gaps[0] < 1e-2 and sway_gaps[1] < sway_gaps[0] / 5, sway_gaps
