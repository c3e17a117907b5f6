"""Influence lines and surfaces from Python: closed forms on a simply supported
beam, the effect selector and the engine's refusals behind their prefixes, the
placement methods of InfluenceLine and InfluenceSurface, and their signatures."""

import inspect
import math

import pytest

import welv

L = 20.0
EIY = 30e9 * 0.02
REL = 1e-9


def close(a, b):
    """Equal to 1e-9 relative, or to 1e-12 absolute on zeros."""
    return abs(a - b) <= (REL * abs(b) if b != 0 else 1e-12)


def simple_beam(option="spatiale", **bar):
    """L = 20, 11 nodes at x = 0, 2, ..., 20; EIy = 6e8 without shear areas; node 1 holds
    dx dy dz rx, node 11 dy dz (of them, the DOFs the option keeps). `bar`: further arguments
    of every bar."""
    m = welv.Model(option)
    mat = m.add_material(30e9, nu=0.2)
    sec = m.add_section(sx=0.5, ix=0.01, iy=0.02, iz=0.03)
    nodes = [m.add_node(2.0 * i, 0, 0) for i in range(11)]
    for a, b in zip(nodes, nodes[1:]):
        m.add_bar(a, b, sec, mat, **bar)
    if option == "plane":
        m.support(nodes[0], "dx dy")
        m.support(nodes[-1], "dy")
    elif option == "grill":
        m.support(nodes[0], "dz rx")
        m.support(nodes[-1], "dz")
    else:
        m.support(nodes[0], "dx dy dz rx")
        m.support(nodes[-1], "dy dz")
    return m, nodes


BEAM, NODES = simple_beam()
BEAM_LINE = BEAM.influence_line("reaction", NODES, node=1)
X = [2.0 * i for i in range(11)]


def deflection(x):
    a = min(x, L - x)
    return a * (3 * L**2 - 4 * a**2) / (48 * EIY)


@pytest.mark.parametrize("args, expected", [
    (dict(kind="reaction", node=1, comp=2), [-(1 - x / L) for x in X]),
    (dict(kind="bar_force", bar=5, xi=1.0, force_comp="my"), [0, 1, 2, 3, 4, 5, 4, 3, 2, 1, 0]),
    (dict(kind="bar_force", bar=5, force_comp="MY"), [0, 1, 2, 3, 4, 5, 4, 3, 2, 1, 0]),
    (dict(kind="displacement", node=6, comp=2), [deflection(x) for x in X]),
])
def test_simply_supported_beam_closed_forms(args, expected):
    kind = args.pop("kind")
    line = BEAM.influence_line(kind, NODES, **args)
    assert type(line) is welv.InfluenceLine
    assert line.x == X
    assert all(close(v, e) for v, e in zip(line.values, expected, strict=True))


INACTIVE = "influence_line "
MIDSPAN_MOMENT = [0, 1, 2, 3, 4, 5, 4, 3, 2, 1, 0]


