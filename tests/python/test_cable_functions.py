"""The single-cable functions and CableEndForces: known cables through every
accessor, tension control with its one-target rule, the surrogate stiffness
with its note, UELM stage 1 with its prefix, and kernel errors raised with
their own text."""

import inspect
import math
import random
from fractions import Fraction

import pytest

import welv


def close(a, b, rel=1e-9):
    return math.isclose(a, b, rel_tol=rel, abs_tol=0.0)


# ---------------------------------------------------------------- cable_catenary

# (dx, dz, l0, ea, w) -> h, v1, v2, t1, t2, taut_series; solved independently.
KNOWN = [
    ((10.1, 0.0, 10.0, 1e6, 0.0), 10000.0, 0.0, 0.0, 10000.0, 10000.0, True),
    ((100.0, 0.0, 102.0, 1e8, 100.0), 14421.052011738555, -5100.0, 5100.0, 15296.298281782708,
     15296.298281782708, False),
    ((80.0, 30.0, 86.0, 2e8, 50.0), 9419.25684441252, 1435.1371335134472, 5735.1371335134472,
     9527.9598074824653, 11027.882727034095, False),
]


@pytest.mark.parametrize("args, h, v1, v2, t1, t2, series", KNOWN)
def test_known_cables(args, h, v1, v2, t1, t2, series):
    dx, dz, l0, ea, w = args
    c = welv.cable_catenary(*args)
    assert type(c) is welv.CableEndForces
    assert close(c.h, h)
    assert abs(c.v1 - v1) <= 1e-9 * h and abs(c.v2 - v2) <= 1e-9 * h
    assert close(c.t1, t1) and close(c.t2, t2)
    assert c.l0 == l0 and c.taut_series is series and c.regime == "exact"
    assert type(c.iters) is int
    assert c.force_end1() == (c.h, c.v1)
    assert c.force_end2() == (-c.h, -c.v2)
    assert math.isclose(c.v2 - c.v1, w * l0, abs_tol=1e-9 * h)
    # The curve runs from end 1 to end 2.
    assert c.position_at(0.0) == (0.0, 0.0)
    x, z = c.position_at(l0)
    assert abs(x - dx) <= 1e-12 * l0 and abs(z - dz) <= 1e-12 * l0
    (f11, f12), (f21, f22) = c.flexibility()
    assert f12 == f21
    (k11, k12), (k21, k22) = c.stiffness()
    assert math.isclose(k11 * f11 + k12 * f21, 1.0, rel_tol=1e-12)
    assert math.isclose(k21 * f12 + k22 * f22, 1.0, rel_tol=1e-12)
    assert abs(k11 * f12 + k12 * f22) <= 1e-12 * abs(k11 * f12) + 1e-15
    # The length sensitivity is the change of the solve with the ends held
    # (fourth-order central differences: H varies fast with L0 near taut).
    e = 1e-4 * l0
    h_at, v_at = {}, {}
    for k in (-2, -1, 1, 2):
        s = welv.cable_catenary(dx, dz, l0 + k * e, ea, w)
        h_at[k], v_at[k] = s.h, s.v1
    dh, dv = c.d_dl0()
    slope = lambda f: (8 * (f[1] - f[-1]) - (f[2] - f[-2])) / (12 * e)
    assert math.isclose(dh, slope(h_at), rel_tol=1e-6)
    assert abs(dv - slope(v_at)) <= 1e-6 * math.hypot(dh, dv)


def test_symmetric_cable_midpoint_and_stretched_length():
    c = welv.cable_catenary(100.0, 0.0, 102.0, 1e8, 100.0)
    x, z = c.position_at(s=51.0)
    assert close(x, 50.0) and close(z, -8.7537632004415)
    assert close(c.stretched_length(), 102.0150105774992, 1e-12)
    # A weightless taut cable stretches to its chord.
    assert close(welv.cable_catenary(30.0, 40.0, 49.9, 1e6, 0.0).stretched_length(), 50.0, 1e-12)


@pytest.mark.parametrize("args, text", [
    ((math.nan, 0.0, 10.0, math.inf, 1.0), "non-finite cable input: dx"),
    ((10.0, 0.0, 10.0, 0.0, -1.0), "cable EA must be > 0 (got 0)"),
    ((10.0, 0.0, -2.0, 1.0, 1.0), "cable L0 must be > 0 (got -2)"),
    ((0.0, 5.0, 10.0, 1.0, 1.0),
     "vertical cable chord (horizontal projection 0 vs scale 10): the (H,V) catenary "
     "parameterization degenerates; vertical hangers are not supported"),
    ((105.0, 0.0, 100.0, 1e6, 1.0),
     "chord length 105 exceeds the stretched cable length admissible within the linear-elastic "
     "model (105 at 0.05 mean strain)"),
    ((6.0, 8.0, 10.0, 1e6, 0.0),
     "weightless cable with chord 10 <= L0 10: zero tension, indeterminate geometry"),
])
def test_catenary_errors_without_prefix(args, text):
    with pytest.raises(ValueError) as info:
        welv.cable_catenary(*args)
    assert str(info.value) == text


