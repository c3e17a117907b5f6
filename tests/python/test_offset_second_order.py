"""Second order (P-Delta) with rigid end offsets along their bars: the rigid zones at a structure's
joints. The geometric stiffness of the segment reaches the nodes through the links, and a link
under the bar's axial force adds that of a rigid bar of its length, so that a rigid zone sways as
the very stiff bar it stands for.

Checked against the closed-form sway of a cantilever column with a rigid zone on top, against
statics of the deformed shape, against the same structures drawn with very stiff bars instead of
offsets, in three systems of units, and through the staged second-order increment. Links across
their bars, which carry the bars' end shear, are checked in test_offset_link_forces.py.
"""
import math
import warnings

import numpy as np
import pytest

import welv

COMPS = ("dx", "dy", "dz", "rx", "ry", "rz")
E_MOD, INERTIA = 3e10, 0.01


# --- a cantilever column with a rigid zone on top ------------------------------------------------

VERTICAL, ACROSS = (0.0, 0.0, 1.0), (1.0, 0.0, 0.0)


def zone_column(bars, zone, p, h, height=10.0, end="ex", stiff=None, lu=1.0, fu=1.0,
                axis=VERTICAL, across=ACROSS):
    """A column clamped at its base, flexible over height - zone in `bars` bars, its top node at
    `height` along the unit vector `axis` and carrying p along -axis and h along the unit vector
    `across`, normal to it. The rigid zone is the last bar's extremity offset (end "ex"), the
    same bar turned round with its origin offset (end "or"), or a bar `stiff` times stiffer.
    Lengths in units of `lu` m, forces in units of `fu` N. Returns the model, the base and top
    nodes, and the bars."""
    m = welv.Model()
    mat = m.add_material(E_MOD * lu**2 / fu, 0.2)
    sec = m.add_section(sx=0.5 / lu**2, ix=0.02 / lu**4, iy=INERTIA / lu**4, iz=INERTIA / lu**4)
    axis, across = np.asarray(axis), np.asarray(across)

    def at(s):
        return m.add_node(*(axis * s / lu))

    flexible = height - zone
    nodes = [at(flexible * i / bars) for i in range(bars)]
    bar_ids = [m.add_bar(a, b, sec, mat) for a, b in zip(nodes, nodes[1:])]
    top = at(height)
    down = tuple(-axis * zone / lu)
    if stiff:
        foot = at(flexible)
        bar_ids.append(m.add_bar(nodes[-1], foot, sec, mat))
        rigid = m.add_section(sx=0.5 * stiff / lu**2, ix=0.02 * stiff / lu**4,
                              iy=INERTIA * stiff / lu**4, iz=INERTIA * stiff / lu**4)
        bar_ids.append(m.add_bar(foot, top, rigid, mat))
    elif end == "ex":
        bar_ids.append(m.add_bar(nodes[-1], top, sec, mat, ecc_ex=down))
    else:
        bar_ids.append(m.add_bar(top, nodes[-1], sec, mat, ecc_or=down))
    m.support(nodes[0], "dx dy dz rx ry rz")
    fx, fy, fz = (h * across - p * axis) / fu
    m.load_case().nodal_force(top, fx=fx, fy=fy, fz=fz)
    return m, nodes[0], top, bar_ids


def critical_load(flexible, zone):
    """P = EI k^2 with k e tan(k L_f) = 1 (bisection on the first branch of the tangent)."""
    lo, hi = 1e-12, (math.pi / 2 - 1e-12) / flexible
    for _ in range(200):
        k = 0.5 * (lo + hi)
        lo, hi = (k, hi) if k * zone * math.tan(k * flexible) < 1.0 else (lo, k)
    return E_MOD * INERTIA * k * k


