"""Results queries: node and bar accessors with their checks in order, the
generalized stress, combinations and envelopes with their refusals. Result sets
of shapes no solve produces (other bar lists per case, repeated bar ids, flagged
cases) are written through the probe."""

import math

import pytest

import welv

SIGNATURES = {
    "node_disp": "node_disp($self, node, dof, case=0)",
    "reaction": "reaction($self, node, dof, case=0)",
    "bar_force_at": "bar_force_at($self, bar, comp, xi, case=0)",
    "bar_disp_at": "bar_disp_at($self, bar, dof, xi, case=0)",
    "generalized_stress_at": "generalized_stress_at($self, bar, coeffs, constant=0.0, xi=0.0, "
                             "case=0)",
    "combine": "combine($self, terms)",
    "envelope": "envelope($self, combos)",
    "table": 'table($self, family, case=0, end="origin", nodes=None, bars=None)',
    "contrg_table": 'contrg_table($self, fibres, props_by_bar, case=0, end="origin")',
}


def out_of_range(index, count):
    return f"combination term refers to case {index} but the result set holds {count} case(s)"


def of_an_envelope(index):
    which = ("minimum", "maximum")[index]
    return (f"case {index} is the {which} of an envelope, and an envelope is not superposable: "
            "each of its values is an extreme taken on its own, over the combinations or states "
            "it envelopes")


NONLINEAR_STATE = ("case {} is the state of a nonlinear analysis, which is not superposable: its "
                   "response is not proportional to its loads — put the combined loads in one "
                   "load case and run the analysis on it")
STAGED_STATE = ("case {} is a staged state: a non-superposable (nonlinear staged) state cannot be "
                "linearly summed — use a pointwise ENV envelope (Phasage.envelope over the etat "
                "states of a Timeline run), which reads each staged state as-is")


@pytest.fixture(scope="module")
def two_cases():
    """Nodes 1-2-3 on a plane two-span beam; case G (uniform load on bar 1) and
    case Q (a point load and an axial pull at node 3)."""
    m = welv.Model("plane")
    mat = m.add_material(2e11)
    sec = m.add_section(sx=0.01, iz=1e-4)
    n = [m.add_node(x, 0.0, 0.0) for x in (0.0, 5.0, 9.0)]
    m.add_bar(n[0], n[1], sec, mat)
    m.add_bar(n[1], n[2], sec, mat)
    m.support(n[0], "dx dy rz")
    m.support(n[1], "dy")
    m.load_case("G").bar_uniform(1, wy=-1e4)
    m.load_case("Q").nodal_force(n[2], fx=3e4, fy=-2e4)
    return m.solve()


def test_class_and_signatures():
    assert welv.Results.__doc__.startswith("Static-analysis results (`welv.Results`).\n")
    assert "staged\ndisplacements are interpolated from its end values" in welv.Results.__doc__
    for name, line in SIGNATURES.items():
        method = getattr(welv.Results, name)
        assert name + method.__text_signature__ == line
    with pytest.raises(TypeError, match=r"^cannot create 'welv\.Results' instances$"):
        welv.Results()
    public = {n for n in dir(welv.Results) if not n.startswith("__")}
    assert public == set(SIGNATURES)


def test_node_accessors(two_cases):
    r = two_cases
    assert r.node_disp(3, "dy", 1) != r.node_disp(3, "dy", 0)
    assert r.node_disp(3, "DY") == r.node_disp(3, "dy") == r.node_disp(3, "dy", 0)
    assert r.reaction(1, "Rz", case=1) == r.reaction(1, "rz", 1)
    # Reactions balance the loads of case Q.
    assert math.isclose(r.reaction(1, "dx", 1), -3e4, rel_tol=1e-12)
    assert math.isclose(r.reaction(1, "dy", 1) + r.reaction(2, "dy", 1), 2e4, rel_tol=1e-12)
    assert r.reaction(3, "dy", 1) == pytest.approx(0.0, abs=1e-7)


