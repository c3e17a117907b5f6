"""Static solves from Python checked against closed forms: cantilevers (prismatic
and tapered), beams under uniform load, a settlement, a rotated support frame,
a support that lifts off under `solve_uplift` and a no-tension soil spring under
`solve_plastic_soil`; then the failure prefixes of the four solve methods and
the independence of a Results from its model."""

import math
import re

import numpy as np
import pytest
from scipy.integrate import quad

import welv

E = 2.0e11
NU = 0.3
REL = 1e-9


def close(a, b, scale=None):
    """Equal to 1e-9 relative to `scale` (default: the expected value)."""
    tol = REL * abs(scale if scale is not None else b)
    return abs(a - b) <= max(tol, 1e-300)


def plane_beam(xs, iz=1e-4, sx=0.01):
    """A plane frame along global X through the abscissae `xs`, one bar per span."""
    m = welv.Model("plane")
    mat = m.add_material(E, nu=NU)
    sec = m.add_section(sx=sx, iz=iz)
    nodes = [m.add_node(x, 0.0, 0.0) for x in xs]
    bars = [m.add_bar(a, b, sec, mat) for a, b in zip(nodes, nodes[1:])]
    return m, nodes, bars


# ---------------------------------------------------------------- cantilevers


def test_cantilever_tip_load():
    L, P, iy, iz, sx = 3.0, 1.0e3, 2.0e-5, 3.0e-5, 0.01
    m = welv.Model()
    mat = m.add_material(E, nu=NU)
    sec = m.add_section(sx=sx, ix=1e-5, iy=iy, iz=iz)
    n1, n2 = m.add_node(0, 0, 0), m.add_node(L, 0, 0)
    bar = m.add_bar(n1, n2, sec, mat)
    m.support(n1, "dx dy dz rx ry rz")
    m.load_case("P").nodal_force(n2, fz=-P)
    m.load_case("H").nodal_force(n2, fx=P, fy=P)
    r = m.solve()

    # Case 0: vertical tip load, bending about local y.
    assert close(r.node_disp(n2, "dz"), -P * L**3 / (3 * E * iy))
    assert close(r.node_disp(n2, "ry"), P * L**2 / (2 * E * iy))
    assert close(r.reaction(n1, "dz"), P)
    assert close(r.reaction(n1, "ry"), -P * L)
    for xi in (0.0, 0.25, 0.5, 1.0):
        assert close(r.bar_force_at(bar, "My", xi), P * L * (1 - xi), scale=P * L)
        assert close(r.bar_force_at(bar, "tz", xi), -P)
        assert close(r.bar_disp_at(bar, "dz", xi),
                     -P * L**3 / (6 * E * iy) * xi**2 * (3 - xi), scale=P * L**3 / (E * iy))
    # Case 1: axial tension and bending about local z.
    assert close(r.node_disp(n2, "dx", 1), P * L / (E * sx))
    assert close(r.node_disp(n2, "dy", 1), P * L**3 / (3 * E * iz))
    assert close(r.bar_force_at(bar, "N", 0.0, 1), P)  # tension-positive
    assert close(r.bar_force_at(bar, "mz", 0.0, 1), P * L)


def test_loads_whose_squares_leave_the_range_of_doubles_solve_as_any_other():
    # The residual gate's norms are taken scaled: a tip load of 1e200 (its square overflows)
    # or 1e-200 (its square underflows) is judged as a load of 1, and so are the nodal
    # displacements of a beam with many loaded DOFs.
    L, iy = 3.0, 2.0e-5
    m = welv.Model()
    mat = m.add_material(E, nu=NU)
    sec = m.add_section(sx=0.01, ix=1e-5, iy=iy, iz=3e-5)
    nodes = [m.add_node(L * i / 4, 0, 0) for i in range(5)]
    for a, b in zip(nodes, nodes[1:]):
        m.add_bar(a, b, sec, mat)
    m.support(nodes[0], "dx dy dz rx ry rz")
    scales = [1.0, 1e200, 1e-200, 1e300, 1e-300]
    for scale in scales:
        case = m.load_case()
        for n in nodes[1:]:
            case.nodal_force(n, fz=-scale, fy=0.5 * scale)
    r = m.solve()
    unit = [r.node_disp(n, c, 0) for n in nodes[1:] for c in ("dy", "dz", "ry", "rz")]
    assert close(unit[-3], -(L**3 / (3 * E * iy)) * (1 + (3 / 4) ** 2 * (3 - 3 / 4) / 2
                                                        + 0.5**2 * (3 - 0.5) / 2
                                                        + (1 / 4) ** 2 * (3 - 1 / 4) / 2))
    for k, scale in enumerate(scales[1:], start=1):
        got = [r.node_disp(n, c, k) / scale for n in nodes[1:] for c in ("dy", "dz", "ry", "rz")]
        assert got == pytest.approx(unit, rel=1e-12)