def exact_sway(flexible, zone, p, h):
    """The top's sway u of the beam-column. Over the flexible part (x from the base),
    EI w'' = H (L - x) + P (u - w), L = L_f + e, w(0) = w'(0) = 0, k^2 = P / EI:
    w = A cos kx + B sin kx + (H (L - x) + P u) / P, A = -(H L + P u) / P, B = H / (P k).
    The zone turns rigidly with the flexible part's top: u = w(L_f) + e w'(L_f), linear in u."""
    length = flexible + zone
    k = math.sqrt(p / (E_MOD * INERTIA))

    def top(u):
        a, b = -(h * length + p * u) / p, h / (p * k)
        w = a * math.cos(k * flexible) + b * math.sin(k * flexible) + (h * zone + p * u) / p
        slope = -a * k * math.sin(k * flexible) + b * k * math.cos(k * flexible) - h / p
        return w + zone * slope

    u0 = top(0.0)
    return u0 / (1.0 - (top(1.0) - u0))


def second_order(m):
    return m.solve_second_order(0).results()


# The cubic beam-column converges as (L_f / n)^4: at 0.8 of the critical load one bar is within
# 3e-2 of the exact sway, 4 bars within 3e-2 / 4^4, 20 within 3e-2 / 20^4 (the rows' bounds);
# further from the critical load the amplification, and the error, are smaller. A zone of 1 m over
# 9 m and a stubby arm of 3 m over 7 m.
@pytest.mark.parametrize("zone", [1.0, 3.0])
@pytest.mark.parametrize("share", [0.3, 0.8])
def test_a_rigid_zone_sways_as_the_closed_form(zone, share):
    flexible = 10.0 - zone
    p = share * critical_load(flexible, zone)
    h = 0.01 * p
    exact = exact_sway(flexible, zone, p, h)
    # The amplification is there to be checked: the first-order sway is well below.
    first = h * (10.0**3 - zone**3) / (3 * E_MOD * INERTIA)
    assert exact > first / (1.0 - share) * 0.9
    errors = []
    for bars, bound in ((1, 3e-2), (4, 3e-2 / 4**4), (20, 3e-2 / 20**4)):
        m, base, top, _ = zone_column(bars, zone, p, h)
        r = second_order(m)
        u = r.node_disp(top, "dx")
        errors.append(abs(u / exact - 1.0))
        assert errors[-1] < bound, (bars, u, exact)
        # Statics of the deformed shape: the base carries H L + P u, H and P.
        scale = h * 10.0 + p * u
        assert -r.reaction(base, "ry") == pytest.approx(scale, rel=1e-10)
        assert -r.reaction(base, "dx") == pytest.approx(h, rel=1e-10)
        assert r.reaction(base, "dz") == pytest.approx(p, rel=1e-10)
        # The link at the bar's other end gives the same answer.
        turned, _, turned_top, _ = zone_column(bars, zone, p, h, end="or")
        assert second_order(turned).node_disp(turned_top, "dx") == pytest.approx(u, rel=1e-10)
        # The zone drawn as a bar 1e4 times stiffer: its flexibility adds about 1e-4 of the
        # zone's share of the sway (2e-5 here).
        drawn, drawn_base, drawn_top, _ = zone_column(bars, zone, p, h, stiff=1e4)
        d = second_order(drawn)
        assert d.node_disp(drawn_top, "dx") == pytest.approx(u, rel=1e-4)
        assert d.reaction(drawn_base, "ry") == pytest.approx(r.reaction(base, "ry"), rel=1e-4)
    assert errors[0] > errors[1] > errors[2]


# The same column along a general direction: its links, along the bars, are taken (the part of an
# offset across its bar is rounding), and its sway normal to the axis is the vertical one's.
def test_an_inclined_column_sways_as_the_vertical_one():
    zone = 3.0
    p = 0.8 * critical_load(10.0 - zone, zone)
    axis, across = np.array([2.0, 3.0, 6.0]) / 7.0, np.array([3.0, -2.0, 0.0]) / math.sqrt(13.0)
    m, base, top, _ = zone_column(4, zone, p, 0.01 * p, axis=axis, across=across)
    r = second_order(m)
    sway = sum(r.node_disp(top, c) * a for c, a in zip(COMPS, across))
    upright, _, upright_top, _ = zone_column(4, zone, p, 0.01 * p)
    assert sway == pytest.approx(second_order(upright).node_disp(upright_top, "dx"), rel=1e-9)


