"""Envelopes read along a bar: at every section, the bar's ends included, case 0 of an envelope
is the minimum and case 1 the maximum over its combinations of the value at that section, each
combination with its own span loads, so that a diagram drawn from sections never flips at an
origin end (where the force read is the stored end force negated). Checked against the
combinations read one by one, against statics on a simple beam, for CONTR rows, CONTRG stresses,
and for the envelope of staged states."""

import math

import pytest

import welv

FORCES = ("N", "Ty", "Tz", "Mx", "My", "Mz")
DOFS = ("dx", "dy", "dz", "rx", "ry", "rz")
# The ends, a section a hair inside each, and the tenths between.
SECTIONS = [0.0, 1e-9] + [i / 10 for i in range(1, 10)] + [1.0 - 1e-9, 1.0]


def two_span_girder():
    """Two continuous 12 m spans (kN, m), three bars each, on a pinned and two sliding bearings.
    Cases: 0 dead load, 1 a lane on span 1, 2 a truck on span 2 (vertical and lateral), 3 wind
    across and a torque, 4 a thermal gradient with an axial pull at the free bearing."""
    m = welv.Model()
    mat = m.add_material(3.4e7, nu=0.2, rho=2.5, alpha_temp=1e-5)
    sec = m.add_section(sx=4.0, ix=1.5, iy=2.0, iz=9.0)
    nodes = [m.add_node(4.0 * i, 0.0, 0.0) for i in range(7)]
    bars = [m.add_bar(a, b, sec, mat) for a, b in zip(nodes, nodes[1:])]
    m.support(nodes[0], "dx dy dz rx")
    m.support(nodes[3], "dy dz rx")
    m.support(nodes[6], "dy dz rx")
    m.load_case("G").self_weight()
    lane = m.load_case("lane")
    for bar in bars[:3]:
        lane.bar_uniform(bar, wz=-27.0)
    truck = m.load_case("truck")
    truck.bar_concentrated(bars[4], 0.3, fz=-300.0, fy=40.0)
    truck.bar_concentrated(bars[3], 0.8, fz=-300.0)
    wind = m.load_case("wind")
    for bar in bars:
        wind.bar_linear(bar, wy1=2.0, wy2=4.0)
    wind.nodal_force(nodes[2], mx=150.0)
    temp = m.load_case("temperature")
    for bar in bars:
        temp.thermal(bar, dt=0.0, gz=12.0)
    temp.nodal_force(nodes[6], fx=500.0)
    return m, bars


COMBOS = [
    [(0, 1.35), (1, 1.5)],
    [(0, 1.35), (2, 1.5), (3, 0.9)],
    [(0, 1.0), (3, 1.5), (4, 0.6)],
    [(0, 1.0), (1, -0.5), (4, 1.5)],
    [(0, 1.0), (2, 1.0), (3, -1.5)],
]


@pytest.fixture(scope="module")
def girder():
    m, bars = two_span_girder()
    r = m.solve()
    return r, bars, r.envelope(COMBOS), [r.combine(c) for c in COMBOS]


def read(res, how, bar, comp, xi, case=0):
    return getattr(res, how)(bar, comp, xi, case)


@pytest.mark.parametrize("how, comps", [("bar_force_at", FORCES), ("bar_disp_at", DOFS)])
def test_envelope_labels_hold_at_every_section_the_ends_included(girder, how, comps):
    r, bars, env, combined = girder
    for bar in bars:
        for comp in comps:
            values = {xi: [read(c, how, bar, comp, xi) for c in combined] for xi in SECTIONS}
            # Tolerance from the size of the component along the bar, not from one value.
            tol = 1e-12 * max(1e-300, max(abs(v) for vs in values.values() for v in vs))
            for xi, vs in values.items():
                lo, hi = (read(env, how, bar, comp, xi, case) for case in (0, 1))
                assert lo <= hi, (bar, comp, xi)
                assert abs(lo - min(vs)) <= tol and abs(hi - max(vs)) <= tol, (bar, comp, xi)


def test_contr_rows_of_an_envelope_are_the_extremes_at_either_end(girder):
    r, bars, env, combined = girder
    for end in ("origin", "extremity"):
        rows = [dict(c.table("contr", 0, end).rows()) for c in combined]
        lo, hi = (dict(env.table("contr", case, end).rows()) for case in (0, 1))
        for label in lo:
            for k in range(len(FORCES)):
                vs = [row[label][k] for row in rows]
                tol = 1e-12 * max(1e-300, max(abs(v) for v in vs))
                assert lo[label][k] <= hi[label][k], (end, label, k)
                assert [lo[label][k], hi[label][k]] == pytest.approx([min(vs), max(vs)], abs=tol)


