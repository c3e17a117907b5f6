"""Bad input to the staged drivers, the snapshot reader and the tendon functions: each value no
run can use is refused by name before anything is solved, and the valid value next to it
answers as before."""

import json
import math

import pytest

import welv

E = 2.1e11
L = 10.0
NAN = float("nan")
INF = float("inf")
C = welv.Concrete("ec2", 30)


def line(supported=(0, 1, 2)):
    """Two bars along X, the nodes at `supported` fully supported."""
    m = welv.Model()
    mat = m.add_material(E, nu=0.25)
    sec = m.add_section(sx=0.02, ix=3e-4, iy=1e-4, iz=5e-4)
    nodes = [m.add_node(i * L, 0, 0) for i in range(3)]
    bars = [m.add_bar(a, b, sec, mat) for a, b in zip(nodes, nodes[1:])]
    for k in supported:
        m.support(nodes[k], "dx dy dz rx ry rz")
    return m, nodes, bars


def losses(t, tendon, **kw):
    args = dict(mu=0.2, alpha=0.1, k=0.001, s=5.0, delta=0.006, ep=1.95e11, ap=1e-3)
    args.update(kw)
    t.prestress_losses(tendon, **args)


MU_TEXT = ("mu must be between 0 and 1 (got -0.2): the friction coefficient is a pure number, not "
           "a percentage")
K_TEXT = "k must be between 0 and 0.1 1/m (got -1e-3): the wobble term is per metre"


def tendon_refusals():
    tendon = welv.Tendon(1, 0.0, -0.2, 0.0, 1e6)
    t = welv.Timeline()
    return [
        (lambda: welv.friction_force(1e6, -0.2, 0.5, 0.0, 10.0), "friction_force: " + MU_TEXT),
        (lambda: welv.friction_force(1e6, 0.2, 0.5, -0.001, 10.0), "friction_force: " + K_TEXT),
        (lambda: welv.friction_force(NAN, 0.2, 0.5, 0.0, 10.0),
         "friction_force: p0 must be finite (got NaN)"),
        (lambda: welv.friction_force(1e6, 0.2, INF, 0.0, 10.0),
         "friction_force: alpha must be finite (got inf)"),
        (lambda: welv.friction_force(1e6, 0.2, 0.5, 0.0, INF),
         "friction_force: s must be finite (got inf)"),
        (lambda: losses(t, tendon, mu=-0.2), "prestress_losses: " + MU_TEXT),
        (lambda: losses(t, tendon, k=-1e-3), "prestress_losses: " + K_TEXT),
        (lambda: losses(t, tendon, delta=NAN),
         "prestress_losses: delta must be finite and >= 0 (got NaN)"),
        (lambda: losses(t, tendon, ap=NAN), "prestress_losses: ap must be finite and >= 0 (got NaN)"),
        (lambda: losses(t, tendon, ap=-1e-3),
         "prestress_losses: ap must be finite and >= 0 (got -1e-3)"),
        (lambda: losses(t, tendon, p0=1e300),
         "prestress_losses: p0 must have magnitude <= 1e12 (got 1e300)"),
        (lambda: losses(t, tendon, alpha=INF), "prestress_losses: alpha must be finite (got inf)"),
        (lambda: losses(t, tendon, length=0.0),
         "prestress_losses: length must be finite and > 0 (got 0)"),
        (lambda: losses(t, tendon, length=NAN),
         "prestress_losses: length must be finite and > 0 (got NaN)"),
        (lambda: losses(t, tendon, s=25.0, length=20.0),
         "prestress_losses: s = 25 lies beyond the tendon's length 20"),
        (lambda: welv.Tendon(1, 0.0, -0.2, 0.0, 1e300), "force must have magnitude <= 1e12 (got 1e300)"),
        (lambda: welv.Tendon.from_passage_points(1, [(0, 0), (5, -0.2), (10, 0)], -1e13),
         "force must have magnitude <= 1e12 (got -1e13)"),
        (lambda: t.jack(1, "dz", NAN), "jack value must be finite (got NaN)"),
        (lambda: t.jack(1, "dz", -INF, "absolu"), "jack value must be finite (got -inf)"),
    ], t


def test_tendon_and_jack_values_are_refused_at_their_builder():
    cases, t = tendon_refusals()
    for call, text in cases:
        with pytest.raises(ValueError) as info:
            call()
        assert str(info.value) == text
    assert t.event_count() == 0  # nothing was appended
    # The valid values next to them.
    assert welv.friction_force(1e6, 0.0, 0.5, 0.0, 10.0) == 1e6
    assert welv.friction_force(1e6, 0.2, 0.5, 0.001, -1.0) == pytest.approx(1e6 * math.exp(-0.1))
    assert welv.Tendon(1, 0.0, -0.2, 0.0, -1e12).axial_force() == -1e12
    losses(t, welv.Tendon(1, 0.0, -0.2, 0.0, 1e6), mu=0.0, k=0.0, delta=0.0, ap=0.0)
    t.jack(1, "dz", 0.01)
    assert t.event_count() == 2


