"""Road traffic from Python: carriageways and their lanes, the EN road helper functions, the
traffic and railway load models of InfluenceLine and the lane placements, each against hand
sums on the mid-span moment line of a 20 m beam (a tent of height 5, area 50) or its support
reaction line; the refusals in their order with their exact texts, the parameter named `class_`,
and the result classes."""

import inspect
import math

import pytest

import welv

REL = 1e-9

CLASS_TEXT = ("EN 1991-2 traffic class must be 1, 2, 3 (EN/Setra) or 4, 5, 6 (tonnage "
              "19t/12t/3.5t) (got {}); the class is required - no default")
CLASS3_TEXT = ("traffic load system 'EN 1991-2 LM1 class 3' needs data given explicitly: its "
               "adjustment factors alpha_Q/alpha_q/beta, which are not built in for class 3")
BRIDGE_TEXT = "bridge class must be 1, 2 or 3 (got {})"
WIDE_TEXT = "carriageway width = {} m is above the bound of 3e3 m (1000 lanes)"
STEPS_TEXT = "steps must be <= 10000000 (got {})"
WIDTH_TEXT = ("carriageway chargeable width = {} m must be finite and > 0 (Fascicule 61 Titre II "
              "Art. 2.1)")
LANES_TEXT = ("lane count {} contradicts Fascicule 61 Titre II Art. 2.2: a chargeable width of {} "
              "m yields {} lane(s) (n = floor(width/3), with 5..6 m -> 2); the count is derived, "
              "not chosen")
WEIGHTS_TEXT = "transverse weight vector has {} entries but the carriageway has {} lane(s)"
NO_LANE_TEXT = ("carriageway of chargeable width {} m has no traffic lane (Fascicule 61 Titre II "
                "Art. 2.2: n = floor(width/3) = 0): no lane load can be placed on it")
ROULABLE_TEXT = ("EN 1991-2 carriageway roulable width = {} m is below the smallest notional lane "
                 "(3 m): outside the EC1-2 Table 4.1 / Setra Tableau 1-1 domain (a road "
                 "carriageway is >= 3 m)")
NO_VS_LANE_TEXT = ("traffic load system 'EN 1991-2 LM3' needs data given explicitly: at least one "
                   "designated VS lane (vs_lanes is empty); the special vehicle must run on a "
                   "named carriageway lane")
VS_LANES_TEXT = ("EN 1991-2 LM3 was given {} designated VS lanes: one special vehicle occupies one "
                 "path, and the longitudinal influence-line and lane-weight placement does not "
                 "distribute a single convoy transversely across lanes; supply exactly one VS lane")
VEHICLE_TEXT = ("unknown LM3 special vehicle '{}'; expected one of "
                "C1/C2/D2F1/D3F1/D3F2/E2F1/E3F1/E3F2/VS_48_GRUE (the vehicle is required - no "
                "default)")
ALPHA_TEXT = ("LM71/SW0 classification factor alpha = {} is not one of the EN 1991-2 §6.3.2(3)P "
              "values 0.75/0.83/0.91/1.00/1.10/1.21/1.33/1.46 (alpha is required, with no "
              "default)")
L_PHI_TEXT = ("l_phi must be more than 0 and at most 1e3 m (got {}): the determinant length is in "
              "metres")
MAINTENANCE_TEXT = "maintenance must be 'standard' or 'careful', got '{}'"


def close(a, b, rel=REL):
    return math.isclose(a, b, rel_tol=rel, abs_tol=1e-9)


def pair_close(got, expected, rel=REL):
    return len(got) == 2 and all(close(g, e, rel) for g, e in zip(got, expected))


def beam(stations):
    m = welv.Model()
    mat = m.add_material(30e9, nu=0.2)
    sec = m.add_section(sx=0.5, ix=0.01, iy=0.02, iz=0.03)
    nodes = [m.add_node(x, 0, 0) for x in stations]
    for a, b in zip(nodes, nodes[1:]):
        m.add_bar(a, b, sec, mat)
    m.support(nodes[0], "dx dy dz rx")
    m.support(nodes[-1], "dy dz")
    return m, nodes


MODEL, NODES = beam([0.0, 10.0, 20.0])
TENT = MODEL.influence_line("bar_force", NODES, bar=1, xi=1.0, force_comp="my")
RM, RNODES = beam([2.0 * i for i in range(11)])
REACTION = RM.influence_line("reaction", RNODES, node=1, comp=2)  # -(1 - x/20)
ONE_LANE = MODEL.add_carriageway([1, 2], 3.0)
TWO_LANES = MODEL.add_carriageway([1, 2], 7.0)
NO_LANE = MODEL.add_carriageway([1], 2.9)
CRANE = [(0.0, 235.44), (1.65, 235.44), (3.68, 235.44), (5.33, 235.44)]


