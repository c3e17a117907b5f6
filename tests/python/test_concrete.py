"""Concrete: the keywords with their aliases, conversion before matching, the
methods' values at the reference ages and the class's own formulas."""

import math

import pytest

import welv

SIGNATURE = ('(code, fck, cement="normal", rh=80.0, h0=200.0, rm=0.0, ts=7.0, km=1.0, '
             'rho_s=0.0, n=0.0, jb=0.0, jp=0.0, theta_max=20.0, tpa=0.0, w=0.0, c=0.0, ag=0.0, '
             'material=None, linear_creep=True, tensile_creep=True)')

METHODS = {
    "fcm": "($self)",
    "modulus": "($self, t)",
    "strength": "($self, t)",
    "shrinkage": "($self, t)",
    "creep_coefficient": "($self, t, t0)",
    "compliance": "($self, t, t0)",
    "creep_strain_ratio": "($self)",
    "creep_coefficient_nl": "($self, t, t0, sigma_c)",
    "creep_strain_increment": "($self, t1, t2, t0, sigma_c)",
    "nonlinear_creep_factor": "(sigma_c, fcm_t0)",
}


def test_signatures():
    assert welv.Concrete.__text_signature__ == SIGNATURE
    assert welv.Concrete.__doc__.splitlines()[0] == (
        "Time-dependent concrete (`welv.Concrete`): modulus growth, shrinkage, creep, compliance "
        "for the deferred")
    assert sorted(n for n in dir(welv.Concrete) if not n.startswith("_")) == sorted(METHODS)
    for name, line in METHODS.items():
        assert getattr(welv.Concrete, name).__text_signature__ == line, name
    assert welv.Concrete.fcm.__doc__ == "Mean compressive strength `fcm` (MPa)."


# Each alias, in mixed case, against the code's first keyword: laws that agree
# at several ages in every operation are the same law.
ALIASES = [
    ("ec2", ["EC2", "En1992"]), ("bpel91", ["BPEL", "bpel91"]),
    ("ceb90", ["CEB", "Ceb90", "mc90"]), ("bpel_bl", ["bpelBL", "BPEL_BL"]),
    ("fib2010", ["Fib", "FIB2010"]), ("aci_b3", ["B3", "aci", "AciB3", "ACI_B3"]),
    ("bhp1", ["BHP1"]), ("bhp2", ["Bhp2"]), ("ec2_bhp1", ["EC2BHP1", "ec2_BHP1"]),
    ("ec2_bhp2", ["ec2bhp2", "EC2_Bhp2"]),
]


def signature_of(concrete):
    return [f(t) for t in (3.0, 28.0, 400.0)
            for f in (concrete.strength, concrete.modulus, concrete.shrinkage)] + [
        concrete.creep_coefficient(1000.0, t0) for t0 in (7.0, 90.0)]


@pytest.mark.parametrize("code,aliases", ALIASES)
def test_code_aliases(code, aliases):
    mix = dict(w=175.0, c=350.0, ag=1800.0)
    want = signature_of(welv.Concrete(code, 45.0, **mix))
    for alias in aliases:
        assert signature_of(welv.Concrete(alias, 45.0, **mix)) == want, alias
    others = [c for c, _ in ALIASES if c != code]
    assert all(signature_of(welv.Concrete(o, 45.0, **mix)) != want for o in others)


def test_cement_aliases():
    for cement, words in [("slow", ["s", "S", "Slow"]), ("normal", ["n", "N", "NORMAL"]),
                          ("rapid", ["r", "RAPID"])]:
        want = welv.Concrete("ec2", 30, cement).strength(7)
        for word in words:
            assert welv.Concrete("ec2", 30, word).strength(7) == want
    assert welv.Concrete("ec2", 30).strength(7) == welv.Concrete("ec2", 30, "n").strength(7)


CODE_ERROR = ("unknown concrete code '{}' (expected "
              "ec2/bpel91/ceb90/bpel_bl/fib2010/aci_b3/bhp1/bhp2/ec2_bhp1/ec2_bhp2)")
CEMENT_ERROR = "unknown cement class '{}' (expected slow/normal/rapid)"


@pytest.mark.parametrize("args,text", [
    (("EC3", 30), CODE_ERROR.format("ec3")),
    (("", 30), CODE_ERROR.format("")),
    ((" ec2", 30), CODE_ERROR.format(" ec2")),
    (("Ĕc2", 30), CODE_ERROR.format("Ĕc2")),
    (("ec2", 30, "Fast"), CEMENT_ERROR.format("fast")),
    (("EC3", 30, "fast"), CODE_ERROR.format("ec3")),  # the code first
])
def test_keyword_errors(args, text):
    with pytest.raises(ValueError) as info:
        welv.Concrete(*args)
    assert str(info.value) == text


