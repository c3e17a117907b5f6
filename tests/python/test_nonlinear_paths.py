"""Arc-length tracing and the ruin load from Python, checked against models written here with
numpy alone: the pinned column P8 (the critical multiplier of its co-rotational tangent, chord
shortening included, and the multiplier of one arc-length step on its straight path) and a
shallow two-bar arch that snaps through (every traced point an equilibrium of a planar
co-rotational model, the first limit multiplier as the maximum of its load along the crown's
descent). Then the accessors of RuinLoad and ArcTrace, the failed step behind its prefix, and the
refusals."""

import inspect
import math
import re

import numpy as np
import pytest
from scipy.optimize import minimize_scalar

import welv

E, NU = 2.1e11, 0.3
EA, EI = 2.1e9, 2.1e6  # the column's section: area 0.01, inertias 1e-5
ARC = "arc-length trace failed: "
RUIN = "ruin-load failed: "


def line(axis, length, bars=8, inertia=1e-5):
    m = welv.Model()
    mat = m.add_material(E, nu=NU)
    sec = m.add_section(sx=0.01, ix=2 * inertia, iy=inertia, iz=inertia)
    nodes = [m.add_node(*(length * k / bars * a for a in axis)) for k in range(bars + 1)]
    for a, b in zip(nodes, nodes[1:]):
        m.add_bar(a, b, sec, mat)
    return m


def p8():
    """A column along z of length 5 in 8 bars, pinned, pushed down at its top."""
    m = line((0, 0, 1), 5.0)
    m.support(1, "dx dy dz rz")
    m.support(9, "dx dy rz")
    m.load_case().nodal_force(9, fz=-1.0)
    return m


HALF_SPAN, RISE, ARCH_I = 1.0, 0.1, 1e-6


def arch():
    """Two bars from (-1, 0, 0) over the crown (0, 0, 0.1) to (1, 0, 0), pinned at the feet,
    held out of plane at the crown, pushed down at the crown."""
    m = welv.Model()
    mat = m.add_material(E, nu=NU)
    sec = m.add_section(sx=0.01, ix=2 * ARCH_I, iy=ARCH_I, iz=ARCH_I)
    m.add_node(-HALF_SPAN, 0, 0)
    m.add_node(0, 0, RISE)
    m.add_node(HALF_SPAN, 0, 0)
    m.add_bar(1, 2, sec, mat)
    m.add_bar(2, 3, sec, mat)
    m.support(1, "dx dy dz rx rz")
    m.support(3, "dx dy dz rx rz")
    m.support(2, "dy rx rz")
    m.load_case().nodal_force(2, fz=-1.0)
    return m


# ---------------------------------------------------------------- independent models


def p8_tangent(lam):
    """The bending tangent of P8 in one plane on its straight path at multiplier lam.

    Each bar carries N = -lam and is shortened to l = l0 (1 - lam / EA). The element energy is
    EA/(2 l0) (l - l0)^2 + EI/(2 l0) (4 s_i^2 + 4 s_i s_j + 4 s_j^2), where s_a is the sine of the
    end rotation against the chord, the chord turning by (w_j - w_i) / l. On the straight path the
    end moments vanish, so its Hessian in the transverse DOFs (w, theta) is the bending part
    EI/l0 G^T [[4, 2], [2, 4]] G with G = d(s_i, s_j)/d(w_i, theta_i, w_j, theta_j) at the current
    length, plus the string term N/l of the chord's rotation."""
    n, l0 = 8, 5.0 / 8
    ln = l0 * (1 - lam / EA)
    k = np.zeros((18, 18))  # w at nodes 0..8, then theta at nodes 0..8
    g = np.array([[1 / ln, 1, -1 / ln, 0], [1 / ln, 0, -1 / ln, 1]])
    bend = EI / l0 * g.T @ np.array([[4, 2], [2, 4]]) @ g
    string = -lam / ln * np.array([[1, 0, -1, 0], [0, 0, 0, 0], [-1, 0, 1, 0], [0, 0, 0, 0]])
    for e in range(n):
        idx = [e, 9 + e, e + 1, 10 + e]
        k[np.ix_(idx, idx)] += bend + string
    keep = [d for d in range(18) if d not in (0, 8)]  # both ends held laterally
    return k[np.ix_(keep, keep)]