def phi3(l):
    return min(max(2.16 / (math.sqrt(l) - 0.2) + 0.73, 1.0), 2.0)


def phi2(l):
    return min(max(1.44 / (math.sqrt(l) - 0.2) + 0.82, 1.0), 1.67)


def test_tent_line():
    assert TENT.values == pytest.approx([0, 5, 0], abs=1e-12)


# ---------------------------------------------------------------- hand sums

# (call, expected pair); lane 1 of class 1 on 3 m: 27 kN/m x 50 + 300 kN x (5 + 4.4).
PAIRS = [
    (lambda: TENT.lm1_worst_placement(ONE_LANE, 1, steps=106).extremes(),
     (27 * 50 + 300 * 9.4, 0)),
    (lambda: TENT.lm1(9.0, 1.0, 300.0, 1.0, 1.2, 106), (9 * 50 + 300 * 9.4, 0)),
    (lambda: TENT.lm71(1.0, 248), (6075.2, 0)),
    (lambda: TENT.lm71_dynamic(1.0, 4.0, 248, "CAREFUL"), (9841.824, 0)),  # Phi2(4) = 1.62
    (lambda: TENT.lm71_dynamic(1.0, 4.0, 248), (6075.2 * phi3(4.0), 0)),
    (lambda: TENT.lm2_class(1), (1600, 0)),
    (lambda: TENT.lm2_class(1), TENT.point_load_extreme(320)),
    (lambda: TENT.lm2_class(4), (5 * 224.00000000000003, 0)),
    (lambda: TENT.lm2_class(6, one_wheel=True), TENT.point_load_extreme(30)),
    (lambda: TENT.lm2(400, 0.8), TENT.point_load_extreme(320)),
    # Second crane axle on the peak: ordinates 4.175 + 5 + 3.985 + 3.16, and 10.8 kN/m on the
    # 27.416225 of area left outside [8.35, 13.68].
    (lambda: TENT.lm3_with_lm1(CRANE, 0.0, 10.8, 2533), (4138.47603, 0)),
    (lambda: TENT.lm3_with_lm1(CRANE, 0.0, 0.0), TENT.lm3(CRANE)),
    (lambda: TENT.lm3(CRANE, 2533), (16.32 * 235.44, 0)),
    (lambda: REACTION.pattern_extreme_dynamic(*welv.sw2(), 20.0), (0, -1500 * phi3(20.0))),
    (lambda: REACTION.pattern_extreme_dynamic(*welv.sw2(), 20.0, maintenance="careful"),
     (0, -1500 * phi2(20.0))),
    (lambda: REACTION.pattern_extreme_dynamic(*welv.sw2(), 100.0),
     REACTION.pattern_extreme(*welv.sw2())),
    (lambda: REACTION.unloaded_train(), REACTION.udl_extreme(10.0)),
    (lambda: REACTION.lm4(5.0), REACTION.udl_extreme(5.0)),
    (lambda: REACTION.lm4(-5.0), (0.0, 50.0)),  # the pair of a UDL is not reordered
    (lambda: TENT.lm1(9.0, 0.0, 300.0, 1.0, 1.2), TENT.moving_load_extreme([(0, 300), (1.2, 300)])),
    (lambda: TENT.lm1(9.0, 3.0, 0.0, 0.0, 1.2), TENT.udl_extreme(27.0)),
]


@pytest.mark.parametrize("call, expected", PAIRS)
def test_load_model_pairs(call, expected):
    got = call()
    assert type(got) is tuple and pair_close(got, expected), (got, expected)


def test_rounded_figures():
    assert pair_close(REACTION.pattern_extreme_dynamic(*welv.sw2(), 20.0), (0.0, -1853.4028), 1e-7)
    assert pair_close(REACTION.pattern_extreme_dynamic(*welv.sw2(), 20.0, maintenance="careful"),
                      (0.0, -1735.6019), 1e-7)