@pytest.mark.parametrize("option, bar, method, args, expected", [
    # A grillage keeps dz, rx, ry: a bar's N, Ty and Mz answer none of them.
    ("grill", {}, "line", dict(kind="bar_force", bar=5, force_comp="mz"),
     "effect bar=5 comp=5 (Mz): the component is inactive under Grill (it answers only DOFs the "
     "option locks), so it is 0"),
    ("grill", {}, "line", dict(kind="bar_force", bar=5, force_comp="n"),
     "effect bar=5 comp=0 (N): the component is inactive under Grill (it answers only DOFs the "
     "option locks), so it is 0"),
    ("grill", {}, "surface", dict(kind="bar_force", bar=5, force_comp="mz"),
     "effect bar=5 comp=5 (Mz): the component is inactive under Grill (it answers only DOFs the "
     "option locks), so it is 0"),
    ("grill", {}, "line", dict(kind="bar_force", bar=5, force_comp="my"), MIDSPAN_MOMENT),
    ("grill", {}, "line", dict(kind="displacement", node=6, comp=0),
     "displacement at node=6 comp=0: dx is inactive under Grill (its DOFs are dz, rx, ry), so "
     "the displacement is 0"),
    ("grill", {}, "line", dict(kind="displacement", node=6, comp=2), [deflection(x) for x in X]),
    ("grill", {}, "line", dict(kind="reaction", node=1, comp=0),
     "reaction at node=1 comp=0: dx is inactive under Grill (its DOFs are dz, rx, ry), so the "
     "reaction is 0"),
    ("grill", {}, "line", dict(kind="reaction", node=1, comp=2), [-(1 - x / L) for x in X]),
    # Rolled a quarter turn, the bar bends about its local z: My is the inactive moment.
    ("grill", {"beta": math.pi / 2}, "line", dict(kind="bar_force", bar=5, force_comp="my"),
     "effect bar=5 comp=4 (My): the component is inactive under Grill (it answers only DOFs the "
     "option locks), so it is 0"),
    ("grill", {"beta": math.pi / 2}, "line", dict(kind="bar_force", bar=5, force_comp="mz"),
     [-v for v in MIDSPAN_MOMENT]),
    # Rigid end offsets below the axis make N answer the rotations ry: not refused.
    ("grill", {"ecc_or": (0, 0, -0.5), "ecc_ex": (0, 0, -0.5)}, "line",
     dict(kind="bar_force", bar=5, force_comp="n"), None),
    # A plane frame keeps dx, dy, rz (loads along y here).
    ("plane", {}, "line", dict(kind="bar_force", bar=5, force_comp="my", load_comp=1),
     "effect bar=5 comp=4 (My): the component is inactive under Plane (it answers only DOFs the "
     "option locks), so it is 0"),
    ("plane", {}, "line", dict(kind="bar_force", bar=5, force_comp="mz", load_comp=1),
     [-v for v in MIDSPAN_MOMENT]),
])
def test_effects_the_option_makes_inactive_are_refused(option, bar, method, args, expected):
    """An effect that the structure option makes inactive would be a line of zeros that reads
    like a result; the neighbouring active effects answer as in space."""
    m, nodes = simple_beam(option, **bar)
    kind = args.pop("kind")
    if method == "surface":
        call = lambda: m.influence_surface(kind, [nodes], **args)  # noqa: E731
        prefix = "influence surface failed: "
    else:
        call = lambda: m.influence_line(kind, nodes, **args)  # noqa: E731
        prefix = "influence line failed: "
    if isinstance(expected, str):
        with pytest.raises(ValueError) as info:
            call()
        assert str(info.value) == prefix + INACTIVE + expected
    elif expected is None:
        assert max(abs(v) for v in call().values) > 1.0
    else:
        assert all(close(v, e) for v, e in zip(call().values, expected, strict=True))


def test_deflection_values_and_symmetry():
    v = BEAM.influence_line("displacement", NODES, node=6, comp=2).values
    assert abs(v[1] - 8.2222222e-8) < 1e-14 and abs(v[5] - 2.7777778e-7) < 1e-14
    assert all(close(v[k], v[10 - k]) for k in range(11))


def test_reaction_line_placements():
    line = BEAM.influence_line("reaction", NODES, node=1, comp=2)
    # The ordinates fall from -1 to 0: areas (0, -10).
    max_, min_ = line.udl_extreme(10)
    assert max_ == 0 and close(min_, -100)
    max_, min_ = line.udl_extreme(-10)  # not reordered
    assert max_ == 0 and close(min_, 100)
    assert line.point_load_extreme(-1) == (1, 0)  # reordered: the larger first
    assert line.point_load_extreme(2) == (0, -2)
    assert close(line.il_at(5.0), -0.75) and line.il_at(-0.1) == 0 and line.il_at(20.1) == 0
    whole = line.udl_extreme(3.0)
    assert line.udl_outside(3.0, -1, 21) == (0, 0)
    assert all(math.isclose(a, b, rel_tol=1e-12) for a, b in
               zip(line.udl_outside(3.0, 7.0, 7.0), whole))
    max_, min_ = line.udl_outside(1.0, 0.0, 10.0)
    assert max_ == 0 and close(min_, -2.5)


