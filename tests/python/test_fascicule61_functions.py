"""The Fascicule 61 road-load functions: vehicles, convoy types and wheel sets as data, the
coefficient tables and formulas against closed forms, the bridge-class and a1 refusals after
every conversion, and two convoys placed on the mid-span moment line of a beam."""

import inspect
import math

import pytest

import welv

CLASS_TEXT = "bridge class must be 1, 2 or 3 (got {})"
A1_TEXT = ("Fascicule 61 Titre II Art. 4.21 a1 has no cell for class {} with {} loaded lane(s) "
           "(empty cell - excluded by the class definition)")
TYPE_TEXT = "unknown convoy-type '{}' (expected C2/D2F1/D3F1/D3F2/E2F1/E3F1/E3F2)"

PATTERNS = [
    (welv.mc80, ([], [(0.0, 4.9, 72.0)])),
    (welv.mc120, ([], [(0.0, 6.1, 110.0)])),
    (welv.me80, ([(0.0, 22.0), (1.5, 22.0)], [])),
    (welv.me120, ([(0.0, 33.0), (1.8, 33.0)], [])),
    (welv.bc_truck, ([(0.0, 6.0), (4.5, 12.0), (6.0, 12.0)], [])),
    (welv.br_wheel, ([(0.0, 10.0)], [])),
    (welv.bt_tandem, ([(0.0, 16.0), (1.35, 16.0)], [])),
    (welv.convoi_d, ([], [(0.0, 11.0, 140.0), (19.0, 11.0, 140.0)])),
    (welv.convoi_e, ([], [(0.0, 15.0, 200.0), (33.0, 15.0, 200.0)])),
    (welv.bc_convoy, ([(0.0, 6.0), (4.5, 12.0), (6.0, 12.0), (10.5, 6.0), (15.0, 12.0),
                       (16.5, 12.0)], [])),
    (lambda: welv.bc_convoy(5.0), welv.bc_convoy()),
    (lambda: welv.bc_convoy(front_axle_distance=12.0)[0][3:],
     [(12.0, 6.0), (16.5, 12.0), (18.0, 12.0)]),
    (welv.bc_truck_wheels, [(0.0, -1.0, 3.0), (0.0, 1.0, 3.0), (4.5, -1.0, 6.0), (4.5, 1.0, 6.0),
                            (6.0, -1.0, 6.0), (6.0, 1.0, 6.0)]),
    (welv.bt_tandem_wheels, [(0.0, -1.0, 8.0), (0.0, 1.0, 8.0), (1.35, -1.0, 8.0),
                             (1.35, 1.0, 8.0)]),
]


@pytest.mark.parametrize("call, expected", PATTERNS)
def test_vehicles_and_wheel_sets(call, expected):
    assert call() == expected


@pytest.mark.parametrize("name, expected", [
    ("C2", ([(0.0, 7.0), (2.75, 12.75), (4.1, 12.75)], [(6.825, 7.75, 87.5)])),
    ("d2f1", ([], [(0.0, 21.7, 245.0)])),
    ("D3F1", ([], [(0.0, 17.05, 250.0)])),
    ("d3.f2", ([], [(0.0, 9.3, 125.0), (24.0, 9.3, 125.0)])),
    ("E2F1.", ([], [(0.0, 31.0, 350.0)])),
    ("e3F1", ([], [(0.0, 26.35, 400.0)])),
    ("e.3.f.2", ([], [(0.0, 12.4, 188.0), (24.0, 12.4, 188.0)])),
])
def test_convoy_types(name, expected):
    assert welv.convoi_type(name) == expected


@pytest.mark.parametrize("name, shown", [
    ("e3 f2", "E3 F2"),  # spaces stay
    ("D3-F1", "D3-F1"),
    ("C1", "C1"),
    ("", ""),
    ("é3f2", "é3F2"),  # only ASCII letters change case
])
def test_unknown_convoy_types(name, shown):
    with pytest.raises(ValueError) as info:
        welv.convoi_type(name)
    assert str(info.value) == TYPE_TEXT.format(shown)