def p8_critical():
    lo, hi = 0.0, 2e6
    while True:
        mid = 0.5 * (lo + hi)
        if mid in (lo, hi):
            return lo
        if np.linalg.eigvalsh(p8_tangent(mid))[0] > 0:
            lo = mid
        else:
            hi = mid


ARCH_X = np.array([[-HALF_SPAN, 0.0], [0.0, RISE], [HALF_SPAN, 0.0]])  # (x, z) per node
# The arch's free DOFs: (node, component) with components dx, dz, ry.
ARCH_FREE = [(0, 2), (1, 0), (1, 1), (1, 2), (2, 2)]


def arch_energy(q):
    """Strain energy of the arch, planar co-rotational: a rotation ry = t about +y turns x towards
    -z, so the chord's turn psi has sin psi = e_x e0_z - e_z e0_x and cos psi = e . e0, and
    s = sin(t - psi). Written with analytic functions only, for the complex step."""
    u = np.zeros((3, 3), dtype=q.dtype)
    for k, (node, c) in enumerate(ARCH_FREE):
        u[node, c] = q[k]
    energy = 0
    for i, j in ((0, 1), (1, 2)):
        d0 = ARCH_X[j] - ARCH_X[i]
        l0 = math.sqrt(d0 @ d0)
        e0 = d0 / l0
        d = d0 + u[j, :2] - u[i, :2]
        ln = np.sqrt(d @ d)
        e = d / ln
        sin_psi = e[0] * e0[1] - e[1] * e0[0]
        cos_psi = e @ e0
        s = [np.sin(u[a, 2]) * cos_psi - np.cos(u[a, 2]) * sin_psi for a in (i, j)]
        energy = energy + 0.5 * EA / l0 * (ln - l0) ** 2 \
            + 0.5 * E * ARCH_I / l0 * (4 * s[0] ** 2 + 4 * s[0] * s[1] + 4 * s[1] ** 2)
    return energy


def arch_forces(q):
    """The internal forces, the energy's gradient, by complex steps (exact to rounding)."""
    out = np.zeros(len(q))
    for k in range(len(q)):
        qc = q.astype(complex)
        qc[k] += 1e-30j
        out[k] = arch_energy(qc).imag / 1e-30
    return out


def arch_load_at(w, q):
    """Equilibrium with the crown held at dz = w: the other DOFs solved by Newton (a tangent by
    central differences of the exact forces), the load the crown then carries."""
    q = q.copy()
    q[2] = w
    others = [0, 1, 3, 4]
    for _ in range(50):
        f = arch_forces(q)[others]
        if np.max(np.abs(f)) < 1e-6:
            break
        k = np.zeros((4, 4))
        for c, d in enumerate(others):
            h = np.zeros(5)
            h[d] = 1e-7
            k[:, c] = (arch_forces(q + h) - arch_forces(q - h))[others] / 2e-7
        q[others] -= np.linalg.solve(k, f)
    return q, -arch_forces(q)[2]


def arch_limit():
    """The first limit multiplier: the maximum of the crown's load as it is pushed down."""
    q = np.zeros(5)
    loads = []
    for w in np.arange(1, 60) * -0.001:
        q, lam = arch_load_at(w, q)
        loads.append((lam, w, q))
        if len(loads) > 2 and lam < loads[-2][0]:
            break
    _, w_top, q_top = loads[-2]
    best = minimize_scalar(lambda w: -arch_load_at(w, q_top)[1],
                           bracket=(w_top + 0.001, w_top, w_top - 0.001), tol=1e-12)
    return -best.fun


# ---------------------------------------------------------------- P8


def test_p8_values_confirmed_by_the_independent_column():
    critical = p8_critical()
    assert abs(critical - 840090.847806946) <= 1e-10 * critical
    step = 1e-4 * EA / (0.625 * math.sqrt(204))  # |du| = lam 0.625 sqrt(1 + 4 + ... + 64) / EA
    assert step == 23524.705411670562

    r = p8().ruin_load()
    assert type(r) is welv.RuinLoad
    assert r.lambda_lower <= critical <= r.lambda_upper
    assert r.lambda_upper - r.lambda_lower <= 1e-6 * r.lambda_upper
    assert r.oracle.startswith("tangent_indefinite(lambda=8.4009")
    assert r.oracle == "tangent_indefinite(lambda={}, n_neg=2)".format(
        f"{r.lambda_upper:.12e}".replace("e+0", "e").replace("e+", "e"))
    assert r.probes >= 21
    assert r.node_disp(9, "dz") == pytest.approx(-r.lambda_lower * 5.0 / EA, rel=1e-12)

    t = p8().arc_length_trace(1e-4, max_steps=40)
    assert type(t) is welv.ArcTrace and len(t) == 41
    lambdas = t.lambdas()
    assert lambdas[0] == 0.0
    assert all(abs(lam - i * step) <= 1e-12 * lam for i, lam in enumerate(lambdas) if i)
    assert t.total_cuts == 0
    assert t.n_neg()[35] == 0 and t.n_neg()[36] == 2
    assert t.crossings() == [36]
    assert 35 * step < critical < 36 * step