def test_moving_loads_and_patterns():
    line = BEAM.influence_line("bar_force", NODES, bar=5)
    # One axle at mid-span gives PL/4 per unit load; a pair 4 m apart straddles it.
    max_, min_ = line.moving_load_extreme([(0.0, 1.0)], 20)
    assert close(max_, 5.0) and min_ == 0
    max_, min_ = line.moving_load_extreme([(0.0, 1.0), (4.0, 1.0)], 24)
    assert close(max_, 8.0) and min_ == 0
    assert line.moving_load_extreme([], 100) == (0.0, 0.0)
    assert line.moving_load_extreme([(0.0, 1.0)], 0) == (0.0, 0.0)  # the two ends only
    axles = [(0.0, 6.0), (1.5, 12.0)]
    assert line.pattern_extreme(axles, [], 300) == line.moving_load_extreme(axles, 300)
    # A block over the whole span carries the whole area: q L^2 / 8 for q = total / length.
    block = [(0.0, 20.0, 40.0)]
    max_, min_ = line.pattern_extreme([], block, 40)
    assert close(max_, 2.0 * L**2 / 8) and min_ == 0
    assert close(line.pattern_effect_at([], block, 0.0), 2.0 * L**2 / 8)
    assert line.pattern_effect_at([], [(0.0, 0.0, 50.0)], 3.0) == 0
    assert close(line.pattern_effect_at(axles, [], 8.5), 6.0 * 4.25 + 12.0 * 5.0)
    # The maximum over the sweep's positions of the placed pattern equals pattern_extreme.
    pattern = ([(0.0, 3.0)], [(1.0, 4.0, 8.0)])
    steps = 50
    r0, r1 = 0.0 - 5.0, 20.0
    best = max(line.pattern_effect_at(*pattern, r0 + k * (r1 - r0) / steps)
               for k in range(steps + 1))
    assert math.isclose(line.pattern_extreme(*pattern, steps)[0], best, rel_tol=1e-12)


def test_attributes_are_fresh_lists():
    line = BEAM.influence_line("reaction", NODES, node=1)
    xs, vs = line.x, line.values
    xs.append(99.0)
    vs[0] = 123.0
    assert line.x == X and line.values[0] == -1.0
    with pytest.raises(AttributeError):
        line.x = []


def test_duplicated_load_node_and_empty_line():
    line = BEAM.influence_line("bar_force", [1, 4, 6, 6, 9], bar=5)
    assert line.x == [0, 6, 10, 10, 16] and line.values[2] == line.values[3]
    empty = BEAM.influence_line("reaction", [], node=1)
    assert empty.x == [] and empty.values == []
    assert empty.udl_extreme(1.0) == (0, 0) and empty.point_load_extreme(1.0) == (0, 0)
    assert empty.pattern_extreme([(0, 1)], [(0, 1, 1)]) == (0, 0)
    assert empty.il_at(0) == 0 and empty.pattern_effect_at([(0, 1)], [(0, 1, 1)], 0) == 0


def cable_beam():
    m, nodes = simple_beam()
    m.add_cable_element(nodes[0], nodes[-1], 20.5, 1e8)
    return m


CABLE_TEXT = ("model carries cable elements, which the influence-line/moving-load unit sweep "
              "cannot represent (an exact catenary is a geometric nonlinearity; cables are "
              "consumed only by solve_cable_static) — influence lines about a converged "
              "solve_cable_static state come from cable_influence_about")