@pytest.mark.parametrize("call, exc, text", [
    (lambda r: r.node_disp(3, "dz", 2), ValueError, "no result for node 3 case 2"),
    (lambda r: r.node_disp(99, "dz"), ValueError, "no result for node 99 case 0"),
    (lambda r: r.reaction(99, "dz", 7), ValueError, "no result for node 99 case 7"),
    # The DOF or component name is judged before the node or bar...
    (lambda r: r.node_disp(99, "uz"), ValueError, "unknown DOF 'uz'"),
    (lambda r: r.reaction(99, " dz", 9), ValueError, "unknown DOF ' dz'"),
    (lambda r: r.bar_force_at(99, "M", 0.5, 5), ValueError, "unknown component 'm'"),
    (lambda r: r.bar_force_at(99, "Nx", 0.5), ValueError, "unknown component 'nx'"),
    (lambda r: r.bar_disp_at(99, "DQ", 0.5, 5), ValueError, "unknown DOF 'dq'"),
    # ...and the case index before the bar.
    (lambda r: r.bar_force_at(99, "my", 0.5, 5), ValueError, "case 5 out of range"),
    (lambda r: r.bar_disp_at(99, "dz", 0.5, 2), ValueError, "case 2 out of range"),
    (lambda r: r.generalized_stress_at(99, [0] * 6, case=2), ValueError, "case 2 out of range"),
    (lambda r: r.bar_force_at(99, "my", 0.5), ValueError, "no bar 99 in results"),
    (lambda r: r.bar_disp_at(0, "dz", 0.5, 1), ValueError, "no bar 0 in results"),
    (lambda r: r.generalized_stress_at(3, [0] * 6), ValueError, "no bar 3 in results"),
])
def test_accessor_refusals_in_order(two_cases, call, exc, text):
    with pytest.raises(exc) as info:
        call(two_cases)
    assert str(info.value) == text


@pytest.mark.parametrize("call, exc, note", [
    (lambda r: r.node_disp(1, "dz", -1), OverflowError, "case"),
    (lambda r: r.node_disp("1", "uz"), TypeError, "node"),
    (lambda r: r.bar_force_at(1, 4, 0.5), TypeError, "comp"),
    (lambda r: r.generalized_stress_at(1, [1, 0, 0, 0, 0]), ValueError, "coeffs"),
    (lambda r: r.combine([[0, 1.0]]), TypeError, "terms"),
    (lambda r: r.combine("01"), TypeError, "terms"),
    (lambda r: r.combine([(0, 1.0, 2.0)]), ValueError, "terms"),
    (lambda r: r.envelope([[(0, 1.0)], [(-1, 1.0)]]), OverflowError, "combos"),
])
def test_conversion_failures_name_the_parameter(two_cases, call, exc, note):
    with pytest.raises(exc) as info:
        call(two_cases)
    assert f"while processing '{note}'" in getattr(info.value, "__notes__", [])
    if note == "coeffs":
        assert str(info.value) == "expected a sequence of length 6 (got 5)"


SECTION = ("xi must be between 0 and 1 on bar {} (got {}): the section's position from the "
           "bar's origin end (0) to its extremity (1)")


@pytest.mark.parametrize("call, text", [
    # Beyond its ends a bar's span polynomials answer for a structure that is not there.
    (lambda r: r.bar_force_at(2, "my", 1.5), SECTION.format(2, "1.5")),
    (lambda r: r.bar_force_at(1, "N", -1e-300, 1), SECTION.format(1, "-1e-300")),
    (lambda r: r.bar_force_at(1, "mz", 1 + 2.0**-52), SECTION.format(1, "1.0000000000000002")),
    (lambda r: r.bar_force_at(1, "ty", math.nan), SECTION.format(1, "NaN")),
    (lambda r: r.bar_disp_at(2, "dy", 7.0, 1), SECTION.format(2, "7")),
    (lambda r: r.bar_disp_at(1, "rz", -math.inf), SECTION.format(1, "-inf")),
    (lambda r: r.generalized_stress_at(2, [1.0] * 6, xi=math.inf), SECTION.format(2, "inf")),
    (lambda r: r.envelope([[(0, 1.0)], [(1, 1.0)]]).bar_force_at(1, "mz", -0.5, 1),
     SECTION.format(1, "-0.5")),
    # The case and the bar are judged first: the text names a bar the results hold.
    (lambda r: r.bar_force_at(9, "my", 1.5), "no bar 9 in results"),
    (lambda r: r.bar_disp_at(1, "dy", 1.5, 2), "case 2 out of range"),
])
def test_sections_outside_the_bar_are_refused(two_cases, call, text):
    with pytest.raises(ValueError) as info:
        call(two_cases)
    assert str(info.value) == text


def coefficient(op, term, value, case=0):
    return (f"{op}: the coefficient of term {term} must be finite (got {value}): the factor case "
            f"{case} enters the combination with")


BEYOND = ("{}: the combination leaves the range of doubles in {}: its coefficients take the "
          "results of its cases past the largest double")


def weight(index, name, value, meaning):
    return f"coeffs[{index}] ({name}) must be finite (got {value}): {meaning}"