def test_tapered_cantilever_matches_the_flexibility_integral():
    L, P = 4.0, 2.0e4
    a0, a1, i0, i1 = 0.02, 0.03, 4.0e-5, 6.0e-5
    m = welv.Model()
    mat = m.add_material(E, nu=NU)
    # Height varying along local y: iy and sx linear in xi.
    sec = m.add_section_var_lin({"sx": a0, "ix": 1e-5, "iy": i0, "iz": 1e-5},
                                {"sx": a1, "ix": 1e-5, "iy": i1, "iz": 1e-5}, "y")
    n1, n2 = m.add_node(0, 0, 0), m.add_node(L, 0, 0)
    bar = m.add_bar(n1, n2, sec, mat)
    m.support(n1, "dx dy dz rx ry rz")
    m.load_case().nodal_force(n2, fx=P, fz=-P)
    r = m.solve()

    def iy(xi):
        return i0 + (i1 - i0) * xi

    bend, _ = quad(lambda xi: (1 - xi) ** 2 / iy(xi), 0, 1, epsabs=0, epsrel=1e-13)
    slope, _ = quad(lambda xi: (1 - xi) / iy(xi), 0, 1, epsabs=0, epsrel=1e-13)
    assert close(r.node_disp(n2, "dz"), -P * L**3 / E * bend)
    assert close(r.node_disp(n2, "ry"), P * L**2 / E * slope)
    assert close(r.node_disp(n2, "dx"), P * L / (E * (a1 - a0)) * math.log(a1 / a0))
    assert close(r.bar_force_at(bar, "my", 0.0), P * L)
    assert close(r.bar_force_at(bar, "n", 0.7), P)


# ---------------------------------------------------------------- beams under uniform load


def test_simply_supported_beam_uniform_load():
    L, q, iz = 8.0, 1.5e4, 1e-4
    m, (a, b), (bar,) = plane_beam([0.0, L], iz=iz)
    m.support(a, "dx dy")
    m.support(b, "dy")
    m.load_case().bar_uniform(bar, wy=-q)
    r = m.solve()
    ei = E * iz
    assert close(r.bar_disp_at(bar, "dy", 0.5), -5 * q * L**4 / (384 * ei))
    assert close(r.node_disp(a, "rz"), -q * L**3 / (24 * ei))
    assert close(r.node_disp(b, "rz"), q * L**3 / (24 * ei))
    assert close(r.bar_force_at(bar, "mz", 0.5), q * L**2 / 8)
    assert close(r.bar_force_at(bar, "Mz", 0.25), 3 * q * L**2 / 32)
    assert close(r.bar_force_at(bar, "ty", 0.0), -q * L / 2)  # minus the support force
    assert close(r.reaction(a, "dy"), q * L / 2)
    assert close(r.reaction(b, "dy"), q * L / 2)


def test_fixed_fixed_beam_uniform_load():
    L, q, iz = 6.0, 2.0e4, 2e-4
    m, (a, c, b), (b1, b2) = plane_beam([0.0, L / 2, L], iz=iz)
    m.support(a, "dx dy rz")
    m.support(b, "dx dy rz")
    lc = m.load_case()
    lc.bar_uniform(b1, wy=-q)
    lc.bar_uniform(b2, wy=-q)
    r = m.solve()
    scale = q * L**2 / 12
    assert close(r.node_disp(c, "dy"), -q * L**4 / (384 * E * iz))
    assert close(r.node_disp(c, "rz"), 0.0, scale=q * L**3 / (E * iz))
    assert close(r.reaction(a, "dy"), q * L / 2)
    assert close(r.reaction(a, "rz"), q * L**2 / 12)
    assert close(r.reaction(b, "rz"), -q * L**2 / 12)
    assert close(r.bar_force_at(b1, "mz", 0.0), -q * L**2 / 12)
    assert close(r.bar_force_at(b1, "mz", 1.0), q * L**2 / 24, scale=scale)
    assert close(r.bar_force_at(b2, "mz", 0.0), q * L**2 / 24, scale=scale)
    assert close(r.bar_force_at(b2, "mz", 1.0), -q * L**2 / 12)