@pytest.mark.parametrize("call, text", [
    # The effect selector: its own texts, no prefix.
    (lambda: BEAM.influence_line("Reaction", NODES, node=1), "unknown IL kind 'Reaction'"),
    (lambda: BEAM.influence_line("bar_force", NODES, node=3),
     "influence_line(bar_force) needs 'bar'"),
    (lambda: BEAM.influence_line("displacement", NODES, bar=3),
     "influence_line(displacement) needs 'node'"),
    (lambda: BEAM.influence_surface("reaction", [NODES]),
     "influence_surface(reaction) needs 'node'"),
    (lambda: BEAM.influence_line("bar_force", NODES, bar=5, force_comp="Q"),
     "unknown component 'q'"),
    # A section beyond the bar's ends, where its polynomials would answer for nothing there.
    (lambda: BEAM.influence_line("bar_force", NODES, bar=5, xi=1.5),
     "xi must be between 0 and 1 on bar 5 (got 1.5): the section's position from the bar's "
     "origin end (0) to its extremity (1)"),
    (lambda: BEAM.influence_surface("bar_force", [NODES], bar=2, xi=math.nan),
     "xi must be between 0 and 1 on bar 2 (got NaN): the section's position from the bar's "
     "origin end (0) to its extremity (1)"),
    # The engine's refusals behind the method's prefix.
    (lambda: cable_beam().influence_line("reaction", NODES, load_comp=9, node=1),
     "influence line failed: " + CABLE_TEXT),
    (lambda: BEAM.influence_line("reaction", NODES, load_comp=6, node=1),
     "influence line failed: influence_line load_comp=6 must be a direction in 0..5 (dx, dy, "
     "dz, rx, ry, rz)"),
    (lambda: BEAM.influence_surface("reaction", [NODES], load_comp=6, node=1),
     "influence surface failed: influence_line load_comp=6 must be a direction in 0..5 (dx, dy, "
     "dz, rx, ry, rz)"),
    (lambda: simple_beam("plane")[0].influence_line("reaction", [1, 2], node=1),
     "influence line failed: influence_line load_comp=2: dz is "
     "inactive under Plane (its DOFs are dx, dy, rz)"),
    (lambda: BEAM.influence_line("reaction", [1, 99], node=1),
     "influence line failed: model error: load case 2 references missing node 99"),
    (lambda: cable_beam().influence_surface("reaction", [[1, 2], [3]], node=1),
     "influence surface failed: influence_surface: node grid must "
     "be rectangular"),
    (lambda: cable_beam().influence_surface("reaction", [], node=1),
     "influence surface failed: influence_surface: empty node grid"),
    (lambda: BEAM.influence_surface("reaction", [[], [1]], node=1),
     "influence surface failed: influence_surface: empty node grid"),
    (lambda: cable_beam().influence_surface("reaction", [[1, 2], [3, 4]], node=1),
     "influence surface failed: " + CABLE_TEXT),
    # An effect the model does not have: its line would be zeros that read like a result.
    (lambda: BEAM.influence_line("reaction", NODES, node=1, comp=7),
     "influence line failed: influence_line effect comp=7 must be "
     "a DOF index in 0..5"),
    (lambda: BEAM.influence_line("displacement", NODES, node=99),
     "influence line failed: influence_line effect node=99 is not "
     "a node of the model"),
    (lambda: BEAM.influence_line("bar_force", NODES, bar=99),
     "influence line failed: influence_line effect bar=99 is not a "
     "bar of the model"),
    (lambda: BEAM.influence_line("reaction", NODES, node=11, comp=0),
     "influence line failed: influence_line reaction at node=11 "
     "comp=0: no support blocks or springs that DOF, so its reaction is 0"),
    (lambda: BEAM.influence_line("reaction", NODES, node=6),
     "influence line failed: influence_line reaction at node=6 "
     "comp=2: no support blocks or springs that DOF, so its reaction is 0"),
    # Load nodes and grids out of order would be read as another line or surface.
    (lambda: BEAM.influence_line("reaction", [1, 3, 2, 4], node=1),
     "influence line failed: influence_line load nodes must be "
     "listed by ascending X: node 2 (X = 2) follows node 3 (X = 4)"),
    (lambda: GRID.influence_surface("reaction", [[1, 3, 2], [4, 5, 6]], node=1),
     "influence surface failed: influence_surface: node grid row 0 "
     "must be strictly ascending in X: node 2 (X = 2) follows node 3 (X = 4)"),
    (lambda: GRID.influence_surface("reaction", [[4, 5, 6], [1, 2, 3]], node=1),
     "influence surface failed: influence_surface: node grid rows "
     "must be strictly ascending in Y: row 1 (Y = 0) follows row 0 (Y = 3)"),
    (lambda: GRID.influence_surface("reaction", [[1, 4], [2, 5], [3, 6]], node=1),
     "influence surface failed: influence_surface: node grid row 0 "
     "must be strictly ascending in X: node 4 (X = 0) follows node 1 (X = 0)"),
    (lambda: BEAM.influence_surface("reaction", [[1, 2], [3, 4]], node=1),
     "influence surface failed: influence_surface: node grid rows "
     "must be strictly ascending in Y: row 1 (Y = 0) follows row 0 (Y = 0)"),
])
def test_refusals(call, text):
    with pytest.raises(ValueError) as info:
        call()
    assert str(info.value) == text


STEPS = "steps must be <= 10000000 (got {})"