# A coefficient that is not finite makes no combination and no stress: refused naming its term,
# as a section outside the bar is, never answered with NaN or an infinity.
@pytest.mark.parametrize("call, text", [
    (lambda r: r.combine([(0, math.nan)]), coefficient("combine", 0, "NaN")),
    (lambda r: r.combine([(1, 1.35), (0, -math.inf)]), coefficient("combine", 1, "-inf")),
    (lambda r: r.envelope([[(0, 1.0)], [(1, 1.5), (0, math.inf)]]),
     coefficient("envelope: combination 1", 1, "inf")),
    (lambda r: r.generalized_stress_at(1, [math.nan, 0, 0, 0, 0, 1]),
     weight(0, "cfn", "NaN", "the weight of N in the generalized stress")),
    (lambda r: r.generalized_stress_at(2, [0, 0, 0, 0, 0, -math.inf], xi=0.5, case=1),
     weight(5, "cfmz", "-inf", "the weight of Mz in the generalized stress")),
    (lambda r: r.generalized_stress_at(2, [0, 0, 0, 0, 0, 1], math.nan),
     "constant must be finite (got NaN): the constant term of the generalized stress"),
    # The case, the bar and the section are judged first.
    (lambda r: r.generalized_stress_at(9, [math.nan] * 6), "no bar 9 in results"),
    (lambda r: r.generalized_stress_at(1, [math.nan] * 6, xi=2.0), SECTION.format(1, "2")),
    # Finite coefficients that take finite results past the largest double: refused by the
    # combination (an envelope's extremes would pass a value that is no number over), by a
    # combination of it, and by the weights of a stress.
    (lambda r: r.combine([(0, 1e305)]), BEYOND.format("combine", "the forces of bar 1")),
    (lambda r: r.envelope([[(1, 1.0)], [(0, 1e305)]]),
     BEYOND.format("envelope: combination 1", "the forces of bar 1")),
    (lambda r: r.combine([(1, 1e300)]).combine([(0, 1e10)]),
     BEYOND.format("combine", "the displacement of node 2 along rz")),
    (lambda r: r.generalized_stress_at(1, [0, 0, 0, 0, 0, 1e305], xi=0.5),
     "the generalized stress at xi = 0.5 on bar 1 in case 0 is beyond the range of doubles: its "
     "weights take the forces past the largest double"),
])
def test_coefficients_that_give_no_number_are_refused(two_cases, call, text):
    with pytest.raises(ValueError) as info:
        call(two_cases)
    assert str(info.value) == text


def test_bar_queries(two_cases):
    r = two_cases
    # N at the origin end is tension-positive; Q pulls bar 2 along its axis.
    assert math.isclose(r.bar_force_at(2, "N", 0.0, 1), 3e4, rel_tol=1e-12)
    assert r.bar_disp_at(2, "dy", 1.0, 1) == pytest.approx(r.node_disp(3, "dy", 1), rel=1e-12)
    assert r.bar_disp_at(2, "RZ", 0.0, 1) == pytest.approx(r.node_disp(2, "rz", 1), rel=1e-12)


def test_generalized_stress(two_cases):
    r = two_cases
    assert r.generalized_stress_at(2, [1, 0, 0, 0, 0, 0], case=1) == r.bar_force_at(2, "n", 0, 1)
    mid = r.bar_force_at(1, "mz", 0.5)
    assert r.generalized_stress_at(1, (0, 0, 0, 0, 0, 1), 2.0, 0.5) == 2.0 + mid
    c = [0.5, -1.0, 0.25, 3.0, 2.0, -0.125]
    f = [r.bar_force_at(1, comp, 0.3) for comp in ("n", "ty", "tz", "mx", "my", "mz")]
    expected = ((((c[0] * f[0] + c[1] * f[1]) + c[2] * f[2]) + c[3] * f[3]) + c[4] * f[4]) \
        + c[5] * f[5]
    assert r.generalized_stress_at(bar=1, coeffs=c, constant=-7.5, xi=0.3) == -7.5 + expected


def all_values(r, case=0):
    nodes = [r.node_disp(n, d, case) for n in (1, 2, 3) for d in ("dx", "dy", "rz")]
    reactions = [r.reaction(n, d, case) for n in (1, 2, 3) for d in ("dx", "dy", "rz")]
    bars = [r.bar_force_at(b, c, xi, case) for b in (1, 2) for c in ("n", "ty", "mz")
            for xi in (0.0, 0.4, 1.0)]
    return nodes + reactions + bars