def test_en_lm1_on_notional_lanes():
    # Class 1 on 3 m lanes of the tent: lane 1 4170, lane 2 450 + 200 x 9.4 = 2330, lane 3 1390,
    # a remaining lane 3 kN/m² x 3 x 50 = 450.
    nine = MODEL.add_carriageway([1], 9.0)
    per_lane = TENT.lm1_worst_placement(nine, 1, steps=106).per_lane
    assert all(pair_close(g, e) for g, e in zip(per_lane, [(4170, 0), (2330, 0), (1390, 0)]))
    assert pair_close(TENT.udl_extreme(3.0 * 3.0), (450, 0))
    # Base 0.5 x 450 + 450 + 0.2 x 450 = 765, plus lane 1 on the unit weight (3720), lane 2 on
    # 0.5 (940) and lane 3 on 0.2 (188).
    p = TENT.lm1_en_worst_placement(9.0, 1, [0.5, 1.0, 0.2], 106)
    assert type(p) is welv.EnLm1Placement
    assert close(p.max, 5613) and p.min == 0
    assert p.max_numbering == [2, 1, 3] and p.min_numbering == [0, 0, 0]
    assert p.residual == (0, 0) and p.lane_weights == [0.5, 1.0, 0.2]
    # 11 m: three lanes and a residual area of 2 m at 3 kN/m², all adding up.
    p = TENT.lm1_en_worst_placement(11.0, 1, steps=106)
    assert close(p.max, 4170 + 2330 + 1390 + 300) and pair_close(p.residual, (300, 0))
    # The trough: on one notional lane, lane number 1 only serves the minimum.
    p = REACTION.lm1_en_worst_placement(3.0, 1)
    assert p.max_numbering == [0] and p.min_numbering == [1] and p.max == 0


def test_class_1_against_the_recommended_factors_on_a_three_span_girder():
    # The figures of the LM1 docstrings: a 35-45-35 m girder, 11 m between kerbs (three 3 m
    # lanes and 2 m of residual area), class 1 against the recommended alpha = 1.0 summed lane
    # by lane as they say.
    m, nodes = beam([35.0 * i / 14 for i in range(15)] + [35.0 + 2.5 * i for i in range(1, 19)]
                    + [80.0 + 2.5 * i for i in range(1, 15)])
    for n in (nodes[14], nodes[32]):
        m.support(n, "dy dz")
    mid = m.influence_line("bar_force", nodes, bar=23, xi=1.0, force_comp="my")
    pier = m.influence_line("bar_force", nodes, bar=14, xi=1.0, force_comp="my")
    lanes, lane_width, residual = welv.en_notional_lanes(11.0)
    assert (lanes, lane_width, residual) == (3, 3.0, 2.0)
    for line, sign, more in ((mid, 1, 0.037), (pier, -1, 0.055)):
        recommended = sum(line.lm1(qk, 1, q, 1, 1.2)[sign < 0]
                          for qk, q in ((27.0, 300.0), (7.5, 200.0), (7.5, 100.0)))
        recommended += line.lm4(2.5 * residual)[sign < 0]
        placed = line.lm1_en_worst_placement(11.0, 1)
        assert round(sign * (placed.max if sign > 0 else placed.min) / (sign * recommended) - 1,
                     3) == more


def test_lm3_on_a_carriageway():
    p = ONE_LANE.lm3(TENT, "VS_48_GRUE", [0], 1, 0.0, None, 2533)
    assert type(p) is welv.Lm3Placement
    assert close(p.max, 4138.47603) and p.min == 0
    assert pair_close(p.vehicle_term, (4138.47603, 0)) and p.per_lane == [p.vehicle_term]
    assert p.lane_weights == [1.0]
    axles, blocks, total = welv.special_vehicle_pattern("vs 48")
    q = ONE_LANE.lm3_custom(TENT, axles, blocks, [0], 1, 0.0, None, 2533)
    assert q.extremes() == p.extremes() and q.per_lane == p.per_lane
    # The defaults: the first lane, class 1, no clearance, unit weights, 2000 steps.
    assert ONE_LANE.lm3(TENT, "grue48", steps=2533).extremes() == p.extremes()
    # A block vehicle by name and by its pattern in tonnes.
    d = TWO_LANES.lm3(TENT, "D2F1", [1], 2, 1.5, [0.8, 1.0])
    e = TWO_LANES.lm3_custom(TENT, *welv.special_vehicle_pattern("d2.f1")[:2], [1], 2, 1.5,
                             [0.8, 1.0])
    assert d.extremes() == e.extremes() and d.per_lane == e.per_lane
    # The other lane carries the frequent lane-1 loads: 0.4 x 31.5 x 50 + 0.75 x 300 x 9.4 (on a
    # grid that reaches the tandem's peak).
    f = TWO_LANES.lm3(TENT, "C1", [1], 1, 0.0, None, 2533 * 212)
    assert close(f.per_lane[0][0], 0.4 * 31.5 * 50 + 0.75 * 300 * 9.4)


