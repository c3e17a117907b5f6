"""The DOFs of a model's kind: a plane frame carries dx, dy, rz, a grillage dz, rx, ry. Every
call that names a DOF component refuses one the kind lacks with the same text, instead of
answering zeros along it; along the kind's own DOFs the same calls answer."""

import math

import pytest

import welv

PLANE = "dz is inactive under Plane (its DOFs are dx, dy, rz)"
GRILL = "dy is inactive under Grill (its DOFs are dz, rx, ry)"
UNSUPPORTED = ""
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


MODEL = "model error: unsupported feature: "
PLANE_RX = "rx is inactive under Plane (its DOFs are dx, dy, rz)"
GRILL_DX = "dx is inactive under Grill (its DOFs are dz, rx, ry)"
GRILL_RZ = "rz is inactive under Grill (its DOFs are dz, rx, ry)"


def component(kind):
    return (f"the component is inactive under {kind} (it answers only DOFs the option locks), so "
            "it is 0")


def packed(terms):
    """The 21-term lower triangle of a coupled spring, packed column by column, from
    {(row, col): value}."""
    k = [0.0] * 21
    for (row, col), value in terms.items():
        k[6 * col - col * (col - 1) // 2 + row - col] = value
    return k


def solved(change):
    """A spring or a bed is judged by the analysis that reads it: the model changed, then solved."""
    def call(m, n):
        change(m, n)
        m.solve()
    return call


def capped(axis):
    def call(m, n):
        m.bar_soil_plastic(5, axis, 10.0)
        m.solve_plastic_soil_bars()
    return call


def force_target(comp, **load):
    """A target on a component of bar 5's force at its extremity, the beam loaded at mid-span."""
    def call(m, n):
        m.load_case().nodal_force(n[5], **load)
        m.solve_reglage([("case", 1, 1.0, -10.0, 10.0)], [("bar_force", 5, 1, comp, -1e2, 1e2)])
    return call


# A term on a DOF the kind lacks would be dropped with the DOF, and a target on a bar force
# component the kind makes 0 met or missed by construction: each is refused, naming the DOF or the
# component.
CASES += [
    ("plane", solved(lambda m, n: m.elastic_support(n[5], kx=1e3, kz=1e3)),
     f"analysis failed: {MODEL}elastic support at node 6 kz=1e3: {PLANE}"),
    ("plane", solved(lambda m, n: m.elastic_support(n[5], krx=2.0, rot_alpha=0.3)),
     f"analysis failed: {MODEL}elastic support at node 6 krx=2: {PLANE_RX}"),
    ("plane", solved(lambda m, n: m.elastic_full_support(n[5], packed({(2, 0): 5.0}))),
     f"analysis failed: {MODEL}coupled elastic support at node 6 K20=5: {PLANE}"),
    ("plane", solved(lambda m, n: m.bar_soil(5, kfy=1e3, kfz=1e3)),
     f"analysis failed: {MODEL}bar 5 soil kfz=1e3: {PLANE}"),
    ("plane", solved(lambda m, n: m.bar_soil(5, kmx=10.0)),
     f"analysis failed: {MODEL}bar 5 soil kmx=10: {PLANE_RX}"),
    ("plane", solved(lambda m, n: m.bar_soil_zones(5, [[0, 1e3, 0, 0, 1.0], [0, 0, 1e3, 0, 2.0]])),
     f"analysis failed: {MODEL}bar 5 soil zone 1 kfz=1e3: {PLANE}"),
    ("plane", capped("fz"),
     f"distributed plastic-soil analysis failed: {MODEL}bar soil cap 0 (bar 5) axis Fz: {PLANE}"),
    ("plane", force_target(4, fy=-1.0),
     f"reglage failed: target 0: bar force comp 4 (My): {component('Plane')}"),
    ("plane", force_target(2, fy=-1.0),
     f"reglage failed: target 0: bar force comp 2 (Tz): {component('Plane')}"),
    ("plane", force_target(3, fy=-1.0),
     f"reglage failed: target 0: bar force comp 3 (Mx): {component('Plane')}"),
    ("grill", solved(lambda m, n: m.elastic_support(n[5], ky=4.0, kz=1e3)),
     f"analysis failed: {MODEL}elastic support at node 6 ky=4: {GRILL}"),
    ("grill", solved(lambda m, n: m.elastic_support(n[5], krz=6.0)),
     f"analysis failed: {MODEL}elastic support at node 6 krz=6: {GRILL_RZ}"),
    ("grill", solved(lambda m, n: m.elastic_full_support(n[5], packed({(1, 1): 5.0}))),
     f"analysis failed: {MODEL}coupled elastic support at node 6 K11=5: {GRILL}"),
    ("grill", solved(lambda m, n: m.bar_soil(5, kfx=1e3, kfz=1e3)),
     f"analysis failed: {MODEL}bar 5 soil kfx=1e3: {GRILL_DX}"),
    ("grill", capped("fy"),
     f"distributed plastic-soil analysis failed: {MODEL}bar soil cap 0 (bar 5) axis Fy: {GRILL}"),
    ("grill", force_target(5, fz=-1.0),
     f"reglage failed: target 0: bar force comp 5 (Mz): {component('Grill')}"),
    ("grill", force_target(0, fz=-1.0),
     f"reglage failed: target 0: bar force comp 0 (N): {component('Grill')}"),
    ("grill", force_target(1, fz=-1.0),
     f"reglage failed: target 0: bar force comp 1 (Ty): {component('Grill')}"),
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


# (kind, its vertical DOF, the end pinned, the spring keyword along the vertical, zero terms on the
# DOFs the kind lacks for a spring and for a bed).
VERTICALS = {
    "plane": (1, "dx dy", "ky", dict(kz=0.0, krx=-0.0, kry=0.0), dict(kfz=0.0, kmx=0.0)),
    "grill": (2, "dz rx", "kz", dict(kx=0.0, ky=-0.0, krz=0.0), dict(kfx=0.0, kfy=0.0)),
}
K_END = 4.0e3  # kN/m under the free end
P_END = 10.0   # kN down at the free end


def sprung_beam(kind, zeros):
    """A 10 m beam pinned at node 1 and held at node 6 by a diagonal and a coupled spring of K/2
    each along the kind's vertical, loaded there by P: statically determinate, the springs carry
    P and the end moves by P / K. `zeros` adds zero terms on the DOFs the kind lacks."""
    v, pinned, key, spring_zeros, bed_zeros = VERTICALS[kind]
    m = welv.Model(kind)
    mat = m.add_material(3.6e7, nu=0.2)
    sec = m.add_section(sx=5.0, ix=4.0, iy=2.0, iz=2.0)
    nodes = [m.add_node(2.0 * i, 0.0, 0.0) for i in range(6)]
    for a, b in zip(nodes, nodes[1:]):
        m.add_bar(a, b, sec, mat)
    m.support(nodes[0], pinned)
    m.elastic_support(nodes[-1], **{key: K_END / 2}, **(spring_zeros if zeros else {}))
    m.elastic_full_support(nodes[-1], packed({(v, v): K_END / 2}))
    if zeros:
        m.bar_soil(3, **bed_zeros)
    m.load_case().nodal_force(nodes[-1], **{"fy" if v == 1 else "fz": -P_END})
    return m, nodes[-1], ["dx", "dy", "dz"][v]


@pytest.mark.parametrize("kind", ["plane", "grill"])
def test_zero_terms_on_the_dofs_the_kind_lacks_are_accepted(kind, tmp_path):
    """A user may write kz=0 on a plane frame: zeros on the DOFs the kind lacks, from Python and
    from a model file, are accepted and change nothing."""
    with_zeros, end, dof = sprung_beam(kind, zeros=True)
    plain, _, _ = sprung_beam(kind, zeros=False)
    moved = with_zeros.solve().node_disp(end, dof)
    assert moved == pytest.approx(-P_END / K_END, rel=1e-12)
    assert moved == plain.solve().node_disp(end, dof)

    v = VERTICALS[kind][0]
    diag = [0.0] * 6
    diag[v] = K_END
    bed = [0.0, 0.0, 0.0, 0.0]  # kfx, kfy, kfz, kmx: zero along every axis
    text = model_file(kind, f", soil: {bed}", f", elastic_diag: {diag}",
                      f"{['fx', 'fy', 'fz'][v]}: {-P_END}")
    from_file = welv.solve_yaml(str(write(tmp_path, text)))
    assert from_file.node_disp(3, dof) == pytest.approx(-P_END / K_END, rel=1e-12)


def model_file(kind, bar, support, load):
    """Two 2 m bars on nodes 1-2-3 pinned at node 1, a spring support at node 3 and a load there;
    `bar` and `support` add fields to bar 1 and to the spring support."""
    pinned = VERTICALS[kind][1].split()
    return (f"option: {kind}\n"
            "materials: [{id: 1, E: 3.6e7}]\n"
            "sections: [{id: 1, kind: constant, props: {sx: 5, ix: 4, iy: 2, iz: 2}}]\n"
            "nodes: [{id: 1, x: 0, y: 0, z: 0}, {id: 2, x: 2, y: 0, z: 0},\n"
            "        {id: 3, x: 4, y: 0, z: 0}]\n"
            f"bars: [{{id: 1, n1: 1, n2: 2, section: 1, material: 1{bar}}},\n"
            "       {id: 2, n1: 2, n2: 3, section: 1, material: 1}]\n"
            f"supports: [{{node: 1, fixed: [{', '.join(pinned)}]}}, {{node: 3{support}}}]\n"
            f"load_cases: [{{id: 1, loads: [{{type: nodal_force, node: 3, {load}}}]}}]\n")


def write(tmp_path, text):
    path = tmp_path / "model.yaml"
    path.write_text(text)
    return path


# A model file reaches the same refusals: they are the model's validation, which every analysis
# runs on a model however it was built.
FILE_CASES = [
    ("plane", "", ", elastic_diag: [0, 1e3, 5, 0, 0, 0]",
     f"elastic support at node 3 kz=5: {PLANE}"),
    ("plane", "", f", elastic_full: {packed({(1, 1): 1e3, (4, 3): 2.0})}",
     f"coupled elastic support at node 3 K43=2: {PLANE_RX}"),
    ("plane", ", soil: [0, 1e3, 0, 7]", ", elastic_diag: [0, 1e3, 0, 0, 0, 0]",
     f"bar 1 soil kmx=7: {PLANE_RX}"),
    ("plane", ", soil_zones: [[0, 0, 3, 0, 2]]", ", elastic_diag: [0, 1e3, 0, 0, 0, 0]",
     f"bar 1 soil zone 0 kfz=3: {PLANE}"),
    ("grill", "", ", elastic_diag: [0, 4, 1e3, 0, 0, 0]",
     f"elastic support at node 3 ky=4: {GRILL}"),
]


@pytest.mark.parametrize("kind, bar, support, text", FILE_CASES)
def test_a_model_file_meets_the_same_refusals(kind, bar, support, text, tmp_path):
    load = "fy: -1" if kind == "plane" else "fz: -1"
    with pytest.raises(ValueError) as info:
        welv.solve_yaml(str(write(tmp_path, model_file(kind, bar, support, load))))
    assert str(info.value) == f"analysis failed: {MODEL}{text}"


def test_a_rolled_bar_takes_its_bed_and_its_targets_by_its_axes():
    """A plane frame's bar rolled a quarter turn has its local y vertical and its local z in the
    plane: its bed along y and its force Mz are the ones the kind lacks, its bed along z and its
    My answer."""
    m = welv.Model("plane")
    mat = m.add_material(3.6e7, nu=0.2)
    sec = m.add_section(sx=5.0, ix=4.0, iy=2.0, iz=2.0)
    a, b, c = (m.add_node(x, 0.0, 0.0) for x in (0.0, 2.0, 4.0))
    m.add_bar(a, b, sec, mat, beta=math.pi / 2)
    m.add_bar(b, c, sec, mat, beta=math.pi / 2)
    m.support(a, "dx dy rz")
    m.load_case().nodal_force(c, fy=-1.0)
    r = m.solve_reglage([("case", 1, 1.0, -10.0, 10.0)], [("bar_force", 1, 0, 4, 1.0, 1.0)])
    assert r.factors == [pytest.approx(0.25, rel=1e-12)]  # My at the root is 4 P
    with pytest.raises(ValueError) as info:
        m.solve_reglage([("case", 1, 1.0, -10.0, 10.0)], [("bar_force", 1, 0, 5, 1.0, 1.0)])
    assert str(info.value) == ("reglage failed: target 0: bar force comp 5 (Mz): "
                               + component("Plane"))
    # The bed along z resists the deflection in the plane: the tip moves visibly less than the
    # cantilever's P L^3 / 3 EI (by some 2.6 %).
    m.bar_soil(2, kfz=1e5)
    assert 0.0 < -m.solve().node_disp(c, "dy") < 0.99 * 4.0**3 / (3 * 3.6e7 * 2.0)
    m.bar_soil(2, kfy=1e3)
    with pytest.raises(ValueError) as info:
        m.solve()
    assert str(info.value) == f"analysis failed: {MODEL}bar 2 soil kfy=1e3: {PLANE}"
