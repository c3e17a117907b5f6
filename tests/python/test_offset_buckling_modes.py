"""Buckling and modes of bars with rigid end offsets: the mass and the geometric stiffness of the
segment between the bar's ends reach the nodes through the rigid links, and a link under the force
at its bar's end (here the bar's axial force) adds the geometric stiffness of a rigid bar of its
length.

Checked against the closed form of a cantilever column with a rigid zone on top, and against the
same structures drawn without offsets: the links as very stiff, massless bars. The drawn bars' own
flexibility moves the figures compared by about 1 / STIFF of the zones' share (at most 6.5e-5
here, and ten times less with bars ten times stiffer), below the tolerance of 5e-4.
"""
import math

import numpy as np
import pytest

import welv

STIFF = 1e4  # the drawn links' sections, times the bars' own
DRAWN = 5e-4  # the relative tolerance against the structures drawn with stiff bars


def relative(a, b):
    return np.abs(np.asarray(a) / np.asarray(b) - 1.0)


# --- a cantilever column with a rigid zone on top ---------------------------------------------

def zone_column(bars, height, zone, end="ex", drawn=False, stiff=STIFF):
    """A column clamped at its base, flexible over height - zone in `bars` bars, its top node at
    `height` and a vertical unit load there. The rigid zone is the last bar's extremity offset
    (end "ex"), the same bar turned round with its origin offset (end "or"), or a bar `stiff`
    times stiffer (drawn)."""
    m = welv.Model()
    e_mod, inertia = 3e10, 0.01
    mat = m.add_material(e_mod, 0.2)
    sec = m.add_section(sx=0.5, ix=0.02, iy=inertia, iz=inertia)
    flexible = height - zone
    nodes = [m.add_node(0.0, 0.0, flexible * i / bars) for i in range(bars)]
    for a, b in zip(nodes, nodes[1:]):
        m.add_bar(a, b, sec, mat)
    top = m.add_node(0.0, 0.0, height)
    if drawn:
        foot = m.add_node(0.0, 0.0, flexible)
        m.add_bar(nodes[-1], foot, sec, mat)
        rigid = m.add_section(sx=0.5 * stiff, ix=0.02 * stiff, iy=inertia * stiff,
                              iz=inertia * stiff)
        m.add_bar(foot, top, rigid, mat)
    elif end == "ex":
        m.add_bar(nodes[-1], top, sec, mat, ecc_ex=(0.0, 0.0, -zone))
    else:
        m.add_bar(top, nodes[-1], sec, mat, ecc_or=(0.0, 0.0, -zone))
    m.support(nodes[0], "dx dy dz rx ry rz")
    m.load_case().nodal_force(top, fz=-1.0)
    return m, e_mod * inertia, flexible


def zone_column_exact(ei, flexible, zone):
    """P = EI k^2 with k e tan(k L_f) = 1: the flexible length's top turns with the zone, which
    carries P over its length (bisection on the first branch of the tangent)."""
    lo, hi = 1e-12, (math.pi / 2 - 1e-12) / flexible
    for _ in range(200):
        k = 0.5 * (lo + hi)
        lo, hi = (k, hi) if k * zone * math.tan(k * flexible) < 1.0 else (lo, k)
    return ei * k * k


# The consistent cubic beam-column converges as (L_f / n)^4: 1 bar is within 1e-2 of the exact
# load, 4 within 1e-2 / 4^4 = 4e-5, 20 within 1e-2 / 20^4 = 6e-8 (the rows' bound). A zone of
# 3 m over 7 m (a stubby arm) and of 1 m over 9 m.
@pytest.mark.parametrize("zone", [1.0, 3.0])
def test_a_rigid_zone_converges_to_the_closed_form(zone):
    errors = []
    for bars, bound in ((1, 1e-2), (4, 4e-5), (20, 6e-8)):
        m, ei, flexible = zone_column(bars, 10.0, zone)
        exact = zone_column_exact(ei, flexible, zone)
        got = m.buckling_loads(0)[0]
        errors.append(abs(got / exact - 1.0))
        assert errors[-1] < bound, (bars, got, exact)
        # The other end of a bar carries the same link; the bisection on the pencil's inertia
        # finds the same load.
        turned, _, _ = zone_column(bars, 10.0, zone, end="or")
        assert turned.buckling_loads(0)[0] == pytest.approx(got, rel=1e-10)
        assert m.buckling_lambda_bisection(0) == pytest.approx(got, rel=1e-6)
        # The zone drawn as a very stiff bar: its flexibility lowers the load by about
        # P e / (3 EI_zone) of the zone's share, below 1e-5 here.
        drawn, _, _ = zone_column(bars, 10.0, zone, drawn=True)
        assert drawn.buckling_loads(0)[0] == pytest.approx(got, rel=1e-5)
    assert errors[0] > errors[1] > errors[2]


# --- a portal frame with rigid zones at the joints ---------------------------------------------

