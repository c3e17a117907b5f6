"""The railway load-model functions: the patterns, dynamic factors and train tables against
closed forms, the refusals with their exact texts in check order (conversions first), the
railway patterns placed on influence lines of simply supported beams, and the example script."""

import math
import os
import subprocess
import sys
from pathlib import Path

import pytest

import welv

ALPHA_TEXT = ("LM71/SW0 classification factor alpha = {} is not one of the EN 1991-2 §6.3.2(3)P "
              "values 0.75/0.83/0.91/1.00/1.10/1.21/1.33/1.46 (alpha is required, with no "
              "default)")
LENGTH_TEXT = "{} must be finite and > 0 (got {})"
L_PHI_TEXT = ("l_phi must be more than 0 and at most 1e3 m (got {}): the determinant length is in "
              "metres")
SPAN_TEXT = ("HSLM-B is defined for spans 1 m <= L < 7 m (EN 1991-2 Figure 6.14, Table 6.4); got "
             "L = {} m - for L >= 7 m use HSLM-A (hslm_a)")
INDEX_TEXT = "HSLM-A universal train index must be 1..=10 (got {})"
MAINTENANCE_TEXT = "maintenance must be 'standard' or 'careful', got '{}'"
SWEEP_TEXT = ("hslm_resonance_sweep: a model-free HSLM resonance/dynamic sweep cannot define the "
              "dynamic system (M, C, K); use the model-aware time-history sweep "
              "Model.hslm_resonance_sweep, or static HSLM placement (hslm_a / hslm_b + "
              "InfluenceLine.pattern_extreme)")


def phi(l, a, b, upper):
    return min(max(a / (math.sqrt(l) - 0.2) + b, 1.0), upper)


# (call, expected, relative tolerance; None: exactly equal, types included)
VALUES = [
    (lambda: welv.sw0(1.0), ([], [(0.0, 15.0, 1995.0), (20.3, 15.0, 1995.0)]), None),
    (lambda: welv.sw0(1.46)[1][1], (20.3, 15.0, 1.46 * 133 * 15), None),
    (lambda: welv.sw2(), ([], [(0.0, 25.0, 3750.0), (32.0, 25.0, 3750.0)]), None),
    (lambda: welv.unloaded_train(12.5), ([], [(0.0, 12.5, 125.0)]), None),
    (lambda: welv.lm71_pattern(1.0, 10.0),
     ([(0.0, 250.0), (1.6, 250.0), (3.2, 250.0), (4.8, 250.0)],
      [(-10.8, 10.0, 800.0), (5.6, 10.0, 800.0)]), None),
    (lambda: welv.phi2(10.0), 1.3061124, 1e-7),
    (lambda: welv.phi3(10.0), 1.4591686, 1e-7),
    (lambda: welv.phi3(20.0), 1.2356019, 1e-7),
    (lambda: welv.phi3(3.6), 2.0, None),   # clamped
    (lambda: welv.phi2(300.0), 1.0, None),  # clamped from below
    # Below 0.04 m the formula is under 1; at 0.04 it divides by zero; just above it is huge.
    (lambda: welv.phi2(0.01), 1.0, None),
    (lambda: welv.phi3(0.01), 1.0, None),
    (lambda: welv.phi2(0.04), 1.67, None),
    (lambda: welv.phi2(0.05), 1.67, None),
    (lambda: welv.phi3(0.05), 2.0, None),
    (lambda: welv.dynamic_factor(10.0), phi(10.0, 2.16, 0.73, 2.0), 1e-15),
    (lambda: welv.dynamic_factor(10.0, "CAREFUL"), welv.phi2(10.0), None),
    (lambda: welv.dynamic_factor(l_phi=10.0, maintenance="Standard"), welv.phi3(10.0), None),
    (lambda: welv.hslm_a_params(1), (18, 18.0, 2.0, 170.0), None),
    (lambda: welv.hslm_a_params(2), (17, 19.0, 3.5, 200.0), None),
    (lambda: welv.hslm_a_params(10), (11, 27.0, 2.0, 210.0), None),
    (lambda: welv.hslm_b_nd(4.575), (15, 3.5), None),
    (lambda: welv.hslm_b_nd(1.0), (10, 3.5), None),
    (lambda: welv.hslm_b(4.0), ([(3.25 * j, 170.0) for j in range(20)], []), None),
    (lambda: welv.hslm_b(6.99), ([(3.5 * j, 170.0) for j in range(10)], []), None),
]


