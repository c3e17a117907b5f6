"""Isolation bearings, ductility and residual-displacement checks, and the modal and directional
combination rules from Python: worked values, the refusals with their texts, a NaN response
combined into NaN, the check rows in a rendered report, and the classes' Python surface."""

import inspect
import math

import pytest

import welv

NAN = float("nan")
INF = float("inf")


def approx(v, rel=1e-9):
    return pytest.approx(v, rel=rel)


def required(detail):
    return "seismic-isolation device: required parameter " + detail


def out_of_table(gamma, lo, hi):
    return (f"HDR strain γ={gamma} is outside the supplied G(γ)/ξ(γ) table range [{lo}, {hi}]: "
            "supply a table covering the design strain (no silent extrapolation of a fitted "
            "rubber law)")


def capacity(name, value):
    return (f"seismic check: capacity '{name}' must be a finite positive value (got {value}) - "
            "the JRA Part V capacity is not built in; supply it explicitly (no default)")


def not_settled(ratio, tol):
    return (f"seismic check: residual displacement not settled - final speed is {ratio} of the "
            f"peak (> tol {tol}); the history was truncated mid-oscillation, so the final offset "
            "is not the permanent residual (extend the history or relax tol)")


def raises(text, f, *args, **kw):
    with pytest.raises(ValueError) as info:
        f(*args, **kw)
    assert str(info.value) == text


# ------------------------------------------------------------------------------------- bearings

def lrb():
    return welv.bilinear_lrb(1.2e7, 1.2e6, 1e5)


def hdr():
    return welv.hdr_bearing(0.5, 0.2, [(0.5, 1.0e6, 0.18), (1.0, 0.8e6, 0.15)])


@pytest.mark.parametrize("f, value", [
    (lambda: lrb().dy(), 9.2592593e-3),
    (lambda: lrb().fy(), 111111.11),
    (lambda: lrb().k_eff(0.2), 1.7e6),
    (lambda: lrb().edc(0.2), 76296.296),
    (lambda: lrb().xi_eff(0.2), 0.17857254),
    (lambda: hdr().shear_strain(0.15), 0.75),
    (lambda: hdr().g_at(0.75), 0.9e6),
    (lambda: hdr().xi_at(0.75), 0.165),
    (lambda: hdr().k_eff(0.15), 2.25e6),
    (lambda: hdr().xi_eff(0.15), 0.165),
    (lambda: hdr().edc(0.15), 52484.232),
])
def test_bearing_values(f, value):
    assert f() == approx(value, rel=1e-7)


def test_bearing_from_yield_and_no_cap_below_yield():
    b = welv.bilinear_lrb_from_yield(1e5, 1e5, 0.01)
    assert b.params() == (1e7, 1e5, 99000.0)
    assert b.dy() == approx(0.01)
    small = welv.bilinear_lrb(10, 1, 9)
    assert small.k_eff(0.5) == 19.0
    assert [small.edc(d) for d in (0.25, 1.0)] == [0.0, 0.0]  # up to and including dy
    assert small.xi_eff(2.0) == approx(36 / (2 * math.pi * 5.5 * 4))


DY_TEXT = "dy must be between 1e-4 and 1 m (got {}): k1, k2 in N/m and Qd in N give dy in m"
AREA_TEXT = "area must be more than 0 and at most 10 m² (got {}): the area is in m²"
TR_TEXT = "tr must be more than 0 and at most 2 m (got {}): the rubber thickness is in m"