def test_contrg_stresses_of_an_envelope_are_the_extremes_of_each_combinations_stress(girder):
    r, bars, env, combined = girder
    # N/A + My z/Iy at a top fibre: the extremes of the separate forces are no combination's.
    coeffs, constant = [0.25, 0.0, 0.0, 0.0, 0.6, -0.1], 3.0
    for bar in bars:
        for xi in SECTIONS:
            vs = [c.generalized_stress_at(bar, coeffs, constant, xi) for c in combined]
            tol = 1e-12 * max(abs(v) for v in vs)
            got = [env.generalized_stress_at(bar, coeffs, constant, xi, case) for case in (0, 1)]
            assert got == pytest.approx([min(vs), max(vs)], abs=tol), (bar, xi)
    fibres, props = [("top", 0.5, 1.2), ("bottom", -0.5, -0.8)], {b: (4.0, 2.0, 9.0) for b in bars}
    for end in ("origin", "extremity"):
        rows = [dict(c.contrg_table(fibres, props, 0, end).rows()) for c in combined]
        lo, hi = (dict(env.contrg_table(fibres, props, case, end).rows()) for case in (0, 1))
        for label in lo:
            for k in range(len(fibres)):
                vs = [row[label][k] for row in rows]
                tol = 1e-12 * max(abs(v) for v in vs)
                assert [lo[label][k], hi[label][k]] == pytest.approx([min(vs), max(vs)], abs=tol)


def simply_supported(length, n_bars):
    """A beam along X on a pin and a roller (kN, m), in bars of equal length."""
    m = welv.Model()
    mat = m.add_material(3.0e7, nu=0.2)
    sec = m.add_section(sx=0.5, ix=0.01, iy=0.04, iz=0.04)
    nodes = [m.add_node(length * i / n_bars, 0.0, 0.0) for i in range(n_bars + 1)]
    bars = [m.add_bar(a, b, sec, mat) for a, b in zip(nodes, nodes[1:])]
    m.support(nodes[0], "dx dy dz rx")
    m.support(nodes[-1], "dy dz")
    return m, nodes, bars


def test_envelope_of_a_simple_beam_against_statics():
    """10 m simply supported: 10 kN/m down, or 50 kN up at mid-span. My(x) = -w x (L - x) / 2
    under the first and +P/2 min(x, L - x) under the second (sagging negative)."""
    L, w, P = 10.0, 10.0, 50.0
    m, _, (bar,) = simply_supported(L, 1)
    m.load_case("w").bar_uniform(bar, wz=-w)
    m.load_case("P").bar_concentrated(bar, 0.5, fz=P)
    env = m.solve().envelope([[(0, 1.0)], [(1, 1.0)]])
    for xi in (0.1, 0.25, 0.5, 0.75, 0.9):
        x = xi * L
        cases = (-w * x * (L - x) / 2, P / 2 * min(x, L - x))
        got = [env.bar_force_at(bar, "my", xi, c) for c in (0, 1)]
        assert got == pytest.approx([min(cases), max(cases)], rel=1e-12, abs=1e-9 * w * L * L)


def test_envelope_of_staged_states_inside_a_bar():
    m, nodes, bars = simply_supported(10.0, 2)
    t = welv.Timeline()
    t.activate(bars=bars, supports=[nodes[0], nodes[2]])
    for label, (w1, w2) in (("one", (-10.0, 0.0)), ("two", (0.0, -30.0)), ("three", (25.0, 5.0))):
        p = welv.PhaseLoads()
        p.bar_uniform(bars[0], wz=w1)
        p.bar_uniform(bars[1], wz=w2)
        t.charg(p)
        t.etat(label)
    ph = m.solve_phasage(welv.Concrete("ec2", 30), 28.0, t)
    states, env = ph.results(), ph.envelope()
    for bar in bars:
        for xi in (0.0, 1e-9, 0.2, 0.5, 0.8, 1.0):
            for how, comp in (("bar_force_at", "my"), ("bar_force_at", "tz"),
                              ("bar_disp_at", "dz"), ("bar_disp_at", "ry")):
                vs = [read(states, how, bar, comp, xi, c) for c in range(3)]
                got = [read(env, how, bar, comp, xi, c) for c in (0, 1)]
                tol = 1e-12 * max(abs(v) for v in vs)
                assert got == pytest.approx([min(vs), max(vs)], abs=tol), (bar, xi, comp)