def test_the_cap_is_probed():
    # The doublings stop at 524 288, below the critical multiplier; the cap of 1e6 is probed.
    r = p8().ruin_load(lambda_max=1e6)
    assert r.lambda_lower <= 840090.847806946 <= r.lambda_upper
    with pytest.raises(ValueError) as info:
        p8().ruin_load(lambda_max=8e5)
    assert str(info.value) == (RUIN + "ruin-load: stable at every certified multiplier up to "
                               "lambda_max = 8.000e5 \u2014 this load direction does not fail "
                               "below the cap")


# ---------------------------------------------------------------- the arch


def test_arch_trace_is_an_equilibrium_path_through_both_limit_points():
    t = arch().arc_length_trace(0.01, max_steps=60)
    lambdas, n_neg = t.lambdas(), t.n_neg()
    for i, lam in enumerate(lambdas):
        q = np.array([t.node_disp(i, 1, "ry"), t.node_disp(i, 2, "dx"), t.node_disp(i, 2, "dz"),
                      t.node_disp(i, 2, "ry"), t.node_disp(i, 3, "ry")])
        residual = arch_forces(q) - lam * np.array([0, 0, -1.0, 0, 0])
        assert np.max(np.abs(residual)) <= 1e-9 * max(abs(lam), 1.0), i
    first, second = t.crossings()
    assert [i for i in range(1, len(t)) if n_neg[i] != n_neg[i - 1]] == [first, second]
    assert n_neg[first - 1:first + 1] == [0, 1] and n_neg[second - 1:second + 1] == [1, 0]
    # Up to the first limit, down past zero to the second, up again.
    assert max(lambdas[:second]) == max(lambdas[first - 1:first + 1])
    assert min(lambdas) == min(lambdas[second - 1:second + 1]) < 0
    assert lambdas[-1] > 2 * max(lambdas[:second])


def test_arch_ruin_load_brackets_its_first_limit():
    limit = arch_limit()
    assert abs(limit - 853911.005660274) <= 1e-9 * limit
    r = arch().ruin_load()
    assert r.lambda_lower <= limit * (1 + 1e-10) and r.lambda_upper >= limit * (1 - 1e-10)
    assert r.lambda_upper - r.lambda_lower <= 1e-6 * r.lambda_upper
    assert r.oracle.startswith("diverged(lambda=8.53911")
    # The near-limit state: the crown down by about 4.4 cm, the feet turned against each other.
    assert r.node_disp(2, "dz") == pytest.approx(-0.0441, abs=2e-4)
    assert r.node_disp(1, "ry") == pytest.approx(-r.node_disp(3, "ry"), rel=1e-9)


def portal():
    """A plane portal frame, columns 5 m and beam 8 m in 6 bars each, fixed feet, 1 kN down at
    each node of the beam."""
    m = welv.Model("plane")
    mat = m.add_material(E, nu=NU)
    sec = m.add_section(sx=0.005, ix=2e-5, iy=1e-5, iz=1e-5)
    points = ([(0.0, 5.0 * i / 6) for i in range(7)] + [(8.0 * i / 6, 5.0) for i in range(1, 7)]
              + [(8.0, 5.0 - 5.0 * i / 6) for i in range(1, 7)])
    nodes = [m.add_node(x, y, 0) for x, y in points]
    for a, b in zip(nodes, nodes[1:]):
        m.add_bar(a, b, sec, mat)
    m.support(nodes[0], "dx dy rz")
    m.support(nodes[-1], "dx dy rz")
    case = m.load_case()
    for n in nodes[6:13]:
        case.nodal_force(n, fy=-1e3)
    return m, nodes


