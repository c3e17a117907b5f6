"""Mass blocks and damping functions against their closed forms, with the law keywords and the
refusals."""

import math

import pytest

import welv


def approx(v, tol=1e-12):
    return pytest.approx(v, abs=tol)


def hermite(mu, l, s):
    """mu l / 420 times the cubic Hermite mass on (translation, rotation, translation, rotation)."""
    base = [[156, 22 * l, 54, -13 * l], [22 * l, 4 * l * l, 13 * l, -3 * l * l],
            [54, 13 * l, 156, -22 * l], [-13 * l, -3 * l * l, -22 * l, 4 * l * l]]
    return [[mu * l / 420 * v * (s if (p % 2) != (q % 2) else 1) for q, v in enumerate(row)]
            for p, row in enumerate(base)]


def test_uniform_consistent_block_against_the_closed_form():
    b = welv.consistent_line_mass_block("uni", [2.0], 3.0)
    assert b[0][0] == approx(2.0) and b[0][6] == approx(1.0) and b[6][6] == approx(2.0)
    assert b[1][1] == approx(2.2285714, 1e-7) and b[1][5] == approx(0.9428571, 1e-7)
    assert b[2][4] == approx(-0.9428571, 1e-7)
    expected = [[0.0] * 12 for _ in range(12)]
    expected[0][0] = expected[6][6] = 2.0
    expected[0][6] = expected[6][0] = 1.0
    for dofs, s in (((1, 5, 7, 11), 1), ((2, 4, 8, 10), -1)):
        h = hermite(2.0, 3.0, s)
        for p, i in enumerate(dofs):
            for q, k in enumerate(dofs):
                expected[i][k] = h[p][q]
    assert b == [approx(row) for row in expected]
    rotary = welv.consistent_line_mass_block("uni", [0.0], 3.0, "UNI", [1.0], "uni", [2.0],
                                             "Uni", [4.0])
    for i, k, rho in ((3, 9, 1.0), (4, 10, 2.0), (5, 11, 4.0)):
        assert (rotary[i][i], rotary[i][k], rotary[k][k]) == (approx(rho), approx(rho / 2),
                                                               approx(rho))
    assert welv.consistent_line_mass_block("uni", [2.0], 3.0, "uni", [0.0], "uni", [0.0],
                                           "uni", [0.0]) == b


def test_linear_and_parabolic_laws_of_one_density_agree():
    lin = welv.consistent_line_mass_block("lin", [1.0, 3.0], 2.5, "lin", [1.0, 2.0])
    par = welv.consistent_line_mass_block("parabol", [1.0, 2.0, 3.0], 2.5, "parabol",
                                          [1.0, 1.5, 2.0])
    assert par == [approx(row) for row in lin]
    assert lin == [list(row) for row in zip(*lin)]   # exactly symmetric
    # total translational mass along ux: 2.5 * mean(1, 3) = 5
    assert lin[0][0] + 2 * lin[0][6] + lin[6][6] == approx(5.0)
    assert welv.consistent_line_mass_block("uni", [2.0], 0.0) == [[0.0] * 12] * 12


@pytest.mark.parametrize("kind,params,l,expected", [
    ("uni", [2.0], 10.0, (10.0, 10.0)),
    ("LIN", [0.0, 3.0], 1.0, (0.5, 1.0)),
    ("parabol", [1.0, 2.0, 3.0], 1.0, (5 / 6, 7 / 6)),
    ("lin", [1.0, 3.0], 1.0, (5 / 6, 7 / 6)),
    ("parabol", [0.0, 1.0, 0.0], 2.0, (2 / 3, 2 / 3)),
    ("uni", [2.0], 0.0, (0.0, 0.0)),
    ("lin", [1.0, -1.0], 4.0, (0.0, 0.0)),
])
def test_line_mass_lumped(kind, params, l, expected):
    assert welv.line_mass_lumped(kind, params, l) == approx(expected)