def test_arguments_are_converted_before_the_keywords():
    for kwargs, name in [(dict(fck="30"), "fck"), (dict(fck=30, material=1.5), "material"),
                         (dict(fck=30, linear_creep=1), "linear_creep")]:
        with pytest.raises(TypeError) as info:
            welv.Concrete("no such code", cement="nor", **kwargs)
        assert info.value.__notes__ == [f"while processing '{name}'"]
    with pytest.raises(TypeError):
        welv.Concrete(2, 30)


def test_reference_values():
    rows = [
        (("ec2", 30), "creep_coefficient", (10000, 28), 1.698118133),
        (("ec2", 30), "creep_coefficient", (100, 28), 0.8556283442),
        (("ec2", 30), "shrinkage", (10000,), 2.760506320e-4),
        (("ec2", 30), "shrinkage", (100,), 1.463719806e-4),
        (("ec2", 30), "strength", (7,), 29.59442976),
        (("ec2", 30), "modulus", (7,), 30463.91210),
        (("ec2", 30), "modulus", (28,), 32836.56803),
        (("ec2", 30), "creep_strain_ratio", (), 0.9523809524),
        (("ec2", 50, "rapid"), "creep_coefficient", (365, 7), 1.041461788),
        (("ec2", 50, "rapid"), "shrinkage", (365,), 2.908852254e-4),
        (("ec2", 30, "slow"), "strength", (7,), 25.98673355),
        (("fib2010", 30), "creep_coefficient", (10000, 28), 1.742668547),
        (("ceb90", 30), "creep_coefficient", (10000, 28), 1.750611902),
        (("ceb90", 30), "shrinkage", (10000,), 2.975292761e-4),
        (("bpel91", 35), "strength", (7,), 23.17880795),
        (("bpel91", 35), "modulus", (7,), 31363.39378),
        (("fib2010", 60), "strength", (7,), 55.67369121),
        (("bpel91", 50), "strength", (7,), 43.47826087),
    ]
    for args, method, at, want in rows:
        got = getattr(welv.Concrete(*args), method)(*at)
        assert got == pytest.approx(want, rel=1e-9), (args, method, at)
    assert welv.Concrete.nonlinear_creep_factor(18, 30) == pytest.approx(1.252322716, rel=1e-9)


def test_class_formulas():
    c = welv.Concrete("ec2", 30)
    assert c.fcm() == 38.0
    for cement in ("slow", "normal", "rapid"):
        assert welv.Concrete("ec2", 30, cement).strength(28) == 38.0
    assert welv.Concrete("bpel91", 30).strength(7) == pytest.approx(30 * 7 / 10.57, rel=1e-14)
    ec = 1.05 * 22000 * 3.8 ** 0.3
    assert c.compliance(100, 28) == pytest.approx(
        1 / c.modulus(28) + c.creep_coefficient(100, 28) / ec, rel=1e-14)
    ceb = welv.Concrete("ceb90", 30)
    assert ceb.compliance(100, 28) == pytest.approx(
        1 / ceb.modulus(28) + ceb.creep_coefficient(100, 28) / ceb.modulus(28), rel=1e-14)
    for code in ("aci_b3", "bpel91", "bpel_bl", "ceb90", "bhp1"):
        assert welv.Concrete(code, 30).creep_strain_ratio() == 1.0
    # The nonlinear factor: 1 below 0.45 fc and without a strength.
    assert welv.Concrete.nonlinear_creep_factor(10.0, 40.0) == 1.0
    assert welv.Concrete.nonlinear_creep_factor(20.0, 0.0) == 1.0
    assert welv.Concrete.nonlinear_creep_factor(24.0, 40.0) == pytest.approx(math.exp(0.225))
    # creep_coefficient_nl follows linear_creep and the strength at t0.
    for sigma in (0.0, 10.0, 30.0, -5.0):
        assert c.creep_coefficient_nl(300, 28, sigma) == c.creep_coefficient(300, 28)
    nl = welv.Concrete("ec2", 30, linear_creep=False)
    assert nl.creep_coefficient_nl(300, 28, 0.6 * 38.0) == pytest.approx(
        math.exp(0.225) * c.creep_coefficient(300, 28), rel=1e-14)
    # The strain increment, tension-aware.
    dphi = c.creep_coefficient(200, 28) - c.creep_coefficient(100, 28)
    assert c.creep_strain_increment(100, 200, 28, -2.0) == pytest.approx(-2.0 * dphi / ec)
    assert welv.Concrete("ec2", 30, tensile_creep=False).creep_strain_increment(
        100, 200, 28, -2.0) == 0.0


