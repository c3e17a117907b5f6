"""The numeric options of the drivers judged by name before any work: a tolerance relative to
the loads, the targets or a cable's length is finite, above 0 and below 1 (at 1 or more the
start passes for the answer, as a form finding met at pass 0 with no deviation); the defaults
answer. A lumped mass of a modal analysis is finite and >= 0."""

import math

import pytest

from test_cable_static import v_hanger
from test_form_finding import solve_span, span_of_two_bars, uelm_span as span_model
from test_material_nl import cantilever
from test_message_texts import message_number
from test_nonlinear import el8, f8, loaded
from test_nonlinear_paths import p8
from test_reglage import cantilever as reglage_cantilever, tiny_frame
from test_time_history import deck

def uelm_span():
    """Three hangers on four cable segments of weight 50 of the stage-1 lengths, the hanger nodes
    held in x and loaded by the stage-1 hanger loads."""
    m, cables = span_model(w=50.0, hold="dx dy rx ry rz")
    return lambda **kw: solve_span(m, cables, 50.0, **kw)


def initial_state():
    m = v_hanger()
    return lambda **kw: m.solve_initial_state([("cable", 1)], [(2, 2, -10.0)], [50.5], **kw)


def reglage(cables):
    """The tension of a cable reached by its length, or a cantilever's tip by a case factor (the
    linear path, which solves no cable statics)."""
    if cables:
        m = tiny_frame()
        return lambda **kw: m.solve_reglage([("cable_l0", 1, 1.0, -math.inf, math.inf)],
                                            [("cable_tension", 1, 0, 0, 1000.0, 1000.0)], **kw)
    m = reglage_cantilever()
    return lambda **kw: m.solve_reglage([("case", 1, 1.0, -100, 100)],
                                        [("disp", 3, 2, 0, 0.01, 0.01)], **kw)


DRIVERS = {
    "uelm": (uelm_span, "UELM form finding failed: bad form-finding options: "),
    "initial_state": (initial_state, "form finding failed: bad form-finding options: "),
    "reglage": (lambda: reglage(False), "reglage failed: bad reglage options: "),
    "reglage on cables": (lambda: reglage(True), "reglage failed: bad reglage options: "),
    "cable_static": (lambda: v_hanger().solve_cable_static,
                     "cable-static analysis failed: bad cable-static options: "),
    "nonlinear": (lambda: loaded(el8(), fz=-10.0).solve_nonlinear,
                  "nonlinear analysis failed: bad nonlinear options: "),
    "material_nl": (lambda: cantilever(fz=-1e3).solve_material_nl,
                    "material-NL analysis failed: bad material-NL options: "),
    "arc_length": (lambda: lambda **kw: p8().arc_length_trace(0.1, max_steps=3, **kw),
                   "arc-length trace failed: bad arc-length options: "),
    "ruin_load": (lambda: p8().ruin_load, "ruin-load failed: bad ruin-load options: "),
}

CATENARY = "inner_newton_tol_rel must be finite, > 0 and < 1"


@pytest.mark.parametrize("driver, option, values, detail", [
    ("uelm", "inner_newton_tol_rel", [math.inf, 1.0, math.nan, -1.0, 0.0], CATENARY),
    ("initial_state", "inner_newton_tol_rel", [1.0, math.nan], CATENARY),
    ("reglage", "inner_newton_tol_rel", [2.0, -math.inf], CATENARY),
    ("reglage", "inner_tol_rel", [math.nan, 0.0], "inner_tol_rel must be finite and > 0"),
    ("reglage", "inner_tol_rel", [1.0], "inner_tol_rel must be < 1"),
    ("reglage on cables", "inner_tol_rel", [math.inf], "inner_tol_rel must be finite and > 0"),
    ("cable_static", "tol_rel", [1.0], "tol_rel must be < 1"),
    ("nonlinear", "tol_rel", [1.0, 1e300], "tol_rel must be < 1"),
    ("material_nl", "tol_rel", [1.0], "tol_rel must be < 1"),
    ("arc_length", "tol_rel", [1.0], "tol_rel must be < 1"),
    ("ruin_load", "tol_rel", [1.0], "tol_rel must be < 1"),
])
def test_an_option_out_of_its_range_is_refused_by_name(driver, option, values, detail):
    make, prefix = DRIVERS[driver]
    call = make()
    for value in values:
        with pytest.raises(ValueError) as info:
            call(**{option: value})
        assert str(info.value) == prefix + detail, value


