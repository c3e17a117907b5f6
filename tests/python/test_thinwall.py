"""Thin-walled section properties against closed forms, invariance under splitting a wall, and
the refusals in their order."""

import math

import pytest
import welv


def section(nodes, walls, cells=()):
    s = welv.ThinWallSection()
    for y, z in nodes:
        s.add_node(y, z)
    for a, b, t in walls:
        s.add_branch(a, b, t)
    for c in cells:
        s.add_cell(c)
    return s


def props(nodes, walls, cells=()):
    return section(nodes, walls, cells).compute()


# I-section b 0.3, tf 0.02, h 0.5, tw 0.012 on its mid-line: four flange walls and the web.
I_SECTION = ([(-0.15, 0), (0, 0), (0.15, 0), (-0.15, 0.5), (0, 0.5), (0.15, 0.5)],
             [(0, 1, 0.02), (1, 2, 0.02), (3, 4, 0.02), (4, 5, 0.02), (1, 4, 0.012)])
# The channel of the same dimensions, flanges towards +y.
CHANNEL = ([(0, 0), (0.3, 0), (0, 0.5), (0.3, 0.5)],
           [(0, 1, 0.02), (2, 3, 0.02), (0, 2, 0.012)])
# Box 2.0 x 1.0 about its centroid: flanges t 0.02, webs t 0.015, one counter-clockwise cell.
BOX = ([(-1, -0.5), (1, -0.5), (1, 0.5), (-1, 0.5)],
       [(0, 1, 0.02), (1, 2, 0.015), (2, 3, 0.02), (3, 0, 0.015)],
       [[(0, 1), (1, 1), (2, 1), (3, 1)]])
# The same box with its right web split at mid-height into two collinear walls.
BOX_SPLIT = ([(-1, -0.5), (1, -0.5), (1, 0.5), (-1, 0.5), (1, 0)],
             [(0, 1, 0.02), (1, 4, 0.015), (4, 2, 0.015), (2, 3, 0.02), (3, 0, 0.015)],
             [[(0, 1), (1, 1), (2, 1), (3, 1), (4, 1)]])
# A trapezoidal cell: the lever varies along its inclined webs.
TRAPEZOID = ([(-1, 0), (1, 0), (2, 1.5), (-2, 1.5)],
             [(0, 1, 0.02), (1, 2, 0.015), (2, 3, 0.025), (3, 0, 0.015)],
             [[(0, 1), (1, 1), (2, 1), (3, 1)]])
TRAPEZOID_SPLIT = ([(-1, 0), (1, 0), (2, 1.5), (-2, 1.5), (1.5, 0.75)],
                   [(0, 1, 0.02), (1, 4, 0.015), (4, 2, 0.015), (2, 3, 0.025), (3, 0, 0.015)],
                   [[(0, 1), (1, 1), (2, 1), (3, 1), (4, 1)]])

class Quoted(float):
    """A value quoted to 8 significant digits: met to 5e-8 relative."""


CLOSED_FORMS = [
    ("I-section", I_SECTION + ((),), {
        "area": 0.018, "iy": 8.75e-4, "iz": 9.0e-5, "j": 1.888e-6, "shear_centre": (0, 0),
        "warping_constant": 5.625e-6, "a_sz": Quoted(5.7242991e-3), "a_sy": 0.01}),
    ("channel", CHANNEL + ((),), {
        "centroid": (0.1, 0.25), "shear_centre": (-1.6 / 7, 0), "warping_constant": 5.625e-5 / 7,
        "iz": 1.8e-4}),
    # Decision of closed-section theory: the doubly symmetric box has its shear centre at the
    # centroid (the section cut open would put it 2.0 m off).
    ("box", BOX, {
        "j": 0.048, "iy": 0.0225, "iz": 0.17 / 3, "a_sz": Quoted(0.021466431),
        "a_sy": Quoted(0.072295184), "shear_centre": (0, 0), "warping_constant": 0.011 / 30}),
    # Exact compatibility along walls whose lever varies.
    ("trapezoid", TRAPEZOID, {"a_sz": Quoted(0.028712161), "a_sy": Quoted(0.13626630)}),
    ("one wall", ([(0, 0), (0, 0.6)], [(0, 1, 0.02)], ()), {
        "a_sz": 0.01, "a_sy": None, "j": 1.6e-6, "shear_centre": (0, 0)}),
]


def close(got, want):
    if want is None:
        return got is None
    if isinstance(want, tuple):
        return all(close(g, w) for g, w in zip(got, want, strict=True))
    # Values given as 0 are met to 1e-12 absolute (the offsets of symmetric sections).
    rel = 5e-8 if isinstance(want, Quoted) else 1e-9
    return math.isclose(got, want, rel_tol=rel, abs_tol=1e-12)


