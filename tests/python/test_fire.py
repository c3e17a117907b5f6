"""Fire exposure curves and hot steels from Python: the nominal curves, user tables and their
refusals, and the hot steel laws at the table anchors."""

import math

import pytest
import welv

NAN = float("nan")


@pytest.mark.parametrize("curve,t,expected", [
    (welv.exposure_curve_standard, 30, 841.79588),
    (welv.exposure_curve_standard, 60, 945.34005),
    (welv.exposure_curve_standard, 120, 1049.03957),
    (welv.exposure_curve_hydrocarbon, 30, 1097.65851),
    (welv.exposure_curve_modified_hydrocarbon, 30, 1297.22490),
    (welv.exposure_curve_external, 30, 679.96929),
])
def test_nominal_curves(curve, t, expected):
    assert curve().gas_temperature_c(t) == pytest.approx(expected, abs=5e-6)


TIME_TEXT = "t_min must be {}at most 1440 min (got {}): times are in minutes"
CURVES = [
    (welv.exposure_curve_standard, 25.0), (welv.exposure_curve_external, 25.0),
    (welv.exposure_curve_hydrocarbon, 50.0), (welv.exposure_curve_modified_hydrocarbon, 50.0),
]


@pytest.mark.parametrize("curve,alpha", CURVES)
def test_curves_start_at_20_and_hold_it_before_ignition(curve, alpha):
    """Before ignition the gas is as at ignition, as a thermal solver stepping from before the
    fire reads it; NaN, the infinities and times past a day are refused with the unit."""
    c = curve()
    assert c.gas_temperature_c(0.0) == pytest.approx(20.0, abs=1e-12)
    for read in (c.gas_temperature_c, lambda t: c.edge_bc(t, 0.7, 0.0)[0]):
        assert [read(t) for t in (-5.0, -1e-9, -1e300)] == [read(0.0)] * 3
        # NaN and the infinities are no finite number, which "at most 1440" alone would not say.
        for t, shown, lacks in [(-math.inf, "-inf", "a finite number, "),
                                (math.inf, "inf", "a finite number, "),
                                (NAN, "NaN", "a finite number, "), (1441.0, "1441", "")]:
            with pytest.raises(ValueError) as e:
                read(t)
            assert str(e.value) == TIME_TEXT.format(lacks, shown)
    assert c.alpha_conv() == alpha


def test_a_table_holds_its_first_knot_before_ignition():
    c = welv.exposure_curve_table([(5.0, 35.0), (15.0, 620.0)], 25.0)
    assert [c.gas_temperature_c(t) for t in (-30.0, 0.0, 5.0)] == [35.0] * 3
    assert welv.exposure_curve_constant(600.0).gas_temperature_c(-1.0) == 600.0


def test_edge_bc_passes_emissivity_and_resistance_through():
    assert welv.exposure_curve_hydrocarbon().edge_bc(0.0, 0.7, 0.1) == (20.0, 50.0, 0.7, 0.1)
    assert welv.exposure_curve_constant(600.0).edge_bc(5.0, NAN, -1.0)[:2] == (600.0, 25.0)


def test_user_table_is_linear_and_held_at_its_ends():
    c = welv.exposure_curve_table([(2.0, 20.0), (12.0, 500.0)], 0.0)
    assert [c.gas_temperature_c(t) for t in (0, 2, 7, 12, 100)] == [
        20.0, 20.0, 260.0, 500.0, 500.0]
    assert c.alpha_conv() == 0.0
    one = welv.exposure_curve_table([(5.0, 300.0)], -0.0)
    assert one.gas_temperature_c(0.0) == one.gas_temperature_c(50.0) == 300.0


@pytest.mark.parametrize("knots,alpha,text", [
    ([], -1.0, "a user exposure table needs at least one knot"),
    ([(0, NAN)], NAN, "convection coefficient NaN must be finite and >= 0"),
    ([(0, 20)], -0.5, "convection coefficient -0.5 must be finite and >= 0"),
    ([(NAN, 20), (0, 30)], 25, "exposure table time at knot 0 must be between 0 and 1440 min "
                               "(got NaN): times are in minutes"),
    ([(-10, 20), (0, 30)], 25, "exposure table time at knot 0 must be between 0 and 1440 min "
                               "(got -10): times are in minutes"),
    ([(0, 20), (0, 30)], 25, "exposure table time at knot 1 is not strictly increasing"),
    ([(0, 20), (5, -273)], 25, "exposure table knot 1 is non-finite"),
    ([(0, 20), (5, 30), (4, math.inf)], 25, "exposure table knot 2 is non-finite"),
    ([(0, 20), (5, 30), (4, 40)], 25, "exposure table time at knot 2 is not strictly increasing"),
])
def test_table_checks_in_order(knots, alpha, text):
    with pytest.raises(ValueError) as e:
        welv.exposure_curve_table(knots, alpha)
    assert str(e.value) == text