# (call, expected, relative tolerance; None: exactly equal)
VALUES = [
    (lambda: welv.coef_bc(1, 1), 1.2, None),
    (lambda: welv.coef_bc(1, 3), 0.95, None),
    (lambda: welv.coef_bc(1, 6), 0.7, None),
    (lambda: welv.coef_bc(3, 2), 0.8, None),
    (lambda: welv.coef_bc(2, 3), None, None),
    (lambda: welv.coef_bc(3, 0), None, None),
    (lambda: welv.coef_bc(1, 0), None, None),
    (lambda: welv.coef_bc(1, 2**64 - 1), 0.7, None),
    (lambda: welv.coef_bt(1), 1.0, None),
    (lambda: welv.coef_bt(2), 0.9, None),
    (lambda: welv.coef_bt(3), None, None),
    (lambda: welv.system_a_intensity(1, 2, 30.0, 3.5), 1.0871429, 1e-7),
    (lambda: welv.system_a_intensity(2, 2, 30.0, 3.5), 0.8386531, 1e-7),
    # a1 A(l) = 0.8 x 0.39983 falls under the floor 0.4 - 0.0002 l = 0.36.
    (lambda: welv.system_a_intensity(3, 2, 200.0, 2.75), 0.36, 1e-15),
    (lambda: welv.system_a_intensity(1, 9, 30.0, 7.0), 0.7 * (36 / 42 + 0.23) * 0.5, 1e-15),
    # The ends of the lane widths: a2 = 3.5/v from 3.5 down to 0.35.
    (lambda: welv.system_a_intensity(1, 2, 30.0, 1.0), 1.0871429 * 3.5, 1e-7),
    (lambda: welv.system_a_intensity(1, 2, 30.0, 10.0), 1.0871429 * 0.35, 1e-7),
    (lambda: welv.coef_majoration_dynamique(20, 100, 50), 1.1466667, 1e-7),
    (lambda: welv.coef_majoration_dynamique(20, 100, 0.0), 1.08, 1e-15),
    (lambda: welv.coef_majoration_dynamique(20, 100, -5.0), 1.08, 1e-15),
    (lambda: welv.courbon_coefficient([-3, 0, 3], 1.5, 2), 0.5833333, 1e-7),
    (lambda: welv.courbon_coefficient([-3, 0, 3], 1.5, 0), 1 / 3 - 0.25, 1e-15),
    (lambda: welv.courbon_coefficient([-3, 0, 3, 6], 0.0, 1), 0.25, None),
    (lambda: welv.courbon_coefficient([4.0], 1.0, 0), 1.0, None),
    (lambda: welv.courbon_coefficient([2.0, 2.0], 1.0, 1), 0.5, None),
    (lambda: welv.courbon_coefficient([-3, 0, 3], 1.5, 3), 0.0, None),
    (lambda: welv.courbon_coefficient([], 1.0, 0), 0.0, None),
]


@pytest.mark.parametrize("call, expected, rel", VALUES)
def test_coefficients(call, expected, rel):
    got = call()
    if rel is None:
        assert got == expected and type(got) is type(expected)
    else:
        assert math.isclose(got, expected, rel_tol=rel)