@pytest.mark.parametrize("name,shape,expected", CLOSED_FORMS, ids=[c[0] for c in CLOSED_FORMS])
def test_closed_forms(name, shape, expected):
    p = props(*shape)
    for attr, want in expected.items():
        assert close(getattr(p, attr), want), (attr, getattr(p, attr), want)


ALL_ATTRS = ["area", "centroid", "iy", "iz", "iyz", "j", "principal", "shear_centre",
             "warping_constant", "a_sy", "a_sz"]


@pytest.mark.parametrize("whole,split", [(BOX, BOX_SPLIT), (TRAPEZOID, TRAPEZOID_SPLIT)],
                         ids=["box", "trapezoid"])
def test_splitting_a_wall_changes_nothing(whole, split):
    a, b = props(*whole), props(*split)
    for attr in ALL_ATTRS:
        if attr == "centroid" or attr == "shear_centre" or attr == "principal":
            assert all(math.isclose(x, y, rel_tol=1e-9, abs_tol=1e-12)
                       for x, y in zip(getattr(a, attr), getattr(b, attr))), attr
        else:
            assert math.isclose(getattr(a, attr), getattr(b, attr), rel_tol=1e-9,
                                abs_tol=1e-15), attr


def test_only_the_sign_bit_of_a_cell_entry_counts():
    nodes = [(0, 0), (2, 0), (3, 1.5), (0, 1.5)]
    walls = [(0, 1, 0.02), (1, 2, 0.02), (2, 3, 0.02), (3, 0, 0.02)]
    one = props(nodes, walls, [[(0, 1), (1, 1), (2, 1), (3, 1)]])
    two = props(nodes, walls, [[(0, 2), (1, 1), (2, 1), (3, 1)]])
    assert [getattr(one, a) for a in ALL_ATTRS] == [getattr(two, a) for a in ALL_ATTRS]
    # A wall run backwards by any negative value is the same as by -1.
    back = [(0, 0), (2, 0), (3, 1.5), (0, 1.5)], [(0, 1, 0.02), (2, 1, 0.02), (2, 3, 0.02),
                                                  (3, 0, 0.02)]
    m1 = props(*back, [[(0, 1), (1, -1), (2, 1), (3, 1)]])
    m5 = props(*back, [[(0, 1), (1, -5), (2, 1), (3, 1)]])
    assert [getattr(m1, a) for a in ALL_ATTRS] == [getattr(m5, a) for a in ALL_ATTRS]
    assert math.isclose(m1.a_sy, one.a_sy, rel_tol=1e-12)


def test_angle_has_skew_principal_axes_and_its_shear_centre_at_the_corner():
    t = 0.01
    p = props([(1, 0), (0, 0), (0, 1)], [(0, 1, t), (1, 2, t)])
    assert p.centroid == pytest.approx((0.25, 0.25), rel=1e-12)
    assert p.iyz == pytest.approx(-0.125 * t, rel=1e-12)
    assert p.principal == pytest.approx((-math.pi / 4, t / 3, t / 12), rel=1e-12)
    assert p.shear_centre == pytest.approx((-0.25, -0.25), rel=1e-12)
    assert p.warping_constant == pytest.approx(0.0, abs=1e-15)


def test_two_cells_share_their_middle_web():
    # Two 1 x 1 cells side by side, all walls t 0.01: the middle web carries no torsion flow,
    # so J is Bredt's for the outer 2 x 1 loop, and the section is symmetric about y = 1.
    nodes = [(0, 0), (1, 0), (2, 0), (2, 1), (1, 1), (0, 1)]
    walls = [(0, 1, 0.01), (1, 2, 0.01), (2, 3, 0.01), (3, 4, 0.01), (4, 5, 0.01), (5, 0, 0.01),
             (1, 4, 0.01)]
    p = props(nodes, walls, [[(0, 1), (6, 1), (4, 1), (5, 1)], [(1, 1), (2, 1), (3, 1), (6, -1)]])
    assert p.j == pytest.approx(4 * 2.0**2 / (6 / 0.01), rel=1e-12)
    assert p.shear_centre == pytest.approx((0, 0), abs=1e-12)


def graph_with(**edit):
    """The box, with one list replaced."""
    nodes, walls, cells = BOX
    return section(edit.get("nodes", nodes), edit.get("walls", walls), edit.get("cells", cells))


