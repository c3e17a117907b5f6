"""Fibre laws and section functions against closed forms."""

import math

import pytest
import welv

STEEL = welv.fiber_law_ec3_bilinear(2e11, 3.55e8)
# A 0.1 x 0.2 rectangle in 20 layers along y.
LAYERS = [(-0.095 + 0.01 * i, 0.0, 0.001, 0) for i in range(20)]


def test_rectangle_resultants_elastic_and_fully_plastic():
    n, mz, my = welv.fiber_resultants(LAYERS, [STEEL], 0.0, 0.0, 1.0)
    assert abs(n) < 1e-6 and mz == pytest.approx(355000.0, rel=1e-9) and my == 0.0
    # E·κ·ΣAy², ΣAy² = 6.65e-5.
    n, mz, my = welv.fiber_resultants(LAYERS, [STEEL], 0.0, 0.0, 1e-3)
    assert abs(n) < 1e-6 and mz == pytest.approx(13300.0, rel=1e-9)
    # theta_y bends about y: the layers all lie on z = 0.
    assert welv.fiber_resultants(LAYERS, [STEEL], 0.0, 1e-3, 0.0) == (0.0, 0.0, 0.0)


def test_axial_solve_reaches_the_parabola_to_adjacent_doubles():
    concrete = welv.fiber_law_ec2_parabola_rectangle(30e6, 20e6)
    eps0, n, mz, my, it = welv.fiber_solve_axial([(0, 0, 0.1, 0)], [concrete], 0, 0, -1e6)
    # 1 - (1 - c/0.002)^2 = 0.5.
    assert eps0 == pytest.approx(-0.002 * (1 - math.sqrt(0.5)), abs=1e-12)
    assert n == pytest.approx(-1e6, abs=1e-9) and it > 0
    # Zero target at zero curvature: eps0 = 0 at once.
    assert welv.fiber_solve_axial([(0, 0, 0.1, 0)], [concrete], 0, 0, 0.0)[::4] == (0.0, 0)
    # Beyond the squash load (2e6): the bracket doubles past its largest width.
    with pytest.raises(ValueError, match=r"^strain plane unreachable: axial bracket failed after "
                                         r"20 iterations$"):
        welv.fiber_solve_axial([(0, 0, 0.1, 0)], [concrete], 0, 0, -3e6)


def test_parabola_rectangle_table_parameters():
    c30 = welv.fiber_law_ec2_parabola_rectangle(30e6, 20e6)
    assert [c30.stress(e) for e in (-0.001, -0.003, -0.0035, -0.004, 0.001)] == [
        -15e6, -20e6, -20e6, 0.0, 0.0]
    assert c30.tangent(0.0) == 0.0 and c30.tangent(-1e-9) > 0
    assert (c30.eps_min(), c30.eps_max()) == (-0.0035, None)
    c60 = welv.fiber_law_ec2_parabola_rectangle(60e6, 40e6)
    assert c60.eps_min() == pytest.approx(-0.0028835, abs=1e-12)
    assert c60.stress(-0.001) == pytest.approx(-23952401.98, abs=1e-2)
    # At 90 MPa the parabola's end (2.6005e-3) passes the ultimate strain: kept as given.
    c90 = welv.fiber_law_ec2_parabola_rectangle(90e6, 60e6)
    assert c90.eps_min() == pytest.approx(-0.0026, abs=1e-15)
    eps_c2 = (2.0 + 0.085 * 40 ** 0.53) * 0.001
    assert c90.stress(-0.0026) == pytest.approx(-60e6 * (1 - (1 - 0.0026 / eps_c2) ** 1.4))
    assert c90.stress(-0.00261) == 0.0


def test_bilinear_and_softening_branches():
    s = welv.fiber_law_ec3_bilinear(200e9, 400e6)
    assert (s.stress(0.01), s.stress(-1.0), s.tangent(0.002), s.tangent(0.0019)) == (
        400e6, -400e6, 0.0, 200e9)
    assert (s.eps_min(), s.eps_max()) == (None, None)
    u = welv.fiber_law_ec3_bilinear(200e9, 400e6, eps_u=0.01)
    assert (u.eps_min(), u.eps_max(), u.stress(0.5)) == (-0.01, 0.01, 400e6)
    t = welv.fiber_law_tension_softening(20e6, 0.002, 0.0035, 2.0, 3e10, 3e6, 100.0, 0.1)
    eps_t, eps_tu = 1e-4, 1e-4 + 2 * 100.0 / (3e6 * 0.1)
    assert t.stress(eps_t) == pytest.approx(3e6) and t.tangent(0.0) == 3e10
    assert t.stress((eps_t + eps_tu) / 2) == pytest.approx(1.5e6)
    assert t.tangent((eps_t + eps_tu) / 2) == pytest.approx(-3e6 / (eps_tu - eps_t))
    assert t.stress(eps_tu) == 0.0 and (t.eps_min(), t.eps_max()) == (-0.0035, None)


