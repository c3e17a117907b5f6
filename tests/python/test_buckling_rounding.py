"""Buckling under a reference case whose axial forces are the rounding of its own loads: no
multiplier from them, in any units and however the frame is drawn; and multipliers of loads at
the ends of the range of doubles, which scale as 1/P or are left out beyond the largest double.

Releases are not drawn here (their buckling is built elsewhere): the drawings compared are the
same frame with its bars reversed and with its unloaded bars split."""

import math
import random

import pytest

import welv

# N, m; N, mm; kN, m; kN, mm: lengths times L, forces times F.
UNITS = [(1.0, 1.0), (1e3, 1.0), (1.0, 1e-3), (1e3, 1e-3)]
ZERO_AXIAL = ("lambda-bisection failed: lambda-bisection: variable load case 0 produces zero "
              "axial force in every bar")


def thermal_beam(L, F):
    """Four 5 m bars along X, pinned at x = 0 and on a roller at x = 20: free to shorten, so a
    temperature change on bar 2 leaves every axial force 0 by statics."""
    m = welv.Model("plane")
    mat = m.add_material(3e7 * F / L ** 2, nu=0.2, alpha_temp=1e-5)
    sec = m.add_section(sx=0.25 * L ** 2, ix=0.009 * L ** 4, iy=0.0052 * L ** 4,
                        iz=0.0052 * L ** 4)
    nodes = [m.add_node(5.0 * i * L, 0, 0) for i in range(5)]
    bars = [m.add_bar(a, b, sec, mat) for a, b in zip(nodes, nodes[1:])]
    m.support(nodes[0], "dx dy")
    m.support(nodes[-1], "dy")
    return m, bars


@pytest.mark.parametrize("L, F", UNITS)
def test_a_case_whose_forces_are_rounding_never_buckles(L, F):
    m, bars = thermal_beam(L, F)
    m.load_case().thermal(bars[1], dt=-130.0)
    assert m.buckling_loads(0) == []
    with pytest.raises(ValueError) as info:
        m.buckling_lambda_bisection(0)
    assert str(info.value).startswith(ZERO_AXIAL)


def inclined_cantilever(L, F):
    """A plane cantilever of four 0.5 m bars along (3, 4) / 5, fixed at its foot (kN, m): a load
    across it is carried in bending alone, with no axial force by statics."""
    m = welv.Model("plane")
    mat = m.add_material(2.1e8 * F / L ** 2, nu=0.3)
    sec = m.add_section(sx=0.02 * L ** 2, ix=1e-5 * L ** 4, iy=4e-4 * L ** 4, iz=1e-4 * L ** 4)
    nodes = [m.add_node(0.3 * i * L, 0.4 * i * L, 0) for i in range(5)]
    for a, b in zip(nodes, nodes[1:]):
        m.add_bar(a, b, sec, mat)
    m.support(nodes[0], "dx dy rz")
    return m, nodes


@pytest.mark.parametrize("L, F", UNITS)
def test_a_load_across_the_bars_never_buckles_alone_or_about_a_state(L, F):
    m, nodes = inclined_cantilever(L, F)
    m.load_case().nodal_force(nodes[2], fx=-4.0 * F, fy=3.0 * F)
    m.load_case().nodal_force(nodes[-1], fx=-3.0 * F, fy=-4.0 * F)  # along it, compressing
    assert m.buckling_loads(0) == []
    t = m.tangent_of_case(m.solve(), 1)
    across = welv.PhaseLoads()
    across.nodal_force(nodes[2], fx=-4.0 * F, fy=3.0 * F)
    with pytest.raises(ValueError) as info:
        m.buckling_on_state(t, across)
    assert str(info.value).startswith(
        "on-state buckling failed: buckling-on-state: the additional load produces zero axial "
        "force in every active bar")
    # Along the bars a load is answered: the cantilever (2 m, EI = 21,000 kN m^2) buckles under
    # pi^2 EI / (4 L^2) = 12,953.9 kN, the state's 5 kN and the multiplier's 5 kN.
    along = welv.PhaseLoads()
    along.nodal_force(nodes[-1], fx=-3.0 * F, fy=-4.0 * F)
    critical = math.pi ** 2 * 2.1e8 * 1e-4 / (4 * 2.0 ** 2)
    assert m.buckling_on_state(t, along)[0] == pytest.approx((critical - 5.0) / 5.0, rel=1e-4)


def column_with_arm(arm, L=1.0, F=1.0):
    """An 8 m steel column of 4 bars (kN, m), fixed at its foot, under 1 kN down at its head; with
    `arm`, a 3 m cantilever arm at its head, warmed by 25 degrees: carried along by the head and
    free to lengthen, the arm carries nothing, and a cantilever adds no stiffness to the node it
    hangs from, so the column's multipliers are the same with it and without it."""
    m = welv.Model()
    mat = m.add_material(2.1e8 * F / L ** 2, nu=0.3, alpha_temp=1.2e-5)
    sec = m.add_section(sx=0.02 * L ** 2, ix=1e-5 * L ** 4, iy=4e-4 * L ** 4, iz=1e-4 * L ** 4)
    nodes = [m.add_node(0, 0, 2.0 * i * L) for i in range(5)]
    for a, b in zip(nodes, nodes[1:]):
        m.add_bar(a, b, sec, mat)
    m.support(nodes[0], "dx dy dz rx ry rz")
    case = m.load_case()
    case.nodal_force(nodes[-1], fz=-1.0 * F)
    if arm:
        tip = m.add_node(3.0 * L, 1.0 * L, 8.0 * L)
        case.thermal(m.add_bar(nodes[-1], tip, sec, mat), dt=25.0)
    return m