@pytest.mark.parametrize("f, text", [
    (lambda: welv.bilinear_lrb(1e6, 1e6, 1e4),
     required("k1 (elastic stiffness) must be finite and > k2")),
    (lambda: welv.bilinear_lrb(NAN, -1.0, 0.0),
     required("k2 (post-yield stiffness) must be finite and >= 0")),
    (lambda: welv.bilinear_lrb(2e6, 2e5, 0.0),
     required("Qd (characteristic strength) must be finite and > 0")),
    (lambda: welv.bilinear_lrb_from_yield(1e5, 1e5, 0.0), DY_TEXT.format("0")),
    (lambda: welv.bilinear_lrb_from_yield(1e5, 1e5, NAN), DY_TEXT.format("NaN")),
    (lambda: welv.bilinear_lrb_from_yield(1e5, INF, 0.01),
     required("Fy (yield force) must be finite and > 0")),
    (lambda: lrb().xi_eff(0.0), required("D (cyclic amplitude) for k_eff must be finite and > 0")),
    (lambda: lrb().edc(-1.0), required("D (cyclic amplitude) for EDC must be finite and > 0")),
    (lambda: welv.hdr_bearing(0.5, 0.1, []),
     required("G(γ)/ξ(γ) strain table is empty (supply manufacturer / EN 15129 points)")),
    # Areas, thicknesses and moduli that are none, NaN or infinite fall out of their ranges.
    (lambda: welv.hdr_bearing(0.0, 0.1, [(0, 1e6, 0.1)]), AREA_TEXT.format("0")),
    (lambda: welv.hdr_bearing(NAN, 0.1, [(0, 1e6, 0.1)]), AREA_TEXT.format("NaN")),
    (lambda: welv.hdr_bearing(0.5, INF, [(0, 1e6, 0.1)]), TR_TEXT.format("inf")),
    (lambda: welv.hdr_bearing(0.5, 0.1, [(NAN, 1e6, 0.1)]),
     "gamma must be between 0 and 10 (got NaN): shear strains are fractions, not percentages"),
    (lambda: welv.hdr_bearing(0.5, 0.1, [(0.0, -INF, 0.1)]),
     "G must be between 1e5 and 1e7 Pa (got -inf): the shear modulus is in Pa"),
    (lambda: welv.hdr_bearing(0.5, 0.2, [(1.0, 0.8e6, 0.15), (0.5, 1.0e6, 0.18)]),
     required("strain table γ must be strictly ascending")),
    (lambda: hdr().g_at(1.5), out_of_table("1.5", "0.5", "1")),
    (lambda: hdr().g_at(0.25), out_of_table("0.25", "0.5", "1")),
    (lambda: hdr().xi_at(NAN), out_of_table("NaN", "0.5", "1")),
    (lambda: hdr().k_eff(-1.0),
     required("D (design displacement) for HDR k_eff must be finite and > 0")),
    (lambda: hdr().edc(0.0),
     required("D (design displacement) for HDR k_eff must be finite and > 0")),
])
def test_bearing_refusals(f, text):
    raises(text, f)


@pytest.mark.parametrize("f, text", [
    # Stiffnesses in N/mm beside Qd in N: the yield displacement comes out in mm.
    (lambda: welv.bilinear_lrb(1.2e4, 1.2e3, 1e5),
     "dy must be between 1e-4 and 1 m (got 9.25925925925926): k1, k2 in N/m and Qd in N give "
     "dy in m"),
    (lambda: welv.bilinear_lrb(1.2e10, 1.2e9, 1e5),
     "dy must be between 1e-4 and 1 m (got 9.259259259259259e-6): k1, k2 in N/m and Qd in N "
     "give dy in m"),
    (lambda: welv.bilinear_lrb_from_yield(1e5, 1e5, 10.0),
     "dy must be between 1e-4 and 1 m (got 10): k1, k2 in N/m and Qd in N give dy in m"),
    (lambda: welv.hdr_bearing(500000.0, 0.2, [(0.5, 1.0e6, 0.18)]), AREA_TEXT.format("5e5")),
    (lambda: welv.hdr_bearing(0.5, 200.0, [(0.5, 1.0e6, 0.18)]), TR_TEXT.format("200")),
    (lambda: welv.hdr_bearing(0.5, 0.2, [(50.0, 1.0e6, 0.18), (100.0, 0.8e6, 0.15)]),
     "gamma must be between 0 and 10 (got 50): shear strains are fractions, not percentages"),
    (lambda: welv.hdr_bearing(0.5, 0.2, [(0.5, 1.0, 0.18)]),
     "G must be between 1e5 and 1e7 Pa (got 1): the shear modulus is in Pa"),
])
def test_bearing_values_in_the_wrong_unit_are_refused(f, text):
    raises(text, f)