@pytest.mark.parametrize("call, text", [
    # The classes end at 90 MPa; fck has one range, in Pa, whatever side it leaves.
    (lambda: welv.fiber_law_ec2_parabola_rectangle(90.000001e6, 1.0),
     "fck must be between 1e6 and 9e7 Pa (got 90000001): strengths are in Pa"),
    (lambda: welv.fiber_law_ec2_parabola_rectangle(0.0, 1.0),
     "fck must be between 1e6 and 9e7 Pa (got 0): strengths are in Pa"),
    (lambda: welv.fiber_law_ec2_parabola_rectangle(30e6, -1.0),
     "fcd must be between 0.1 and 2 times fck = 3e7 (got -1): fcd and fck are both in Pa"),
    (lambda: welv.fiber_law_ec3_bilinear(math.nan, 1.0),
     "e must be between 1e9 and 1e12 Pa (got NaN): moduli are in Pa"),
    (lambda: welv.fiber_law_ec3_bilinear(200e9, 400e6, eps_u=0.002),
     "eps_u must exceed the yield strain f_y/E"),
    (lambda: welv.fiber_law_tension_softening(20e6, 0.002, 0.0035, 0.0, 3e10, 3e6, 100.0, 0.1),
     "n must be > 0"),
    (lambda: welv.fiber_law_tension_softening(20e6, 0.004, 0.0035, 2, 3e10, 3e6, 100.0, 0.1),
     "eps_c2 = 4e-3 must not exceed eps_cu2 = 0.0035"),
    (lambda: welv.fiber_resultants([(0, 0, 1.0, 1)], [STEEL], 0, 0, 0),
     "fiber 0 references law 1, but only 1 laws were supplied"),
    (lambda: welv.fiber_resultants([(0, 0, 1.0, 0), (0, 0, -1.0, 0)], [STEEL], 0, 0, 0),
     "fiber 1 has a negative area"),
    (lambda: welv.fiber_resultants([], [STEEL], 0, 0, 0), "fiber engine needs at least one fiber"),
    (lambda: welv.fiber_interaction(LAYERS, [STEEL], 0.0, []),
     "interaction capacity needs at least one fiber with a strain-limited law"),
    # Beyond the squash load no plane balances even at zero curvature.
    (lambda: welv.fiber_interaction(
        [(0.1, 0, 0.01, 0), (-0.1, 0, 0.01, 0)],
        [welv.fiber_law_ec3_bilinear(2e11, 3.55e8, eps_u=0.01)], -1e7, [0.0]),
     "strain plane unreachable: interaction at kappa = 0 failed after 0 iterations"),
    (lambda: welv.fiber_interaction(
        [(0.1, 0, 0.01, 0)], [welv.fiber_law_ec3_bilinear(2e11, 3.55e8, eps_u=0.01)], 0.0,
        [math.nan]), "alpha must be finite"),
])
def test_refusals_carry_the_engine_text(call, text):
    with pytest.raises(ValueError) as info:
        call()
    assert str(info.value) == text


SOFTENING = dict(fcd=20e6, eps_c2=0.002, eps_cu2=0.0035, n=2.0, e_ct=3e10, ft=3e6, gf=100.0,
                 lc=0.1)