def test_law_and_block_refusals():
    cases = [
        (lambda: welv.line_mass_lumped("tri", [1.0], 1.0),
         "unknown line-mass law 'tri' (expected uni/lin/parabol)"),
        (lambda: welv.line_mass_lumped("Lin", [1.0, 2.0, 3.0], 1.0),
         "line mass 'Lin' needs 2 parameter(s), got 3"),
        (lambda: welv.consistent_line_mass_block("uni", [1.0], 1.0, "uni", [0.0], "para", [0.0]),
         "unknown line-mass law 'para' (expected uni/lin/parabol)"),
        # a negative length gave negative masses
        (lambda: welv.line_mass_lumped("uni", [2.0], -3.0),
         "line_mass_lumped: l must be >= 0 (got -3)"),
        (lambda: welv.consistent_line_mass_block("uni", [2.0], -3.0),
         "consistent_line_mass_block: l must be >= 0 (got -3)"),
    ]
    for n in (5, 7, 20, 22):
        cases.append((lambda n=n: welv.nodal_mass_from_lower([1.0] * n),
                      "nodal_mass_from_lower: expected 6 (plane) or 21 (spatial) lower-triangle "
                      f"terms, got {n}"))
    for call, text in cases:
        with pytest.raises(ValueError) as err:
            call()
        assert str(err.value) == text
    with pytest.raises(ValueError, match="length 3"):
        welv.eccentric_point_mass(1.0, (0.0, 1.0))


NOT_FINITE = ": the entries of a mass block are finite"


@pytest.mark.parametrize("call,text", [
    (lambda: welv.eccentric_point_mass(1e3, (math.nan, 0.0, 0.0)),
     "eccentric_point_mass: d[0] must be finite (got NaN)"),
    (lambda: welv.eccentric_point_mass(-1e3, (0.0, 0.0, 1.0)),
     "eccentric_point_mass: m must be finite and >= 0 (got -1e3)"),
    (lambda: welv.eccentric_point_mass(math.inf, (0.0, 0.0, 1.0)),
     "eccentric_point_mass: m must be finite and >= 0 (got inf)"),
    (lambda: welv.eccentric_point_mass(1e3, (0.0, 0.0, 1.0), (10.0, -10.0, 10.0)),
     "eccentric_point_mass: j[1] must be finite and >= 0 (got -10)"),
    (lambda: welv.eccentric_point_mass(1e300, (1e300,) * 3),
     "eccentric_point_mass: the block of m = 1e300 at d = (1e300, 1e300, 1e300) with j = (0, 0, "
     "0) exceeds the range of doubles"),
    (lambda: welv.nodal_mass_from_lower([math.nan] * 21),
     "nodal_mass_from_lower: entry [0][0] (dx, dx) is NaN" + NOT_FINITE),
    (lambda: welv.nodal_mass_from_lower([1.0, 0.0, 1.0, 0.0, 0.0, 1.0] + [math.inf] + [0.0] * 14),
     "nodal_mass_from_lower: entry [3][0] (rx, dx) is inf" + NOT_FINITE),
    (lambda: welv.nodal_mass_from_lower([1.0, 0.0, -2.0, 0.0, 0.0, 3.0]),
     "nodal_mass_from_lower: entry [1][1] (dy, dy) is -2: a mass or an inertia is >= 0"),
    # the coupling of dx and dy beyond the root of their masses: (1, -1) has kinetic energy -8
    (lambda: welv.nodal_mass_from_lower([1.0, 5.0, 1.0, 0.0, 0.0, 1.0]),
     "nodal_mass_from_lower: entry [1][0] (dy, dx) is 5, beyond the root 1 of [1][1] times "
     "[0][0]: the block is not positive semi-definite (a coupling of two DOFs is at most the root "
     "of the product of their masses)"),
])
def test_blocks_that_are_no_mass_are_refused(call, text):
    with pytest.raises(ValueError) as err:
        call()
    assert str(err.value) == text