def test_bearing_ranges_end_at_real_values():
    assert welv.bilinear_lrb(10, 1, 9).dy() == 1.0  # the 1 m end
    assert welv.bilinear_lrb_from_yield(1e5, 1e5, 1e-4).dy() == approx(1e-4)
    # dy on its bound is judged again as Qd/(k1 - k2), 9.999999999999999e-5 once rounded.
    assert welv.bilinear_lrb_from_yield(1e3, 1e5, 1e-4).dy() == approx(1e-4, rel=1e-15)
    assert welv.hdr_bearing(10.0, 2.0, [(0.0, 1e5, 0.1), (10.0, 1e7, 0.2)]).k_eff(20.0) == approx(
        1e7 * 10.0 / 2.0)


def test_full_nonlinear_coupling_always_refused():
    for device in ("LRB", "", "hdr bearing 3"):
        raises(f"full nonlinear coupling of the {device} device tangent into the Newmark/Newton "
               "corrector is not available: the device stiffness changing the system tangent at "
               "each yield event within a step needs a per-step Newton corrector. The "
               "equivalent-linear (k_eff, ξ_eff) device serves the LINEAR time-history path, and "
               "the standalone exact bilinear hysteresis evaluator is BilinearLrb.history; use "
               "those.", welv.isolation_full_nl_coupling_reject, device)


def test_history():
    small = welv.bilinear_lrb(10, 1, 9)
    assert small.history([0, 1, 2, 1, 0]) == (
        [0.0, 10.0, 11.0, 1.0, -9.0], [0.0, 9.0, 9.0, 0.0, -9.0], 13.5)
    assert small.history([]) == ([], [], 0.0)
    assert small.history([0, 1], q0=None) == small.history([0, 1])
    assert small.history((0.0,), q0=50)[1] == [9.0]
    # A NaN displacement passes through from its step on.
    forces, q, area = small.history([0, 1, NAN, 0])
    assert forces[:2] == [0.0, 10.0] and all(map(math.isnan, forces[2:] + q[2:] + [area]))


def test_history_cycle_area_tends_to_edc():
    b, amplitude = lrb(), 0.2
    errors = []
    for steps in (10, 100, 1000):
        h = amplitude / steps
        first = [i * h for i in range(steps + 1)]
        cycle = ([amplitude - i * h for i in range(1, 2 * steps + 1)]
                 + [-amplitude + i * h for i in range(1, 2 * steps + 1)])
        area = b.history(first + cycle)[2] - b.history(first)[2]
        errors.append(abs(area - b.edc(amplitude)) / b.edc(amplitude))
    assert errors == sorted(errors, reverse=True) and errors[-1] < 1e-3


def test_bearing_classes_surface():
    for cls in (welv.BilinearLrb, welv.Hdr):
        with pytest.raises(TypeError):
            cls()
    with pytest.raises(TypeError):
        lrb().history("01")
    for table in ([[0.5, 1e6, 0.1]], "abc"):
        with pytest.raises(TypeError):
            welv.hdr_bearing(0.5, 0.2, table)
    raises("expected tuple of length 3, but got tuple of length 2", welv.hdr_bearing, 0.5, 0.2,
           [(0.5, 1e6)])
    assert str(inspect.signature(welv.BilinearLrb.history)) == "(self, /, disp, q0=None)"
    assert str(inspect.signature(welv.hdr_bearing)) == "(area, tr, table)"
    assert welv.Hdr.edc.__doc__ == (
        "Energy dissipated per cycle `EDC = 2π*ξ*k_eff*D²` (J) at amplitude `d` (m) — figure "
        "1-4 area.")
    assert welv.BilinearLrb.edc.__doc__ == (
        "Energy dissipated per cycle (loop area) `EDC = 4*Qd*(D-dy)` at amplitude `d` (m), 0 "
        "below\nyield — AASHTO eq 3-3a.")