def test_propped_cantilever_with_settlement():
    L, q, iz, delta = 5.0, 1.0e4, 1e-4, 0.01
    m, (a, b), (bar,) = plane_beam([0.0, L], iz=iz)
    m.support(a, "dx dy rz")
    m.support(b, "dy")
    m.load_case("q").bar_uniform(bar, wy=-q)
    m.load_case("settlement").support_disp(b, dy=-delta)
    r = m.solve()
    ei = E * iz
    k = 3 * ei * delta / L**3  # the force that pulls the prop down by delta
    expected = {
        0: {(b, "dy"): 3 * q * L / 8, (a, "dy"): 5 * q * L / 8, (a, "rz"): q * L**2 / 8},
        1: {(b, "dy"): -k, (a, "dy"): k, (a, "rz"): k * L},
    }
    for case, reactions in expected.items():
        for (node, dof), value in reactions.items():
            assert close(r.reaction(node, dof, case), value)
    assert close(r.node_disp(b, "dy", 1), -delta)
    assert close(r.node_disp(b, "rz", 1), -3 * delta / (2 * L))
    assert close(r.bar_force_at(bar, "mz", 0.0, 1), -k * L)
    both = r.combine([(0, 1.0), (1, 1.0)])
    assert close(both.reaction(b, "dy"), 3 * q * L / 8 - k)
    assert close(both.reaction(a, "rz"), q * L**2 / 8 + k * L)


def test_rotated_support_frame():
    # A cantilever whose tip runs on a roller inclined at alpha in the XY plane:
    # the tip cannot move along n = (-sin a, cos a, 0).
    L, sx, iz, alpha = 2.0, 0.01, 3e-5, 0.5
    F = np.array([4.0e4, 1.0e4])
    m = welv.Model()
    mat = m.add_material(E, nu=NU)
    sec = m.add_section(sx=sx, ix=1e-5, iy=2e-5, iz=iz)
    n1, n2 = m.add_node(0, 0, 0), m.add_node(L, 0, 0)
    m.add_bar(n1, n2, sec, mat)
    m.support(n1, "dx dy dz rx ry rz")
    m.support(n2, "dy", rot_alpha=alpha)
    m.load_case().nodal_force(n2, fx=F[0], fy=F[1])
    r = m.solve()

    flex = np.diag([L / (E * sx), L**3 / (3 * E * iz)])  # axial, lateral with free rotation
    n = np.array([-math.sin(alpha), math.cos(alpha)])
    reaction = -(n @ flex @ F) / (n @ flex @ n)
    u = flex @ (F + reaction * n)
    scale = np.abs(u).max()
    assert close(r.node_disp(n2, "dx"), u[0], scale=scale)
    assert close(r.node_disp(n2, "dy"), u[1], scale=scale)
    assert close(u @ n, 0.0, scale=scale)
    for dof, value in zip(("dx", "dy"), reaction * n):
        assert close(r.reaction(n2, dof), value, scale=abs(reaction))
    for dof, value in zip(("dx", "dy"), -(F + reaction * n)):
        assert close(r.reaction(n1, dof), value, scale=np.abs(F).max())


@pytest.mark.parametrize("plane", ["xz", "xy"])
def test_span_next_to_a_hinge_deflects_as_simply_supported(plane):
    """Two spans with a hinge over the middle support at the end of bar 1: bar 1 is simply
    supported, so its own end turns by q L^3 / (24 E I) and its midspan sags 5 q L^4 /
    (384 E I), whatever the continuous bar 2 does at the same node."""
    L, q, iy, iz = 8.0, 10.0, 0.02, 0.03
    m = welv.Model()
    mat = m.add_material(3.0e10, nu=0.2)
    sec = m.add_section(sx=0.5, ix=0.01, iy=iy, iz=iz)
    n = [m.add_node(x, 0.0, 0.0) for x in (0.0, L, 2 * L)]
    if plane == "xz":  # bending about local y: w along z, ry = -dw/dx
        b1 = m.add_bar(n[0], n[1], sec, mat, ry_ex=True)
        free, load, disp, rot, ei, sign = "ry", {"wz": -q}, "dz", "ry", 3.0e10 * iy, -1.0
    else:  # bending about local z: v along y, rz = +dv/dx
        b1 = m.add_bar(n[0], n[1], sec, mat, rz_ex=True)
        free, load, disp, rot, ei, sign = "rz", {"wy": -q}, "dy", "rz", 3.0e10 * iz, 1.0
    b2 = m.add_bar(n[1], n[2], sec, mat)
    m.support(n[0], " ".join(d for d in ("dx", "dy", "dz", "rx", "ry", "rz") if d != free))
    m.support(n[1], "dy dz")
    m.support(n[2], "dy dz")
    lc = m.load_case("q")
    lc.bar_uniform(b1, **load)
    lc.bar_uniform(b2, **load)
    r = m.solve()
    assert close(r.bar_disp_at(b1, disp, 0.5), -5 * q * L**4 / (384 * ei))
    assert close(r.bar_disp_at(b1, rot, 1.0), sign * q * L**3 / (24 * ei))
    assert close(r.bar_disp_at(b1, rot, 0.0), -sign * q * L**3 / (24 * ei))
    # The node's rotation is bar 2's, held by its continuity over the support.
    assert not close(r.node_disp(n[1], rot), sign * q * L**3 / (24 * ei))