def test_combine(two_cases):
    r = two_cases
    twice = r.combine([(0, 1.0), (0, 1.0)])
    assert all_values(twice) == all_values(r.combine([(0, 2.0)]))
    mixed = r.combine([(0, 1.35), (1, 1.5)])
    for got, g, q in zip(all_values(mixed), all_values(r, 0), all_values(r, 1)):
        assert got == pytest.approx(1.35 * g + 1.5 * q, rel=1e-12, abs=1e-6)
    # A combination has one case and may be combined again.
    again = mixed.combine([(0, 2.0)])
    assert all_values(again) == pytest.approx([2 * v for v in all_values(mixed)], rel=1e-15)
    with pytest.raises(ValueError, match="^case 1 out of range$"):
        mixed.bar_force_at(1, "n", 0.0, 1)
    # The original is unchanged.
    assert all_values(r.combine([(1, 1.0)])) == all_values(r, 1)


def staged_run():
    """A two-bar girder built in one stage, loaded twice, each state kept as an etat."""
    m = welv.Model()
    mat = m.add_material(3e7, nu=0.2)
    sec = m.add_section(sx=1.0, ix=0.1, iy=0.1, iz=0.1)
    n = [m.add_node(5.0 * i, 0.0, 0.0) for i in range(3)]
    bars = [m.add_bar(a, b, sec, mat) for a, b in zip(n, n[1:])]
    m.support(n[0], "dx dy dz rx")
    m.support(n[-1], "dy dz")
    t = welv.Timeline()
    t.activate(bars=bars, supports=[n[0], n[-1]])
    for b in bars:
        p = welv.PhaseLoads()
        p.bar_uniform(b, wz=-10.0)
        t.charg(p)
        t.etat(f"bar {b}")
    return m.solve_phasage(welv.Concrete("ec2", 30), 28.0, t)


# Each refusal of a combination or an envelope names its one cause: the index and the count, an
# empty list, or what the refused case is (an envelope's extreme, a staged state, the state of a
# nonlinear analysis).
@pytest.mark.parametrize("call, text", [
    (lambda r: r.combine([(2, 1.0)]), "combine: " + out_of_range(2, 2)),
    (lambda r: r.combine([(0, 1.0), (7, 0.0)]), "combine: " + out_of_range(7, 2)),
    (lambda r: r.combine([]), "combine: combination has no terms"),
    (lambda r: r.envelope([]), "envelope: no combinations given: an envelope needs at least one"),
    (lambda r: r.envelope([[(0, 1.0)], [(2, 1.0)]]),
     "envelope: combination 1: " + out_of_range(2, 2)),
    (lambda r: r.envelope([[(0, 1.0)], []]), "envelope: combination 1: combination has no terms"),
    (lambda r: r.envelope([[(0, 1.0)], [(1, 1.0)]]).combine([(0, 1.0)]),
     "combine: " + of_an_envelope(0)),
    (lambda r: r.envelope([[(0, 1.0)], [(1, 1.0)]]).combine([(1, 2.0)]),
     "combine: " + of_an_envelope(1)),
    (lambda r: r.envelope([[(0, 1.0)], [(1, 1.0)]]).envelope([[(0, 1.0)], [(1, 1.0)]]),
     "envelope: combination 0: " + of_an_envelope(0)),
    (lambda r: staged_run().envelope().combine([(1, 1.0)]), "combine: " + of_an_envelope(1)),
    (lambda r: staged_run().results().combine([(1, 1.0)]), "combine: " + STAGED_STATE.format(1)),
    (lambda r: staged_run().results().envelope([[(0, 1.0)]]),
     "envelope: combination 0: " + STAGED_STATE.format(0)),
])
def test_combine_and_envelope_refusals_name_their_one_cause(two_cases, call, text):
    with pytest.raises(ValueError) as info:
        call(two_cases)
    assert str(info.value) == text


def test_envelope(two_cases):
    r = two_cases
    env = r.envelope([[(0, 1.0)], [(1, 1.0)]])
    for n in (1, 2, 3):
        for d in ("dx", "dy", "rz"):
            a, b = r.node_disp(n, d, 0), r.node_disp(n, d, 1)
            assert env.node_disp(n, d, 0) == min(a, b)
            assert env.node_disp(n, d, 1) == max(a, b)
            a, b = r.reaction(n, d, 0), r.reaction(n, d, 1)
            assert (env.reaction(n, d, 0), env.reaction(n, d, 1)) == (min(a, b), max(a, b))
    # A bar end force read at the origin is the stored one negated: case 0 is still its minimum.
    for comp in ("n", "ty", "mz"):
        src = [r.bar_force_at(1, comp, 0.0, c) for c in (0, 1)]
        assert [env.bar_force_at(1, comp, 0.0, c) for c in (0, 1)] == [min(src), max(src)]
    with pytest.raises(ValueError, match="^case 2 out of range$"):
        env.bar_force_at(1, "n", 0.0, 2)
    single = r.envelope([[(0, 1.0), (1, 0.5)]])
    assert all_values(single, 0) == all_values(single, 1) == \
        all_values(r.combine([(0, 1.0), (1, 0.5)]))