def prestressed_run():
    """Bar 1 cast and prestressed with losses, creep to day 60, a save, then bar 2."""
    m, nodes, bars = line()
    t = welv.Timeline()
    t.activate(bars=[bars[0]], supports=[nodes[0]])
    losses(t, welv.Tendon(bars[0], 0.0, -0.1, 0.0, 1e6))
    t.date(60.0)
    t.sauver("S")
    tail = welv.Timeline()
    tail.activate(bars=[bars[1]], supports=[nodes[2]])
    tail.date(365.0)
    tail.etat("end")
    return m, m.solve_phasage(C, 28.0, t), tail


# (path into the document, value, text after "snapshot ") — values a run cannot have written.
SNAPSHOT_CASES = [
    (("bar_t0", 0, "t0"), 1e9, "bar_t0[0].t0 must be within the run's clock [28, 60] (got 1e9)"),
    (("bar_t0", 0, "t0"), -1e300, "bar_t0[0].t0 must be within the run's clock [28, 60] (got -1e300)"),
    (("acc", "bar_forces", 0, "length"), 0.0, "acc.bar_forces[0].length must be finite and > 0 (got 0)"),
    (("ledger_g", "bar_forces", 1, "length"), -1.0,
     "ledger_g.bar_forces[1].length must be finite and > 0 (got -1)"),
    (("acc", "bar_forces", 0, "eiy"), -1.0, "acc.bar_forces[0].eiy must be finite and >= 0 (got -1)"),
    (("shr_prev",), 1e300,
     "shr_prev must be a shrinkage strain, finite with magnitude <= 1 (got 1e300)"),
    (("date",), 27.0, "date must be finite and >= t0_start = 28 (got 27)"),
    (("live_tendons", 0, "t0"), 1e9,
     "live_tendons[0].t0 must be within the run's clock [28, 60] (got 1e9)"),
    (("live_tendons", 0, "losses", "mu"), -0.2,
     "live_tendons[0].losses.mu must be finite and >= 0 (got -0.2)"),
    (("live_tendons", 0, "losses", "ap"), -1e-3,
     "live_tendons[0].losses.ap must be finite and >= 0 (got -1e-3)"),
]


@pytest.mark.parametrize("path, value, text", SNAPSHOT_CASES)
def test_snapshot_values_no_run_writes_are_refused(path, value, text):
    m, first, tail = prestressed_run()
    doc = json.loads(first.snapshot_json("S"))
    at = doc
    for key in path[:-1]:
        at = at[key]
    at[path[-1]] = value
    bad = json.dumps(doc, indent=2)
    for read in (lambda: m.resume_phasage(C, bad, tail), lambda: m.tangent_of_snapshot_json(bad)):
        with pytest.raises(ValueError) as info:
            read()
        assert str(info.value).startswith("snapshot parse failed: ")
        assert str(info.value).endswith("snapshot " + text)


def test_the_written_snapshot_resumes_as_the_uninterrupted_run():
    m, first, tail = prestressed_run()
    text = first.snapshot_json("S")
    resumed = m.resume_phasage(C, text, tail)
    whole = welv.Timeline()
    m2, nodes, bars = line()
    whole.activate(bars=[bars[0]], supports=[nodes[0]])
    losses(whole, welv.Tendon(bars[0], 0.0, -0.1, 0.0, 1e6))
    whole.date(60.0)
    whole.splice(tail)
    plain = m2.solve_phasage(C, 28.0, whole)
    assert resumed.results().node_disp(2, "dz", 0) == plain.results().node_disp(2, "dz", 0)


def test_creep_phasing_arguments_are_refused_by_name():
    m, nodes, bars = line(supported=(0, 2))
    m.load_case().nodal_force(nodes[1], fz=-10)
    for t0, dates, text in [
        (NAN, [60.0], "creep phasing t0 must be finite (got NaN)"),
        (INF, [60.0], "creep phasing t0 must be finite (got inf)"),
        (28.0, [60.0, NAN], "creep phasing dates[1] must be finite (got NaN)"),
        (28.0, [60.0] * 1_000_001,
         "creep phasing dates must hold at most 1000000 entries (got 1000001)"),
    ]:
        with pytest.raises(ValueError) as info:
            m.solve_creep_phasing(C, t0, dates)
        assert str(info.value) == "creep phasing failed: " + text
    with pytest.raises(ValueError, match="^creep phasing failed: .*date generator bounds must be "
                                         "finite \\(start NaN, end 100\\)$"):
        m.solve_creep_phasing_auto(C, NAN, 100.0, "aging")
    with pytest.raises(ValueError, match="aging seed increment d0 must be strictly positive, "
                                         "got NaN$"):
        m.solve_creep_phasing_auto(C, 28.0, 100.0, "aging", NAN)
    assert m.solve_creep_phasing(C, 28.0, [60.0]).node_disp(nodes[1], "dz", 0) < 0