# --------------------------------------------------------------------------------------- checks

H = [0.0, 0.25, -0.75, 0.75]


def test_ductility_demand_and_check():
    assert welv.ductility_demand(H, 0.25) == (3.0, 0.75, 2)  # the earlier of two equal peaks
    assert welv.ductility_demand([0.0, -0.02, 0.015, 0.02], 0.01, "PHI") == (2.0, 0.02, 1)
    failing = welv.ductility_check(H, 0.25, 2.0)
    assert (failing.mu, failing.peak_abs, failing.peak_step) == (3.0, 0.75, 2)
    assert (failing.mu_capacity, failing.margin, failing.ok) == (2.0, -0.5, False)
    passing = welv.ductility_check([0.0, 0.75], 0.25, 3.0, quantity="delta")
    assert (passing.margin, passing.ok) == (0.0, True)  # equality passes


def sample(what, step):
    return (f"seismic check: non-finite {what} sample at step {step} - a poisoned response "
            "cannot be checked")


@pytest.mark.parametrize("f, text", [
    (lambda: welv.ductility_demand([0.0, NAN, INF], 0.25), sample("displacement", 1)),
    (lambda: welv.ductility_demand([0.0, NAN], 1.0, "Phi"), sample("curvature", 1)),
    (lambda: welv.ductility_demand([0.01], 1.0, "DISP"),
     "quantity must be 'displacement' or 'curvature' (got 'disp')"),
    (lambda: welv.ductility_demand([], 0.0),
     "seismic check: displacement yield datum must be > 0 (got 0); mu = response/yield is "
     "undefined for a non-positive yield"),
    (lambda: welv.ductility_demand([], 1.0, "curvature"),
     "seismic check: empty curvature history - not a time-history result (a per-step check "
     "needs at least one response step)"),
    (lambda: welv.ductility_check([], 0.0, 0.0), capacity("mu_a", "0")),
    (lambda: welv.residual_displacement_check([0.0, -0.25], 0.0), capacity("delta_Ra", "0")),
    (lambda: welv.residual_displacement([0.0, NAN]), sample("displacement", 1)),
    (lambda: welv.residual_displacement_settled([0, 0.01, 0.012], [0, 1.0, 0.05]),
     not_settled("0.05", "0.02")),
    (lambda: welv.residual_displacement_settled([0, 0.01, 0.012], [0, 0.5, 0.05], tol=0.02),
     not_settled("0.1", "0.02")),
    (lambda: welv.residual_displacement_settled([0, 0, 0], [0, 0]),
     "seismic check: displacement history (3) and velocity history (2) differ in length - they "
     "must be the paired output of one time integration"),
    (lambda: welv.residual_displacement_settled([0.0], [0.0], tol=-0.1), capacity("tol", "-0.1")),
])
def test_check_refusals(f, text):
    raises(text, f)


def test_residuals():
    assert welv.residual_displacement([NAN, 0.01]) == 0.01
    check = welv.residual_displacement_check([0.0, -0.25], 0.5)
    assert (check.residual, check.allowable, check.margin, check.ok) == (-0.25, 0.5, 0.5, True)
    assert not welv.residual_displacement_check([0.6], 0.5).ok
    assert welv.residual_displacement_settled([0, 0.01, 0.012], [0, 0.5, 0.005]) == 0.012
    assert welv.residual_displacement_settled([0, 0.2], [0.0, 0.0], tol=0.0) == 0.2