@pytest.mark.parametrize("L, F", UNITS)
def test_rounding_beside_a_compressed_column_adds_no_multiplier(L, F):
    alone = column_with_arm(False).buckling_loads(0)
    assert len(alone) == 16  # the column's bending DOFs, both planes
    # Euler's cantilever (2L)^2, weak axis, 4 bars: within their discretisation.
    assert alone[0] == pytest.approx(math.pi ** 2 * 2.1e8 * 1e-4 / (4 * 64.0), rel=1e-4)
    got = column_with_arm(True, L, F).buckling_loads(0)
    assert len(got) == 16
    assert got == pytest.approx(alone, rel=1e-9)
    assert column_with_arm(True, L, F).buckling_lambda_bisection(0) == pytest.approx(alone[0],
                                                                                      rel=1e-9)


def tree_frame(seed, L, F, reverse=False, split=False):
    """A random frame without a closed loop (3-D or plane), fixed at node 0: warmed bars leave no
    force anywhere, and a load at one node is carried by the bars between it and node 0 alone, so
    that the others carry rounding only. `reverse` draws every bar the other way; `split` draws
    each bar off the load path as two (an unloaded bar split adds no multiplier and changes
    none)."""
    rnd = random.Random(seed)
    plane = rnd.random() < 0.4
    m = welv.Model("plane" if plane else "spatiale")
    mat = m.add_material(2.1e11 * F / L ** 2, nu=0.3, alpha_temp=1.2e-5)
    secs = [m.add_section(sx=a * L ** 2, ix=2 * i * L ** 4, iy=i * L ** 4, iz=0.7 * i * L ** 4)
            for a, i in ((0.01, 1e-4), (0.02, 3e-4), (0.005, 2e-5))]
    count = rnd.randint(5, 9)
    points = [(rnd.uniform(0, 12), rnd.uniform(0, 8), 0.0) if plane else
              (rnd.uniform(0, 12), rnd.uniform(0, 6), rnd.uniform(0, 8)) for _ in range(count)]
    parent = [0] + [rnd.randrange(k) for k in range(1, count)]
    loaded = rnd.randrange(1, count)
    path, k = set(), loaded
    while k:
        path.add(k)
        k = parent[k]
    nodes = [m.add_node(x * L, y * L, z * L) for x, y, z in points]
    bars = {}
    for k in range(1, count):
        a, b = (k, parent[k]) if (rnd.random() < 0.5) != reverse else (parent[k], k)
        sec = secs[rnd.randrange(3)]
        if split and k not in path:
            mid = m.add_node(*((points[a][c] + points[b][c]) / 2 * L for c in range(3)))
            bars[k] = [m.add_bar(nodes[a], mid, sec, mat), m.add_bar(mid, nodes[b], sec, mat)]
        else:
            bars[k] = [m.add_bar(nodes[a], nodes[b], sec, mat)]
    m.support(nodes[0], "dx dy rz" if plane else "dx dy dz rx ry rz")
    case = m.load_case()
    for k in rnd.sample(range(1, count), count // 2):
        dt = rnd.uniform(-60, 60)
        for bar in bars[k]:
            case.thermal(bar, dt=dt)
    down = -rnd.uniform(1e4, 1e6) * F
    case.nodal_force(nodes[loaded], fx=rnd.uniform(-1e5, 1e5) * F,
                     **({"fy": down} if plane else {"fz": down}))
    return m


@pytest.mark.parametrize("seed", range(12))
def test_random_frames_buckle_alike_in_any_units_and_drawing(seed):
    first = tree_frame(seed, 1.0, 1.0).buckling_loads(0)
    for L, F in UNITS:
        for reverse, split in ((False, False), (True, False), (False, True)):
            got = tree_frame(seed, L, F, reverse, split).buckling_loads(0)
            assert len(got) == len(first), (L, F, reverse, split)
            # Each multiplier to the accuracy the pencil gives it, relative to the first.
            for a, b in zip(got, first):
                assert abs(a - b) <= 1e-8 * b * b / first[0], (L, F, reverse, split)


def cantilever_column(fz):
    """The column of column_with_arm without its arm, under fz at its head."""
    m = column_with_arm(False)
    m.load_case().nodal_force(5, fz=fz)
    return m


def test_multipliers_of_any_reference_size_scale_as_one_over_it():
    unit = cantilever_column(-1.0).buckling_loads(1)
    # A power of two apart, bit for bit; other sizes to the last digits.
    assert cantilever_column(-2.0 ** -900).buckling_loads(1) == [v * 2.0 ** 900 for v in unit]
    assert cantilever_column(-2.0 ** 900).buckling_loads(1) == [v * 2.0 ** -900 for v in unit]
    assert cantilever_column(-1e-300).buckling_loads(1) == pytest.approx(
        [v * 1e300 for v in unit], rel=1e-12)
    # Under 1e-305 the first multiplier, 8.1e307, is a double and the others are not: they are
    # left out, never answered as infinity.
    assert cantilever_column(-1e-305).buckling_loads(1) == pytest.approx([unit[0] * 1e305],
                                                                         rel=1e-12)
    for tiny in (-1e-310, -1e-320):
        with pytest.raises(ValueError) as info:
            cantilever_column(tiny).buckling_loads(1)
        assert str(info.value) == (
            "buckling analysis failed: buckling: reference load case 1 would buckle the "
            "structure only at multipliers beyond the largest double (1.8e308): its loads are "
            "too small for their multipliers to be held in doubles; give them a realistic size")