# ---------------------------------------------------------------- uplift and soil


def three_support_beam():
    """Two spans A-B-C, load on span AB only, C on a compression-only support."""
    L, q = 6.0, 1.0e4
    m, (a, b, c), (ab, bc) = plane_beam([0.0, L, 2 * L])
    m.support(a, "dx dy")
    m.support(b, "dy")
    m.unilateral_support(c, "dy", 1.0)
    m.load_case().bar_uniform(ab, wy=-q)
    return m, (a, b, c), (ab, bc), L, q


def test_end_support_lifts_off_under_uplift():
    m, (a, b, c), (ab, bc), L, q = three_support_beam()
    linear = m.solve()
    # Bonded, the far support holds the beam down: the continuous-beam values.
    assert close(linear.reaction(c, "dy"), -q * L / 16)
    assert close(linear.reaction(b, "dy"), 5 * q * L / 8)
    assert close(linear.reaction(a, "dy"), 7 * q * L / 16)

    r = m.solve_uplift()
    assert close(r.reaction(c, "dy"), 0.0, scale=q * L)
    assert close(r.reaction(a, "dy"), q * L / 2)
    assert close(r.reaction(b, "dy"), q * L / 2)
    assert close(r.bar_force_at(ab, "mz", 0.5), q * L**2 / 8)
    assert close(r.bar_force_at(bc, "mz", 0.5), 0.0, scale=q * L**2)
    assert r.node_disp(c, "dy") > 0.0  # lifted
    with pytest.raises(ValueError, match="^combine: case 0 is the state of a nonlinear analysis"):
        r.combine([(0, 1.0)])
    assert linear.combine([(0, 1.0)]).reaction(c, "dy") == linear.reaction(c, "dy")


def test_no_tension_soil_spring():
    L, P, iz, k = 4.0, 5.0e3, 1e-4, 1.0e7
    m, (a, b), (bar,) = plane_beam([0.0, L], iz=iz)
    m.support(a, "dx dy rz")
    m.elastic_support(b, ky=k)
    m.load_case("uplift").nodal_force(b, fy=P)
    m.load_case("down").nodal_force(b, fy=-P)
    linear = m.solve()
    m.soil_spring(b, "dy", f_lo=0.0)  # no tension
    r = m.solve_plastic_soil()

    ei = E * iz
    # Uplift: the spring carries nothing, the clamped end takes the whole load.
    assert close(r.node_disp(b, "dy"), P * L**3 / (3 * ei))
    assert close(r.reaction(a, "dy"), -P)
    assert close(r.reaction(a, "rz"), -P * L)
    assert close(r.bar_force_at(bar, "ty", 0.5), P)
    # Pushed down, the spring acts as in the linear solve.
    for dof in ("dy", "rz"):
        assert close(r.node_disp(b, dof, 1), linear.node_disp(b, dof, 1))
        assert close(r.reaction(a, dof, 1), linear.reaction(a, dof, 1))
    with pytest.raises(ValueError, match="^combine: case 0 is the state of a nonlinear analysis"):
        r.combine([(0, 1.0)])
    with pytest.raises(ValueError, match="^envelope: combination 0: case 1 is the state of a "
                                         "nonlinear analysis"):
        r.envelope([[(1, 1.0)]])


INF = float("inf")
CANNOT_CARRY = ("plastic-soil analysis failed: load case 1: the capped soil springs cannot carry "
                "the load: with the springs at node 2 dy, node 3 dy, node 4 dy, node 5 dy at their "
                "caps the structure is a mechanism that the load drives past them (no equilibrium "
                "exists; raise the caps or restrain the structure otherwise)")