def test_check_rows_in_a_report():
    note = welv.jra_note()
    assert len(note) == 205 and note.startswith("NOTE: JRA Part V capacity")
    rows = welv.ductility_check(H, 0.25, 2.0).report_rows("pier P3")
    assert len(rows) == 2 and all(isinstance(r, welv.ReportRow) for r in rows)
    rows += welv.residual_displacement_check([0.0, -0.25], 0.5).report_rows("pier P3", "m")
    report, section = welv.Report("Seismic"), welv.Section("Pier P3")
    for row in rows:
        section.add_row(row)
    report.add_section(section)
    assert report.render().splitlines()[3:] == [
        "  mu (ductility demand) = 3.0  [pier P3, peak |delta| = 0.75 @ step 2]",
        f"  mu_a (capacity) = 2.0  [pier P3]  ({note})  -> NOT OK (margin -0.5)",
        "  delta_R (residual displacement) = -0.25 m  [pier P3]",
        f"  delta_Ra (allowable) = 0.5 m  [pier P3]  ({note})  -> OK (margin 0.5)",
    ]


def test_check_classes_surface():
    for cls in (welv.DuctilityCheck, welv.ResidualCheck):
        with pytest.raises(TypeError):
            cls()
    check = welv.ductility_check(H, 0.25, 2.0)
    with pytest.raises(AttributeError):
        check.mu = 1.0
    with pytest.raises(TypeError):
        welv.ductility_demand("0.1", 1.0)
    assert str(inspect.signature(welv.ductility_check)) == (
        "(history, yield_value, mu_capacity, quantity='displacement')")
    assert str(inspect.signature(welv.residual_displacement_settled)) == "(disp, vel, tol=0.02)"
    assert welv.DuctilityCheck.margin.__doc__ == "The reserve margin `1 − μ/μ_a` (≥ 0 ⇒ pass)."


# ---------------------------------------------------------------------------------- combination

@pytest.mark.parametrize("f, value", [
    (lambda: welv.srss([3, -2, 1]), 3.7416574),
    (lambda: welv.cqc([1, 1], [10, 12], 0.05), 1.5683199),
    (lambda: welv.cqc([3, -2, 1], [5, 5.5, 20], 0.05), 2.7794838),
    (lambda: welv.combine_double_sum([1, 1], [10, 12], [0.05, 0.05], 10), 1.6495920),
    (lambda: welv.combine_ten_percent([3, -2, 1], [5, 5.5, 20]), math.sqrt(26)),  # 0.1 inclusive
    (lambda: welv.combine_ten_percent([3, -2, 1], [5, 5.6, 20]), math.sqrt(14)),
    (lambda: welv.combine_ten_percent([3, -2], [0.0, 0.0]), math.sqrt(13)),
    (lambda: welv.combine_directional_srss([3, 4]), 5.0),
    (lambda: welv.combine_directional_30pct([1.0, 0.5, 0.2]), 1.21),
    (lambda: welv.combine_directional_30pct([3, 4]), 4.9),
    (lambda: welv.combine_directional_30pct([-2.5]), 2.5),
    (lambda: welv.cqc([3, -2], [10, 12], 0.0), math.sqrt(13)),
    (lambda: welv.cqc([3, -2], [10, 10], 0.05), 1.0),
    (lambda: welv.combine_double_sum([3, -2], [10, 12], [0.05, 0.05], 0.0), math.sqrt(13)),
])
def test_combination_values(f, value):
    assert f() == approx(value, rel=1e-7)


def test_combination_of_nothing_is_zero():
    assert [welv.srss([]), welv.combine_directional_srss([]), welv.combine_ten_percent([], []),
            welv.combine_directional_30pct([]), welv.cqc([], [], 0.05),
            welv.combine_double_sum([], [], [], 10.0)] == [0.0] * 6