# ---------------------------------------------------------------- lane placements

def test_lane_placements():
    c = TWO_LANES
    # LM4: 5 kN/m² on each 3.5 m lane.
    p = TENT.lm4_worst_placement(c)
    assert type(p) is welv.GoverningPlacement
    assert p.per_lane == [TENT.udl_extreme(17.5)] * 2 and close(p.max, 2 * 17.5 * 50)
    # LM1 is the lane loads of Carriageway.lm1_lane_loads placed lane by lane.
    assert (TENT.lm1_worst_placement(c, 1, steps=106).extremes() ==
            TENT.worst_placement_per_lane(c, c.lm1_lane_loads(1), steps=106).extremes())
    assert TENT.worst_placement(c).extremes() == (0, 0)
    # A weight of -1 turns the reaction line's minimum into a contribution to the maximum.
    p = REACTION.worst_placement(c, udl=10.0, weights=[1.0, -1.0])
    assert p.lane_weights == [1.0, -1.0] and pair_close(p.extremes(), (100, -100))
    # Axles and a block with the UDL, the same on both lanes: the tandem straddling the peak
    # (9.4 x 100) and the 5 kN/m block centred on it (5 x 9.5), 110 steps of 0.2 m.
    p = TENT.worst_placement(c, 2.0, [(0.0, 100.0), (1.2, 100.0)], [(0.0, 2.0, 10.0)], None, 110)
    assert p.per_lane == [p.per_lane[0]] * 2
    assert pair_close(p.per_lane[0], (2 * 50 + 940 + 47.5, 0)) and close(p.max, 2 * 1087.5)
    # Tonnage class 5: 0.36 x 9 kN/m² spread over 3 m per lane of 3.5 m (3 x 2 / 7).
    loads = c.lm1_lane_loads(5)
    assert close(loads[0][0], 3.5 * (0.36 * 9 * (6 / 7))) and loads[0][1] == [(0.0, 60.0),
                                                                            (1.2, 60.0)]


