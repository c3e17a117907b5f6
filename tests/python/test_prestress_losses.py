"""The seven prestress-loss functions: values in their stated evaluation
order, what a value <= 0 means to each, the refusals of NaN, infinities and
values in the wrong unit, and the keyword refusals."""

import math

import pytest

import welv

NAN = float("nan")
INF = float("inf")
EP_TEXT = "ep must be between 0.5 and 50 times ec = 3.5e10 (got {}): ep and ec are in one unit"

SIGNATURES = {
    "friction_force": "(p0, mu, alpha, k, s)",
    "anchorage_setback": "(ep, delta, p_slope)",
    "anchorage_setback_bounded": "(ep, delta, p_slope, l)",
    "anchorage_setback_double_end": "(ep, delta, p_slope, l, ends)",
    "elastic_shortening_loss": "(ep, ec, sigma_c)",
    "ec2_relaxation": "(relax_class, t_hours, sigma_pi, fpk)",
    "deferred_loss": "(ep, ec, eps_shrinkage, phi_creep, sigma_c, relaxation, cf)",
}


def test_signatures():
    for name, line in SIGNATURES.items():
        f = getattr(welv, name)
        assert f.__text_signature__ == line
        assert f.__module__ == "welv" and f.__doc__


W = math.sqrt(600.0)  # 200000 x 0.006 / 2

CASES = [
    ("friction_force", (1000, 0.2, 0.6, 0.001, 30), 860.7079764250578),
    ("friction_force", (1000.0, 0.2, 0.5, 0.001, 10.0), 1000 * math.exp(-0.11)),
    ("friction_force", (1000.0, 0.2, -0.5, 0.001, -10.0), 1000 * math.exp(-0.1)),
    ("anchorage_setback", (195000, 0.006, 1.5), (27.92848008753788, 83.78544026261365)),
    ("anchorage_setback", (200000.0, 0.006, 2.0), (W, 4 * W)),
    ("anchorage_setback", (0, 0.006, 2.0), (0.0, 0.0)),
    ("anchorage_setback", (200000.0, 0, 2.0), (0.0, 0.0)),
    ("anchorage_setback", (200000.0, 0.006, 0), (0.0, 0.0)),
    ("anchorage_setback_bounded", (195000, 0.006, 1.5, 20), ("full_length", 20.0, 88.5)),
    ("anchorage_setback_bounded", (200000.0, 0.006, 2.0, 40.0), ("wedge", W, 4 * W)),
    ("anchorage_setback_bounded", (200000.0, 0.006, 2.0, 20.0), ("full_length", 20.0, 100.0)),
    ("anchorage_setback_bounded", (200000.0, 0.006, 0.0, 30.0), ("full_length", 30.0, 40.0)),
    ("anchorage_setback_bounded", (200000.0, 0.006, 2.0, W), ("full_length", W, 2 * W + 1200 / W)),
    ("anchorage_setback_bounded", (0.0, 0.006, 2.0, -1.0), ("wedge", 0.0, 0.0)),
    ("anchorage_setback_double_end", (195000, 0.006, 1.0, 50, "or"),
     (68.41052550594829, 34.20526275297414, 0.0, 0.0, False)),
    ("anchorage_setback_double_end", (195000, 0.006, 1.0, 20, "or"), (78.5, 20.0, 0.0, 0.0, False)),
    ("anchorage_setback_double_end", (200000.0, 0.006, 2.0, 30.0, "ex"), (0.0, 0.0, 4 * W, W, False)),
    ("anchorage_setback_double_end", (200000.0, 0.006, 2.0, 30.0, "or_ex"),
     (4 * W, W, 60.0, 30.0, True)),
    ("anchorage_setback_double_end", (200000.0, 0.006, 2.0, 30.0, "ex_or"),
     (60.0, 30.0, 4 * W, W, True)),
    ("anchorage_setback_double_end", (200000.0, 0.006, 2.0, 60.0, "ex_or"),
     (4 * W, W, 4 * W, W, False)),
    ("anchorage_setback_double_end", (200000.0, 0.0, 2.0, 30.0, "or_ex"), (0.0, 0.0, 0.0, 0.0, False)),
    ("elastic_shortening_loss", (195000, 36000, 12), 65.0),
    ("elastic_shortening_loss", (200000.0, 35000.0, 10.0), 400 / 7),
    ("elastic_shortening_loss", (200000.0, 0.0, 10.0), 0.0),
    ("ec2_relaxation", ("2", 1000, 1395, 1860), 21.189367380245724),
    ("ec2_relaxation", ("low", 1000, 1395, 1860), 21.189367380245724),
    ("ec2_relaxation", ("Low_Relaxation", 500000, 1395, 1860), 67.94771658233648),
    ("ec2_relaxation", ("1", 1000, 1302, 1860), 61.112613455110996),
    ("ec2_relaxation", ("ORDINARY", 500000, 1302, 1860), 247.39966516551226),
    ("ec2_relaxation", ("3", 1000, 800, 1030), 31.647833724802005),
    ("ec2_relaxation", ("bars", 500000, 800, 1030), 89.60989221007246),
    ("ec2_relaxation", ("class2", 0, 1395, 1860), 0.0),
    ("ec2_relaxation", ("class2", 1000, 0, 1860), 0.0),
    ("ec2_relaxation", ("class2", 1000, 1395, -1), 0.0),
    ("deferred_loss", (195000, 36000, 0.00025, 2.2, 12, 40, 5 / 6), 225.0833333333333),
    ("deferred_loss", (200000.0, 35000.0, 0.0003, 2.0, 10.0, 50.0, 5 / 6), 60 + 800 / 7 + 250 / 6),
    ("deferred_loss", (200000.0, 0.0, 0.0003, 2.0, 10.0, 50.0, 5 / 6), 60 + 250 / 6),
]


