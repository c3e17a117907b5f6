"""Modal analysis, response spectra, modes and buckling about a saved tangent, and linear
buckling from Python, against closed forms: an axial bar, a guided column with a lumped mass, a
pin-ended beam, a cantilever; the refusals behind each method's prefix; the ModalResult rules."""

import math

import pytest

import welv

NAN = float("nan")
CABLE_TEXT = ("model carries cable elements, which {} cannot represent (an exact catenary is a "
              "geometric nonlinearity; cables are consumed only by solve_cable_static) — modal "
              "analysis about a converged solve_cable_static state runs through "
              "tangent_of_cable_state and modal_analysis_on_state")


def approx(v, rel=1e-8):
    return pytest.approx(v, rel=rel)


def axial_bar():
    """(0,0,0)-(2,0,0), E 2.1e11, rho 7850, A 0.01; only dx of node 2 is free."""
    m = welv.Model()
    mat = m.add_material(2.1e11, rho=7850.0)
    sec = m.add_section(sx=0.01, ix=1e-5, iy=1e-5, iz=1e-5)
    a, b = m.add_node(0, 0, 0), m.add_node(2, 0, 0)
    m.add_bar(a, b, sec, mat)
    m.support(a, "dx dy dz rx ry rz")
    m.support(b, "dy dz rx ry rz")
    return m


def guided_column(rot_alpha=None):
    """(0,0,0)-(0,0,3), massless, EI = 2.1e11 * 8e-5; node 2 slides along X (k = 12EI/L^3)."""
    m = welv.Model()
    mat = m.add_material(2.1e11, rho=0.0)
    sec = m.add_section(sx=0.01, ix=1e-4, iy=8e-5, iz=8e-5)
    a, b = m.add_node(0, 0, 0), m.add_node(0, 0, 3)
    m.add_bar(a, b, sec, mat)
    m.support(a, "dx dy dz rx ry rz")
    if rot_alpha is None:
        m.support(b, "dy dz rx ry rz")
    else:
        m.support(b, "dx dz rx ry rz", rot_alpha=rot_alpha)
    return m


def pinned_beam(fx=-1000.0):
    """10 bars of 0.5 m along X, E 2.1e11, A 0.01, I 1e-5, rho 7850; case 0 is fx at node 11."""
    m = welv.Model()
    mat = m.add_material(2.1e11, rho=7850.0)
    sec = m.add_section(sx=0.01, ix=2e-5, iy=1e-5, iz=1e-5)
    nodes = [m.add_node(0.5 * i, 0, 0) for i in range(11)]
    for a, b in zip(nodes, nodes[1:]):
        m.add_bar(a, b, sec, mat)
    m.support(nodes[0], "dx dy dz rx")
    m.support(nodes[-1], "dy dz")
    m.load_case("P").nodal_force(nodes[-1], fx=fx)
    return m


def test_axial_bar_single_mode():
    m = axial_bar()
    assert m.modal_frequencies() == [approx(4479.2515298)]
    r = m.modal_analysis()
    assert r.n_modes() == 1
    assert r.total_mass(0) == approx(7850 * 0.01 * 2 / 3)
    assert [abs(g) for g in r.participation(0)] == [approx(7.2341781)]
    assert r.mass_ratio(0) == [approx(1.0, 1e-12)]
    assert r.periods() == [approx(1.40273107e-3)]
    assert [r.total_mass(d) for d in (3, 4, 5)] == [pytest.approx(0, abs=1e-9)] * 3
    assert r.frequencies() == [approx(4479.2515298 / (2 * math.pi))]