BOX_WALLS = BOX[1]
REFUSALS = [
    ("no walls before nodes", section([(math.nan, 0)], []), "wall graph has no branches"),
    ("node y", graph_with(nodes=[(0, 0), (math.inf, 1)], walls=[(0, 1, 0.01)], cells=[]),
     "non-finite input: node.y"),
    ("node z", graph_with(nodes=[(0, 0), (1, math.nan)], walls=[(0, 1, 0.01)], cells=[]),
     "non-finite input: node.z"),
    ("missing node", graph_with(walls=[(0, 1, 0.01), (0, 5, 0.01)], cells=[]),
     "branch 1 references missing node 5"),
    ("thickness nan", graph_with(walls=[(0, 1, math.nan)], cells=[]),
     "non-finite input: branch.thickness"),
    ("thickness", graph_with(walls=[(0, 1, 0.01), (1, 2, -0.5)], cells=[]),
     "branch 1 has non-positive thickness -0.5"),
    ("zero length", graph_with(nodes=[(0, 0), (0, 0)], walls=[(0, 1, 0.01)], cells=[]),
     "branch 0 has zero length"),
    ("missing branch", graph_with(cells=[[(0, 1), (1, 1), (9, 1), (3, 1)]]),
     "cell 0 references missing branch 9"),
    ("one entry", graph_with(cells=[[(0, 1)]]), "cell 0 does not close"),
    ("gap", graph_with(cells=[[(0, 1), (2, 1), (1, 1), (3, 1)]]), "cell 0 does not close"),
    ("open end", graph_with(cells=[[(0, 1), (1, 1), (2, 1)]]), "cell 0 does not close"),
    ("clockwise", graph_with(cells=[[(3, -1), (2, -1), (1, -1), (0, -1)]]),
     "cell 0 has non-positive enclosed area -2"),
    ("node on no wall", graph_with(nodes=BOX[0] + [(5, 5)]),
     "non-finite input: sectorial omega (disconnected graph)"),
    ("undeclared loop", graph_with(nodes=BOX[0] + [(2, -0.5), (2, 0.5)],
                                   walls=BOX_WALLS + [(1, 4, 0.01), (4, 5, 0.01), (5, 2, 0.01)]),
     "multi-cell torsion system is singular"),
]


@pytest.mark.parametrize("name,builder,text", REFUSALS, ids=[r[0] for r in REFUSALS])
def test_refusals_in_order(name, builder, text):
    with pytest.raises(ValueError) as e:
        builder.compute()
    assert str(e.value) == text


SLIP = ("thickness must be at most the section's size {}, the larger side of the box around its "
        "walls (got {}): no wall is thicker than the whole section; thickness and coordinates "
        "share one unit")


@pytest.mark.parametrize("walls,text", [
    # The 2 x 1 box with its walls in mm beside coordinates in m: A would be 56 m².
    ([(0, 1, 20.0), (1, 2, 15.0), (2, 3, 20.0), (3, 0, 15.0)], "branch 0 " + SLIP.format(2, 20)),
    ([(0, 1, 0.02), (1, 2, 15.0), (2, 3, 0.02), (3, 0, 0.015)], "branch 1 " + SLIP.format(2, 15)),
    ([(0, 1, 0.02), (1, 2, 2.0000001), (2, 3, 0.02), (3, 0, 0.015)],
     "branch 1 " + SLIP.format(2, 2.0000001)),
])
def test_a_wall_thicker_than_the_section_is_refused(walls, text):
    with pytest.raises(ValueError) as e:
        graph_with(walls=walls).compute()
    assert str(e.value) == text


def test_a_wall_as_thick_as_the_section_is_answered():
    # The neighbours: a square stub (t = L), a box wall as thick as the box is wide, the box.
    stub = props([(0, 0), (0, 0.6)], [(0, 1, 0.6)])
    assert stub.area == pytest.approx(0.36, rel=1e-15)
    thick = graph_with(walls=[(0, 1, 0.02), (1, 2, 2.0), (2, 3, 0.02), (3, 0, 0.015)]).compute()
    assert thick.area == pytest.approx(2 * 2 * 0.02 + 2.0 + 0.015, rel=1e-15)
    assert props(*BOX).area == pytest.approx(2 * 2 * 0.02 + 2 * 1 * 0.015, rel=1e-15)


def tube(d, t, n, thickness=None):
    """A circular hollow section D x t split into n walls on its mid-line circle (one cell)."""
    r = (d - t) / 2
    nodes = [(r * math.cos(2 * math.pi * k / n), r * math.sin(2 * math.pi * k / n))
             for k in range(n)]
    walls = [(k, (k + 1) % n, thickness or t) for k in range(n)]
    return section(nodes, walls, [[(k, 1) for k in range(n)]])