def test_list_lengths_of_the_staged_drivers_are_bounded():
    m, nodes, bars = line()
    stage = welv.Stage()
    t = welv.Timeline()
    many = 1_000_001
    for call, text in [
        (lambda: m.solve_staged_construction([stage] * many), "staged construction failed: stages"),
        (lambda: m.solve_phasage_chain(C, 28.0, [t] * many), "phasage chain failed: stages"),
        (lambda: m.solve_phasage_variants(C, 28.0, t, [t] * many),
         "phasage variants failed: branches"),
    ]:
        with pytest.raises(ValueError) as info:
            call()
        assert str(info.value) == text + " must hold at most 1000000 entries (got 1000001)"
    assert len(m.solve_phasage_variants(C, 28.0, t, [t] * 3)) == 3
    assert m.solve_phasage_chain(C, 28.0, [t] * 3).etat_labels() == []


def test_a_shrinkage_other_than_the_laws_at_the_snapshot_date_is_refused():
    m, first, tail = prestressed_run()
    doc = json.loads(first.snapshot_json("S"))
    written = doc["shr_prev"]
    doc["shr_prev"] = written * 2
    with pytest.raises(ValueError, match=r"^resume failed: phasing snapshot shr_prev = .* is not "
                                         r"the shrinkage .* of the run's law at the snapshot "
                                         r"date 60 "):
        m.resume_phasage(C, json.dumps(doc), tail)
    doc["shr_prev"] = written
    assert m.resume_phasage(C, json.dumps(doc), tail).etat_labels() == ["end"]


def test_an_envelope_over_a_repeated_label_holds_one_state():
    m, first, tail = prestressed_run()
    ph = m.resume_phasage(C, first.snapshot_json("S"), tail)
    once = ph.envelope(["end"])
    many = ph.envelope(["end"] * 1_000_000)
    for case in (0, 1):
        assert many.node_disp(2, "dz", case) == once.node_disp(2, "dz", case)
    with pytest.raises(ValueError, match="^no ETAT labelled 'x' in this phasage run$"):
        ph.envelope(["end", "x"])


def test_an_argument_is_refused_before_the_models_defect():
    """Each staged driver judges its arguments before the model: on a model that fails
    validation, a bad argument is reported, and a good one reaches the model's defect."""
    m, nodes, bars = line()
    t = welv.Timeline()
    t.activate(bars=[bars[0]], supports=[nodes[0]])
    t.sauver("S")
    snap = m.solve_phasage(C, 28.0, t).snapshot_json("S")
    m.load_case().bar_uniform(99, wz=-1.0)
    stayed, ends, _ = line()
    stayed.add_cable_element(ends[0], ends[2], 25.0, 1e6)
    stayed.load_case().bar_uniform(99, wz=-1.0)
    no_cables = "phasage cable event rejected: the model has no cable elements"
    carries = "model carries cable elements, which "
    for call, text in [
        (lambda: m.solve_phasage(C, NAN, t),
         "phasage failed: phasage start date NaN is not finite"),
        (lambda: m.solve_phasage_chain(C, 28.0, []),
         "phasage chain failed: SUITE phasage chain has no stages"),
        (lambda: m.solve_phasage_chain(C, NAN, [t]),
         "phasage chain failed: phasage start date NaN is not finite"),
        (lambda: m.solve_phasage_variants(C, 28.0, t, []),
         "phasage variants failed: phasage variant tree has no branches"),
        (lambda: m.solve_phasage_variants(C, NAN, t, [t]),
         "phasage variants failed: phasage start date NaN is not finite"),
        (lambda: m.solve_phasage_cables(C, 28.0, t), "cable phasage failed: " + no_cables),
        (lambda: m.resume_phasage(welv.Concrete("ec2", 40), snap, t),
         "resume failed: phasing snapshot was saved under a concrete law with fingerprint"),
        (lambda: m.resume_phasage_cables(C, snap, t), "resume failed: " + no_cables),
        (lambda: m.solve_creep_phasing(C, NAN, [60.0]),
         "creep phasing failed: creep phasing t0 must be finite (got NaN)"),
        (lambda: m.solve_creep_phasing_auto(C, NAN, 100.0),
         "creep phasing failed: auto date-refinement: date "
         "generator bounds must be finite"),
        (lambda: stayed.solve_phasage(C, 28.0, t),
         "phasage failed: " + carries + "the phasage timeline driver"),
        (lambda: stayed.solve_staged_construction([welv.Stage()]),
         "staged construction failed: " + carries + "staged construction"),
        (lambda: stayed.solve_creep_phasing(C, 28.0, [60.0]),
         "creep phasing failed: " + carries + "creep phasing"),
    ]:
        with pytest.raises(ValueError) as info:
            call()
        assert str(info.value).startswith(text), str(info.value)
    for call in [
        lambda: m.solve_phasage(C, 28.0, t),
        lambda: m.solve_phasage_chain(C, 28.0, [t]),
        lambda: m.solve_phasage_variants(C, 28.0, t, [t]),
        lambda: m.resume_phasage(C, snap, t),
        lambda: m.solve_staged_construction([welv.Stage()]),
        lambda: m.solve_creep_phasing(C, 28.0, [60.0]),
        lambda: m.solve_creep_phasing_auto(C, 28.0, 100.0),
    ]:
        with pytest.raises(ValueError, match=r"failed: model error: load case 1 references "
                                             r"missing bar 99$"):
            call()