def test_decided_behaviours():
    # The B3 law with the builder's mix defaults (w = c = ag = 0) has no basic
    # creep and, at saturation, no drying creep: 0 without a word.
    assert welv.Concrete("aci_b3", 30, rh=100.0).creep_coefficient(10000, 28) == 0.0
    assert welv.Concrete("aci_b3", 30, rh=100.0, c=350.0, w=175.0,
                         ag=1800.0).creep_coefficient(10000, 28) > 0.0
    # fib 2010 drying shrinkage has no swelling branch near saturation.
    wet = welv.Concrete("fib2010", 30, rh=99.5).shrinkage(1000)
    assert 0.0 < wet < welv.Concrete("fib2010", 30).shrinkage(1000)
    # The material id is stored as given.
    assert welv.Concrete("ec2", 30, material=-3).fcm() == 38.0


EC2 = welv.Concrete("ec2", 30)
FCK = "fck must be between 1 and 250 MPa (got {}): strengths are in MPa"
RH = "rh must be 0 or between 5 and 100 % (got {}): humidity is in percent, not a fraction"
H0 = "h0 must be between 10 and 1e4 mm (got {}): the notional size is in mm"
AGE = "{} must be more than 0 and at most 1e5 days (got {}): ages are in days"
SIGMA_C = "sigma_c must be between -250 and 250 MPa (got {}): stresses are in MPa"


@pytest.mark.parametrize("call, text", [
    # Parameters where the law's formula has no meaning, NaN and infinities among them: each is
    # refused by its range, with its unit; fck 30, rh 0 and 100 and the defaults are valid
    # neighbours.
    (lambda: welv.Concrete("ec2", -5.0), FCK.format("-5")),
    (lambda: welv.Concrete("ec2", 0.0), FCK.format("0")),
    (lambda: welv.Concrete("ec2", math.nan), FCK.format("NaN")),
    (lambda: welv.Concrete("ec2", math.inf), FCK.format("inf")),
    (lambda: welv.Concrete("ec2", 30, rh=120.0), RH.format("120")),
    (lambda: welv.Concrete("ec2", 30, rh=-1.0), RH.format("-1")),
    (lambda: welv.Concrete("ec2", 30, rh=math.nan), RH.format("NaN")),
    (lambda: welv.Concrete("ec2", 30, h0=0.0), H0.format("0")),
    (lambda: welv.Concrete("ec2", 30, h0=-math.inf), H0.format("-inf")),
    (lambda: welv.Concrete("ec2", 30, km=0.0), "km must be finite and > 0 (got 0)"),
    # A negative mean radius is not the "not given" 0.
    (lambda: welv.Concrete("bpel91", 30, rm=-1.0),
     "rm must be 0 or between 0.5 and 500 cm (got -1): the mean radius is in cm"),
    (lambda: welv.Concrete("ec2", 30, ts=math.inf),
     "ts must be a finite number, at most 1e5 days (got inf): ages are in days"),
    (lambda: welv.Concrete("ec2", 30, jb=-math.inf),
     "jb must be a finite number, at most 1e5 days (got -inf): ages are in days"),
    (lambda: welv.Concrete("ec2", 30, ag=math.nan),
     "ag must be 0 or between 10 and 3e3 kg/m³ (got NaN): contents are in kg/m³"),
    (lambda: welv.Concrete("fib2010", 30, rho_s=math.nan),
     "rho_s must be between 0 and 0.2 (got NaN): the ratio is a fraction, not a percentage"),
    # Ages where a method's formula needs a positive one.
    (lambda: EC2.modulus(math.nan), AGE.format("t", "NaN")),
    (lambda: EC2.strength(0.0), AGE.format("t", "0")),
    (lambda: EC2.shrinkage(-3.0), AGE.format("t", "-3")),
    (lambda: EC2.creep_coefficient(100, 0.0), AGE.format("t0", "0")),
    (lambda: EC2.compliance(math.inf, 28), AGE.format("t", "inf")),
    (lambda: EC2.creep_coefficient_nl(100, 28, math.nan), SIGMA_C.format("NaN")),
    (lambda: EC2.creep_strain_increment(100, 200, -1.0, 2.0), AGE.format("t0", "-1")),
    (lambda: EC2.creep_strain_increment(100, math.nan, 28, 2.0), AGE.format("t2", "NaN")),
    # A loading age of seconds: the modulus of the law underflows to 0 and its creep has no end.
    (lambda: EC2.compliance(1e5, 1e-6), "t0 = 1e-6 days is too young: the compliance of this "
     "concrete loaded at that age exceeds the range of doubles"),
    (lambda: welv.Concrete("ec2_bhp2", 30).creep_coefficient(1e5, 1e-6),
     "t0 = 1e-6 days is too young: the creep coefficient of this concrete loaded at that age "
     "exceeds the range of doubles"),
])
def test_meaningless_values_are_refused(call, text):
    with pytest.raises(ValueError) as info:
        call()
    assert str(info.value) == text