def test_constant_curve_must_lie_above_absolute_zero():
    assert welv.exposure_curve_constant(-272.9).alpha_conv() == 25.0
    for t in (-273.0, NAN):
        with pytest.raises(ValueError) as e:
            welv.exposure_curve_constant(t)
        assert str(e.value) == (f"constant temperature {'-273' if t == -273 else 'NaN'} must be "
                                "finite and above absolute zero")


LAYER_TEXT = "thickness must be between 0 and 1 m (got {}): the layer thickness is in metres"


@pytest.mark.parametrize("thickness,conductivity,text", [
    (0.02, 0.0, "conductivity must be finite and > 0 (got 0)"),
    (-0.01, 0.0, LAYER_TEXT.format("-0.01")),
    (0.02, -1.0, "conductivity must be finite and > 0 (got -1)"),
    (math.inf, 1.0, LAYER_TEXT.format("inf")),
    (NAN, 1.0, LAYER_TEXT.format("NaN")),
    (0.02, NAN, "conductivity must be finite and > 0 (got NaN)"),
])
def test_protection_layer_refusals_name_the_argument(thickness, conductivity, text):
    with pytest.raises(ValueError) as e:
        welv.protection_layer_resistance(thickness, conductivity)
    assert str(e.value) == text


def test_protection_layer_resistance():
    assert welv.protection_layer_resistance(0.02, 0.1) == pytest.approx(0.2)
    assert welv.protection_layer_resistance(0.0, 0.1) == 0.0
    assert welv.protection_layer_resistance(-0.0, 0.1) == 0.0


S355 = welv.steel_fire_structural(210e9, 355e6)


@pytest.mark.parametrize("eps,expected", [
    (0.001, 1.26e8),          # elastic: eps_p = 1.0142857e-3
    (0.005, 2.1545149e8),     # on the ellipse
    (0.02, 2.769e8),          # the plateau 0.78 f_y from eps_y
    (0.175, 1.3845e8),        # halfway down from 0.15 to 0.20
    (0.2, 0.0),
    (-0.005, -2.1545149e8),   # odd in eps
])
def test_structural_steel_at_500(eps, expected):
    assert S355.stress(500, eps) == pytest.approx(expected, rel=1e-8, abs=1e-6)
    assert S355.tangent(500, -eps) == S355.tangent(500, eps)


def test_structural_steel_queries():
    assert S355.reduction_factors(500) == (0.78, 0.36, 0.6)
    assert S355.reduction_factors(20.0) == (1.0, 1.0, 1.0)
    assert S355.f_y(500) == pytest.approx(0.78 * 355e6)
    assert S355.f_p(500) == pytest.approx(0.36 * 355e6)
    assert S355.e_modulus(500) == pytest.approx(0.6 * 210e9)
    assert S355.f_y(450) == pytest.approx(0.89 * 355e6)
    assert S355.tangent(500, 0.001) == pytest.approx(126e9)
    assert S355.tangent(500, 0.1) == 0.0
    assert S355.tangent(500, 0.175) == pytest.approx(-0.78 * 355e6 / 0.05)
    for eps in (0.0, 0.001, 0.01, 0.02, 0.1, 0.18, -0.05, 1.0):
        assert S355.stress(1200, eps) == 0.0 and S355.tangent(1200, eps) == 0.0