@pytest.mark.parametrize("call, error, text", [
    (lambda: welv.coef_bc(4, 1), ValueError, CLASS_TEXT.format(4)),
    (lambda: welv.coef_bc(0, 0), ValueError, CLASS_TEXT.format(0)),
    (lambda: welv.coef_bt(0), ValueError, CLASS_TEXT.format(0)),
    (lambda: welv.system_a_intensity(255, 0, 30.0, 3.5), ValueError, CLASS_TEXT.format(255)),
    (lambda: welv.system_a_intensity(2, 3, 30.0, 3.5), ValueError, A1_TEXT.format("Deuxieme", 3)),
    (lambda: welv.system_a_intensity(1, 0, 30.0, 3.5), ValueError, A1_TEXT.format("Premiere", 0)),
    (lambda: welv.system_a_intensity(3, 7, 30.0, 3.5), ValueError,
     A1_TEXT.format("Troisieme", 7)),
    # Positions, lengths and loads where the formula has no meaning; their valid neighbours are
    # among the values above.
    (lambda: welv.bc_convoy(math.nan), ValueError, "front_axle_distance must be finite (got NaN)"),
    (lambda: welv.bc_convoy(math.inf), ValueError, "front_axle_distance must be finite (got inf)"),
    (lambda: welv.al_magnitude(0.0), ValueError, "loaded_length must be > 0 (got 0)"),
    (lambda: welv.al_magnitude(-12.0), ValueError, "loaded_length must be > 0 (got -12)"),
    (lambda: welv.al_magnitude(math.nan), ValueError, "loaded_length must be > 0 (got NaN)"),
    (lambda: welv.system_a_intensity(1, 1, 0.0, 3.5), ValueError,
     "loaded_length must be > 0 (got 0)"),
    # Lane widths that are none, a NaN, one too narrow to leave a2 = v0/v finite, and a lane in
    # mm, which would divide the intensity by a thousand.
    *[(lambda v=v: welv.system_a_intensity(1, 1, 30.0, v), ValueError,
       f"lane_width must be between 1 and 10 m (got {shown}): lane widths are in metres")
      for v, shown in [(0.0, "0"), (-3.0, "-3"), (math.nan, "NaN"), (5e-324, "5e-324"),
                       (3500.0, "3500")]],
    (lambda: welv.coef_majoration_dynamique(0.0, 100, 50), ValueError,
     "span_l must be > 0 (got 0)"),
    (lambda: welv.coef_majoration_dynamique(20, -1.0, 50), ValueError,
     "dead_g must be > 0 (got -1)"),
    (lambda: welv.coef_majoration_dynamique(20, 0.0, 50), ValueError,
     "dead_g must be > 0 (got 0)"),
    (lambda: welv.coef_majoration_dynamique(20, 100, math.inf), ValueError,
     "live_s must be finite (got inf)"),
])
def test_refusals(call, error, text):
    with pytest.raises(error) as info:
        call()
    assert str(info.value) == text


@pytest.mark.parametrize("call, error, param", [
    # The class is checked only once every argument converts.
    (lambda: welv.coef_bc(4, -1), OverflowError, "files"),
    (lambda: welv.coef_bc(256, 1), OverflowError, "class_"),
    (lambda: welv.system_a_intensity(9, 1, 30.0, "wide"), TypeError, "lane_width"),
    (lambda: welv.courbon_coefficient("abc", 1.0, 0), TypeError, "beam_x"),
    (lambda: welv.convoi_type(3), TypeError, "name"),
])
def test_conversion_errors_come_first(call, error, param):
    with pytest.raises(error) as info:
        call()
    assert info.value.__notes__ == [f"while processing '{param}'"]


def test_signatures():
    assert welv.bc_convoy.__text_signature__ == "(front_axle_distance=10.5)"
    assert str(inspect.signature(welv.system_a_intensity)) == (
        "(class_, loaded_lanes, loaded_length, lane_width)")
    assert welv.coef_bc(class_=1, files=2) == 1.1
    assert welv.mc80.__text_signature__ == "()"
    with pytest.raises(TypeError):
        welv.mc80(1)


def test_convoys_on_the_midspan_moment():
    m = welv.Model()
    mat = m.add_material(30e9, nu=0.2)
    sec = m.add_section(sx=0.5, ix=0.01, iy=0.02, iz=0.03)
    nodes = [m.add_node(x, 0, 0) for x in (0.0, 10.0, 20.0)]
    m.add_bar(nodes[0], nodes[1], sec, mat)
    m.add_bar(nodes[1], nodes[2], sec, mat)
    m.support(nodes[0], "dx dy dz rx")
    m.support(nodes[2], "dy dz")
    line = m.influence_line("bar_force", nodes, bar=1, xi=1.0, force_comp="my")  # [0, 5, 0]
    # D3F1 at steps 2: the middle position centres the 17.05 m block on the peak.
    hi, lo = line.pattern_extreme(*welv.convoi_type("d3f1"), steps=2)
    assert math.isclose(hi, 250 / 17.05 * (50 - 1.475**2 / 2), rel_tol=1e-12)
    assert math.isclose(hi, 717.1875, rel_tol=1e-12) and lo == 0
    # The file's third axle on the peak lies on the grid of 73 steps of 0.5 m: axles at 4, 8.5,
    # 10, 14.5, 19 and 20.5 give 6 x 2 + 12 x 4.25 + 12 x 5 + 6 x 2.75 + 12 x 0.5.
    hi, lo = line.pattern_extreme(*welv.bc_convoy(10.5), steps=73)
    assert math.isclose(hi, 145.5, rel_tol=1e-12) and lo == 0