# (call, error type, text); conversions first, then the checks in their stated order.
ERRORS = [
    (lambda: MODEL.add_carriageway([1], 0.0), ValueError, WIDTH_TEXT.format(0)),
    (lambda: MODEL.add_carriageway([1], float("nan")), ValueError, WIDTH_TEXT.format("NaN")),
    (lambda: MODEL.add_carriageway([1], 7.0, 4), ValueError, BRIDGE_TEXT.format(4)),
    (lambda: MODEL.add_carriageway([1], -1.0, class_=0), ValueError, BRIDGE_TEXT.format(0)),
    (lambda: TWO_LANES.check_lane_count(3), ValueError, LANES_TEXT.format(3, 7, 2)),
    (lambda: TWO_LANES.lm1_lane_loads(3), ValueError, CLASS3_TEXT),
    (lambda: TWO_LANES.lm1_lane_loads(7), ValueError, CLASS_TEXT.format(7)),
    (lambda: TWO_LANES.lm_alphas(0), ValueError, CLASS_TEXT.format(0)),
    # A carriageway without a lane would sum no lane: refused rather than reported as (0, 0).
    (lambda: TENT.lm1_worst_placement(NO_LANE, 1), ValueError, NO_LANE_TEXT.format(2.9)),
    (lambda: TENT.lm4_worst_placement(NO_LANE), ValueError, NO_LANE_TEXT.format(2.9)),
    (lambda: TENT.worst_placement(NO_LANE, udl=10.0), ValueError, NO_LANE_TEXT.format(2.9)),
    (lambda: TENT.worst_placement_per_lane(NO_LANE, []), ValueError, NO_LANE_TEXT.format(2.9)),
    (lambda: TENT.lm1_worst_placement(NO_LANE, 3), ValueError, CLASS3_TEXT),
    (lambda: NO_LANE.lm3(TENT, "C1"), ValueError, LANES_TEXT.format(1, 2.9, 0)),
    # The lane-load count is a count of weights in the text, and comes before the weights.
    (lambda: TENT.worst_placement_per_lane(TWO_LANES, [(1.0, [])] * 3, [1.0]), ValueError,
     WEIGHTS_TEXT.format(3, 2)),
    (lambda: TENT.worst_placement_per_lane(TWO_LANES, []), ValueError, WEIGHTS_TEXT.format(0, 2)),
    (lambda: TENT.lm1_worst_placement(TWO_LANES, 1, [1.0]), ValueError, WEIGHTS_TEXT.format(1, 2)),
    (lambda: TENT.lm4_worst_placement(TWO_LANES, [1.0]), ValueError, WEIGHTS_TEXT.format(1, 2)),
    (lambda: TENT.worst_placement(TWO_LANES, weights=[1, 2, 3]), ValueError,
     WEIGHTS_TEXT.format(3, 2)),
    (lambda: TENT.lm1_en_worst_placement(2.9, 1), ValueError, ROULABLE_TEXT.format(2.9)),
    (lambda: TENT.lm1_en_worst_placement(float("inf"), 1), ValueError, ROULABLE_TEXT.format("inf")),
    (lambda: TENT.lm1_en_worst_placement(2.9, 7), ValueError, CLASS_TEXT.format(7)),
    (lambda: TENT.lm1_en_worst_placement(9.0, 3, [1.0]), ValueError, WEIGHTS_TEXT.format(1, 3)),
    (lambda: TENT.lm1_en_worst_placement(9.0, 3), ValueError, CLASS3_TEXT),
    (lambda: TENT.lm2_class(3), ValueError, CLASS3_TEXT),
    (lambda: TENT.lm2_class(7), ValueError, CLASS_TEXT.format(7)),
    (lambda: TENT.lm71(0.8), ValueError, ALPHA_TEXT.format(0.8)),
    (lambda: TENT.lm71_dynamic(1.0, 0.0), ValueError, L_PHI_TEXT.format(0)),
    (lambda: TENT.lm71_dynamic(1.0, 0.0, maintenance="fast"), ValueError,
     MAINTENANCE_TEXT.format("fast")),
    (lambda: TENT.lm71_dynamic(0.8, 0.0, maintenance="fast"), ValueError, ALPHA_TEXT.format(0.8)),
    (lambda: TENT.pattern_extreme_dynamic([], [], -1.0, maintenance="Quick"), ValueError,
     MAINTENANCE_TEXT.format("quick")),
    # Carriageway.lm3: the vehicle name, then the class, then the engine's checks.
    (lambda: TWO_LANES.lm3(TENT, "VS 49", [], 7), ValueError, VEHICLE_TEXT.format("VS49")),
    (lambda: TWO_LANES.lm3(TENT, "C1", [], 7), ValueError, CLASS_TEXT.format(7)),
    (lambda: TWO_LANES.lm3(TENT, "C1", [], 3, weights=[1.0]), ValueError, NO_VS_LANE_TEXT),
    (lambda: TWO_LANES.lm3(TENT, "C1", [0, 5], 3), ValueError, LANES_TEXT.format(6, 7, 2)),
    (lambda: ONE_LANE.lm3(TENT, "C1", [1]), ValueError, LANES_TEXT.format(2, 3, 1)),
    (lambda: TWO_LANES.lm3(TENT, "C1", [0, 1], 3, weights=[1.0]), ValueError,
     VS_LANES_TEXT.format(2)),
    (lambda: TWO_LANES.lm3(TENT, "C1", weights=[1.0], class_=3), ValueError,
     WEIGHTS_TEXT.format(1, 2)),
    (lambda: TWO_LANES.lm3(TENT, "C1", class_=3), ValueError, CLASS3_TEXT),
    (lambda: TWO_LANES.lm3_custom(TENT, [], [], [], 9), ValueError, CLASS_TEXT.format(9)),
    (lambda: TWO_LANES.lm3_custom(TENT, [], [], [0, 0]), ValueError, VS_LANES_TEXT.format(2)),
    (lambda: welv.en_notional_lanes(2.99), ValueError, ROULABLE_TEXT.format(2.99)),
    (lambda: welv.en_notional_lanes(float("nan")), ValueError, ROULABLE_TEXT.format("NaN")),
    (lambda: welv.special_vehicle_pattern("C 3"), ValueError, VEHICLE_TEXT.format("C3")),
    (lambda: welv.special_vehicle_pattern("48GRUE"), ValueError, VEHICLE_TEXT.format("48GRUE")),
    (lambda: welv.special_vehicle_pattern("vs\t48"), ValueError, VEHICLE_TEXT.format("VS\t48")),
    # Widths of more lanes than any deck carries; 3000 m (1000 lanes) is accepted.
    (lambda: MODEL.add_carriageway([1], 3e8), ValueError, WIDE_TEXT.format("3e8")),
    (lambda: welv.en_notional_lanes(1e308), ValueError, WIDE_TEXT.format("1e308")),
    (lambda: TENT.lm1_en_worst_placement(3000.5, 1), ValueError, WIDE_TEXT.format(3000.5)),
    # Placement counts bounded before anything is allocated, positions and loads finite.
    (lambda: TWO_LANES.lm3(TENT, "C1", steps=2**64 - 1), ValueError,
     STEPS_TEXT.format(2**64 - 1)),
    (lambda: TENT.lm1_worst_placement(TWO_LANES, 1, steps=2**61), ValueError,
     STEPS_TEXT.format(2**61)),
    (lambda: TENT.lm71(1.0, steps=2**62), ValueError, STEPS_TEXT.format(2**62)),
    (lambda: TENT.lm1(9.0, 1.0, 300.0, 1.0, math.nan), ValueError,
     "axle_spacing must be finite (got NaN)"),
    (lambda: TENT.lm3([(0.0, 1.0), (math.inf, 1.0)]), ValueError,
     "vehicle_axles[1] offset must be finite (got inf)"),
    (lambda: TENT.lm3_with_lm1(CRANE, math.nan, 3.0), ValueError,
     "clearance must be finite (got NaN)"),
    (lambda: TENT.worst_placement(TWO_LANES, 1.0, [], [(0.0, math.inf, 1.0)]), ValueError,
     "segments[0] length must be finite (got inf)"),
    (lambda: TWO_LANES.lm3_custom(TENT, [(0.0, math.nan)], []), ValueError,
     "axles[0] load must be finite (got NaN)"),
    # A weight list of the wrong length is refused by its len(), not after a billion items.
    (lambda: TENT.worst_placement(TWO_LANES, weights=range(10**9)), ValueError,
     WEIGHTS_TEXT.format(10**9, 2)),
    (lambda: TENT.lm1_worst_placement(TWO_LANES, 1, weights=range(10**9)), ValueError,
     WEIGHTS_TEXT.format(10**9, 2)),
    (lambda: TENT.lm4_worst_placement(TWO_LANES, weights=range(10**9)), ValueError,
     WEIGHTS_TEXT.format(10**9, 2)),
    (lambda: TENT.lm1_en_worst_placement(11.0, 1, weights=range(10**9)), ValueError,
     WEIGHTS_TEXT.format(10**9, 3)),
    (lambda: TWO_LANES.lm3(TENT, "C1", weights=range(10**9)), ValueError,
     WEIGHTS_TEXT.format(10**9, 2)),
    (lambda: TWO_LANES.lm3_custom(TENT, [(0.0, 1.0)], [], weights=range(10**9)), ValueError,
     WEIGHTS_TEXT.format(10**9, 2)),
]