def test_guided_column_modes_and_response_spectra():
    r = guided_column().modal_analysis([(2, [5e4, 0, 0, 0, 0, 0])])
    assert r.omegas() == [approx(12.2202019)]
    assert r.periods() == [approx(0.51416379)]
    assert [abs(g) for g in r.participation(0)] == [approx(math.sqrt(5e4), 1e-12)]
    assert r.effective_mass(0) == [approx(5e4)]
    assert r.total_mass(4) == approx(4.5e5)
    elastic = welv.Spectrum.ec8_elastic(2.0, 1.2, 0.15, 0.5, 2.0, 1.0)
    for rule in ("srss", "CQC"):
        v, modal, u = r.response_spectrum(0, elastic, rule=rule)
        assert v == approx(291735.83) and modal == [approx(291735.83)]
        assert len(u) == 12 and u[6] == approx(0.039071763) and u[:6] == [0.0] * 6
    design = welv.Spectrum.ec8_design(2, 1.2, 0.15, 0.5, 2.0, 1.5)
    assert r.response_spectrum(0, design)[0] == approx(194490.55, 1e-7)
    assert r.response_spectrum_modal_damping(0, design, [0.05])[0] == approx(194490.55, 1e-7)
    # A NaN spectral value stays NaN through CQC instead of becoming a zero base shear.
    nan_table = welv.Spectrum.table([(0.0, NAN), (9.0, NAN)])
    assert math.isnan(r.response_spectrum(0, nan_table, rule="cqc")[0])
    assert math.isnan(r.response_spectrum(0, nan_table)[0])


def test_rigid_body_motion_is_turned_into_a_rotated_support_frame():
    # Node 2 slides along global X through its support frame turned by 90 degrees.
    r = guided_column(math.pi / 2).modal_analysis([(2, [5e4, 5e4, 5e4, 0, 0, 0])])
    assert r.omegas() == [approx(12.2202019)]
    assert r.total_mass(0) == approx(5e4, 1e-12)
    assert r.effective_mass(0) == [approx(5e4, 1e-12)]
    assert r.total_mass(1) == pytest.approx(0.0, abs=1e-9)


@pytest.mark.parametrize("call, text", [
    (lambda m: m.modal_analysis([(2, [NAN] * 6)]),
     "modal analysis failed: modal: nodal mass on node 2 has mx = "
     "NaN, which must be finite and >= 0"),
    (lambda m: m.modal_analysis_full([(2, [[NAN] * 6] * 6)]),
     "modal_analysis_full: nodal_blocks[0], the block of node 2: entry [0][0] (dx, dx) is NaN: "
     "the entries of a mass block are finite"),
    (lambda m: m.modal_analysis(),
     "modal analysis failed: modal: the model has no mass on its "
     "free DOFs: define a density ρ on a material or nodal masses"),
    (lambda m: m.modal_frequencies(),
     "modal analysis failed: modal: the model has no mass on its "
     "free DOFs: define a density ρ on a material"),
    (lambda m: m.modal_analysis([(9, [1.0] * 6)]),
     "modal analysis failed: modal: nodal mass on missing node 9"),
    (lambda m: m.buckling_loads(),
     "buckling analysis failed: buckling: reference load case 0 "
     "out of range"),
])
def test_modal_and_buckling_refusals(call, text):
    with pytest.raises(ValueError) as e:
        call(guided_column())
    assert str(e.value) == text


@pytest.mark.parametrize("first, last", [
    ("dy dz rx", "dy dz"),     # nothing holds the beam along X
    ("dx dy dz", "dy dz"),     # nothing holds its twist
])
def test_a_mechanism_is_refused_by_the_modal_analyses_as_by_the_static_solve(first, last):
    m = welv.Model()
    mat = m.add_material(2.1e11, rho=7850.0)
    sec = m.add_section(sx=0.01, ix=2e-5, iy=1e-5, iz=1e-5)
    nodes = [m.add_node(0.5 * i, 0, 0) for i in range(11)]
    for a, b in zip(nodes, nodes[1:]):
        m.add_bar(a, b, sec, mat)
    m.support(nodes[0], first)
    m.support(nodes[-1], last)
    m.load_case("P").nodal_force(nodes[5], fz=-1000.0)
    with pytest.raises(ValueError) as e:
        m.solve()
    static = str(e.value).removeprefix("analysis failed: ")
    where = e.value.__notes__
    assert "moves without straining any bar, support or spring: a mechanism" in static
    assert len(where) == 1 and where[0].startswith("failing equation ")
    for call in (m.modal_analysis, m.modal_analysis_full, m.modal_frequencies):
        with pytest.raises(ValueError) as e:
            call()
        assert str(e.value) == "modal analysis failed: " + static
        assert e.value.__notes__ == where  # the same node and DOF
    # The same beam held: every frequency is positive.
    m.support(nodes[0], "dx dy dz rx")
    m.support(nodes[-1], "dy dz")
    assert min(m.modal_frequencies()) > 0.0