def test_thermal_strains():
    rebar = welv.steel_fire_reinforcing(200e9, 500e6, "N_hot")
    strand = welv.steel_fire_prestressing(195e9, 1860e6, 0.9, "cw_B")
    assert abs(S355.thermal_strain(20)) < 1e-18
    assert S355.thermal_strain(500) == pytest.approx(6.7584e-3, rel=1e-12)
    assert S355.thermal_strain(900) == pytest.approx(0.0118, rel=1e-12)
    assert rebar.thermal_strain(750) == pytest.approx(0.0110084, rel=1e-12)
    assert rebar.thermal_strain(750.001) == 0.011
    assert rebar.thermal_strain(860) == 0.011
    assert rebar.thermal_strain(860.5) == pytest.approx(0.01101, rel=1e-12)
    assert strand.thermal_strain(400) == pytest.approx(4.4384e-3, rel=1e-12)
    assert strand.thermal_strain(1200) == pytest.approx(-2.016e-4 + 1.2e-2 + 5.76e-3, rel=1e-12)


@pytest.mark.parametrize("kind", ["cw_A", "cw_B", "cold_worked_A", "cold_worked_B"])
def test_prestressing_strains_come_from_the_tables(kind):
    # At 650 °C eps_t = 0.0725 and eps_u = 0.1225, so the descending branch ends there.
    p = welv.steel_fire_prestressing(195e9, 1860e6, 0.9, kind)
    fy = p.f_y(650)
    assert p.stress(650, 0.0725) == pytest.approx(fy, rel=1e-12)
    assert p.stress(650, 0.0975) == pytest.approx(fy / 2, rel=1e-9)
    assert p.stress(650, 0.1225) == 0.0
    assert p.reduction_factors(1000) == (0.0, 0.0, 0.0)


THETA_TEXT = "theta_c must be between 20 and 1200 °C (got {}): the tables run from 20 to 1200 °C"
STRAND = welv.steel_fire_prestressing(195e9, 1860e6, 1.0, "cw_A")


@pytest.mark.parametrize("call,text", [
    # Moduli and strengths in MPa, or swapped.
    (lambda: welv.steel_fire_structural(355e6, 210e9),
     "e_20 must exceed f_y (got e_20 = 3.55e8, f_y = 2.1e11): the modulus comes first"),
    (lambda: welv.steel_fire_structural(210000.0, 355.0),
     "e_20 must be between 1e9 and 1e12 Pa (got 2.1e5): moduli are in Pa"),
    (lambda: welv.steel_fire_reinforcing(200e9, 500.0, "N_hot"),
     "f_yk must be between 1e6 and 3e9 Pa (got 500): strengths are in Pa"),
    (lambda: welv.steel_fire_prestressing(195e9, 1860.0, 0.9, "cw_B"),
     "f_pk must be between 1e6 and 3e9 Pa (got 1860): strengths are in Pa"),
    (lambda: welv.steel_fire_prestressing(2e9, 2.5e9, 0.9, "cw_B"),
     "e_20 must exceed f_pk (got e_20 = 2e9, f_pk = 2.5e9): the modulus comes first"),
    # Temperatures outside the tables: in kelvin beyond 1200, hotter than any table, below 20 °C
    # or NaN, by every query.
    (lambda: S355.reduction_factors(1473.15), THETA_TEXT.format("1473.15")),
    (lambda: S355.f_y(1300.0), THETA_TEXT.format("1300")),
    (lambda: S355.e_modulus(-50.0), THETA_TEXT.format("-50")),
    (lambda: S355.f_p(NAN), THETA_TEXT.format("NaN")),
    (lambda: S355.stress(1500.0, 0.001), THETA_TEXT.format("1500")),
    (lambda: S355.tangent(-40.0, 0.001), THETA_TEXT.format("-40")),
    (lambda: STRAND.thermal_strain(5000.0), THETA_TEXT.format("5e3")),
    # Times in seconds, a protection layer in mm.
    (lambda: welv.exposure_curve_standard().gas_temperature_c(3600.0),
     TIME_TEXT.format("", "3600")),
    (lambda: welv.exposure_curve_hydrocarbon().edge_bc(math.inf, 0.7, 0.1),
     TIME_TEXT.format("a finite number, ", "inf")),
    (lambda: welv.exposure_curve_table([(0, 20), (1800, 800), (3600, 900)], 25),
     "exposure table time at knot 1 must be between 0 and 1440 min (got 1800): times are in "
     "minutes"),
    (lambda: welv.protection_layer_resistance(20.0, 0.1),
     "thickness must be between 0 and 1 m (got 20): the layer thickness is in metres"),
])
def test_values_in_the_wrong_unit_are_refused(call, text):
    with pytest.raises(ValueError) as e:
        call()
    assert str(e.value) == text