@pytest.mark.parametrize("call, error, text", ERRORS)
def test_refusals(call, error, text):
    with pytest.raises(error) as info:
        call()
    assert str(info.value) == text


def test_the_bounds_themselves_are_accepted():
    assert MODEL.add_carriageway([1], 3000.0).lane_count == 1000
    assert welv.en_notional_lanes(3000.0) == (1000, 3.0, 0.0)
    assert TENT.lm71(1.0, steps=10**7) == TENT.lm71(1.0, steps=10**7)


@pytest.mark.parametrize("call, param", [
    (lambda: TWO_LANES.lm3(TENT, 5, [], 7), "vehicle"),
    (lambda: TWO_LANES.lm3(TENT, "VS 49", lanes=None), "lanes"),
    (lambda: TWO_LANES.lm3(TENT, "C1", [[0]]), "lanes"),
    (lambda: TWO_LANES.lm3(REACTION.x, "C1"), "il"),
    (lambda: TWO_LANES.lm3_custom(TENT, [[0.0, 24.0]], []), "axles"),
    (lambda: TWO_LANES.lm3_custom(TENT, [(0.0, 24.0)], [[0.0, 1.0, 2.0]]), "blocks"),
    (lambda: TWO_LANES.lm_alphas(256), "class_"),
    (lambda: TENT.lm1_worst_placement(TENT, 1), "carriageway"),
    (lambda: TENT.worst_placement(TWO_LANES, axles=None), "axles"),
    (lambda: TENT.worst_placement_per_lane(TWO_LANES, [[1.0, []]]), "lane_loads"),
    (lambda: TENT.lm2_class(-1), "class_"),
    (lambda: MODEL.add_carriageway("12", 7.0), "bars"),
    (lambda: TWO_LANES.check_lane_count(-1), "requested"),
    (lambda: welv.special_vehicle_pattern(48), "name"),
])
def test_conversion_errors_name_the_argument(call, param):
    with pytest.raises((TypeError, OverflowError)) as info:
        call()
    assert info.value.__notes__ == [f"while processing '{param}'"]