# ---------------------------------------------------------------- cable_tension_control

@pytest.mark.parametrize("kwargs, l0, h", [
    ({"h": 6000.0}, 102.91202145554807, 6000.0),
    ({"t1": 7000.0}, 102.46552607785001, 6514.4462526367811),
    ({"h": None, "t2": 9000.0, "t1": None}, None, None),
])
def test_tension_control(kwargs, l0, h):
    got_l0, c = welv.cable_tension_control(100.0, 0.0, 1e8, 50.0, **kwargs)
    assert type(got_l0) is float and type(c) is welv.CableEndForces
    if l0 is not None:
        assert close(got_l0, l0, 1e-8) and close(c.h, h, 1e-8)
    (name, target), = ((k, v) for k, v in kwargs.items() if v is not None)
    assert close(getattr(c, name), target)
    # The result reproduces itself through the forward solve.
    again = welv.cable_catenary(100.0, 0.0, got_l0, 1e8, 50.0)
    assert (again.h, again.v1, again.l0) == (c.h, c.v1, c.l0)


def test_tension_control_of_a_weightless_cable():
    l0, c = welv.cable_tension_control(30.0, 40.0, 1e6, 0.0, h=1000.0)
    assert close(l0, 49.916805324459235, 1e-12)
    assert close(c.t1, 1666.6666666666667) and close(c.h, 1000.0)
    l0, c = welv.cable_tension_control(30.0, 40.0, 1e6, 0.0, None, 2500.0)
    assert close(l0, 50.0 * 1e6 / (1e6 + 2500.0), 1e-12) and close(c.t1, 2500.0)


@pytest.mark.parametrize("kwargs", [{}, {"h": 5.0, "t2": 5.0}, {"h": 1.0, "t1": 1.0, "t2": 1.0},
                                    {"h": None, "t1": None, "t2": None}])
def test_tension_control_needs_exactly_one_target(kwargs):
    # Checked before the engine runs: the chord here would be refused.
    with pytest.raises(ValueError) as info:
        welv.cable_tension_control(0.0, 1.0, 1.0, 1.0, **kwargs)
    assert str(info.value) == "give exactly one tension target: h=, t1= or t2="


@pytest.mark.parametrize("args, kwargs, text", [
    ((math.nan, 0.0, 1.0, 1.0), {"t2": math.inf}, "non-finite cable input: target tension"),
    ((1.0, 0.0, 1.0, 1.0), {"h": -0.0}, "tension-control target must be > 0 (got -0)"),
    ((104.5, 0.0, 1e8, 50.0), {"h": 1e7},
     "tension control could not bracket the taut-branch root on L0 in [100, 100]: target "
     "tension above the elastic cap or below the self-weight floor"),
    ((3.0, 4.0, math.nan, 0.0), {"t1": 1.0}, "non-finite cable input: ea"),
])
def test_tension_control_errors_without_prefix(args, kwargs, text):
    with pytest.raises(ValueError) as info:
        welv.cable_tension_control(*args, **kwargs)
    assert str(info.value) == text


# ---------------------------------------------------------------- cable_k_comb

NOTE = ("NOTE: cable sag parameter w*Lc/H = 0.2 exceeds 0.1: the linear (Ernst) surrogate "
        "stiffness error bound chi^2/10 = 4.000e-3 exceeds 1e-3 relative; use the exact catenary "
        "regime")


@pytest.mark.parametrize("args, k, chi, note", [
    ((2e9, 100.0, 100.0, 1e5), 1132075.4716981132, 0.1, None),
    ((2e9, 100.0, 200.0, 1e5), 295566.50246305419, 0.2, NOTE),
    ((2e6, 200.0, 0.5, 500.0), 697.6744186046512, 0.2, NOTE),
    ((3e6, 60.0, 0.0, 10.0), 5e4, 0.0, None),
])
def test_k_comb(args, k, chi, note):
    got_k, got_chi, got_note = welv.cable_k_comb(*args)
    assert close(got_k, k, 1e-12) and got_chi == chi and got_note == note


@pytest.mark.parametrize("args, text", [
    ((1.0, 1.0, 1.0, 0.0), "tension-control target must be > 0 (got 0)"),
    ((1.0, 0.0, 1.0, 1.0), "cable L0 must be > 0 (got 0)"),
    ((1.0, 1.0, math.nan, 1.0), "non-finite cable input: w"),
])
def test_k_comb_errors_without_prefix(args, text):
    with pytest.raises(ValueError) as info:
        welv.cable_k_comb(*args)
    assert str(info.value) == text


# ---------------------------------------------------------------- uelm_stage1

@pytest.mark.parametrize("w, h, l0", [(0.0, 2500.0, 50.98889516907063),
                                      (10.0, 3750.0, 51.02456593096690)])
def test_uelm_stage1(w, h, l0):
    got_h, node_z, segment_l0 = welv.uelm_stage1(0, 0, 100, 0, [50], [1000], 0, 10, 1e8, w)
    assert close(got_h, h) and len(node_z) == 1 and close(node_z[0], -10.0)
    assert len(segment_l0) == 2 and all(close(s, l0) for s in segment_l0)