def test_cable_models_are_refused_before_validation():
    m = guided_column()
    m.add_cable_element(1, 99, 3.0, 1e8)  # node 99 does not exist: validation would refuse
    with pytest.raises(ValueError) as e:
        m.modal_frequencies()
    assert str(e.value) == "modal analysis failed: " + CABLE_TEXT.format(
        "modal analysis (consistent-mass eigenproblem)")
    with pytest.raises(ValueError) as e:
        m.modal_analysis_full()
    assert str(e.value) == "modal analysis failed: " + CABLE_TEXT.format(
        "modal analysis (full-block consistent-mass eigenproblem)")


def test_full_blocks_reproduce_lumped_masses():
    m = pinned_beam()
    plain, full = m.modal_analysis([]), m.modal_analysis_full([])
    for getter in ("omegas", "periods"):
        assert getattr(plain, getter)() == getattr(full, getter)()
    assert [plain.mode_shape(i) for i in range(4)] == [full.mode_shape(i) for i in range(4)]
    masses = [10.0, 20.0, 30.0, 1.0, 2.0, 3.0]
    block = [[masses[i] if i == j else 0.0 for j in range(6)] for i in range(6)]
    # The same node twice receives both masses.
    lumped = m.modal_analysis([(6, masses), (6, masses)])
    blocked = m.modal_analysis_full([(6, block), (6, block)])
    assert lumped.omegas() == blocked.omegas()
    assert lumped.total_mass(1) == blocked.total_mass(1)


def test_pinned_beam_frequencies_and_buckling():
    m = pinned_beam()
    assert m.modal_frequencies()[:2] == [approx(64.558461)] * 2
    assert m.buckling_loads(0)[:2] == [pytest.approx(829.05793, rel=1e-7)] * 2
    r = m.modal_analysis()
    assert r.n_modes() == 66 - 6  # one mode per free DOF
    # With every mode present the cumulative ratio of a direction with mass ends at 1.
    assert r.cumulative_ratio(1)[-1] == approx(1.0, 1e-9)


def test_buckling_loads_solves_every_case():
    m = pinned_beam()
    m.load_case("bad").nodal_force(99, fz=1.0)
    with pytest.raises(ValueError, match="^buckling analysis failed: "):
        m.buckling_loads(0)


def test_modes_and_buckling_about_a_saved_state():
    m = pinned_beam(-414528.96)
    t = m.tangent_of_case(m.solve(), 0)
    assert m.modal_frequencies_on_state(t)[0] == pytest.approx(45.649726, rel=1e-6)
    r = m.modal_analysis_on_state(t)
    assert r.omegas()[0] == pytest.approx(45.649726, rel=1e-6)
    add = welv.PhaseLoads()
    add.nodal_force(11, fx=-1000.0)
    assert m.buckling_on_state(t, add)[0] == pytest.approx(414.52897, rel=1e-6)
    tension = welv.PhaseLoads()
    tension.nodal_force(11, fx=1000.0)
    assert m.buckling_on_state(t, tension) == []
    with pytest.raises(ValueError) as e:
        m.buckling_on_state(t, welv.PhaseLoads())
    assert str(e.value).startswith(
        "on-state buckling failed: buckling-on-state: the "
        "additional load produces zero axial force in every active bar")