# ---------------------------------------------------------------- carriageway and helpers

@pytest.mark.parametrize("width, widths, centres", [
    (7.0, [3.5, 3.5], [-1.75, 1.75]),
    (5.5, [2.75, 2.75], [-1.375, 1.375]),
    (10.0, [10 / 3] * 3, [-10 / 3, 0.0, 10 / 3]),
    (4.0, [4.0], [0.0]),
    (2.9, [], []),
])
def test_carriageway_lanes(width, widths, centres):
    c = MODEL.add_carriageway([7, 99, 3], width, 2)  # bar ids are not looked up
    assert type(c) is welv.Carriageway
    assert c.carried_bars == [7, 99, 3] and c.chargeable_width == width
    assert c.lane_count == len(widths) and c.lane_widths == pytest.approx(widths, rel=1e-15)
    assert c.lane_centres == pytest.approx(centres, rel=1e-15)
    assert c.check_lane_count(len(widths)) is None


def test_carriageway_factors_and_lane_loads():
    assert TWO_LANES.lm1_lane_loads(1) == [(31.5, [(0.0, 300.0), (1.2, 300.0)]),
                                           (10.5, [(0.0, 200.0), (1.2, 200.0)])]
    assert TWO_LANES.lm_alphas(5) == (0.2, 0.3, 0.36, 1.3, 1.3, 0.36)
    assert TWO_LANES.lm_alphas(class_=1) == (1.0, 1.0, 1.0, 1.2, 1.2, 0.8)
    four = MODEL.add_carriageway([1], 12.0)
    assert [len(axles) for _, axles in four.lm1_lane_loads(2)] == [2, 2, 2, 0]
    assert NO_LANE.lm1_lane_loads(1) == [] and NO_LANE.lane_count == 0


@pytest.mark.parametrize("width, expected", [
    (3.0, (1, 3.0, 0.0)),
    (5.39, (1, 3.0, 5.39 - 3.0)),
    (5.4, (2, 2.7, 0.0)),
    (5.99, (2, 2.995, 0.0)),
    (6.0, (2, 3.0, 0.0)),
    (10.5, (3, 3.0, 1.5)),
])
def test_en_notional_lanes(width, expected):
    got = welv.en_notional_lanes(width)
    assert got == expected and type(got[0]) is int


def test_special_vehicle_patterns():
    crane = ([(0.0, 24.0), (1.65, 24.0), (3.68, 24.0), (5.33, 24.0)], [], 96.0)
    for name in ("vs_48_grue", "VS 48", "grue48", "VS48GRUE", "v.s.4.8"):
        assert welv.special_vehicle_pattern(name) == crane
    assert welv.special_vehicle_pattern("d2.f1") == ([], [(0.0, 21.7, 245.0)], 245.0)
    axles, blocks, total = welv.special_vehicle_pattern("C1")
    assert total == 94.0 and len(axles) == 3 and len(blocks) == 1
    assert welv.special_vehicle_pattern("e3f2")[2] == 376.0
    assert welv.psi_frequent() == (0.4, 0.75, 0.75)


# ---------------------------------------------------------------- the parameter named class_

# A traffic or bridge class: `class_`, as `class` is a reserved word that no call can write as a
# keyword and no signature can show.
CLASS_CALLABLES = [
    welv.Carriageway.lm3, welv.Carriageway.lm3_custom, welv.Carriageway.lm_alphas,
    welv.Carriageway.lm1_lane_loads, welv.InfluenceLine.lm2_class,
    welv.InfluenceLine.lm1_worst_placement, welv.InfluenceLine.lm1_en_worst_placement,
    welv.Model.add_carriageway, welv.coef_bc, welv.coef_bt, welv.system_a_intensity,
]


def test_class_by_position_and_by_keyword():
    assert TENT.lm2_class(class_=2) == TENT.lm2_class(2)
    assert (TENT.lm1_worst_placement(TWO_LANES, class_=2, steps=50).extremes() ==
            TENT.lm1_worst_placement(TWO_LANES, 2, steps=50).extremes())
    assert (TENT.lm1_en_worst_placement(9.0, class_=2, steps=50).extremes() ==
            TENT.lm1_en_worst_placement(9.0, 2, None, 50).extremes())
    assert TWO_LANES.lm1_lane_loads(class_=2) == TWO_LANES.lm1_lane_loads(2)
    assert (ONE_LANE.lm3(TENT, "C2", class_=2, steps=50).extremes() ==
            ONE_LANE.lm3(TENT, "C2", [0], 2, steps=50).extremes())
    assert MODEL.add_carriageway([1], 7.0, class_=3).lane_count == 2
    with pytest.raises(TypeError) as info:
        TENT.lm2_class(1, class_=2)
    assert str(info.value) == "InfluenceLine.lm2_class() got multiple values for argument 'class_'"