# ---------------------------------------------------------------- hand-written result sets


def forces(n0, my0=0.0):
    """Twelve end forces: origin N = -n0 stored, origin My = -my0 stored."""
    f = [0.0] * 12
    f[0], f[4] = -n0, -my0
    f[6] = n0
    return f


def test_bars_found_by_id_in_every_case_layout(probe):
    cases = [
        ([0.0] * 6, [0.0] * 6, [(3, forces(30.0)), (1, forces(10.0)), (2, forces(20.0))], False),
        ([0.0] * 6, [0.0] * 6, [(3, forces(31.0)), (1, forces(11.0)), (2, forces(21.0))], False),
        ([0.0] * 6, [0.0] * 6, [(5, forces(52.0)), (3, forces(32.0))], False),
        ([0.0] * 6, [0.0] * 6, [(7, forces(73.0)), (7, forces(-1.0)), (3, forces(33.0))], False),
        ([0.0] * 6, [0.0] * 6, [], False),
    ]
    r = probe.results([1], cases)
    expected = {0: {3: 30, 1: 10, 2: 20}, 1: {3: 31, 1: 11, 2: 21}, 2: {5: 52, 3: 32},
                3: {7: 73, 3: 33}, 4: {}}
    for case, bars in expected.items():
        for bar, n in bars.items():
            assert r.bar_force_at(bar, "n", 0.0, case) == n  # the first record of a repeated id
        for bar in {1, 2, 3, 5, 7} - set(bars):
            with pytest.raises(ValueError, match=f"^no bar {bar} in results$"):
                r.bar_force_at(bar, "n", 0.5, case)


def test_flagged_and_misshapen_cases_are_not_combined(probe):
    base = [(1, forces(1.0)), (2, forces(2.0))]
    r = probe.results([1], [
        ([1.0] * 6, [0.0] * 6, base, False),
        ([2.0] * 6, [0.0] * 6, base, True),
        ([3.0] * 6, [0.0] * 6, [(2, forces(1.0)), (1, forces(2.0))], False),
        ([4.0] * 12, [0.0] * 12, base, False),
    ])
    with pytest.raises(ValueError) as info:
        r.combine([(0, 1.0), (1, 1.0)])
    assert str(info.value) == "combine: " + NONLINEAR_STATE.format(1)
    for bad in (2, 3):
        with pytest.raises(ValueError, match=f"^combine: case {bad} differs from case 0 in its "
                                             "displacement, reaction or bar list and cannot be "
                                             "combined with it$"):
            r.combine([(0, 1.0), (bad, 1.0)])
        with pytest.raises(ValueError, match=f"^envelope: combination 1: case {bad} differs"):
            r.envelope([[(0, 1.0)], [(bad, 1.0)]])
    with pytest.raises(ValueError) as info:
        r.envelope([[(0, 1.0)], [(1, 1.0)]])
    assert str(info.value) == "envelope: combination 1: " + NONLINEAR_STATE.format(1)
    assert r.combine([(0, 3.0)]).node_disp(1, "rz") == 3.0


def test_envelope_ignores_nan(probe):
    nan = math.nan
    r = probe.results([4], [
        ([1.0, nan, 0.0, 0.0, 0.0, 0.0], [0.0] * 6, [], False),
        ([nan, -2.0, 0.0, 0.0, 0.0, 0.0], [0.0] * 6, [], False),
    ])
    env = r.envelope([[(0, 1.0)], [(1, 1.0)]])
    assert [env.node_disp(4, "dx", c) for c in (0, 1)] == [1.0, 1.0]
    assert [env.node_disp(4, "dy", c) for c in (0, 1)] == [-2.0, -2.0]


def test_a_short_case_gives_no_silent_value(probe):
    r = probe.results([1, 2], [([1.0] * 6, [0.0] * 6, [], False)])
    assert r.node_disp(1, "dx") == 1.0
    with pytest.raises(ValueError, match="^no result for node 2 case 0$"):
        r.node_disp(2, "dx")