@pytest.mark.parametrize("call, expected, rel", VALUES)
def test_values(call, expected, rel):
    got = call()
    if rel is None:
        assert got == expected
        assert repr(got) == repr(expected)  # ints stay ints, floats floats
    else:
        assert math.isclose(got, expected, rel_tol=rel)


def test_hslm_a_trains():
    for k in range(1, 11):
        n, coach, d, p = welv.hslm_a_params(k)
        axles, segments = welv.hslm_a(k)
        assert segments == [] and len(axles) == 2 * n + 14
        assert {load for _, load in axles} == {p}
        offsets = [o for o, _ in axles]
        assert offsets[:6] == [0.0, 3.0, 14.0, 17.0, 20.525, 20.525 + d]
        assert offsets == sorted(offsets)
        # Bogies one coach apart; the power cars' last axles 17 m behind their first.
        assert math.isclose(offsets[6] - offsets[4], coach)
        assert offsets[-1] - offsets[-4] == 17.0
    axles, _ = welv.hslm_a(1)
    assert len(axles) == 50 and axles[4] == (20.525, 170.0)
    assert math.isclose(axles[-1][0], 403.05, rel_tol=1e-15)


@pytest.mark.parametrize("call, error, text", [
    (lambda: welv.sw0(0.9), ValueError, ALPHA_TEXT.format("0.9")),
    (lambda: welv.sw0(1.0000001), ValueError, ALPHA_TEXT.format("1.0000001")),
    (lambda: welv.lm71_pattern(1.2, 0.0), ValueError, ALPHA_TEXT.format("1.2")),  # alpha first
    (lambda: welv.lm71_pattern(1.21, 0.0), ValueError, LENGTH_TEXT.format("tail_length", "0")),
    (lambda: welv.lm71_pattern(1.0, math.inf), ValueError,
     LENGTH_TEXT.format("tail_length", "inf")),
    (lambda: welv.unloaded_train(-2.5), ValueError, LENGTH_TEXT.format("length", "-2.5")),
    # A determinant length that is none, NaN or infinite is refused by its range, in metres.
    (lambda: welv.phi2(0.0), ValueError, L_PHI_TEXT.format("0")),
    (lambda: welv.phi2(-1.0), ValueError, L_PHI_TEXT.format("-1")),
    (lambda: welv.phi2(math.inf), ValueError, L_PHI_TEXT.format("inf")),
    (lambda: welv.phi3(math.nan), ValueError, L_PHI_TEXT.format("NaN")),
    (lambda: welv.dynamic_factor(0.0), ValueError, L_PHI_TEXT.format("0")),
    # The word is read before the length.
    (lambda: welv.dynamic_factor(-1.0, "CAREFULLY"), ValueError,
     MAINTENANCE_TEXT.format("carefully")),
    (lambda: welv.dynamic_factor(10.0, " careful"), ValueError,
     MAINTENANCE_TEXT.format(" careful")),
    (lambda: welv.hslm_a(0), ValueError, INDEX_TEXT.format(0)),
    (lambda: welv.hslm_a(11), ValueError, INDEX_TEXT.format(11)),
    (lambda: welv.hslm_a_params(255), ValueError, INDEX_TEXT.format(255)),
    (lambda: welv.hslm_b(7.0), ValueError, SPAN_TEXT.format("7")),
    (lambda: welv.hslm_b_nd(0.5), ValueError, SPAN_TEXT.format("0.5")),
    (lambda: welv.hslm_resonance_sweep([], [], []), ValueError, SWEEP_TEXT),
    (lambda: welv.hslm_resonance_sweep([(0.0, 170.0)], [(0.0, 1.0, 2.0)], [50.0, 60.0]),
     ValueError, SWEEP_TEXT),
])
def test_refusals(call, error, text):
    with pytest.raises(error) as info:
        call()
    assert str(info.value) == text
    assert not getattr(info.value, "__notes__", None)


@pytest.mark.parametrize("call, error, param", [
    (lambda: welv.hslm_a(256), OverflowError, "k"),
    (lambda: welv.hslm_a_params(-1), OverflowError, "k"),
    (lambda: welv.sw0("1.0"), TypeError, "alpha"),
    # Every argument of the sweep is converted before it refuses.
    (lambda: welv.hslm_resonance_sweep("axles", [], []), TypeError, "axles"),
    (lambda: welv.hslm_resonance_sweep([], [], "speeds"), TypeError, "speeds_m_s"),
    (lambda: welv.hslm_resonance_sweep([], [(0.0, 1.0)], []), ValueError, "segments"),
])
def test_conversion_errors_come_first(call, error, param):
    with pytest.raises(error) as info:
        call()
    assert info.value.__notes__ == [f"while processing '{param}'"]