def test_signatures():
    assert str(inspect.signature(welv.Carriageway.lm3)) == (
        "(self, /, il, vehicle, lanes=Ellipsis, class_=1, clearance=0.0, weights=None, "
        "steps=2000)")
    assert str(inspect.signature(MODEL.add_carriageway)) == "(bars, chargeable_width, class_=1)"
    for f in CLASS_CALLABLES:
        assert "class_" in inspect.signature(f).parameters, f.__qualname__
    assert str(inspect.signature(TWO_LANES.check_lane_count)) == "(requested)"
    assert str(inspect.signature(TENT.lm71_dynamic)) == (
        "(alpha, l_phi, steps=2000, maintenance=Ellipsis)")
    assert str(inspect.signature(TENT.worst_placement)) == (
        "(carriageway, udl=0.0, axles=Ellipsis, segments=Ellipsis, weights=None, steps=1000)")
    assert str(inspect.signature(TENT.unloaded_train)) == "()"
    assert str(inspect.signature(TENT.lm4_worst_placement(TWO_LANES).extremes)) == "()"
    assert str(inspect.signature(welv.en_notional_lanes)) == "(roulable_width)"
    assert str(inspect.signature(welv.psi_frequent)) == "()"


# ---------------------------------------------------------------- result classes

def test_result_objects_hold_copies():
    results = [
        TENT.lm4_worst_placement(TWO_LANES),
        ONE_LANE.lm3(TENT, "C1", steps=100),
        TENT.lm1_en_worst_placement(11.0, 1, steps=100),
    ]
    for r in results:
        assert r.extremes() == (r.max, r.min)
        weights = r.lane_weights
        weights.append(7.0)
        assert r.lane_weights != weights
    for r in results[:2]:
        lanes = r.per_lane
        lanes.clear()
        assert r.per_lane != []
    numbering = results[2].max_numbering
    numbering[0] = 99
    assert results[2].max_numbering[0] != 99
    for cls in (welv.Carriageway, welv.GoverningPlacement, welv.Lm3Placement,
                welv.EnLm1Placement):
        with pytest.raises(TypeError) as info:
            cls()
        assert str(info.value) == f"cannot create 'welv.{cls.__name__}' instances"
    with pytest.raises(AttributeError):
        results[0].max = 1.0


def signed_areas(line):
    """The areas of a line's positive and negative parts, each segment split where it crosses
    zero."""
    pos = neg = 0.0
    pts = list(zip(line.x, line.values))
    for (x0, v0), (x1, v1) in zip(pts, pts[1:]):
        if v0 * v1 < 0.0:
            xc = x0 + (x1 - x0) * v0 / (v0 - v1)
            parts = [(x0, v0, xc, 0.0), (xc, 0.0, x1, v1)]
        else:
            parts = [(x0, v0, x1, v1)]
        for a, va, b, vb in parts:
            area = (b - a) * (va + vb) / 2.0
            pos, neg = (pos + area, neg) if va + vb > 0.0 else (pos, neg + area)
    return pos, neg


def test_lm1_udl_goes_where_it_adds_to_the_effect():
    """On the mid-span moment line of the first of two 10 m spans (of one sign in span 1, of the
    other in span 2), LM1's uniform load goes on the adverse zones: those of positive ordinates
    for the largest effect, those of negative ones for the smallest, never on the whole line."""
    m = welv.Model()
    mat = m.add_material(3e7)
    sec = m.add_section(sx=1.0, ix=0.1, iy=0.1, iz=0.1)
    nodes = [m.add_node(1.0 * i, 0.0, 0.0) for i in range(21)]
    for a, b in zip(nodes, nodes[1:]):
        m.add_bar(a, b, sec, mat)
    m.support(nodes[0], "dx dy dz rx")
    m.support(nodes[10], "dy dz")
    m.support(nodes[20], "dy dz")
    line = m.influence_line("bar_force", nodes, bar=5, xi=1.0, force_comp="my")
    pos, neg = signed_areas(line)
    assert pos > 0.1 and neg < -0.1  # both zones, of either sign
    assert line.lm1(9.0, 1.0, 0.0, 0.0, 1.2) == pytest.approx((9.0 * pos, 9.0 * neg), rel=1e-12)