@pytest.mark.parametrize("caps, expected", [
    # Three springs at their caps: the pin and the last spring follow from statics.
    ((800.0, 800.0, 800.0, INF), [300.0, 800.0, 800.0, 800.0, 1300.0]),
    ((INF, INF, INF, 900.0), [None, None, None, None, 900.0]),
    ((INF, INF, INF, INF), [None] * 5),
    # About the pin the loads' moment is 50,000, that of the caps at most 15,000.
    ((300.0, 300.0, 300.0, 300.0), CANNOT_CARRY),
])
def test_capped_springs_report_the_soil_reaction(caps, expected):
    """A beam pinned at node 1 on four stiff no-tension springs, 1 kN down at each: the reaction
    at a spring is the soil's, its cap where it yields, in `reaction` and in the press table, and
    the reactions balance the loads; a load the caps cannot carry is refused."""
    k, p = 2e5, 1e3
    m, nodes, _ = plane_beam([0.0, 5.0, 10.0, 15.0, 20.0])
    m.support(nodes[0], "dx dy")
    case = m.load_case()
    for n, cap in zip(nodes[1:], caps):
        m.elastic_support(n, ky=k)
        m.soil_spring(n, "dy", f_hi=cap)
        case.nodal_force(n, fy=-p)
    if isinstance(expected, str):
        with pytest.raises(ValueError) as info:
            m.solve_plastic_soil()
        assert str(info.value) == expected
        return
    r = m.solve_plastic_soil()
    press = dict(r.table("press").rows())
    reactions = [r.reaction(n, "dy") for n in nodes]
    assert [press[f"node {n}"][1] for n in nodes] == reactions
    assert close(sum(reactions), 4 * p)
    for n, cap, reaction in zip(nodes[1:], caps, reactions[1:]):
        assert reaction <= cap * (1 + 1e-12)
        if reaction < cap * (1 - 1e-9):  # below its cap the spring is elastic
            assert close(reaction, -k * r.node_disp(n, "dy"), scale=p)
    for e, reaction in zip(expected, reactions):
        if e is not None:
            assert close(reaction, e, scale=4 * p)


def soil_statics_verdict(xs, loads, lo, hi):
    """Whether soil reactions within their bounds can balance the loads on a beam free to rise
    and turn, judged on statics alone: the loads' (force, moment) must lie in the polygon of the
    reachable (sum r, sum r x), whose edges are normal to (-x_i, 1). 1: inside, -1: outside,
    0: within a millionth of an edge."""
    target = (-sum(loads), -sum(f * x for f, x in zip(loads, xs)))
    verdict = 1
    for x0 in xs:
        for sense in (1.0, -1.0):
            reach, size = 0.0, abs(sense * (target[1] - x0 * target[0]))
            for x, low, high in zip(xs, lo, hi):
                c = sense * (x - x0)
                bound = high if c > 0 else low if c < 0 else 0.0
                reach += c * bound
                size += abs(c * bound)
            if math.isinf(reach):
                continue
            slack = reach - sense * (target[1] - x0 * target[0])
            if slack < -1e-6 * size:
                return -1
            if slack <= 1e-6 * size:
                verdict = 0
    return verdict


def test_capped_springs_answer_exactly_when_statics_admits_an_equilibrium():
    """Seeded random beams free to rise and turn, on springs from 1e6 to 1e16 N/m with random
    bounds and loads (one in three ten times heavier): an answer wherever statics admits an
    equilibrium, every spring on its law and the reactions balancing the loads; the refusal
    wherever it admits none."""
    rng = np.random.default_rng(46)
    outcomes = {"answered": 0, "refused": 0}
    for trial in range(40):
        n = int(rng.integers(3, 13))
        xs = [2.0 * i for i in range(n)]
        m, nodes, _ = plane_beam(xs, iz=10 ** rng.uniform(-8, -4))
        m.support(nodes[0], "dx")
        case = m.load_case()
        ks, lo, hi, loads = [], [], [], []
        for node in nodes:
            kind = rng.random()
            if kind < 0.4:
                low, high = 0.0, INF if rng.random() < 0.5 else rng.uniform(100, 3000)
            elif kind < 0.7:
                low, high = -rng.uniform(100, 3000), rng.uniform(100, 3000)
            else:
                low, high = -INF, INF
            k = 10 ** rng.uniform(6, 16)
            f = [0.0, -rng.uniform(0, 2000), rng.uniform(-2000, 500)][int(rng.integers(3))]
            f *= 10.0 if trial % 3 == 0 else 1.0  # often beyond what the caps carry
            m.elastic_support(node, ky=k)
            m.soil_spring(node, "dy", f_lo=low, f_hi=high)
            case.nodal_force(node, fy=f)
            ks.append(k), lo.append(low), hi.append(high), loads.append(f)
        verdict = soil_statics_verdict(xs, loads, lo, hi)
        scale = max(max(abs(f) for f in loads), 1.0)
        try:
            r = m.solve_plastic_soil()
        except ValueError as e:
            assert str(e).startswith("plastic-soil analysis failed: load case 1: the capped soil "
                                     "springs cannot carry the load"), (trial, str(e))
            assert verdict <= 0, trial
            outcomes["refused"] += 1
            continue
        assert verdict >= 0, trial
        outcomes["answered"] += 1
        reactions = [r.reaction(node, "dy") for node in nodes]
        assert close(sum(reactions), -sum(loads), scale=scale), trial
        for node, k, low, high, reaction in zip(nodes, ks, lo, hi, reactions):
            soil = min(max(-k * r.node_disp(node, "dy"), low), high)
            assert abs(reaction - soil) <= 1e-7 * scale, (trial, node)
    assert min(outcomes.values()) > 0, outcomes