# Where the answer could depend on the caller's units: the same column in N and m, N and mm, kN
# and m, compared after conversion. A well-conditioned model of 4 bars: its answers carry far more
# than 1e-9.
def test_a_rigid_zone_in_three_systems_of_units():
    zone = 1.0
    p = 0.8 * critical_load(10.0 - zone, zone)
    answers = {}
    for name, lu, fu in (("N, m", 1.0, 1.0), ("N, mm", 1e-3, 1.0), ("kN, m", 1.0, 1e3)):
        m, base, top, _ = zone_column(4, zone, p, 0.01 * p, lu=lu, fu=fu)
        r = second_order(m)
        answers[name] = np.array([r.node_disp(top, "dx") * lu, r.node_disp(top, "ry"),
                                  r.reaction(base, "ry") * fu * lu])
    for name, got in answers.items():
        assert np.allclose(got, answers["N, m"], rtol=1e-9, atol=0.0), (name, got)


# --- a portal frame with rigid zones at the joints ---------------------------------------------

def portal(stiff=None, load=1e6):
    """Two 6 m columns 8 m apart, clamped, a beam between their heads; rigid zones of 0.6 m at the
    column heads (the beam's depth) and of 0.4 m at the beam's ends (the columns' half width),
    given as offsets or drawn as bars `stiff` times stiffer. Loads: `load` down on each head,
    40 kN/m on the beam, 50 kN along the frame and 20 kN across it at one head. Returns the model,
    the bases and the heads."""
    m = welv.Model()
    mat = m.add_material(3.3e10, 0.2)
    col = dict(sx=0.16, ix=0.0036, iy=0.0021, iz=0.0021)
    beam = dict(sx=0.24, ix=0.004, iy=0.0072, iz=0.0013)
    s_col, s_beam = m.add_section(**col), m.add_section(**beam)
    h, span, zc, zb = 6.0, 8.0, 0.6, 0.4
    base = [m.add_node(0.0, 0.0, 0.0), m.add_node(span, 0.0, 0.0)]
    head = [m.add_node(0.0, 0.0, h), m.add_node(span, 0.0, h)]
    if stiff:
        s_rigid = m.add_section(**{k: v * stiff for k, v in beam.items()})
        foot = [m.add_node(0.0, 0.0, h - zc), m.add_node(span, 0.0, h - zc)]
        face = [m.add_node(zb, 0.0, h), m.add_node(span - zb, 0.0, h)]
        for k in range(2):
            m.add_bar(base[k], foot[k], s_col, mat)
            m.add_bar(foot[k], head[k], s_rigid, mat)
            m.add_bar(head[k], face[k], s_rigid, mat)
        girder = m.add_bar(face[0], face[1], s_beam, mat)
    else:
        for k in range(2):
            m.add_bar(base[k], head[k], s_col, mat, ecc_ex=(0.0, 0.0, -zc))
        girder = m.add_bar(head[0], head[1], s_beam, mat, ecc_or=(zb, 0.0, 0.0),
                           ecc_ex=(-zb, 0.0, 0.0))
    for n in base:
        m.support(n, "dx dy dz rx ry rz")
    lc = m.load_case()
    lc.nodal_force(head[0], fx=5e4, fy=2e4, fz=-load)
    lc.nodal_force(head[1], fz=-load)
    lc.bar_uniform(girder, wz=-4e4)
    return m, base, head


def portal_answers(m, base, head, linear=False):
    """The heads' motions and the bases' reactions, one row per node."""
    if linear:
        r = m.solve()
        return np.array([[r.node_disp(n, c, 0) for c in COMPS] for n in head]), None
    r = second_order(m)
    return (np.array([[r.node_disp(n, c) for c in COMPS] for n in head]),
            np.array([[r.reaction(n, c) for c in COMPS] for n in base]))