def test_nodal_blocks():
    b = welv.eccentric_point_mass(10, (0, 0, 2))
    assert b[0][4] == 20 and b[1][3] == -20 and b[3][3] == b[4][4] == 40
    assert b == [list(r) for r in zip(*b)]
    assert welv.eccentric_point_mass(3.0, (0, 0, 0)) == [
        [3.0 if i == k and i < 3 else 0.0 for k in range(6)] for i in range(6)]
    full = welv.eccentric_point_mass(2.0, (1.0, 2.0, 3.0), (0.1, 0.2, 0.3))
    assert [full[3][3], full[4][4], full[5][5]] == approx([26.1, 20.2, 10.3])
    assert [full[3][4], full[3][5], full[4][5]] == approx([-4.0, -6.0, -12.0])
    assert [full[0][5], full[1][5], full[2][3]] == approx([-4.0, 2.0, 4.0])
    # Distinct terms on a dominant diagonal, so that the blocks are masses.
    plane = welv.nodal_mass_from_lower([4, 1, 5, 2, 3, 6])
    assert plane == [[4, 1, 2, 0, 0, 0], [1, 5, 3, 0, 0, 0], [2, 3, 6, 0, 0, 0]] + [[0] * 6] * 3
    spatial = welv.nodal_mass_from_lower(
        [100, 1, 101, 2, 3, 102, 4, 5, 6, 103, 7, 8, 9, 10, 104, 11, 12, 13, 14, 15, 105])
    assert spatial[5] == [11, 12, 13, 14, 15, 105] and spatial[2][5] == 13
    assert spatial == [list(r) for r in zip(*spatial)]


def test_damping_functions():
    a, b = welv.rayleigh_from_damping(0.02, 2 * math.pi, 0.05, 10 * math.pi)
    assert (a, b) == (pytest.approx(0.13089969, rel=1e-7), pytest.approx(0.0030504697, rel=1e-7))
    assert welv.rayleigh_modal_ratio(a, b, 2 * math.pi) == pytest.approx(0.02, rel=1e-7)
    assert welv.rayleigh_modal_ratio(a, b, 10 * math.pi) == pytest.approx(0.05, rel=1e-7)
    assert welv.rayleigh_modal_ratio(a, b, 10 * math.pi, pond=2.0) == pytest.approx(0.1)
    assert welv.rayleigh_modal_ratio(a, b, 0.0) == 0.0
    assert welv.rayleigh_modal_ratio(a, b, -1.0) == 0.0
    assert welv.rayleigh_from_damping(0.05, 3.0, 0.02, 3.0) == (0.0, 0.0)
    assert welv.strain_energy_damping([]) == 0.0
    assert welv.strain_energy_damping([(0.05, 2.0), (0.02, 1.0)]) == pytest.approx(0.04)
    assert welv.strain_energy_damping([(0.05, 1.0), (0.02, -1.0)]) == 0.0
    assert welv.modal_strain_energy([1.0, 0.0], [[4.0, 1.0], [1.0, 3.0]]) == 2.0
    assert welv.modal_strain_energy([], [[4.0]]) == 0.0
    assert welv.modal_strain_energy([1.0, 1.0, 5.0], [[4.0, 1.0], [1.0]]) == 3.0


def test_rayleigh_from_damping_refuses_frequencies_and_ratios_out_of_range():
    good = (0.02, 2 * math.pi, 0.05, 10 * math.pi)
    cases = [(1, "w1", "> 0", [(0.0, "0"), (-1.0, "-1"), (math.nan, "NaN")]),
             (3, "w2", "> 0", [(math.inf, "inf")]),
             (0, "z1", ">= 0", [(-0.01, "-0.01"), (math.nan, "NaN")]),
             (2, "z2", ">= 0", [(math.inf, "inf")])]
    for at, name, rule, bad in cases:
        for value, shown in bad:
            args = list(good)
            args[at] = value
            with pytest.raises(ValueError) as err:
                welv.rayleigh_from_damping(*args)
            assert str(err.value) == (f"rayleigh_from_damping: {name} must be finite and {rule} "
                                      f"(got {shown})")
    assert welv.rayleigh_from_damping(0.0, 1.0, 0.0, 2.0) == (0.0, 0.0)