def test_a_raft_overturned_about_a_spring_without_bounds_is_refused():
    """A 2 x 3 raft (figures of a random trial that once ran out of passes) whose loads exceed
    what its capped springs resist about a line through a spring without bounds: that spring
    does not move along the mechanism, which is refused instead of the iteration stopping at the
    same springs again and again."""
    m = welv.Model("grill")
    mat = m.add_material(3e10, nu=0.2)
    sec = m.add_section(sx=0.5, ix=1.500335411813554e-4, iy=5.442543446886408e-3, iz=0.01)
    nodes = {(i, j): m.add_node(float(i), float(j), 0.0) for i in range(2) for j in range(3)}
    for (i, j), n in nodes.items():
        if i + 1 < 2:
            m.add_bar(n, nodes[i + 1, j], sec, mat)
        if j + 1 < 3:
            m.add_bar(n, nodes[i, j + 1], sec, mat)
    case = m.load_case()
    springs = {  # node: (kz, f_lo, f_hi, fz)
        (0, 0): (23500.4148398095, 0.0, INF, -19437.627996442352),
        (0, 1): (67521.08787786197, 0.0, INF, 0.0),
        (0, 2): (64160.78578432736, -33572.06621202473, 43621.72406964686, 0.0),
        (1, 0): (11792.330783559608, -INF, INF, -11498.294955451962),
        (1, 1): (12879.231588886196, -48731.84504435718, 4275.331308089211, 0.0),
        (1, 2): (456329.50723369454, -43023.1884639198, 1950.7713121225656, -35161.898522868505),
    }
    for at, (k, low, high, f) in springs.items():
        m.elastic_support(nodes[at], kz=k)
        m.soil_spring(nodes[at], "dz", f_lo=low, f_hi=high)
        if f:
            case.nodal_force(nodes[at], fz=f)
    with pytest.raises(ValueError, match="^plastic-soil analysis failed: load case 1: the capped "
                                         "soil springs cannot carry the load"):
        m.solve_plastic_soil()


def test_soil_solves_without_nonlinear_soil_equal_the_linear_solve():
    m, (a, b), (bar,) = plane_beam([0.0, 4.0])
    m.support(a, "dx dy rz")
    m.elastic_support(b, ky=1e6)
    m.load_case().nodal_force(b, fy=-1e3)
    linear = m.solve()
    for r in (m.solve_plastic_soil(), m.solve_plastic_soil_bars(), m.solve_uplift()):
        assert r.node_disp(b, "dy") == linear.node_disp(b, "dy")
        assert r.bar_force_at(bar, "mz", 0.3) == linear.bar_force_at(bar, "mz", 0.3)
        assert r.combine([(0, 2.0)]).reaction(a, "rz") == 2.0 * linear.reaction(a, "rz")


# ---------------------------------------------------------------- failures and lifecycle


def failing_models():
    empty = welv.Model()
    crossed = welv.Model("plane")
    n1, n2 = crossed.add_node(0, 0, 0), crossed.add_node(5, 0, 0)
    crossed.add_bar(n1, n2, crossed.add_section(sx=0.01, iz=1e-4), crossed.add_material(E))
    crossed.support(n1, "dx dy rz")
    crossed.elastic_support(n2, ky=1e6)
    crossed.soil_spring(n2, "dy", f_lo=1.0, f_hi=0.0)
    crossed.bar_soil_plastic(99, "fz", 1.0)
    crossed.load_case().nodal_force(n2, fy=10.0)
    cable = welv.Model()
    cable.add_cable_element(cable.add_node(0, 0, 0), cable.add_node(1, 0, 0), 1.0, 1.0)
    return empty, crossed, cable