def gap(a, b):
    """The largest difference of translations, rotations, forces or moments, each over the
    largest of its kind."""
    out = 0.0
    for cols in (slice(0, 3), slice(3, 6)):
        out = max(out, np.max(np.abs(a[:, cols] - b[:, cols])) / np.max(np.abs(b[:, cols])))
    return out


def test_a_portal_with_rigid_zones_in_second_order_as_drawn_with_stiff_bars():
    # The heads' loads at 0.6 of the critical multiple of the 1 MN case: the sway across the frame
    # nearly doubles.
    load = 0.6 * portal()[0].buckling_loads(0)[0] * 1e6
    u, reactions = portal_answers(*portal(load=load))
    first, _ = portal_answers(*portal(load=load), linear=True)
    assert u[0, 1] > 1.8 * first[0, 1] > 0.0
    gaps = []
    for stiff in (1e4, 1e5):
        u_drawn, reactions_drawn = portal_answers(*portal(stiff, load))
        gaps.append(max(gap(u, u_drawn), gap(reactions, reactions_drawn)))
    # The drawn bars' own flexibility: 0.07 / stiff here, falling with it.
    assert gaps[0] < 1e-4, gaps
    assert gaps[1] < gaps[0] / 5, gaps


# A stiff bar turns the rounding of its deformation into a residual that the tangent spreads over
# the frame: the changes of the iterates wander at about stiff x eps, above tol_rel_du, however
# long the iteration runs (1e7 was refused after 30 iterations, 1e4 and 1e5 by some BLAS kernels
# and not others). The iteration stops once its residual, at what rounding leaves, stops falling;
# the answer is the offsets' within the drawn bars' flexibility (0.07 / stiff) and that rounding.
@pytest.mark.parametrize("stiff", [1e6, 1e7, 1e8, 1e9])
def test_a_portal_drawn_with_very_stiff_bars_converges_to_its_rounding(stiff):
    load = 0.6 * portal()[0].buckling_loads(0)[0] * 1e6
    u, reactions = portal_answers(*portal(load=load))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", welv.AccuracyWarning)  # the drawn bars' spread, as meant
        u_drawn, reactions_drawn = portal_answers(*portal(stiff, load))
    bound = 0.1 / stiff + 20.0 * stiff * np.finfo(float).eps
    assert max(gap(u, u_drawn), gap(reactions, reactions_drawn)) < bound


# --- the staged second-order increment ---------------------------------------------------------

def staged(m, base, bars, stages):
    """The model's structure built at once and loaded in `stages` (lists of (node, fx, fz)),
    each an increment under the second-order regime."""
    t = welv.Timeline()
    t.activate(bars=bars, supports=[base])
    t.set_regime("second_order")
    for loads in stages:
        p = welv.PhaseLoads()
        for node, fx, fz in loads:
            p.nodal_force(node, fx=fx, fz=fz)
        t.charg(p)
    return m.solve_phasage(welv.Concrete("ec2", 30), 28.0, t).results()


@pytest.mark.parametrize("bars", [1, 4])
def test_the_staged_increment_answers_as_second_order(bars):
    # The axial load first, then the lateral one about the axial state it left: the first stage
    # moves the column along itself only, which the geometric stiffness does not see, so the sum
    # of the stages is the one-shot solution of both loads (as is a single stage of both).
    zone = 3.0
    p = 0.8 * critical_load(10.0 - zone, zone)
    h = 0.01 * p
    m, base, top, bar_ids = zone_column(bars, zone, p, h)
    once = second_order(m)
    for stages in ([[(top, h, -p)]], [[(top, 0.0, -p)], [(top, h, 0.0)]]):
        r = staged(m, base, bar_ids, stages)
        for c in COMPS:
            assert r.node_disp(top, c) == pytest.approx(once.node_disp(top, c), rel=1e-9,
                                                        abs=1e-12 * abs(once.node_disp(top, "dx")))
        for c in ("dx", "dz", "ry"):
            assert r.reaction(base, c) == pytest.approx(once.reaction(base, c), rel=1e-9)