def test_about_a_state_past_its_buckling_load_the_unstable_directions_have_no_frequency():
    # Half as much again as the critical load: the first sway pair is unstable about the state.
    m = pinned_beam(-1.5 * 829057.93)
    t = m.tangent_of_case(m.solve(), 0)
    r = m.modal_analysis_on_state(t)
    assert r.omegas()[:2] == [0.0, 0.0] and r.periods()[:2] == [math.inf, math.inf]
    assert r.omegas()[2] > 0.0
    assert m.modal_frequencies_on_state(t) == pytest.approx(r.omegas(), rel=1e-9)


def test_an_unloaded_state_gives_exactly_the_plain_frequencies():
    m = pinned_beam(0.0)
    t = m.tangent_of_case(m.solve(), 0)
    assert m.modal_frequencies_on_state(t) == m.modal_frequencies()


def test_a_tangent_of_another_structure_is_refused():
    m = pinned_beam()
    t = m.tangent_of_case(m.solve(), 0)
    other = pinned_beam()
    other.add_node(9, 9, 9)
    with pytest.raises(ValueError, match="^on-state modal analysis failed: phasing snapshot"):
        other.modal_frequencies_on_state(t)


def test_cantilever_with_rotary_inertia():
    m = welv.Model()
    mat = m.add_material(30e9, nu=0.2, rho=2500.0)
    sec = m.add_section(sx=0.5, ix=0.01, iy=0.02, iz=0.03)
    a, b = m.add_node(0, 0, 0), m.add_node(5, 0, 0)
    m.add_bar(a, b, sec, mat)
    m.support(a, "dx dy dz rx ry rz")
    assert m.modal_frequencies()[0] == pytest.approx(97.69999809, rel=1e-7)


@pytest.mark.parametrize("spectrum, periods, values", [
    (welv.Spectrum.ec8_elastic(3.0, 1.15, 0.2, 0.6, 2.0, eta=math.sqrt(10 / 12)),
     [0, 0.1, 0.3, 1.5, 3.0], [3.45, 5.6617559, 7.8735118, 3.1494047, 1.0498016]),
    (welv.Spectrum.ec8_design(3.0, 1.15, 0.2, 0.6, 2.0, 3.0),
     [0, 0.3, 1.0, 2.5], [2.3, 2.875, 1.725, 0.6]),
    (welv.Spectrum.ps92(1.0, "S1", q=2.0), [0.1, 0.6, 4.0], [1.75, 1.9078571, 0.43088694]),
    (welv.Spectrum.ps92(2.0, " s3 ", design=False), [1.2, 5.0], [3.0, 0.63936]),
    (welv.Spectrum.ec8_elastic(2.0, 1.2, 0.15, 0.5, 2.0, 1.0),
     [-1.0, NAN, 0.15, 0.5, 2.0, 4.0], [2.4, 2.4, 6.0, 6.0, 1.5, 0.375]),
    (welv.Spectrum.table([]), [-1.0, 0.0, 5.0], [0.0, 0.0, 0.0]),
    (welv.Spectrum.table([(0.5, 3.0)]), [0.0, 9.0], [3.0, 3.0]),
    (welv.Spectrum.table([(1.0, 2.0), (1.0, 5.0), (2.0, 6.0)]), [0.0, 1.0, 1.5, 3.0],
     [2.0, 2.0, 5.5, 6.0]),
])
def test_spectra(spectrum, periods, values):
    # The worked values are given to eight digits.
    assert [spectrum.sa(t) for t in periods] == [pytest.approx(v, rel=1e-7) for v in values]


def test_unknown_ps92_site_is_shown_as_passed():
    with pytest.raises(ValueError) as e:
        welv.Spectrum.ps92(1.0, " S5")
    assert str(e.value) == "unknown PS-92 site ' S5' (use S0..S3)"


EC8 = (2.5, 1.2, 0.15, 0.5, 2.0)