@pytest.mark.parametrize("method, prefix", [
    ("solve", "analysis failed: "),
    ("solve_uplift", "uplift analysis failed: "),
    ("solve_plastic_soil", "plastic-soil analysis failed: "),
    ("solve_plastic_soil_bars", "distributed plastic-soil analysis failed: "),
])
def test_solve_failures_carry_their_prefix(method, prefix):
    empty, crossed, cable = failing_models()
    with pytest.raises(ValueError, match="^" + prefix):
        getattr(cable, method)()
    if method == "solve":
        with pytest.raises(ValueError, match="^analysis failed: assembly error: no free DOFs"):
            empty.solve()
    if method == "solve_plastic_soil":
        # Crossed caps are refused before any force is limited, naming the spring.
        with pytest.raises(ValueError, match=r"^plastic-soil analysis failed: .*soil spring 0 "
                                             r"\(node 2, dof dy\)"):
            crossed.solve_plastic_soil()
    if method == "solve_plastic_soil_bars":
        with pytest.raises(ValueError, match="^distributed plastic-soil analysis failed: .*bar "
                                             "soil cap 0: bar 99 does not exist$"):
            crossed.solve_plastic_soil_bars()
    with pytest.raises(TypeError):
        getattr(welv.Model(), method)(1)


@pytest.mark.parametrize("method, prefix", [
    ("solve", "analysis failed: "),
    ("solve_plastic_soil", "plastic-soil analysis failed: "),
])
@pytest.mark.parametrize("load, what", [
    (lambda case, n: case.nodal_force(n, fy=math.nan), "nodal force on node 2 (case 1) has a "
                                                       "non-finite fy component (NaN)"),
    (lambda case, n: case.nodal_force(n, mz=-math.inf), "nodal force on node 2 (case 1) has a "
                                                        "non-finite mz component (-inf)"),
    (lambda case, n: case.bar_uniform(1, wy=math.inf), "bar_uniform on bar 1 (case 1) has a "
                                                       "non-finite wy component (inf)"),
])
def test_a_load_that_is_not_finite_is_refused_by_name_before_the_solve(method, prefix, load,
                                                                        what):
    """A NaN or infinite load is named with its case, node or bar and component, by the linear
    solve and the capped-spring solve alike; the same case at 1e300 is solved."""
    m, (a, b), _ = plane_beam([0.0, 5.0])
    m.support(a, "dx dy rz")
    m.elastic_support(b, ky=1e5)
    m.soil_spring(b, "dy", f_lo=0.0)
    load(m.load_case("G"), b)
    with pytest.raises(ValueError) as info:
        getattr(m, method)()
    assert str(info.value) == prefix + "model error: unsupported feature: " + what
    finite = plane_beam([0.0, 5.0])[0]
    finite.support(a, "dx dy rz")
    finite.elastic_support(b, ky=1e5)
    finite.load_case("G").nodal_force(b, fy=-1e300)
    r = getattr(finite, method)()
    assert r.reaction(a, "dy") + r.reaction(b, "dy") == pytest.approx(1e300, rel=1e-12)


def test_a_mechanism_names_its_node_and_dof():
    """A bar released in rz at its free end leaves that rotation without stiffness: the refused
    pivot is named as the model's node and DOF. A hinge inside a cantilever is a mechanism that
    rounding lets factor: it is refused before any load is solved, naming a DOF it moves."""
    def cantilever(xs, release):
        m = welv.Model("plane")
        mat = m.add_material(E, nu=NU)
        sec = m.add_section(sx=0.01, iz=1e-4)
        nodes = [m.add_node(x, 0.0, 0.0) for x in xs]
        for k, (p, q) in enumerate(zip(nodes, nodes[1:])):
            m.add_bar(p, q, sec, mat, **(release if k == len(xs) - 2 else {}))
        m.support(nodes[0], "dx dy rz")
        m.load_case().nodal_force(nodes[-1], fy=-10.0)
        return m

    # The refused pivot is judged as a mechanism and named in the message itself.
    with pytest.raises(ValueError, match=r"^analysis failed: solve error: under-restrained model "
                                         r"\(node 2 rz moves without straining any bar, "
                                         r"support or spring: a mechanism; hold node 2 rz") as err:
        cantilever([0.0, 5.0], {"rz_ex": True}).solve()
    assert err.value.__notes__ == ["failing equation 2: node 2 rz"]

    with pytest.raises(ValueError, match="^analysis failed: solve error: under-restrained") as err:
        cantilever([0.0, 5.0, 10.0], {"rz_or": True}).solve()
    assert len(err.value.__notes__) == 1
    assert re.fullmatch(r"failing equation \d+: node [23] (dy|rz)",
                        err.value.__notes__[0]), err.value.__notes__

    # A beam on two rollers slides along its axis: the second-order driver, on its own
    # factorisation, names the sliding DOF too.
    rollers, (a, b), _ = plane_beam([0.0, 5.0])
    rollers.support(a, "dy")
    rollers.support(b, "dy")
    rollers.load_case().nodal_force(b, fy=-10.0)
    for solve in (rollers.solve, rollers.solve_second_order):
        with pytest.raises(ValueError, match="not positive-definite|a mechanism") as err:
            solve()
        assert re.fullmatch(r"failing equation \d+: node [12] dx", err.value.__notes__[0])
        assert re.search(r"node [12] dx", str(err.value)), str(err.value)