def test_signatures():
    assert welv.dynamic_factor.__text_signature__ == "(l_phi, maintenance=...)"
    assert welv.lm71_pattern.__text_signature__ == "(alpha, tail_length)"
    assert welv.hslm_resonance_sweep.__text_signature__ == "(axles, segments, speeds_m_s)"
    assert welv.sw2.__text_signature__ == "()"
    with pytest.raises(TypeError):
        welv.sw2(1)


# ---------------------------------------------------------------- placed on influence lines

def beam(stations):
    """A simply supported beam along x through the given stations: node 1 holds dx dy dz rx, the
    last node dy dz."""
    m = welv.Model()
    mat = m.add_material(30e9, nu=0.2)
    sec = m.add_section(sx=0.5, ix=0.01, iy=0.02, iz=0.03)
    nodes = [m.add_node(x, 0, 0) for x in stations]
    for a, b in zip(nodes, nodes[1:]):
        m.add_bar(a, b, sec, mat)
    m.support(nodes[0], "dx dy dz rx")
    m.support(nodes[-1], "dy dz")
    return m, nodes


def test_sw2_block_covers_a_whole_reaction_line():
    m, nodes = beam([2.0 * i for i in range(11)])
    line = m.influence_line("reaction", nodes, node=1, comp=2)  # -(1 - x/20)
    hi, lo = line.pattern_extreme(*welv.sw2())
    assert abs(hi) <= 1e-9 and math.isclose(lo, -1500.0, rel_tol=1e-9)


def test_hslm_and_lm71_patterns_on_the_midspan_moment():
    m, nodes = beam([0.0, 10.0, 20.0])
    line = m.influence_line("bar_force", nodes, bar=1, xi=1.0, force_comp="my")
    assert line.values == pytest.approx([0, 5, 0], abs=1e-12)
    # HSLM-B for 4 m: 20 axles 3.25 m apart. At best one stands on the peak and six more on the
    # line; 327 steps of 0.25 m reach that position.
    hi, lo = line.pattern_extreme(*welv.hslm_b(4.0), steps=327)
    assert math.isclose(hi, 170 * (5 + 2 * (3.375 + 1.75 + 0.125)), rel_tol=1e-12) and lo == 0
    # Tails longer than the line on a line of one sign load all of it outside the axle group, as
    # the most adverse application of LM71 does: axles at 6.8, 8.4, 10, 11.6 (16.8 x 250) and
    # 80 kN/m on the 23.44 of area outside [6.0, 12.4]. 864 steps of 0.1 m reach it.
    hi, lo = line.pattern_extreme(*welv.lm71_pattern(1.0, 30.0), steps=864)
    assert math.isclose(hi, 6075.2, rel_tol=1e-12) and lo == 0


def test_a_determinant_length_in_mm_is_refused():
    """20 m given as 20000 (mm) would clamp every dynamic factor to 1: each way to a factor
    refuses it by name, and the longest real length, 1000 m, answers as before."""
    m, nodes = beam([0.0, 10.0, 20.0])
    line = m.influence_line("bar_force", nodes, bar=1, xi=1.0, force_comp="my")
    for call, got in [
        (lambda: welv.phi2(20000.0), "2e4"),
        (lambda: welv.phi3(1000.5), "1000.5"),
        (lambda: welv.dynamic_factor(20000.0, "careful"), "2e4"),
        (lambda: line.lm71_dynamic(1.0, 20000.0), "2e4"),
        (lambda: line.pattern_extreme_dynamic(*welv.sw2(), 20000.0), "2e4"),
    ]:
        with pytest.raises(ValueError) as info:
            call()
        assert str(info.value) == L_PHI_TEXT.format(got)
    assert welv.phi2(1000.0) == welv.phi3(1000.0) == 1.0
    hi, lo = line.lm71_dynamic(1.0, 20.0, 864)
    assert hi == pytest.approx(line.lm71(1.0, 864)[0] * welv.phi3(20.0), rel=1e-15)


def test_load_models_example_checks_by_hand():
    root = Path(__file__).resolve().parents[2]
    env = dict(os.environ, PYTHONPATH=str(Path(welv.__file__).parent))
    run = subprocess.run([sys.executable, str(root / "examples" / "railway_and_road_loads.py")],
                         capture_output=True, text=True, env=env, timeout=120)
    assert run.returncode == 0, run.stderr
    rows = [line for line in run.stdout.splitlines() if "by hand" in line]
    assert len(rows) == 5 and all(r.endswith("ok") for r in rows), run.stdout