@pytest.mark.parametrize("call, text", [
    (lambda: welv.Spectrum.ec8_elastic(*EC8, eta=0.2),
     "eta must be between 0.55 and 1.5 (got 0.2): eta = √(10/(5 + ξ)) with ξ in %, at least "
     "0.55 (EN 1998-1)"),
    (lambda: welv.Spectrum.ec8_elastic(*EC8, eta=5.0),
     "eta must be between 0.55 and 1.5 (got 5): eta = √(10/(5 + ξ)) with ξ in %, at least "
     "0.55 (EN 1998-1)"),
    (lambda: welv.Spectrum.ec8_elastic(2500.0, *EC8[1:], eta=1.0),
     "ag must be between 0 and 30 m/s² (got 2500): accelerations are in m/s² (or in g)"),
    (lambda: welv.Spectrum.ec8_elastic(2.5, 120.0, *EC8[2:], eta=1.0),
     "s must be between 0.5 and 3 (got 120): the soil factor S is a pure number"),
    (lambda: welv.Spectrum.ec8_elastic(2.5, 1.2, 150.0, 500.0, 2000.0, 1.0),
     "tb must be between 0 and 10 s (got 150): periods are in seconds"),
    (lambda: welv.Spectrum.ec8_design(*EC8, q=0.0),
     "q must be between 1 and 10 (got 0): the behaviour factor q is at least 1"),
    (lambda: welv.Spectrum.ec8_design(2.5, 1.2, 0.15, 0.5, 2000.0, 1.5),
     "td must be between 0 and 10 s (got 2e3): periods are in seconds"),
    (lambda: welv.Spectrum.ec8_design(*EC8, 1.5, beta=20.0),
     "beta must be between 0 and 1 (got 20): beta is a fraction of ag"),
    # TC = 0 read zero at every period past 0; unordered corners described no spectrum
    (lambda: welv.Spectrum.ec8_elastic(2.5, 1.2, 0.0, 0.0, 2.0, 1.0),
     "tc must be > 0 s (got 0): the plateau of the spectrum ends at TC"),
    (lambda: welv.Spectrum.ec8_elastic(2.5, 1.2, 0.6, 0.5, 2.0, 1.0),
     "tb must be <= tc = 0.5 s (got 0.6): the corner periods are ordered TB <= TC <= TD"),
    (lambda: welv.Spectrum.ec8_design(2.5, 1.2, 0.15, 0.5, 0.4, 1.5),
     "td must be >= tc = 0.5 s (got 0.4): the corner periods are ordered TB <= TC <= TD"),
    (lambda: welv.Spectrum.ps92(250.0, "S1"),
     "ag must be between 0 and 30 m/s² (got 250): accelerations are in m/s² (or in g)"),
    (lambda: welv.Spectrum.ps92(1.0, "S1", q=0.5),
     "q must be between 1 and 10 (got 0.5): the behaviour factor q is at least 1"),
])
def test_spectrum_values_in_the_wrong_unit_are_refused(call, text):
    with pytest.raises(ValueError) as e:
        call()
    assert str(e.value) == text


def test_spectrum_ranges_end_at_real_values():
    # At EN 1998-1's floor eta = 0.55 the plateau is ag·S·2.5·0.55: 1.07 m/s² for 0.65 m/s².
    floor = welv.Spectrum.ec8_elastic(0.65, 1.2, 0.15, 0.5, 2.0, eta=0.55)
    assert floor.sa(0.3) == pytest.approx(0.65 * 1.2 * 2.5 * 0.55, rel=1e-15)
    assert welv.Spectrum.ec8_design(30.0, 3.0, 0.0, 10.0, 10.0, 10.0, 1.0).sa(1.0) == 22.5
    # TB = 0 has no rising branch: T = 0 reads the plateau (it was 0/0, NaN); equal corners
    # are a spectrum too.
    assert welv.Spectrum.ec8_design(30.0, 3.0, 0.0, 10.0, 10.0, 10.0, 1.0).sa(0.0) == 22.5
    assert welv.Spectrum.ec8_elastic(2.0, 1.2, 0.0, 0.5, 2.0, 1.0).sa(0.0) == pytest.approx(6.0)
    assert welv.Spectrum.ec8_elastic(2.0, 1.2, 0.5, 0.5, 0.5, 1.0).sa(1.0) == pytest.approx(1.5)
    # The elastic PS-92 form does not read q.
    assert welv.Spectrum.ps92(1.0, "S1", q=0.5, design=False).sa(0.3) == 2.5