def test_uelm_stage1_shapes_and_sequences():
    h, node_z, segment_l0 = welv.uelm_stage1(
        x_left=0.0, z_left=2.0, x_right=120.0, z_right=-4.0, hanger_x=(30, 60, 90),
        hanger_load=range(500, 800, 100), sag_node=1, sag=9.0, ea=1e8, w=2.0)
    assert type(node_z) is list and len(node_z) == 3 and len(segment_l0) == 4
    assert close(node_z[1], (2.0 - 4.0) / 2 - 9.0)


def test_uelm_stage1_many_hangers_meet_the_exact_funicular():
    # 10,000 hangers at random abscissae with random loads, and the cable's weight: H and the
    # elevations against the moments computed exactly (rationals), within rounding of the
    # largest elevation. Summing the moments hanger by hanger took time quadratic in the
    # hangers (seconds at 40,000); the lengths come one per segment.
    rnd = random.Random(3)
    n, w, z_right, sag, sag_node = 10_000, 5.0, 7.0, 12.0, 3_333
    xs = sorted(rnd.uniform(0.0, 100.0) for _ in range(n))
    loads = [rnd.uniform(0.5, 20.0) for _ in range(n)]
    h, node_z, segment_l0 = welv.uelm_stage1(0.0, 0.0, 100.0, z_right, xs, loads, sag_node,
                                             sag, 1e11, w)
    span = Fraction(100)
    reaction = Fraction(w) * span / 2 + sum(Fraction(p) * (span - Fraction(x)) / span
                                            for p, x in zip(loads, xs))
    moments, left_sum, left_load, previous = [], Fraction(0), Fraction(0), Fraction(xs[0])
    for x, p in zip(xs, loads):
        left_sum += (Fraction(x) - previous) * left_load
        moments.append(reaction * Fraction(x) - Fraction(w) * Fraction(x) ** 2 / 2 - left_sum)
        left_load, previous = left_load + Fraction(p), Fraction(x)
    exact_h = moments[sag_node] / Fraction(sag)
    exact_z = [float(Fraction(x) * Fraction(z_right) / span - m / exact_h)
               for x, m in zip(xs, moments)]
    assert h == pytest.approx(float(exact_h), rel=1e-12)
    scale = max(abs(z) for z in exact_z)
    assert max(abs(a - b) for a, b in zip(node_z, exact_z)) <= 1e-12 * scale
    assert len(segment_l0) == n + 1 and min(segment_l0) > 0


@pytest.mark.parametrize("args, text", [
    ((0, 0, 100, 0, [], [], 0, 10, 1e8, 0), "bad UELM layout: no hanger points"),
    ((0, 0, 100, 0, [0.0], [1.0], 0, 10, 1e8, 0),
     "bad UELM layout: hanger abscissa outside the open span"),
    ((0, 0, 100, 0, [50], [-1.0], 0, 10, 1e8, 0),
     "bad UELM layout: simple-beam moment at the sag node must be > 0 (downward net load)"),
    ((0, 0, 100, 0, [50], [1000], 0, 10, 1e8, -1),
     "bad UELM layout: w must be finite and >= 0"),
    ((0, 0, 100, 0, [50], [1000], 0, 10, -1e8, 0),
     "UELM stage-1 segment 0: cable EA must be > 0 (got -1e8)"),
])
def test_uelm_stage1_errors_with_prefix(args, text):
    with pytest.raises(ValueError) as info:
        welv.uelm_stage1(*args)
    assert str(info.value) == "UELM stage 1 failed: " + text


def test_uelm_stage1_conversions():
    with pytest.raises(OverflowError) as info:
        welv.uelm_stage1(0, 0, 100, 0, [50], [1000], -1, 10, 1e8, 0)
    assert "while processing 'sag_node'" in getattr(info.value, "__notes__", [])
    with pytest.raises(TypeError) as info:
        welv.uelm_stage1(0, 0, 100, 0, "50", [1000], 0, 10, 1e8, 0)
    assert "while processing 'hanger_x'" in getattr(info.value, "__notes__", [])


# ---------------------------------------------------------------- the class

def test_cable_end_forces_class():
    with pytest.raises(TypeError) as info:
        welv.CableEndForces()
    assert str(info.value) == "cannot create 'welv.CableEndForces' instances"
    c = welv.cable_catenary(80.0, 30.0, 86.0, 2e8, 50.0)
    with pytest.raises(AttributeError):
        c.h = 1.0
    assert welv.CableEndForces.position_at.__text_signature__ == "($self, s)"
    assert welv.CableEndForces.stiffness.__text_signature__ == "($self)"
    with pytest.raises(TypeError) as info:
        c.position_at("1")
    assert "while processing 's'" in getattr(info.value, "__notes__", [])
    with pytest.raises(TypeError):
        c.flexibility(1)
    assert str(inspect.signature(welv.cable_tension_control)) == \
        "(dx, dz, ea, w, h=None, t1=None, t2=None)"
    assert str(inspect.signature(welv.uelm_stage1)) == \
        "(x_left, z_left, x_right, z_right, hanger_x, hanger_load, sag_node, sag, ea, w)"