@pytest.mark.parametrize("name,args,want", CASES)
def test_values(name, args, want):
    got = getattr(welv, name)(*args)
    if not isinstance(want, tuple):
        got, want = (got,), (want,)
    assert len(got) == len(want)
    for g, w in zip(got, want):
        if isinstance(w, (str, bool)):
            assert g == w and type(g) is type(w)
        else:
            assert type(g) is float
            assert g == pytest.approx(w, rel=1e-12, abs=1e-15)


def test_relaxation_details():
    # sigma_pi above fpk caps mu at 1: the time factor is 1 at every age.
    assert welv.ec2_relaxation("1", 1e6, 2000, 1860) == welv.ec2_relaxation("1", 1, 2000, 1860)


ENDS_ERROR = 'unknown tensioning ends {} (expected one of "or", "ex", "or_ex", "ex_or")'
LENGTH_ERROR = ("anchorage_setback_bounded: draw-in delta = {} requested on a tendon of "
                "non-positive length l = {} (no geometry to absorb the slip)")


@pytest.mark.parametrize("call,text", [
    (lambda: welv.ec2_relaxation("4", 1000.0, 1395.0, 1860.0),
     "unknown relaxation class '4' (expected 1/2/3)"),
    (lambda: welv.ec2_relaxation("Class 2", 1000.0, 1395.0, 1860.0),
     "unknown relaxation class 'class 2' (expected 1/2/3)"),
    (lambda: welv.ec2_relaxation(" low", -1.0, 0.0, 0.0),
     "unknown relaxation class ' low' (expected 1/2/3)"),
    (lambda: welv.anchorage_setback_double_end(200000.0, 0.006, 2.0, 30.0, "OR"),
     ENDS_ERROR.format('"OR"')),
    (lambda: welv.anchorage_setback_double_end(200000.0, 0.006, 2.0, 30.0, 'or "ex"\t'),
     ENDS_ERROR.format(r'"or \"ex\"\t"')),
    (lambda: welv.anchorage_setback_double_end(0.0, 0.0, 0.0, 0.0, ""), ENDS_ERROR.format('""')),
    (lambda: welv.anchorage_setback_bounded(200000.0, 0.006, 2.0, 0.0),
     LENGTH_ERROR.format("6e-3", "0")),

    (lambda: welv.anchorage_setback_double_end(195000, 0.006, 1.0, -2.5, "ex_or"),
     LENGTH_ERROR.format("6e-3", "-2.5")),
])
def test_refusals(call, text):
    with pytest.raises(ValueError) as info:
        call()
    assert str(info.value) == text


def test_numbers_are_converted_before_the_keywords():
    with pytest.raises(TypeError) as info:
        welv.ec2_relaxation("4", "1000", 1395.0, 1860.0)
    assert info.value.__notes__ == ["while processing 't_hours'"]
    with pytest.raises(TypeError) as info:
        welv.anchorage_setback_double_end(1.0, 1.0, 1.0, 1.0, 3)
    assert info.value.__notes__ == ["while processing 'ends'"]


TENDON = welv.Tendon(1, 0.0, -0.2, 0.0, 1e6)
# A tendon of 1 MN on 1000 mm² in N and m: ep in Pa.
SI = dict(p0=1e6, mu=0.19, alpha=0.1, k=0.001, s=5.0, delta=0.006, ep=1.95e11, ap=1e-3)


def tensioned(**kw):
    welv.Timeline().prestress_losses(TENDON, **{**SI, **kw})


RATIO_TEXT = ("ep must be between 50 and 1e3 times p0/ap = {} (got {}): ep, p0 and ap are in one "
              "system of units")
DRAW_IN_TEXT = ("delta must be between 0 and 0.01 times {} = {} (got 6): the draw-in and the "
                "tendon's length are in one unit")