@pytest.mark.parametrize("f", [
    lambda: welv.combine_ten_percent([NAN, 1.0], [5, 20]),
    lambda: welv.combine_directional_30pct([NAN, 5.0]),
    lambda: welv.cqc([NAN, 1.0], [10, 12], 0.05),
    lambda: welv.combine_double_sum([NAN, 1.0], [10, 12], [0.05, 0.05], 10),
    lambda: welv.srss([1.0, NAN]),
    lambda: welv.combine_directional_srss([NAN]),
])
def test_a_nan_response_combines_into_nan(f):
    assert math.isnan(f())


@pytest.mark.parametrize("f, text", [
    (lambda: welv.cqc([1, 2, 3], [10, 12], 0.05),
     "cqc: omegas (len 2) must have the same length as vals (len 3)"),
    (lambda: welv.combine_double_sum([1, 2], [10, 12], [0.05], 10),
     "combine_double_sum: omegas and xis must match vals length"),
    (lambda: welv.combine_double_sum([1], [10, 12], [0.05], 10),
     "combine_double_sum: omegas and xis must match vals length"),
    (lambda: welv.combine_ten_percent([1, 2], [10]),
     "combine_ten_percent: omegas must match vals length"),
])
def test_combination_length_refusals(f, text):
    raises(text, f)


@pytest.mark.parametrize("f, text, neighbour", [
    # A negative frequency combined into NaN; a negative damping ratio was read as positive.
    (lambda w: welv.cqc([1, 1], [w, 12], 0.05), "cqc: omegas[0] must be finite and >= 0 (got {})",
     0.0),
    (lambda x: welv.cqc([1, 1], [10, 12], x), "cqc: xi must be finite and >= 0 (got {})", 0.0),
    (lambda w: welv.combine_double_sum([1, 1], [10, w], [0.05, 0.05], 10),
     "combine_double_sum: omegas[1] must be finite and >= 0 (got {})", 0.0),
    (lambda w: welv.combine_ten_percent([1, 1], [10, w]),
     "combine_ten_percent: omegas[1] must be finite and >= 0 (got {})", 0.0),
    (lambda x: welv.combine_double_sum([1, 1], [10, 12], [x, 0.05], 10),
     "combine_double_sum: xis[0] must be finite and >= 0 (got {})", 0.0),
    (lambda t: welv.combine_double_sum([1, 1], [10, 12], [0.05, 0.05], t),
     "combine_double_sum: t_d must be >= 0 (got {})", math.inf),
])
def test_combination_refuses_frequencies_and_damping_below_zero(f, text, neighbour):
    for bad, shown in ((-1.0, "-1"), (NAN, "NaN"), (-math.inf, "-inf")):
        raises(text.format(shown), f, bad)
    assert math.isfinite(f(neighbour))


def test_directional_30pct_against_the_rule_written_out():
    def rule(r):
        return max([0.0] + [abs(x) + 0.3 * sum(abs(y) for j, y in enumerate(r) if j != i)
                            for i, x in enumerate(r)])
    for r in ([2.0, -2.0, 1.0], [0.0, 0.0], [-1e300, 1e300, 5.0], [math.inf, 1.0],
              [0.1 * i * (-1) ** i for i in range(50)]):
        assert welv.combine_directional_30pct(r) == approx(rule(r), rel=1e-14)
    many = [1.0] * 10**6
    assert welv.combine_directional_30pct(many) == approx(1.0 + 0.3 * (10**6 - 1))


def test_combination_surface():
    with pytest.raises(TypeError):
        welv.srss("123")
    assert str(inspect.signature(welv.combine_double_sum)) == "(vals, omegas, xis, t_d)"
    assert welv.combine_ten_percent.__doc__ == (
        "**Ten-percent rule (DPC)** combination (US NRC RG 1.92): SRSS plus `2|rᵢrⱼ|` for every "
        "pair within\n10 % frequency separation. `vals`/`omegas` must have equal length.")