def test_the_ends_of_the_ranges_are_answered():
    assert S355.reduction_factors(20) == (1.0, 1.0, 1.0)
    assert S355.reduction_factors(1200) == (0.0, 0.0, 0.0)
    assert welv.steel_fire_structural(1e9, 3e8).f_y(20) == 3e8
    assert welv.exposure_curve_standard().gas_temperature_c(1440) == pytest.approx(
        20 + 345 * math.log10(8 * 1440 + 1), rel=1e-15)
    assert welv.exposure_curve_table([(0, 20), (1440, 900)], 25).gas_temperature_c(720) == 460
    assert welv.protection_layer_resistance(1.0, 0.5) == 2.0


MODULUS_TEXT = "e_20 must be between 1e9 and 1e12 Pa (got {}): moduli are in Pa"
STRENGTH_TEXT = "{} must be between 1e6 and 3e9 Pa (got {}): strengths are in Pa"


@pytest.mark.parametrize("call,text", [
    (lambda: welv.steel_fire_reinforcing(200e9, 5e8, "n_hot"),
     "unknown rebar kind 'n_hot' (use 'N_hot', 'N_cold', or 'X')"),
    (lambda: welv.steel_fire_reinforcing(NAN, 5e8, "x"),
     "unknown rebar kind 'x' (use 'N_hot', 'N_cold', or 'X')"),
    (lambda: welv.steel_fire_prestressing(195e9, 1.86e9, 0.0, "bogus"),
     "unknown prestress kind 'bogus' (use 'cw_A', 'cw_B', or 'qt')"),
    (lambda: welv.steel_fire_prestressing(NAN, 1.86e9, 0.0, "qt"),
     "prestressing steel kind 'qt' (quenched and tempered): its elevated-temperature reduction "
     "factors are not available in this build"),
    (lambda: welv.steel_fire_prestressing(195e9, 1.86e9, 1.0, "quenched_tempered"),
     "prestressing steel kind 'qt' (quenched and tempered): its elevated-temperature reduction "
     "factors are not available in this build"),
    # A modulus or strength that is no number, or none, falls out of its range in Pa.
    (lambda: welv.steel_fire_structural(math.inf, -1.0), MODULUS_TEXT.format("inf")),
    (lambda: welv.steel_fire_structural(0.0, NAN), MODULUS_TEXT.format("0")),
    (lambda: welv.steel_fire_structural(210e9, NAN), STRENGTH_TEXT.format("f_y", "NaN")),
    (lambda: welv.steel_fire_reinforcing(200e9, 0.0, "N_cold_worked"),
     STRENGTH_TEXT.format("f_yk", "0")),
    (lambda: welv.steel_fire_prestressing(195e9, -1.0, NAN, "cw_A"),
     STRENGTH_TEXT.format("f_pk", "-1")),
    (lambda: welv.steel_fire_prestressing(195e9, 1.86e9, NAN, "cw_A"), "beta must be finite"),
    (lambda: welv.steel_fire_prestressing(195e9, 1.86e9, 0.0, "cw_B"),
     "prestressing beta = 0 must lie in (0, 1]"),
    (lambda: welv.steel_fire_prestressing(195e9, 1.86e9, 1.5, "cw_B"),
     "prestressing beta = 1.5 must lie in (0, 1]"),
])
def test_steel_refusals_in_order(call, text):
    with pytest.raises(ValueError) as e:
        call()
    assert str(e.value) == text


def test_every_class_is_built():
    for kind in ("N_hot", "N_hot_rolled", "N_cold", "N_cold_worked", "X"):
        assert welv.steel_fire_reinforcing(200e9, 5e8, kind).f_y(20) == 5e8
    p = welv.steel_fire_prestressing(195e9, 1.86e9, 0.9, "cw_A")
    assert p.f_y(20) == pytest.approx(0.9 * 1.86e9)
    # Class A and class B differ in strength only.
    a, b = (welv.steel_fire_prestressing(195e9, 1.86e9, 1.0, k).reduction_factors(300)
            for k in ("cw_A", "cw_B"))
    assert a[1:] == b[1:] and a[0] != b[0]
    with pytest.raises(TypeError):
        welv.SteelFireMaterial()
    with pytest.raises(TypeError):
        welv.ExposureCurve()