# Circular hollow sections D x t in mm, built in m and split into 32, 64 and 128 walls, most of
# them shorter than the tube is thick (219.1 x 20 at 32 walls: 19.5 mm).
@pytest.mark.parametrize("d_mm,t_mm", [(168.3, 8), (219.1, 20), (406.4, 40), (508, 25)])
def test_tubes_of_many_walls_against_the_thin_tube(d_mm, t_mm):
    d, t = d_mm / 1000, t_mm / 1000
    r = (d - t) / 2
    for n in (32, 64, 128):
        p = tube(d, t, n).compute()
        # The walls are the chords of the mid-line circle, of half-angle x: the polygon's
        # perimeter is 2 n r sin x and its enclosed area n r² sin(2x) / 2, so Bredt's J is
        # below the tube's 2 pi r³ t by 7/6 x² and Iy below pi r³ t by 5/6 x², to order x⁴.
        x = math.pi / n
        perimeter, enclosed = 2 * n * r * math.sin(x), n * r * r * math.sin(2 * x) / 2
        assert p.j == pytest.approx(4 * enclosed ** 2 * t / perimeter, rel=1e-12)
        assert p.iy == pytest.approx(t * r ** 3 * n * math.sin(x) * (2 + math.cos(2 * x)) / 3,
                                     rel=1e-12)
        assert 0 < 1 - p.j / (2 * math.pi * r ** 3 * t) < 7 / 6 * x * x
        assert 0 < 1 - p.iy / (math.pi * r ** 3 * t) < 5 / 6 * x * x
        assert p.iz == pytest.approx(p.iy, rel=1e-12)
    # The thickness in mm beside coordinates in m: thicker than the whole tube, 2r across.
    with pytest.raises(ValueError) as e:
        tube(d, t, 64, thickness=t_mm).compute()
    assert str(e.value) == "branch 0 " + SLIP.format(repr(2 * r), t_mm)


def test_closed_ring_without_a_cell_is_open():
    nodes, walls, _ = BOX
    p = props(nodes, walls)
    assert p.j == pytest.approx(sum(math.dist(nodes[a], nodes[b]) * t**3 / 3
                                    for a, b, t in walls), rel=1e-12)
    assert p.a_sy is not None and p.a_sz is not None


def test_builder_refuses_a_bad_cell_whole_and_keeps_its_graph():
    s = section(*BOX[:2])
    before = s.compute().j
    with pytest.raises(ValueError, match="tuple of length 2"):
        s.add_cell([(0, 1), (1, 1), (2, 1), (3, 1, 0)])
    with pytest.raises(OverflowError):
        s.add_cell([(0, 1), (1, 200)])
    with pytest.raises(TypeError):
        s.add_cell("0123")
    assert s.compute().j == before
    assert s.add_cell(BOX[2][0]) == 0
    assert s.compute().j == pytest.approx(0.048, rel=1e-12)
    assert s.add_branch(0, 9, 0.01) == 4
    with pytest.raises(ValueError, match="^branch 4 references missing node 9$"):
        s.compute()


def test_to_props_defines_a_section():
    p = props(*I_SECTION)
    t = p.to_props()
    assert t == (p.area, p.a_sy, p.a_sz, p.j, p.iy, p.iz, p.iy + p.iz, *p.extreme_fibres)
    assert p.extreme_fibres == pytest.approx((0.15, 0.15, 0.25, 0.25), rel=1e-12)
    m = welv.Model()
    assert m.add_section(*t) == 1
    # A plate along y: no inertia about y, so no shear area along z; fibres never negative.
    plate = props([(0, 0), (1, 0), (3, 0)], [(0, 1, 0.01), (1, 2, 0.01)])
    assert plate.to_props()[2] is None and plate.to_props()[1] == pytest.approx(0.03 * 5 / 6)
    assert plate.extreme_fibres == pytest.approx((1.5, 1.5, 0.0, 0.0))


@pytest.mark.parametrize("v,flanges,expected", [
    (0.0, [(0.01, 0.1, 2.0e8)], (200000.0, -200000.0, None)),
    (100.0, [], (0.0, 100.0, 0.0)),
    (-0.0, [], (0.0, 0.0, None)),
])
def test_resal(v, flanges, expected):
    assert welv.thinwall_resal(v, flanges) == pytest.approx(expected)


@pytest.mark.parametrize("v,flanges,label", [
    (math.nan, [(math.nan, 0, 0)], "v_applied"),
    (1.0, [(1, 1, 1), (math.inf, 0, 0)], "flange area"),
    (1.0, [(1, math.nan, 1)], "flange tan_alpha"),
    (1.0, [(1, 1, -math.inf)], "flange sigma"),
    (1.0, [(1e200, 1e200, 1e200)], "delta_v"),
])
def test_resal_refusals(v, flanges, label):
    with pytest.raises(ValueError) as e:
        welv.thinwall_resal(v, flanges)
    assert str(e.value) == f"non-finite Resal quantity: {label}"