def one_mode_result():
    """The guided column with its lumped mass: one mode; dx carries mass, dy none."""
    m = guided_column()
    return m.modal_analysis([(2, [5e4, 0, 0, 0, 0, 0])])


@pytest.mark.parametrize("call, expected", [
    (lambda r: r.select_modes_by_ratio(0.5), 1),
    (lambda r: r.select_modes_by_ratio(2.0), 1),
    (lambda r: r.select_modes_by_ratio(0.5, []), 1),
    (lambda r: r.select_modes_by_ratio(0.5, [7]), 1),
    (lambda r: r.select_modes_each_direction(0.5), 1),
    (lambda r: r.select_modes_each_direction(0.5, [7]), 0),
    (lambda r: r.select_modes_each_direction(0.5, [1, 2]), 0),
    (lambda r: r.select_modes_by_frequency(0.1), 0),
    (lambda r: r.select_modes_by_frequency(r.frequencies()[0]), 1),
    (lambda r: r.average_modal_damping([0.02, 0.05]), 0.02),
    (lambda r: r.average_modal_damping([0.02], 1), 0.02),
    (lambda r: r.average_modal_damping([]), 0.0),
    # the one mode holds the whole mass, to the rounding of its normalisation
    (lambda r: r.missing_mass(0) <= 1e-14 * r.total_mass(0), True),
    (lambda r: r.missing_mass(4) < 1e-6 * r.total_mass(4), True),  # the one mode holds m z^2
])
def test_modal_result_rules(call, expected):
    assert call(one_mode_result()) == expected


DIRECTION_TEXT = "direction {} must be a global DOF in 0..5 (dx, dy, dz, rx, ry, rz)"


def test_direction_docs_state_the_range_accepted():
    M = welv.ModalResult
    for f in (M.participation, M.response_spectrum, M.total_mass, M.effective_mass,
              M.mass_ratio, M.cumulative_ratio, M.missing_mass, M.response_spectrum_modal_damping,
              welv.Model.seismic_force):
        doc = " ".join(f.__doc__.split())
        assert "0..6" not in doc, f.__name__
    for f in (M.participation, M.response_spectrum, welv.Model.seismic_force):
        assert "0..5 for dx, dy, dz, rx, ry, rz" in " ".join(f.__doc__.split()), f.__name__


@pytest.mark.parametrize("call, text", [
    (lambda r, s: r.total_mass(6), DIRECTION_TEXT.format(6)),
    (lambda r, s: r.cumulative_ratio(9), DIRECTION_TEXT.format(9)),
    # A damping read in no direction is refused, not answered 0.
    (lambda r, s: r.average_modal_damping([0.02], 9), DIRECTION_TEXT.format(9)),
    (lambda r, s: r.mode_shape(1), "mode 1 out of range"),
    (lambda r, s: r.response_spectrum(6, s, rule="abs"), DIRECTION_TEXT.format(6)),
    (lambda r, s: r.response_spectrum(0, s, rule="ABS"), "unknown combination rule 'abs'"),
    (lambda r, s: r.response_spectrum_modal_damping(0, s, [], rule="srss"),
     "xis has 0 ratios but there are 1 modes"),
    # CQC reads the damping: a NaN one would give NaN results, a negative one its size.
    (lambda r, s: r.response_spectrum(0, s, xi=-0.05, rule="cqc"),
     "response_spectrum: xi must be finite and >= 0 (got -0.05)"),
    (lambda r, s: r.response_spectrum(0, s, xi=NAN, rule="cqc"),
     "response_spectrum: xi must be finite and >= 0 (got NaN)"),
    (lambda r, s: r.response_spectrum_modal_damping(0, s, [-0.05]),
     "response_spectrum_modal_damping: xis[0] must be finite and >= 0 (got -0.05)"),
])
def test_modal_result_refusals(call, text):
    spectrum = welv.Spectrum.table([(0.0, 1.0)])
    with pytest.raises(ValueError) as e:
        call(one_mode_result(), spectrum)
    assert str(e.value) == text