def test_bounds_of_the_values_are_accepted():
    for rh in (0.0, 100.0):
        assert welv.Concrete("ec2", 30, rh=rh).shrinkage(100) >= 0.0


@pytest.mark.parametrize("call, text", [
    (lambda: welv.Concrete("ec2", 35e6),
     "fck must be between 1 and 250 MPa (got 3.5e7): strengths are in MPa"),
    (lambda: welv.Concrete("bpel91", 0.035),
     "fck must be between 1 and 250 MPa (got 0.035): strengths are in MPa"),
    (lambda: welv.Concrete("ec2", 35, rh=0.8),
     "rh must be 0 or between 5 and 100 % (got 0.8): humidity is in percent, not a fraction"),
    (lambda: welv.Concrete("ceb90", 35, h0=0.3),
     "h0 must be between 10 and 1e4 mm (got 0.3): the notional size is in mm"),
    (lambda: welv.Concrete("fib2010", 35, h0=300000.0),
     "h0 must be between 10 and 1e4 mm (got 3e5): the notional size is in mm"),
    (lambda: welv.Concrete("bpel91", 35, rm=0.1),
     "rm must be 0 or between 0.5 and 500 cm (got 0.1): the mean radius is in cm"),
    (lambda: welv.Concrete("ec2", 35, ts=604800.0),
     "ts must be at most 1e5 days (got 604800): ages are in days"),
    (lambda: welv.Concrete("fib2010", 35, rho_s=1.5),
     "rho_s must be between 0 and 0.2 (got 1.5): the ratio is a fraction, not a percentage"),
    (lambda: welv.Concrete("aci_b3", 35, w=175.0, c=0.35, ag=1800.0),
     "c must be 0 or between 10 and 3e3 kg/m³ (got 0.35): contents are in kg/m³"),
    # A cement content without an aggregate one would make B3 creep infinite.
    (lambda: welv.Concrete("aci_b3", 35, w=175.0, c=350.0),
     "ag must be between 10 and 3e3 kg/m³ (got 0): contents are in kg/m³; ag is needed with c"),
    (lambda: EC2.creep_coefficient(2419200.0, 28), AGE.format("t", "2419200")),
    (lambda: EC2.strength(100000.5), AGE.format("t", "100000.5")),
    (lambda: EC2.creep_coefficient_nl(100, 28, 12e6),
     "sigma_c must be between -250 and 250 MPa (got 1.2e7): stresses are in MPa"),
    (lambda: EC2.creep_strain_increment(100, 200, 28, -3e6),
     "sigma_c must be between -250 and 250 MPa (got -3e6): stresses are in MPa"),
])
def test_values_in_the_wrong_unit_are_refused(call, text):
    with pytest.raises(ValueError) as info:
        call()
    assert str(info.value) == text


def test_the_ends_of_the_ranges_are_answered():
    c35 = welv.Concrete("ec2", 35)
    assert c35.modulus(28) == pytest.approx(22000 * 4.3**0.3, rel=1e-14)  # 34077 MPa
    # The ends of each range give the law's own values: the dry limit rh = 0, and from 5 %.
    for kw in (dict(rh=0.0), dict(rh=5.0), dict(rh=100.0), dict(h0=10.0), dict(h0=10000.0),
               dict(rho_s=0.2), dict(ts=100000.0)):
        assert math.isfinite(welv.Concrete("fib2010", 35, **kw).creep_coefficient(10000, 28))
    for fck in (1.0, 250.0):
        assert welv.Concrete("ec2", fck).fcm() == fck + 8
    assert welv.Concrete("bpel91", 35, rm=0.5).creep_coefficient(100, 28) > 0
    assert welv.Concrete("aci_b3", 35, w=10.0, c=3000.0, ag=10.0).creep_coefficient(100, 28) > 0
    assert c35.creep_coefficient(100000, 28) == pytest.approx(
        c35.creep_coefficient(99999.0, 28), rel=1e-6)
    assert c35.creep_coefficient_nl(100, 28, 250.0) == c35.creep_coefficient(100, 28)
    # Concrete loaded at half a day, as a precast segment may be, is answered.
    assert math.isfinite(c35.compliance(100000, 0.5))