def portal(drawn, stiff=STIFF, density=None):
    """Two 6 m columns 8 m apart, clamped, a beam between their heads; rigid zones of 0.6 m at the
    column heads (the beam's depth) and of 0.4 m at the beam's ends (the columns' half width),
    given as offsets or drawn as bars `stiff` times stiffer, massless. Loads: 1 MN down on each
    head and 50 kN sideways. Returns the model, its bars that have mass, and the head nodes."""
    m = welv.Model()
    mat = m.add_material(3.3e10, 0.2, rho=density) if density else m.add_material(3.3e10, 0.2)
    rigid_mat = m.add_material(3.3e10, 0.2)
    col = dict(sx=0.16, ix=0.0036, iy=0.0021, iz=0.0021)
    beam = dict(sx=0.24, ix=0.004, iy=0.0072, iz=0.0013)
    s_col, s_beam = m.add_section(**col), m.add_section(**beam)
    s_rigid = m.add_section(**{k: v * stiff for k, v in beam.items()})
    h, span, zc, zb = 6.0, 8.0, 0.6, 0.4
    base = [m.add_node(0.0, 0.0, 0.0), m.add_node(span, 0.0, 0.0)]
    head = [m.add_node(0.0, 0.0, h), m.add_node(span, 0.0, h)]
    bars = []
    if drawn:
        foot = [m.add_node(0.0, 0.0, h - zc), m.add_node(span, 0.0, h - zc)]
        face = [m.add_node(zb, 0.0, h), m.add_node(span - zb, 0.0, h)]
        for k in range(2):
            bars.append(m.add_bar(base[k], foot[k], s_col, mat))
            m.add_bar(foot[k], head[k], s_rigid, rigid_mat)
            m.add_bar(head[k], face[k], s_rigid, rigid_mat)
        bars.append(m.add_bar(face[0], face[1], s_beam, mat))
    else:
        for k in range(2):
            bars.append(m.add_bar(base[k], head[k], s_col, mat, ecc_ex=(0.0, 0.0, -zc)))
        bars.append(m.add_bar(head[0], head[1], s_beam, mat, ecc_or=(zb, 0.0, 0.0),
                              ecc_ex=(-zb, 0.0, 0.0)))
    for n in base:
        m.support(n, "dx dy dz rx ry rz")
    lc = m.load_case()
    lc.nodal_force(head[0], fx=5e4, fz=-1e6)
    lc.nodal_force(head[1], fz=-1e6)
    return m, bars, head


def test_a_portal_with_rigid_zones_buckles_as_drawn_with_stiff_bars():
    offsets, _, _ = portal(False)
    drawn, _, _ = portal(True)
    got = offsets.buckling_loads(0)[:4]
    want = drawn.buckling_loads(0)[:4]
    assert max(relative(got, want)) < DRAWN, (got, want)
    assert offsets.buckling_lambda_bisection(0) == pytest.approx(want[0], rel=DRAWN)


# --- modes: the mass sits on the segment between the ends ---------------------------------------

def deck(drawn, depth=1.2, bars=12, span=36.0, masses=False):
    """A simply supported girder whose centroid lies `depth` below its bearing line: bars on the
    bearing line offset down at both ends, or drawn on the centroid and hung from the bearing line
    by stiff massless posts. Returns the model and the bearing-line nodes."""
    m = welv.Model()
    c = m.add_material(3.4e10, nu=0.2, rho=2500.0)
    massless = m.add_material(3.4e10, nu=0.2)
    s = m.add_section(sx=4.5, ix=3.0, iy=2.5, iz=20.0)
    post = m.add_section(sx=4.5 * STIFF, ix=3.0 * STIFF, iy=2.5 * STIFF, iz=20.0 * STIFF)
    xs = [span * i / bars for i in range(bars + 1)]
    top = [m.add_node(x, 0.0, 0.0) for x in xs]
    if drawn:
        low = [m.add_node(x, 0.0, -depth) for x in xs]
        for a, b in zip(low, low[1:]):
            m.add_bar(a, b, s, c)
        for a, b in zip(top, low):
            m.add_bar(a, b, post, massless)
    else:
        down = (0.0, 0.0, -depth)
        for a, b in zip(top, top[1:]):
            m.add_bar(a, b, s, c, ecc_or=down, ecc_ex=down)
    m.support(top[0], "dx dy dz rx")
    m.support(top[-1], "dy dz")
    return m, top