def test_cqc_displacements_are_the_double_sum_of_every_dof():
    """A wavy 3-D beam of 64 bars: 390 full DOFs and 384 modes, more than one block of DOFs and
    of modes for the matrix products of the combination; both correlations against numpy."""
    import numpy as np
    m = welv.Model()
    mat = m.add_material(3.5e10, rho=2500.0)
    sec = m.add_section(sx=1.0, ix=0.2, iy=0.1, iz=0.15)
    nodes = [m.add_node(0.5 * i, 0.3 * math.sin(0.2 * i), 0.1 * math.cos(0.3 * i))
             for i in range(65)]
    for a, b in zip(nodes, nodes[1:]):
        m.add_bar(a, b, sec, mat)
    m.support(nodes[0], "dx dy dz rx")
    m.support(nodes[-1], "dy dz")
    r = m.modal_analysis()
    n = r.n_modes()
    assert n == 384
    spectrum = welv.Spectrum.ec8_elastic(2.0, 1.2, 0.15, 0.5, 2.0, 1.0)
    w = np.array(r.omegas())
    ratio = w[:, None] / w[None, :]
    xi = 0.05
    equal = 8 * xi**2 * (1 + ratio) * ratio**1.5 / (
        4 * xi**2 * ratio * (1 + ratio)**2 + (1 - ratio**2)**2)
    xis = 0.02 + 0.01 * (np.arange(n) % 7)
    xa, xb = xis[:, None], xis[None, :]
    unequal = 8 * np.sqrt(xa * xb) * (xa + ratio * xb) * ratio**1.5 / (
        (1 - ratio**2)**2 + 4 * xa * xb * ratio * (1 + ratio**2) + 4 * (xa**2 + xb**2) * ratio**2)
    shapes = np.array([r.mode_shape(i) for i in range(n)])
    sa = np.array([spectrum.sa(t) for t in r.periods()])
    for d in (1, 2):
        u = shapes * (sa / w**2 * np.array(r.participation(d)))[:, None]
        shears = np.array(r.effective_mass(d)) * sa
        for rho, call in ((equal, lambda: r.response_spectrum(d, spectrum, xi=xi, rule="cqc")),
                          (unequal, lambda: r.response_spectrum_modal_damping(d, spectrum,
                                                                              list(xis)))):
            base, modal, disp = call()
            # The engine and numpy sum the n^2 products u_i rho_ij u_j in two orders: each sum
            # is within (n^2 + 50) unit roundoffs (the 50 for the roundings that form a product
            # and rho) of the sum of their magnitudes, so the squares differ by twice that.
            slack = 2 * (n * n + 50) * 2.0**-53
            squares = np.einsum("ik,ij,jk->k", u, rho, u)
            magnitude = np.einsum("ik,ij,jk->k", abs(u), abs(rho), abs(u))
            assert len(disp) == 390 and squares.max() > 0
            assert np.all(abs(np.square(disp) - np.maximum(squares, 0.0)) <= slack * magnitude)
            total = shears @ rho @ shears
            assert abs(base**2 - total) <= slack * (abs(shears) @ abs(rho) @ abs(shears))


def test_results_have_no_constructor_and_signatures_read_as_declared():
    for cls in (welv.ModalResult, welv.Spectrum):
        with pytest.raises(TypeError):
            cls()
    assert welv.ModalResult.response_spectrum.__text_signature__ == (
        '($self, dir, spectrum, xi=0.05, rule="srss")')
    assert welv.Spectrum.ec8_design.__text_signature__ == "(ag, s, tb, tc, td, q, beta=0.2)"
    assert welv.Model.buckling_on_state.__text_signature__ == "($self, tangent, add_loads)"


@pytest.mark.parametrize("masses, error", [
    ("abc", TypeError),
    ([(2, [1.0] * 5)], ValueError),
    ([(2,)], ValueError),
])
def test_malformed_mass_lists_are_refused_before_the_analysis(masses, error):
    with pytest.raises(error):
        guided_column().modal_analysis(masses)