@pytest.mark.parametrize("call, text", [
    (lambda: welv.fiber_law_ec2_parabola_rectangle(30.0, 20.0),
     "fck must be between 1e6 and 9e7 Pa (got 30): strengths are in Pa"),
    (lambda: welv.fiber_law_ec2_parabola_rectangle(30e6, 20.0),
     "fcd must be between 0.1 and 2 times fck = 3e7 (got 20): fcd and fck are both in Pa"),
    (lambda: welv.fiber_law_ec3_bilinear(210000.0, 355.0),
     "e must be between 1e9 and 1e12 Pa (got 2.1e5): moduli are in Pa"),
    (lambda: welv.fiber_law_ec3_bilinear(2e11, 355.0),
     "fy must be between 1e6 and 3e9 Pa (got 355): strengths are in Pa"),
    (lambda: welv.fiber_law_ec3_bilinear(3.55e8, 2e11),
     "e must exceed fy (got e = 3.55e8, fy = 2e11): the modulus comes first"),
    (lambda: welv.fiber_law_tension_softening(**{**SOFTENING, "fcd": 20.0}),
     "fcd must be between 1e6 and 2.5e8 Pa (got 20): strengths are in Pa"),
    (lambda: welv.fiber_law_tension_softening(**{**SOFTENING, "eps_c2": 2.0, "eps_cu2": 3.5}),
     "eps_c2 must be between 0 and 0.05 (got 2): strains are fractions, not per mille"),
    (lambda: welv.fiber_law_tension_softening(**{**SOFTENING, "e_ct": 30000.0}),
     "e_ct must be between 1e9 and 1e11 Pa (got 3e4): moduli are in Pa"),
    (lambda: welv.fiber_law_tension_softening(**{**SOFTENING, "ft": 3.0}),
     "ft must be between 1e5 and 2.5e7 Pa (got 3): strengths are in Pa"),
    (lambda: welv.fiber_law_tension_softening(**{**SOFTENING, "gf": 0.1}),
     "gf must be between 1 and 1e5 N/m (got 0.1): the fracture energy is in N/m"),
    (lambda: welv.fiber_law_tension_softening(**{**SOFTENING, "lc": 100.0}),
     "lc must be between 1e-3 and 10 m (got 100): lengths are in m"),
    # NaN, infinities and values that are no length or energy fall out of the same ranges; a
    # crack band of 5e-324 m left the fracture strain without a finite value.
    (lambda: welv.fiber_law_tension_softening(**{**SOFTENING, "fcd": math.nan}),
     "fcd must be between 1e6 and 2.5e8 Pa (got NaN): strengths are in Pa"),
    (lambda: welv.fiber_law_tension_softening(**{**SOFTENING, "eps_cu2": -math.inf}),
     "eps_cu2 must be between 0 and 0.05 (got -inf): strains are fractions, not per mille"),
    (lambda: welv.fiber_law_tension_softening(**{**SOFTENING, "gf": math.inf}),
     "gf must be between 1 and 1e5 N/m (got inf): the fracture energy is in N/m"),
    (lambda: welv.fiber_law_tension_softening(**{**SOFTENING, "lc": 5e-324}),
     "lc must be between 1e-3 and 10 m (got 5e-324): lengths are in m"),
    (lambda: welv.fiber_law_tension_softening(**{**SOFTENING, "lc": 0.0}),
     "lc must be between 1e-3 and 10 m (got 0): lengths are in m"),
])
def test_law_values_in_the_wrong_unit_are_refused(call, text):
    with pytest.raises(ValueError) as info:
        call()
    assert str(info.value) == text


def test_law_ranges_end_at_real_values():
    assert welv.fiber_law_ec2_parabola_rectangle(1e6, 2e6).stress(-0.003) == -2e6
    assert welv.fiber_law_ec2_parabola_rectangle(90e6, 9e6).eps_min() == pytest.approx(-0.0026)
    assert welv.fiber_law_ec3_bilinear(1e9, 3e6).stress(1.0) == 3e6
    soft = welv.fiber_law_tension_softening(**{**SOFTENING, "eps_cu2": 0.05, "lc": 10.0})
    assert soft.eps_min() == -0.05
    # Ultra-high-performance fibre-reinforced concrete: gf of 2e4 to 3e4 N/m, within 1e5, and a
    # crack band of a millimetre. The stress is ft at ft/e_ct and 0 at the fracture strain.
    for gf, lc in [(2e4, 0.1), (3e4, 0.1), (1e5, 1e-3)]:
        law = welv.fiber_law_tension_softening(
            **{**SOFTENING, "fcd": 150e6, "e_ct": 5e10, "ft": 8e6, "gf": gf, "lc": lc})
        eps_tu = 8e6 / 5e10 + 2 * gf / (8e6 * lc)
        assert law.stress(8e6 / 5e10) == pytest.approx(8e6, rel=1e-12)
        assert law.stress(eps_tu) == 0.0 and law.stress(eps_tu / 2) > 0.0


def test_interaction_of_two_yielded_fibres():
    law = welv.fiber_law_ec3_bilinear(2e11, 3.55e8, eps_u=0.01)
    [(alpha, kappa, eps0, n, mz, my)] = welv.fiber_interaction(
        [(0.1, 0, 0.01, 0), (-0.1, 0, 0.01, 0)], [law], 0.0, [0.0])
    assert alpha == 0.0 and kappa == pytest.approx(0.1, rel=1e-12)
    assert (n, mz) == (0.0, pytest.approx(710000.0, rel=1e-12))