def test_an_overflowed_right_hand_side_names_the_load():
    """A settlement that the bars' stiffness carries beyond the largest double leaves an infinity
    in the loads it makes on the free DOFs: refused by its load, at the DOF it overflows in, not
    as a structure that misses its equations (nor at the first equation)."""
    for dof in ("dx", "dy"):
        m, nodes, _ = plane_beam([0.0, 5.0, 10.0])
        m.support(nodes[0], "dx dy rz")
        m.load_case().support_disp(nodes[0], **{dof: 1e308})
        with pytest.raises(ValueError) as err:
            m.solve()
        assert str(err.value) == (
            "analysis failed: load case 1: load 1 (support displacement on node 1) overflows the "
            f"range of doubles in the loads it makes at node 2 along {dof}: a load this large is "
            "a slip of units or of typing")
        assert getattr(err.value, "__notes__", []) == [], (dof, err.value.__notes__)


def test_results_are_independent_of_their_model():
    m, (a, b), (bar,) = plane_beam([0.0, 4.0])
    m.support(a, "dx dy rz")
    lc = m.load_case()
    lc.nodal_force(b, fy=-1e3)
    r1, r2 = m.solve(), m.solve()
    assert r1 is not r2
    before = r1.node_disp(b, "dy")
    extra = m.add_node(9.0, 0.0, 0.0)
    lc.nodal_force(b, fy=-5e3)
    del m, lc
    for r in (r1, r2):
        assert r.node_disp(b, "dy") == before
        with pytest.raises(ValueError, match=f"^no result for node {extra} case 0$"):
            r.node_disp(extra, "dy")


def test_each_solve_sees_the_model_as_edited_since_the_last():
    """The model keeps its validated form between solves: every edit, through the model or a
    case handle, drops it, so the next solve reads the edit, a defect included."""
    m, (a, b), _ = plane_beam([0.0, 4.0])
    m.support(a, "dx dy rz")
    lc = m.load_case()
    lc.nodal_force(b, fy=-1e3)
    first = m.solve().node_disp(b, "dy")
    assert m.solve().node_disp(b, "dy") == first
    lc.nodal_force(b, fy=-1e3)
    assert m.solve().node_disp(b, "dy") == pytest.approx(2 * first, rel=1e-12)
    lc.bar_uniform(99, wy=-1.0)
    with pytest.raises(ValueError, match="^analysis failed: model error: .*99"):
        m.solve()
    m2, (c, d), _ = plane_beam([0.0, 4.0])
    m2.support(c, "dx dy rz")
    m2.load_case().nodal_force(d, fy=-1e3)
    assert m2.solve().node_disp(d, "dy") == first
    m2.support(d, "dy")
    assert m2.solve().node_disp(d, "dy") == 0.0


def test_bar_results_outlive_their_model():
    # The bar elements the results recover from are handed over when the solve ends: reading
    # bar records after the model, its sections and materials are gone gives the same values.
    m, (a, b, c), (b1, b2) = plane_beam([0.0, 4.0, 7.0])
    m.support(a, "dx dy rz")
    m.support(c, "dy")
    m.load_case().bar_uniform(b1, wy=-2e3)
    r = m.solve()
    ends = [(bar, x, r.bar_force_at(bar, "mz", x, 0)) for bar in (b1, b2) for x in (0.0, 0.5, 1.0)]
    reactions = r.reaction(a, "dy", 0), r.reaction(c, "dy", 0)
    del m
    assert [(bar, x, r.bar_force_at(bar, "mz", x, 0)) for bar, x, _ in ends] == ends
    assert (r.reaction(a, "dy", 0), r.reaction(c, "dy", 0)) == reactions
    assert reactions[0] + reactions[1] == pytest.approx(2e3 * 4.0)


def test_solve_signatures():
    for name in ("solve", "solve_uplift", "solve_plastic_soil", "solve_plastic_soil_bars"):
        method = getattr(welv.Model, name)
        assert name + method.__text_signature__ == f"{name}($self)"