@pytest.mark.parametrize("call, text", [
    # Positions and loads finite: a NaN offset used to give (-inf, inf) as a result.
    (lambda: BEAM_LINE.moving_load_extreme([(math.nan, 1.0)]),
     "axles[0] offset must be finite (got NaN)"),
    (lambda: BEAM_LINE.moving_load_extreme([(0.0, 1.0), (1.0, -math.inf)]),
     "axles[1] load must be finite (got -inf)"),
    (lambda: BEAM_LINE.pattern_extreme([], [(0.0, math.nan, 1.0)]),
     "segments[0] length must be finite (got NaN)"),
    (lambda: BEAM_LINE.pattern_effect_at([], [(math.inf, 1.0, 1.0)], 0.0),
     "segments[0] start must be finite (got inf)"),
    (lambda: BEAM_LINE.pattern_effect_at([], [], math.nan), "r must be finite (got NaN)"),
    (lambda: SURFACE.place_pattern([(0.0, math.nan, 1.0)]),
     "wheels[0] dy must be finite (got NaN)"),
    (lambda: SURFACE.convoy([(0.0, 0.0, 1.0), (math.inf, 0.0, 1.0)]),
     "wheels[1] dx must be finite (got inf)"),
    # Counts bounded before anything is allocated; no count wraps.
    (lambda: BEAM_LINE.moving_load_extreme([(0.0, 1.0)], 2**64 - 1), STEPS.format(2**64 - 1)),
    (lambda: BEAM_LINE.moving_load_extreme([(0.0, 1.0)], 2**61), STEPS.format(2**61)),
    (lambda: BEAM_LINE.pattern_extreme([], [], 10**7 + 1), STEPS.format(10**7 + 1)),
    (lambda: SURFACE.place_pattern([(0.0, 0.0, 1.0)], 2**63), "steps_x must be <= 10000000 (got "
     + str(2**63) + ")"),
    (lambda: SURFACE.convoy([(0.0, 0.0, 1.0)], 10**4, 10**4),
     "steps_x and steps_y must place at most 10000000 positions (got 100020001)"),
])
def test_placement_refusals(call, text):
    with pytest.raises(ValueError) as info:
        call()
    assert str(info.value) == text


def test_placement_neighbours_still_answer():
    assert BEAM_LINE.moving_load_extreme([(0.0, 1.0)], 0) == BEAM_LINE.point_load_extreme(1.0)
    assert SURFACE.place_pattern([(0.0, 0.0, 1.0)], 9999, 999) == SURFACE.place_pattern(
        [(0.0, 0.0, 1.0)], 9999, 999)


def test_selector_ignores_what_the_kind_does_not_use():
    # force_comp is read for bar forces only; node and comp for reactions and displacements only.
    a = BEAM.influence_line("reaction", NODES, node=1, force_comp="Q", bar=3).values
    assert a == BEAM.influence_line("reaction", NODES, node=1).values
    b = BEAM.influence_line("bar_force", NODES, bar=5, node=99, comp=9).values
    assert b == BEAM.influence_line("bar_force", NODES, bar=5).values


@pytest.mark.parametrize("call", [
    lambda: BEAM.influence_line("reaction", "12", node=1),
    lambda: BEAM.influence_line("reaction", NODES, node=1, comp=None),
    lambda: BEAM.influence_line("reaction", NODES, node=1, xi=None),
    lambda: BEAM.influence_line("bar_force", NODES, bar=5, force_comp=None),
    lambda: BEAM.influence_line("reaction", NODES, node=1).moving_load_extreme([[0, 1]]),
])
def test_conversion_failures_are_type_errors(call):
    with pytest.raises(TypeError):
        call()


def deck(rows=3, cols=9):
    """A grillage: `rows` girders along X at y = 0, 3, 6, ... with 2 m stations, tied by cross
    beams, simply supported at both ends. Returns the model and its node grid (row by row)."""
    m = welv.Model()
    mat = m.add_material(30e9, nu=0.2)
    girder = m.add_section(sx=0.5, ix=0.01, iy=0.02, iz=0.03)
    cross = m.add_section(sx=0.2, ix=0.005, iy=0.004, iz=0.01)
    grid = [[m.add_node(2.0 * c, 3.0 * r, 0) for c in range(cols)] for r in range(rows)]
    for row in grid:
        for a, b in zip(row, row[1:]):
            m.add_bar(a, b, girder, mat)
    for c in range(cols):
        for r in range(rows - 1):
            m.add_bar(grid[r][c], grid[r + 1][c], cross, mat)
    for r, row in enumerate(grid):
        m.support(row[0], "dy dz" + (" dx" if r == 0 else ""))
        m.support(row[-1], "dz" + (" dy" if r == 0 else ""))
    return m, grid


GRID = deck(2, 3)[0]
SURFACE = GRID.influence_surface("bar_force", deck(2, 3)[1], bar=1)