@pytest.mark.parametrize("call, text", [
    (lambda: welv.friction_force(1e6, 19.0, 0.5, 0.001, 10.0),
     "friction_force: mu must be between 0 and 1 (got 19): the friction coefficient is a pure "
     "number, not a percentage"),
    (lambda: welv.friction_force(1e6, 0.19, 0.5, 1.0, 10.0),
     "friction_force: k must be between 0 and 0.1 1/m (got 1): the wobble term is per metre"),
    # Without a length the draw-in is in metres; with one, a hundredth of the tendon's length in
    # its unit.
    (lambda: welv.anchorage_setback(195000, 6.0, 1.5),
     "delta must be between 0 and 0.1 m (got 6): the draw-in is in metres"),
    (lambda: welv.anchorage_setback_bounded(195000, 6.0, 1.5, 20.0), DRAW_IN_TEXT.format("l", 20)),
    (lambda: welv.anchorage_setback_double_end(195000, 6.0, 1.0, 50.0, "or"),
     DRAW_IN_TEXT.format("l", 50)),
    (lambda: welv.elastic_shortening_loss(195000, 36e9, 12),
     "ep must be between 0.5 and 50 times ec = 3.6e10 (got 195000): ep and ec are in one "
     "unit"),
    (lambda: welv.deferred_loss(195e9, 36000, 0.00025, 2.2, 12, 40, 5 / 6),
     "ep must be between 0.5 and 50 times ec = 36000 (got 1.95e11): ep and ec are in one "
     "unit"),
    (lambda: welv.deferred_loss(195000, 36000, 250.0, 2.2, 12, 40, 5 / 6),
     "eps_shrinkage must be between -1 and 1 (got 250): strains are fractions, not µε"),
    (lambda: welv.ec2_relaxation("2", 3.6e9, 1395, 1860),
     "t_hours must be at most 1e6 h (got 3.6e9): times are in hours"),
    (lambda: welv.ec2_relaxation("2", 1000, 1395e6, 1860),
     "sigma_pi must be between 0 and 1.5 times fpk = 1860 (got 1.395e9): sigma_pi and fpk "
     "are in one unit"),
    # The timeline's tendon: ep in MPa (or ap in mm²) beside forces in N, with p0 given or taken
    # from the tendon.
    (lambda: tensioned(ep=195000.0),
     "prestress_losses: " + RATIO_TEXT.format("1e9", "195000")),
    (lambda: tensioned(p0=0.0, ep=195000.0),
     "prestress_losses: " + RATIO_TEXT.format("1e9", "195000")),
    (lambda: tensioned(ap=1000.0),
     "prestress_losses: " + RATIO_TEXT.format("1e3", "1.95e11")),
    (lambda: tensioned(mu=19.0),
     "prestress_losses: mu must be between 0 and 1 (got 19): the friction coefficient is a pure "
     "number, not a percentage"),
    (lambda: tensioned(k=5.0),
     "prestress_losses: k must be between 0 and 0.1 1/m (got 5): the wobble term is per metre"),
    (lambda: tensioned(delta=6.0, length=40.0),
     "prestress_losses: " + DRAW_IN_TEXT.format("length", 40)),
    (lambda: tensioned(relaxation="2", sigma_pi=1395.0, fpk=1.86e-3),
     "prestress_losses: sigma_pi must be between 0 and 1.5 times fpk = 0.00186 (got 1395): "
     "sigma_pi and fpk are in one unit"),
])
def test_values_in_the_wrong_unit_are_refused(call, text):
    with pytest.raises(ValueError) as info:
        call()
    assert str(info.value) == text


def test_the_ends_of_the_ranges_are_answered():
    # ep at 50 and 1000 times p0/ap, and the real tendon between them.
    for ep in (5e10, 1.95e11, 1e12):
        tensioned(ep=ep)
    tensioned(mu=1.0, k=0.1, delta=0.1, relaxation="2", sigma_pi=1.5 * 1.86e9, fpk=1.86e9)
    assert welv.friction_force(1000.0, 1.0, 0.5, 0.1, 10.0) == pytest.approx(
        1000 * math.exp(-1.5), rel=1e-15)
    assert welv.anchorage_setback(200000.0, 0.1, 2.0)[0] == pytest.approx(100.0, rel=1e-15)
    # A draw-in of a hundredth of its tendon's length, and tendons given in N and mm: their
    # wedges are the ones in N and m, in mm, under the same stresses.
    assert welv.anchorage_setback_bounded(200000.0, 0.4, 2.0, 40.0)[0] == "full_length"
    tensioned(delta=0.4, length=40.0)
    kind, *lengths = welv.anchorage_setback_bounded(200000.0, 6.0, 0.002, 40000.0)
    assert kind == "wedge" and lengths == pytest.approx([1000 * W, 4 * W], rel=1e-15)
    assert welv.anchorage_setback_double_end(200000.0, 6.0, 0.002, 30000.0, "or_ex") == (
        pytest.approx((4 * W, 1000 * W, 60.0, 30000.0, True), rel=1e-15))
    # The functions hold in one system of units: Pa throughout answers as MPa does.
    assert welv.anchorage_setback(2e11, 0.006, 2e6)[0] == pytest.approx(W, rel=1e-15)
    assert welv.elastic_shortening_loss(195e9, 36e9, 12e6) == pytest.approx(65e6, rel=1e-15)
    assert welv.ec2_relaxation("2", 1e6, 1395e6, 1860e6) == pytest.approx(
        1e6 * welv.ec2_relaxation("2", 1e6, 1395, 1860), rel=1e-12)