def test_the_defaults_answer():
    for driver, (make, _) in DRIVERS.items():
        assert make()() is not None, driver
    # The form finding the issue met at pass 0 with no deviation needs two passes by default.
    assert uelm_span()().passes == 2


# Drivers whose relative tolerances the table above leaves out.
MORE_DRIVERS = {
    "camber": (lambda: lambda **kw: span_of_two_bars().solve_deck_camber([(2, 0.0)], **kw),
               "camber failed: bad suspension options: "),
    "second_order": (lambda: loaded(f8(), fx=1e3, fz=-1e5).solve_second_order,
                     "second-order analysis failed: bad second-order options: "),
    "bisection": (lambda: loaded(p8(), fz=-1.0).buckling_lambda_bisection,
                  "lambda-bisection failed: bad second-order options: "),
    "cable_static_about": (
        lambda: lambda **kw: v_hanger().solve_cable_static_about(
            v_hanger().solve_cable_static().u_full(), **kw),
        "cable-static (about state) failed: bad cable-static options: "),
}


@pytest.mark.parametrize("driver, options", [
    ("uelm", ["tol_dev_rel", "inner_tol_rel", "inner_newton_tol_rel"]),
    ("initial_state", ["tol_dev_rel", "inner_tol_rel", "inner_newton_tol_rel"]),
    ("camber", ["tol_dev_rel", "inner_tol_rel"]),
    ("reglage", ["tol_drift_rel", "tol_feas_rel", "inner_tol_rel", "inner_newton_tol_rel"]),
    ("cable_static", ["tol_rel"]),
    ("cable_static_about", ["tol_rel"]),
    ("nonlinear", ["tol_rel", "tol_energy_rel"]),
    ("material_nl", ["tol_rel"]),
    ("arc_length", ["tol_rel"]),
    ("ruin_load", ["tol_rel", "lambda_tol_rel"]),
    ("second_order", ["tol_rel_du", "tol_rel_res"]),
    ("bisection", ["lambda_tol_rel"]),
])
def test_a_relative_tolerance_finer_than_doubles_resolve_is_refused_by_name(driver, options):
    """Below about 1e-15 a relative tolerance is met only by an exact zero, and the thresholds
    drawn from a subnormal one round to zero: UELM form finding ran for ever at 5e-324."""
    make, prefix = {**DRIVERS, **MORE_DRIVERS}[driver]
    for option in options:
        for value in (5e-324, 1e-300, 9.99e-16):
            with pytest.raises(ValueError) as info:
                make()(**{option: value})
            assert str(info.value) == (
                f"{prefix}{option} must be at least 1e-15 (got {message_number(value)}): doubles "
                "resolve no finer relative tolerance"), option
        # The finest tolerance is taken: answered, or refused for what the run met.
        try:
            make()(**{option: 1e-15})
        except ValueError as e:
            assert "must be" not in str(e), option


@pytest.mark.parametrize("value", [math.inf, -1.0, math.nan])
def test_a_nodal_mass_that_is_no_mass_is_refused_by_name(value):
    """An infinite lumped mass gave a mode at zero frequency, a negative one modes of no meaning."""
    m, _ = deck()
    m.modal_analysis([(2, [1.0, 1.0, 1.0, 0.0, 0.0, 0.0])])  # a mass answers
    with pytest.raises(ValueError) as info:
        m.modal_analysis([(2, [1.0, 1.0, 1.0, 0.0, value, 0.0])])
    assert str(info.value) == ("modal analysis failed: modal: nodal "
                               f"mass on node 2 has Iy = {message_number(value)}, which must be "
                               "finite and >= 0")