def test_surface_interpolation_and_placement():
    m, grid = deck()
    s = m.influence_surface("bar_force", grid, bar=4)
    assert type(s) is welv.InfluenceSurface
    assert not [n for n in dir(s) if not n.startswith("__")
                and n not in ("at", "place_pattern", "convoy")]
    line = m.influence_line("bar_force", grid[1], bar=4)
    ordinates = [m.influence_line("bar_force", row, bar=4).values for row in grid]
    for k, row in enumerate(ordinates):
        for j, v in enumerate(row):
            assert math.isclose(s.at(2.0 * j, 3.0 * k), v, rel_tol=1e-12, abs_tol=1e-15)
    corners = ordinates[0][3] + ordinates[0][4] + ordinates[1][3] + ordinates[1][4]
    assert math.isclose(s.at(7.0, 1.5), corners / 4, rel_tol=1e-12)
    assert s.at(-1e-9, 3.0) == 0 and s.at(16.000001, 3.0) == 0 and s.at(8.0, 6.000001) == 0
    for x in (0.0, 3.3, 9.0):
        assert math.isclose(s.at(x, 3.0), line.il_at(x), rel_tol=1e-12, abs_tol=1e-15)
    # One unit wheel stepped by the grid intervals visits every node.
    flat = [v for row in ordinates for v in row]
    max_, min_ = s.place_pattern([(0.0, 0.0, 1.0)], 8, 2)
    assert math.isclose(max_, max(flat), rel_tol=1e-12)
    assert math.isclose(min_, min(flat), rel_tol=1e-12, abs_tol=1e-15)
    truck = [(0.0, 0.0, 6.0), (1.5, 0.0, 12.0), (4.5, 2.0, 12.0)]
    assert s.convoy(truck, both_sens=False) == s.place_pattern(truck)
    both, once = s.convoy(truck), s.place_pattern(truck)
    assert both[0] >= once[0] and both[1] <= once[1]
    assert s.place_pattern([]) == (0.0, 0.0)
    assert s.place_pattern([(0.0, 0.0, 1.0)], 0, 0) == s.place_pattern([(0.0, 0.0, 1.0)], 1, 1)
    with pytest.raises(TypeError):
        s.place_pattern([[0.0, 0.0, 1.0]])


def test_signatures_and_documentation():
    signatures = {
        welv.Model.influence_line:
            'influence_line($self, kind, load_nodes, load_comp=2, node=None, comp=2, bar=None, '
            'xi=1.0, force_comp="my")',
        welv.Model.influence_surface:
            'influence_surface($self, kind, node_grid, load_comp=2, node=None, comp=2, '
            'bar=None, xi=1.0, force_comp="my")',
        welv.Model.influence_line_about:
            'influence_line_about($self, tangent, kind, load_nodes, load_comp=2, node=None, '
            'comp=2, bar=None, xi=1.0, force_comp="my")',
        welv.InfluenceLine.il_at: "il_at($self, xq)",
        welv.InfluenceLine.udl_extreme: "udl_extreme($self, q)",
        welv.InfluenceLine.udl_outside: "udl_outside($self, q, lo, hi)",
        welv.InfluenceLine.point_load_extreme: "point_load_extreme($self, p)",
        welv.InfluenceLine.moving_load_extreme: "moving_load_extreme($self, axles, steps=1000)",
        welv.InfluenceLine.pattern_extreme:
            "pattern_extreme($self, axles, segments, steps=1000)",
        welv.InfluenceLine.pattern_effect_at: "pattern_effect_at($self, axles, segments, r)",
        welv.InfluenceSurface.at: "at($self, x, y)",
        welv.InfluenceSurface.place_pattern:
            "place_pattern($self, wheels, steps_x=100, steps_y=20)",
        welv.InfluenceSurface.convoy:
            "convoy($self, wheels, steps_x=100, steps_y=20, both_sens=True)",
    }
    for method, first_line in signatures.items():
        assert method.__name__ + method.__text_signature__ == first_line
        inspect.signature(method)
    assert "moving-load / EN1991-2 traffic helpers" in welv.InfluenceLine.__doc__
    assert welv.InfluenceSurface.__doc__.split("\n\n")[0] == (
        "A 2-D influence surface (`welv.InfluenceSurface`) with convoy / wheel-pattern helpers.")
    assert welv.InfluenceLine.x.__doc__ == "Sampled load positions (x-coordinates)."
    assert welv.InfluenceLine.values.__doc__ == (
        "Influence ordinates (effect per unit load at each position).")
    for cls in (welv.InfluenceLine, welv.InfluenceSurface):
        with pytest.raises(TypeError, match="^cannot create 'welv.Influence"):
            cls()
