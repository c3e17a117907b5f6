"""The DOFs of a model's kind: a plane frame carries dx, dy, rz, a grillage dz, rx, ry. Every
call that names a DOF component refuses one the kind lacks with the same text, instead of
answering zeros along it; along the kind's own DOFs the same calls answer."""

import pytest

import welv

PLANE = "dz is inactive under Plane (its DOFs are dx, dy, rz)"
GRILL = "dy is inactive under Grill (its DOFs are dz, rx, ry)"
UNSUPPORTED = "assembly error: unsupported: "
AXLES = [(0.0, 100.0), (3.0, 100.0)]


def beam(kind):
    """A 20 m simply supported beam along X in bars of 2 m (kN, m, t), nodes 1..11, with mass;
    its vertical is dy in a plane model and dz in a grillage."""
    m = welv.Model(kind)
    mat = m.add_material(3.6e7, nu=0.2, rho=3.6)
    sec = m.add_section(sx=5.0, ix=4.0, iy=2.0, iz=2.0)
    nodes = [m.add_node(2.0 * i, 0.0, 0.0) for i in range(11)]
    for a, b in zip(nodes, nodes[1:]):
        m.add_bar(a, b, sec, mat)
    if kind == "plane":
        m.support(nodes[0], "dx dy")
        m.support(nodes[-1], "dy")
    else:
        m.support(nodes[0], "dz rx")
        m.support(nodes[-1], "dz")
    return m, nodes


def path(nodes):
    return [(n, 2.0 * i) for i, n in enumerate(nodes)]


def timeline_failure(m, nodes, event):
    t = welv.Timeline()
    t.activate(bars=list(range(1, 11)), supports=[nodes[0], nodes[-1]])
    event(t)
    m.solve_phasage(welv.Concrete("ec2", 30), 28.0, t)


def spectrum_response(m, d):
    m.modal_analysis().response_spectrum(d, welv.Spectrum.table([(0.0, 1.0), (4.0, 1.0)]))


def reglage(m, nodes, d):
    m.load_case().nodal_force(nodes[5], fx=1.0)
    m.solve_reglage([("case", 1, 1.0, -10.0, 10.0)], [("disp", nodes[5], d, 0, 0.0, 0.0)])


# (kind, call on (model, nodes), the refusal). Plane rows name dz, grillage rows dy.
CASES = [
    ("plane", lambda m, n: m.support(n[5], "dz"), f"support at node 6: {PLANE}"),
    ("plane", lambda m, n: m.support(n[5], "dx dy dz rx ry rz"), f"support at node 6: {PLANE}"),
    ("plane", lambda m, n: m.unilateral_support(n[5], "dy dz"),
     f"unilateral support at node 6: {PLANE}"),
    ("plane", lambda m, n: m.soil_spring(n[5], "dz"), f"soil spring at node 6: {PLANE}"),
    ("plane", lambda m, n: m.moving_convoy_force(path(n), AXLES, [], 80.0, 2, -3.0, 0.01, 10),
     f"moving convoy force failed: {UNSUPPORTED}moving_convoy_force_history comp=2: {PLANE}"),
    ("plane", lambda m, n: m.hslm_resonance_sweep(path(n), AXLES, [], 2, 5, [80.0]),
     f"HSLM resonance sweep failed: {UNSUPPORTED}hslm_resonance_sweep_dynamic comp=2: {PLANE}"),
    ("plane", lambda m, n: m.harmonic_force(n[5], 2, 1.0, 10.0, 0.01, 10),
     f"harmonic force failed: {UNSUPPORTED}harmonic_force_history comp=2: {PLANE}"),
    ("plane", lambda m, n: m.seismic_force(2, [1.0]),
     f"seismic force failed: {UNSUPPORTED}seismic_force_history dir=2: {PLANE}"),
    ("plane", lambda m, n: m.influence_line("displacement", n, load_comp=2, node=n[5], comp=1),
     f"influence line failed: {UNSUPPORTED}influence_line load_comp=2: {PLANE}"),
    ("plane", lambda m, n: spectrum_response(m, 2), f"response_spectrum dir=2: {PLANE}"),
    ("plane", lambda m, n: reglage(m, n, 2),
     f"reglage failed: target 0: displacement dof 2: {PLANE}"),
    ("plane", lambda m, n: timeline_failure(m, n, lambda t: t.jack(n[0], "dz", 0.01)),
     f"Jack on node 1: {PLANE}"),
    ("plane", lambda m, n: timeline_failure(m, n, lambda t: t.replace_support(n[0], "dx dy dz")),
     f"ReplaceSupport on node 1: {PLANE}"),
    ("grill", lambda m, n: m.support(n[5], "dz dy"), f"support at node 6: {GRILL}"),
    ("grill", lambda m, n: m.hslm_resonance_sweep(path(n), AXLES, [], 1, 5, [80.0]),
     f"HSLM resonance sweep failed: {UNSUPPORTED}hslm_resonance_sweep_dynamic comp=1: {GRILL}"),
    ("grill", lambda m, n: m.moving_convoy_force(path(n), AXLES, [], 80.0, 1, -3.0, 0.01, 10),
     f"moving convoy force failed: {UNSUPPORTED}moving_convoy_force_history comp=1: {GRILL}"),
    ("grill", lambda m, n: spectrum_response(m, 1), f"response_spectrum dir=1: {GRILL}"),
]


@pytest.mark.parametrize("kind, call, text", CASES)
def test_a_dof_the_kind_lacks_is_refused(kind, call, text):
    m, nodes = beam(kind)
    with pytest.raises(ValueError) as info:
        call(m, nodes)
    assert str(info.value).endswith(text), str(info.value)


def test_the_kinds_own_vertical_answers():
    """Along the kind's vertical the convoy loads the path with its axles, and the sweep moves
    the middle node (its vertical's free DOF `mid`) as much in a plane frame as in a grillage of
    the same beam. The free-DOF vectors hold the kind's three DOFs per node less the three the
    supports block; a mode shape holds six per node."""
    peaks = []
    for kind, vertical, mid in [("plane", 1, 14), ("grill", 2, 13)]:
        m, nodes = beam(kind)
        rows = m.moving_convoy_force(path(nodes), AXLES, [], 80.0, vertical, -1.0, 0.01, 10)
        assert {len(r) for r in rows} == {3 * len(nodes) - 3}
        assert sum(rows[5]) == pytest.approx(200.0)  # both axles on the deck
        (_, peak), = m.hslm_resonance_sweep(path(nodes), AXLES, [], vertical, mid, [80.0],
                                            nsteps_per_crossing=200)
        peaks.append(peak)
        assert len(m.modal_analysis().mode_shape(0)) == 6 * len(nodes)
    # Two axles of 100 kN on EI = 7.2e7 kN·m² over 20 m: about 0.4 mm statically.
    assert peaks[0] > 2e-4 and peaks[0] == pytest.approx(peaks[1], rel=1e-9)