def test_perfect_portal_loses_its_stability_at_a_bifurcation():
    # The symmetric path goes on past the sway bifurcation: the probes' Newton iterates converge
    # along it on an indefinite tangent, and the evidence names the path's loss of stability. At
    # the default tolerance the first iterate past it, reached on the last stable tangent, is
    # already within it, and the evidence is that equilibrium's indefinite tangent instead: a
    # tighter tolerance makes the probe iterate there.
    m, nodes = portal()
    r = m.ruin_load(tol_rel=1e-12)
    assert r.lambda_upper - r.lambda_lower <= 1e-6 * r.lambda_upper
    assert re.fullmatch(r"lost_stability\(lambda=1\.68021\d+e2, n_neg=1\)", r.oracle)
    # Still symmetric at the lower bound: the corners move apart, not sideways.
    assert r.node_disp(nodes[6], "dx") == pytest.approx(-r.node_disp(nodes[12], "dx"), rel=1e-6)
    # Past the arch's fold there is no equilibrium near the path: that stays `diverged`
    # (test_arch_ruin_load_brackets_its_first_limit).


# ---------------------------------------------------------------- Lee's frame


def lee(bars):
    """Lee's frame: a column from (0, 0, 0) to (0, 0, 120) and a beam from its top to
    (120, 0, 120), each in `bars` bars, E = 720, pinned at both feet, held out of its plane, a
    unit load down at x = 24 on the beam. It snaps through after a first limit point."""
    m = welv.Model()
    mat = m.add_material(720.0, nu=0.3)
    sec = m.add_section(sx=6.0, ix=4.0, iy=2.0, iz=2.0)
    column = [m.add_node(0, 0, 120.0 * k / bars) for k in range(bars + 1)]
    beam = column[-1:] + [m.add_node(120.0 * k / bars, 0, 120.0) for k in range(1, bars + 1)]
    for a, b in list(zip(column, column[1:])) + list(zip(beam, beam[1:])):
        m.add_bar(a, b, sec, mat)
    for node in column + beam[1:]:
        m.support(node, "dx dy dz rx rz" if node in (column[0], beam[-1]) else "dy rx rz")
    m.load_case().nodal_force(beam[bars // 5], fz=-1.0)
    return m


def test_lee_frame_is_traced_past_both_limit_points():
    """After the snap the load factor falls to about 0.08 with the frame far from its start:
    1e-10 of the load is then below what one rounding of the displacements makes of the chords'
    axial forces. A residual test relative to the load alone cut the steps to 1e-11 there and
    failed at step 154."""
    t = lee(20).arc_length_trace(4.0, max_steps=200)
    lambdas = t.lambdas()
    assert len(t) == 201 and len(t.crossings()) == 2
    first, second = t.crossings()
    assert abs(max(lambdas[:first]) - 1.8511) < 1e-3  # the first limit point
    assert min(lambdas[first:second]) < 0  # the snapped frame must be pulled back
    assert lambdas[-1] > lambdas[second]  # and rises again past the second


def lee_first_limit(m):
    """The largest load factor a trace of unit steps reaches before its first crossing."""
    t = m.arc_length_trace(1.0, max_steps=400)
    return max(t.lambdas()[:t.crossings()[0]])


@pytest.mark.parametrize("bars", [5, 10, 20, 40])
def test_lee_frame_ruin_load_brackets_its_first_limit_point(bars):
    """Newton at a multiplier past the fold settled on the branch after the snap, stable again,
    and the probes certified it: the default bracket was [1432.695, 1432.696] with 5 bars per
    leg and [1.999998, 2] with 20. The bracket is the same whatever the substeps and the
    growth."""
    m = lee(bars)
    top = lee_first_limit(m)
    r = m.ruin_load()
    assert r.lambda_upper - r.lambda_lower <= 1e-6 * r.lambda_upper
    assert abs(r.lambda_upper - top) <= 1e-3 * top
    assert r.node_disp(bars + 1 + bars // 5, "dz") > -60  # before the snap, not after it
    for substeps, growth in [(1, 1.5), (16, 2.0), (2, 3.0)]:
        other = m.ruin_load(substeps=substeps, growth=growth)
        assert abs(other.lambda_upper - r.lambda_upper) <= 2e-6 * r.lambda_upper, substeps


# ---------------------------------------------------------------- failures


def test_a_step_that_must_cut_fails_without_cuts_and_keeps_its_trace():
    with pytest.raises(ValueError) as info:
        arch().arc_length_trace(0.2, max_steps=14, max_cuts=0)
    assert str(info.value) == (ARC + "arc-length trace: step 10 failed after 0 cuts (last "
                               "attempt: Delta l = 2.000e-1, 0 iterations, residual inf > tol "
                               "0.000e0); 10 converged points retained")
    # The points converged before the failed step go with the exception: those of a trace
    # stopped one step earlier, bit for bit.
    kept, before = info.value.trace, arch().arc_length_trace(0.2, max_steps=9, max_cuts=0)
    assert type(info.value) is ValueError and isinstance(kept, welv.ArcTrace)
    assert len(kept) == len(before) == 10
    assert kept.lambdas() == before.lambdas() and kept.n_neg() == before.n_neg()
    assert kept.crossings() == before.crossings()
    # The failed attempt's predictor was refused: it added no iteration.
    assert kept.total_iterations == before.total_iterations
    assert all(kept.node_disp(i, n, d) == before.node_disp(i, n, d)
               for i in range(10) for n in (1, 2, 3) for d in ("dx", "dz", "ry"))
    t = arch().arc_length_trace(0.2, max_steps=14)
    assert len(t) == 15 and t.total_cuts >= 3


@pytest.mark.parametrize("call, text", [
    (lambda m: m.arc_length_trace(0.0), ARC + "bad arc-length options: arc_length must be "
                                             "finite and > 0"),
    (lambda m: m.arc_length_trace(1e-4, stop_lambda=math.nan),
     ARC + "bad arc-length options: stop_lambda must be > 0 (or +inf)"),
    (lambda m: m.ruin_load(growth=1.0), RUIN + "bad ruin-load options: growth must be finite "
                                               "and > 1"),
    (lambda m: m.ruin_load(lambda_init=2e12),
     RUIN + "bad ruin-load options: lambda_max must be finite and >= lambda_init"),
    # Counts bounded before any work: none wraps, none runs without end.
    (lambda m: m.ruin_load(substeps=2**63), RUIN + "bad ruin-load options: substeps must be <= "
                                               "1000000"),
    (lambda m: m.ruin_load(max_iterations=10001),
     RUIN + "bad ruin-load options: max_iterations must be <= 10000"),
    (lambda m: m.arc_length_trace(1e-4, max_steps=2**64 - 1),
     ARC + "bad arc-length options: max_steps must be <= 1000000"),
    (lambda m: m.arc_length_trace(1e-4, max_cuts=2001),
     ARC + "bad arc-length options: max_cuts must be <= 2000"),
    (lambda m: m.solve_nonlinear(substeps=10**6 + 1),
     "nonlinear analysis failed: bad nonlinear options: substeps must be <= 1000000"),
    (lambda m: m.solve_nonlinear(max_backtracks=2**64 - 1),
     "nonlinear analysis failed: bad nonlinear options: max_backtracks must be <= 2000"),
])
def test_option_refusals_behind_the_prefixes(call, text):
    m = welv.Model()  # options come first: the model is not looked at
    with pytest.raises(ValueError) as info:
        call(m)
    assert str(info.value) == text
    assert not hasattr(info.value, "trace")  # only a failed step has points to hand over


def test_arc_length_steps_bounded_by_the_memory_of_their_points():
    m = welv.Model()
    for i in range(100):
        m.add_node(float(i), 0, 0)
    with pytest.raises(ValueError) as info:
        m.arc_length_trace(1e-4, max_steps=416667)
    assert str(info.value) == (ARC + "bad arc-length options: max_steps must be <= 416666 for 100 "
                               "nodes (every point keeps 6 values per node, at most 250000000 in "
                               "all)")
    # Within the bound the options pass and the model is looked at.
    with pytest.raises(ValueError) as info:
        m.arc_length_trace(1e-4, max_steps=416666)
    assert "max_steps" not in str(info.value)


def test_model_refusals_behind_the_prefixes():
    m = p8()
    m.load_case().nodal_force(9, fx=1.0)
    scope = ("co-rotational analysis is nonlinear: exactly one load case is required (got 2; no "
             "superposition)")
    with pytest.raises(ValueError) as info:
        m.arc_length_trace(1e-4)
    assert str(info.value) == ARC + "arc-length trace (corot surface): " + scope
    assert not hasattr(info.value, "trace")
    with pytest.raises(ValueError) as info:
        m.ruin_load()
    assert str(info.value) == RUIN + "ruin-load (corot surface): " + scope
    # The options, then the scope, are judged before the model's defect.
    m.load_case().nodal_force(99, fz=-1.0)
    with pytest.raises(ValueError) as info:
        m.ruin_load()
    assert str(info.value) == RUIN + "ruin-load (corot surface): " + scope.replace("2", "3")
    one = line((0, 0, 1), 5.0)
    one.support(1, "dx dy dz rz")
    one.load_case().nodal_force(99, fz=-1.0)
    for call, text in [(lambda: one.arc_length_trace(0.0), ARC + "bad arc-length options"),
                       (lambda: one.ruin_load(growth=1.0), RUIN + "bad ruin-load options"),
                       (lambda: one.arc_length_trace(1e-4), ARC + ".*model error: .*99"),
                       (lambda: one.ruin_load(), RUIN + ".*model error: .*99")]:
        with pytest.raises(ValueError, match="^" + text):
            call()
    with pytest.raises(TypeError):
        p8().arc_length_trace()  # arc_length is required
    with pytest.raises(OverflowError):
        p8().ruin_load(substeps=-1)


# ---------------------------------------------------------------- the classes


@pytest.mark.parametrize("method, line_", [
    ("ruin_load", "($self, lambda_init=1.0, growth=2.0, lambda_max=1e12, lambda_tol_rel=1e-6, "
                  "substeps=4, max_iterations=30, tol_rel=1e-10, max_backtracks=40)"),
    ("arc_length_trace", "($self, arc_length, max_steps=100, max_iterations=20, tol_rel=1e-10, "
                         "tol_abs=0.0, max_cuts=8, desired_iterations=0, stop_lambda=..., "
                         "stop_disp_inf=...)"),
])
def test_model_method_signatures(method, line_):
    assert getattr(welv.Model, method).__text_signature__ == line_
    assert inspect.signature(getattr(welv.Model, method)).parameters  # the line parses


def test_arc_trace_members():
    t = p8().arc_length_trace(1e-4, max_steps=3)
    assert len(t) == len(t.lambdas()) == len(t.n_neg()) == 4
    assert t.lambdas() is not t.lambdas()  # fresh lists
    assert t.crossings() == [] and t.total_iterations == 0 and t.total_cuts == 0
    assert t.node_disp(2, 9, "DZ") == pytest.approx(-t.lambdas()[2] * 5.0 / EA, rel=1e-12)
    assert t.node_disp(0, 9, "dz") == 0.0
    for point, node in [(4, 9), (0, 10)]:
        with pytest.raises(ValueError, match=f"^unknown node {node} or point {point}$"):
            t.node_disp(point, node, "dx")
    with pytest.raises(ValueError, match="^unknown DOF 'dw'$"):
        t.node_disp(4, 10, "dw")  # the DOF is parsed before the lookup
    with pytest.raises(OverflowError):
        t.node_disp(-1, 9, "dx")
    with pytest.raises(AttributeError):
        t.total_cuts = 1
    with pytest.raises(TypeError):
        welv.ArcTrace()
    assert welv.ArcTrace.__doc__.split("\n\n")[0] == (
        "The traced equilibrium path from `Model.arc_length_trace` \u2014 through limit "
        "points,\nwith per-point LDLT inertia stamps.")
    assert welv.ArcTrace.n_neg.__text_signature__ == "($self)"
    assert welv.ArcTrace.n_neg.__doc__ == ("Negative-pivot count (inertia stamp) of every path "
                                           "point.")
    assert welv.ArcTrace.node_disp.__text_signature__ == "($self, point, node, dof)"


def test_ruin_load_members():
    r = p8().ruin_load(lambda_tol_rel=0.5)
    # The probe to 1 048 576 fails at its third sub-increment, certified the second.
    assert (r.lambda_lower, r.lambda_upper, r.probes) == (786432.0, 917504.0, 21)
    assert r.oracle == "tangent_indefinite(lambda=9.175040000000e5, n_neg=2)"
    with pytest.raises(ValueError, match="^unknown node 10$"):
        r.node_disp(10, "dz")
    with pytest.raises(AttributeError):
        r.probes = 0
    with pytest.raises(TypeError):
        welv.RuinLoad()
    assert welv.RuinLoad.__doc__.split("\n\n")[0] == "The certified ruin-load bracket from `Model.ruin_load`."
    assert welv.RuinLoad.lambda_upper.__doc__ == (
        "Smallest certified-beyond multiplier (see `oracle` for the evidence class).")