@pytest.mark.parametrize("call, text", [
    # NaN and infinities are refused by name, with the unit where the function states one; a
    # NaN used to pass the guards to a NaN result, or to be taken as 0.
    (lambda: welv.friction_force(1e6, 0.2, 0.3, 0.001, NAN),
     "friction_force: s must be finite (got NaN)"),
    (lambda: welv.friction_force(1e6, 0.2, 0.3, NAN, 10.0),
     "friction_force: k must be between 0 and 0.1 1/m (got NaN): the wobble term is per metre"),
    (lambda: welv.anchorage_setback(195000, NAN, 2.0),
     "delta must be between 0 and 0.1 m (got NaN): the draw-in is in metres"),
    (lambda: welv.anchorage_setback(195000, -1.0, 2.0),
     "delta must be between 0 and 0.1 m (got -1): the draw-in is in metres"),
    (lambda: welv.anchorage_setback(INF, 0.006, 2.0), "ep must be finite and >= 0 (got inf)"),
    (lambda: welv.anchorage_setback_bounded(195000, NAN, 2.0, 40.0),
     "delta must be finite and >= 0 (got NaN)"),
    (lambda: welv.anchorage_setback_bounded(195000, 0.006, NAN, 40.0),
     "p_slope must be finite (got NaN)"),
    (lambda: welv.anchorage_setback_bounded(200000.0, 0.006, 2.0, NAN), "l must be finite (got NaN)"),
    (lambda: welv.anchorage_setback_double_end(-INF, 0.006, 2.0, 40.0, "or_ex"),
     "ep must be finite and >= 0 (got -inf)"),
    (lambda: welv.anchorage_setback_double_end(195000, 0.006, 1.0, INF, "or"),
     "l must be finite (got inf)"),
    (lambda: welv.elastic_shortening_loss(NAN, 3.5e10, 10e6), EP_TEXT.format("NaN")),
    (lambda: welv.elastic_shortening_loss(0.0, 3.5e10, 10e6), EP_TEXT.format("0")),
    (lambda: welv.elastic_shortening_loss(-1.0, 3.5e10, 10e6), EP_TEXT.format("-1")),
    (lambda: welv.elastic_shortening_loss(1.95e11, NAN, 10e6), "ec must be finite (got NaN)"),
    (lambda: welv.elastic_shortening_loss(1.95e11, 3.5e10, INF), "sigma_c must be finite (got inf)"),
    (lambda: welv.deferred_loss(-1e300, 3.5e10, 3e-4, 2.0, 10e6, 50e6, 0.8),
     EP_TEXT.format("-1e300")),
    (lambda: welv.deferred_loss(1.95e11, 3.5e10, NAN, 2.0, 10e6, 50e6, 0.8),
     "eps_shrinkage must be between -1 and 1 (got NaN): strains are fractions, not µε"),
    (lambda: welv.deferred_loss(1.95e11, 3.5e10, 3e-4, 2.0, 10e6, 50e6, NAN),
     "cf must be finite (got NaN)"),
    (lambda: welv.ec2_relaxation("2", NAN, 1.3e9, 1.86e9),
     "t_hours must be a finite number, at most 1e6 h (got NaN): times are in hours"),
    (lambda: welv.ec2_relaxation("2", 1000.0, NAN, 1.86e9), "sigma_pi must be finite (got NaN)"),
    (lambda: welv.ec2_relaxation("2", 1000.0, 1.3e9, NAN), "fpk must be finite (got NaN)"),
    (lambda: tensioned(k=NAN),
     "prestress_losses: k must be between 0 and 0.1 1/m (got NaN): the wobble term is per metre"),
    (lambda: tensioned(delta=-INF), "prestress_losses: delta must be finite and >= 0 (got -inf)"),
])
def test_nan_and_infinities_are_refused_by_name(call, text):
    with pytest.raises(ValueError) as info:
        call()
    assert str(info.value) == text