def pier_cap(drawn):
    """A 10 m pier (1.5 m wide) under a 10 m cap beam whose centroid is 0.8 m above the pier's
    top: the cap's bars on the pier-top line lifted to the centroid at both ends, and rigid zones
    inside the pier's width; or the cap drawn on its centroid, tied to the pier's top by stiff
    massless bars."""
    m = welv.Model()
    c = m.add_material(3.3e10, nu=0.2, rho=2500.0)
    massless = m.add_material(3.3e10, nu=0.2)
    pier = m.add_section(sx=3.0, ix=1.2, iy=0.56, iz=1.0)
    cap = m.add_section(sx=3.2, ix=1.5, iy=1.1, iz=0.9)
    rigid = m.add_section(sx=3.2 * STIFF, ix=1.5 * STIFF, iy=1.1 * STIFF, iz=1.0 * STIFF)
    base, top = m.add_node(0.0, 0.0, 0.0), m.add_node(0.0, 0.0, 10.0)
    m.add_bar(base, top, pier, c)
    lift, half = 0.8, 0.75
    ys = (0.75, 2.2, 3.6, 5.0)
    for side in (1.0, -1.0):
        if drawn:
            mid = m.add_node(0.0, 0.0, 10.0 + lift)
            inner = m.add_node(0.0, side * half, 10.0 + lift)
            m.add_bar(top, mid, rigid, massless)
            m.add_bar(mid, inner, rigid, massless)
            line = [inner] + [m.add_node(0.0, side * y, 10.0 + lift) for y in ys[1:]]
            for a, b in zip(line, line[1:]):
                m.add_bar(a, b, cap, c)
        else:
            line = [top] + [m.add_node(0.0, side * y, 10.0) for y in ys[1:]]
            up = (0.0, 0.0, lift)
            for k, (a, b) in enumerate(zip(line, line[1:])):
                first = (0.0, side * half, lift) if k == 0 else up
                m.add_bar(a, b, cap, c, ecc_or=first, ecc_ex=up)
    m.support(base, "dx dy dz rx ry rz")
    return m


@pytest.mark.parametrize("structure", [
    lambda drawn: deck(drawn)[0],
    lambda drawn: pier_cap(drawn),
    lambda drawn: portal(drawn, density=2500.0)[0],
], ids=["deck below its bearings", "pier cap", "portal"])
def test_modes_with_offsets_are_those_of_the_structure_drawn_with_stiff_massless_bars(structure):
    got = np.array(structure(False).modal_frequencies()[:8])
    want = np.array(structure(True).modal_frequencies()[:8])
    assert max(relative(got, want)) < DRAWN, (got, want)


def test_a_mass_on_the_deck_is_an_eccentric_block_at_its_bearing_line_node():
    # 3 t/m of surfacing on the deck whose centroid lies 1.2 m below its bearing line: blocks of
    # eccentric_point_mass at the bearing-line nodes, offset as the bars are, against the deck
    # drawn on its centroid with the masses on its own nodes there. The same masses left on the
    # bearing line are another structure (4 % to 6 % off in the modes that swing the deck).
    share = [3e3 * 3.0 * (0.5 if k in (0, 12) else 1.0) for k in range(13)]
    m, top = deck(False)
    blocks = m.modal_analysis_full([(n, welv.eccentric_point_mass(w, [0.0, 0.0, -1.2]))
                                    for n, w in zip(top, share)])
    on_the_line = m.modal_analysis([(n, [w, w, w, 0.0, 0.0, 0.0]) for n, w in zip(top, share)])
    m, top = deck(True)
    centroid = [n + len(top) for n in top]  # the drawn deck's nodes below the bearing line
    drawn = m.modal_analysis([(n, [w, w, w, 0.0, 0.0, 0.0]) for n, w in zip(centroid, share)])
    assert max(relative(blocks.omegas()[:8], drawn.omegas()[:8])) < DRAWN
    assert max(relative(on_the_line.omegas()[:8], drawn.omegas()[:8])) > 0.03


def test_lumped_masses_stay_on_their_nodes_and_the_participations_sum_to_the_free_mass():
    # Ballast at the bearing line of the deck: a lumped mass on a node is the node's, whatever
    # the offsets of the bars that meet there.
    results = []
    for drawn in (False, True):
        m, top = deck(drawn)
        ballast = [(n, [4e3, 4e3, 4e3, 0.0, 0.0, 0.0]) for n in top[1:-1]]
        results.append(m.modal_analysis(ballast))
    got, want = results
    assert max(relative(got.omegas()[:8], want.omegas()[:8])) < DRAWN
    # Every mode is computed (each free DOF has mass, through the links or its own), and the
    # effective masses sum to the total mass of the free DOFs, r^T M r, in every direction.
    for d in range(6):
        assert sum(got.effective_mass(d)) == pytest.approx(got.total_mass(d), rel=1e-9)
    # By hand, r^T M r over the free DOFs (a rigid translation moves the offset ends as it moves
    # the nodes): the girder, 405 t, less what its end bars (33.75 t each) keep on their held
    # nodes (2/3 of the axial mass at the end held along X; 1 - 13/35 of the transverse mass at
    # both ends, held along Z), and the ballast on 11 free nodes.
    bar, girder, ballast = 2500.0 * 4.5 * 3.0, 2500.0 * 4.5 * 36.0, 11 * 4e3
    assert got.total_mass(0) == pytest.approx(girder - bar * 2 / 3 + ballast, rel=1e-12)
    assert got.total_mass(2) == pytest.approx(girder - 2 * bar * 22 / 35 + ballast, rel=1e-12)