def test_m_kappa_traces_the_elastic_then_plastic_moment():
    trace = welv.fiber_m_kappa(LAYERS, [STEEL], 0.0, [(0.0, 1e-3), (0.0, 1.0)])
    assert [round(t[4], 6) for t in trace] == [13300.0, 355000.0]
    assert welv.fiber_m_kappa([], [], 0.0, []) == []


def test_argument_types():
    with pytest.raises(TypeError):
        welv.AmbientLaw()
    with pytest.raises(TypeError):
        welv.fiber_resultants("abc", [STEEL], 0, 0, 0)
    with pytest.raises(TypeError):
        welv.fiber_resultants(LAYERS, [1.0], 0, 0, 0)


# A 0.3 x 0.5 reinforced-concrete rectangle: `layers` concrete layers through the depth (z) and
# four bars; bending about y puts the layers at z < 0 in compression.
CONCRETE = welv.fiber_law_ec2_parabola_rectangle(30e6, 20e6)


def rc_rectangle(layers, eps_u):
    h = 0.5 / layers
    fibres = [(0.0, -0.25 + h * (i + 0.5), 0.3 * h, 0) for i in range(layers)]
    fibres += [(y, z, 5e-4, 1) for y in (-0.1, 0.1) for z in (-0.2, 0.2)]
    return fibres, [CONCRETE, welv.fiber_law_ec3_bilinear(200e9, 500e6, eps_u=eps_u)]


def strain_bounds(fibres, kappa, eps_u):
    """The eps0 interval that keeps every fibre within its limits at curvature theta_y = kappa
    (bars without an ultimate strain: up to a strain of 1, where every bar has yielded)."""
    lo = max(-(0.0035 if f[3] == 0 else (eps_u or math.inf)) - kappa * f[1] for f in fibres)
    hi = min((eps_u - kappa * f[1] for f in fibres if f[3] == 1), default=1.0) if eps_u else 1.0
    return lo, hi


def largest_admissible_curvature(fibres, laws, n_target, eps_u):
    """Bisection on the curvature: every law ascends inside the limits, so an equilibrium within
    them exists while N at the two ends of the admissible eps0 interval brackets the target."""
    def admissible(kappa):
        lo, hi = strain_bounds(fibres, kappa, eps_u)
        n = [welv.fiber_resultants(fibres, laws, e, kappa, 0.0)[0] for e in (lo, hi)]
        return lo <= hi and n[0] <= n_target <= n[1]
    lo, hi = 0.0, 1.0
    while True:
        mid = 0.5 * (lo + hi)
        if mid in (lo, hi):
            return lo
        lo, hi = (mid, hi) if admissible(mid) else (lo, mid)


@pytest.mark.parametrize("layers", [20, 100])
@pytest.mark.parametrize("n_target, eps_u", [(0.0, None), (-1e6, None), (-2e6, None),
                                             (5e5, 0.01)])
def test_rc_ultimate_curvature_is_the_largest_with_an_admissible_equilibrium(
        layers, n_target, eps_u):
    fibres, laws = rc_rectangle(layers, eps_u)
    kappa_u = largest_admissible_curvature(fibres, laws, n_target, eps_u)
    [(_, kappa, eps0, n, _, _)] = welv.fiber_interaction(fibres, laws, n_target, [math.pi / 2])
    assert kappa == pytest.approx(kappa_u, rel=1e-6)
    # The ultimate plane balances the target and brings a fibre to its limit.
    assert n == pytest.approx(n_target, abs=1e-3 * max(abs(n_target), 1e5))
    lo, hi = strain_bounds(fibres, kappa, eps_u)
    assert min(eps0 - lo, hi - eps0) == pytest.approx(0.0, abs=1e-12)
    # Just below it the axial solve keeps every fibre inside its limits (a symmetric bracket
    # alone closes on a root whose top layers have crushed to zero stress).
    for k in (0.97 * kappa_u, 0.999 * kappa_u):
        eps0, n, _, _, _ = welv.fiber_solve_axial(fibres, laws, k, 0.0, n_target)
        lo, hi = strain_bounds(fibres, k, eps_u)
        assert lo <= eps0 <= hi
        assert n == pytest.approx(n_target, abs=1e-3 * max(abs(n_target), 1e5))
