"""Timeline drivers from Python: resume from a snapshot text, chains of timelines and variant
trees, each compared with the plain run of the concatenated timeline."""

import json
import math
import re

import pytest

import welv

E = 2.1e11
L = 10.0


def line(n=3):
    """Nodes along X, n bars, every node supportable; the first bar cast from the left end."""
    m = welv.Model()
    mat = m.add_material(E, nu=0.25)
    sec = m.add_section(sx=0.02, ix=3e-4, iy=1e-4, iz=5e-4)
    nodes = [m.add_node(i * L, 0, 0) for i in range(n + 1)]
    bars = [m.add_bar(a, b, sec, mat) for a, b in zip(nodes, nodes[1:])]
    for k in nodes:
        m.support(k, "dx dy dz rx ry rz")
    return m, nodes, bars


def step(bar, sup, q, date, label, save=None):
    """Activate `bar` (and the support at `sup`), load it, creep to `date`, an etat, a save."""
    t = welv.Timeline()
    t.activate(bars=[bar], supports=[] if sup is None else [sup])
    loads = welv.PhaseLoads()
    loads.bar_uniform(bar, wz=q)
    t.charg(loads)
    t.date(date)
    t.etat(label)
    if save:
        t.sauver(save)
    return t


def joined(*timelines):
    t = welv.Timeline()
    for part in timelines:
        t.splice(part)
    return t


def fixture():
    m, nodes, bars = line()
    a = step(bars[0], nodes[0], -1e4, 60.0, "a", save="S")
    b = step(bars[1], None, -2e4, 365.0, "b", save="END")
    c = step(bars[2], nodes[3], -5e3, 1000.0, "c", save="END")
    return m, nodes, bars, a, b, c


def state(ph):
    """Every displacement and reaction of every case, and the final image minus its origin."""
    r = ph.results()
    n = len(ph.etat_labels()) + 1
    values = [(r.node_disp(k, d, c), r.reaction(k, d, c)) for c in range(n)
              for k in range(1, 5) for d in ("dx", "dz", "ry")]
    return ph.etat_labels(), values, ph.snapshot_json("END")


C = welv.Concrete("ec2", 30)


def test_resume_equals_the_uninterrupted_run():
    m, _, _, a, b, _ = fixture()
    whole = m.solve_phasage(C, 28.0, joined(a, b))
    first = m.solve_phasage(C, 28.0, a)
    resumed = m.resume_phasage(C, first.snapshot_json("S"), b)
    assert state(resumed) == state(whole)
    assert resumed.etat_labels() == ["a", "b"]
    assert resumed.resumed_from() == ("S", 60.0)
    assert whole.resumed_from() is None

    empty = m.resume_phasage(C, first.snapshot_json("S"), welv.Timeline())
    assert empty.etat_labels() == ["a"]
    assert empty.results().node_disp(2, "dz", 1) == first.results().node_disp(2, "dz", 1)


def test_resume_refusals():
    m, nodes, bars, a, b, _ = fixture()
    text = m.solve_phasage(C, 28.0, a).snapshot_json("S")
    with pytest.raises(ValueError, match="^snapshot parse failed: "):
        m.resume_phasage(C, "not json", b)
    with pytest.raises(ValueError, match="^resume failed: phasing snapshot was saved under a "
                                         "concrete law with fingerprint 0x"):
        m.resume_phasage(welv.Concrete("ec2", 35), text, b)
    bad = welv.Timeline()
    bad.date(10.0)
    with pytest.raises(ValueError, match="^phasage failed: phasage timeline date 10 goes back"):
        m.resume_phasage(C, text, bad)

    # A hinge naming a bar the model does not have.
    hinged = welv.Timeline()
    hinged.activate(bars=[bars[0]], supports=[nodes[0]])
    hinged.place_hinge(bars[0], "extremity", ry=True)
    hinged.sauver("H")
    doc = json.loads(m.solve_phasage(C, 28.0, hinged).snapshot_json("H"))
    doc["hinges"][0]["bar"] = 99
    with pytest.raises(ValueError, match="^resume failed: phasing snapshot field hinges\\[0\\].bar "
                                         "names bar 99, which is not in the model"):
        m.resume_phasage(C, json.dumps(doc, indent=2), b)

    # A cable model whose fingerprint the image carries: the cable check comes third.
    cabled, cnodes, _ = line()
    cabled.add_cable_element(cnodes[0], cnodes[3], 31.0, 1e8)
    with pytest.raises(ValueError) as err:
        cabled.resume_phasage(C, text, b)
    doc = json.loads(text)
    doc["model_fingerprint"] = int(str(err.value).split("fingerprints to ")[1].split(" ")[0], 16)
    with pytest.raises(ValueError, match="^resume failed: model carries cable elements, which "
                                         "the phasage timeline driver \\(SUITE resume\\) "
                                         "cannot represent .* — resume with the cable-aware "
                                         "driver resume_phasage_cables$"):
        cabled.resume_phasage(C, json.dumps(doc, indent=2), b)

    # The structure edited after the save: the structural check comes first.
    m.add_node(99.0, 0, 0)
    with pytest.raises(ValueError, match="^resume failed: phasing snapshot / tangent belongs to "
                                         "a model with structural fingerprint 0x"):
        m.resume_phasage(welv.Concrete("ec2", 35), text, b)


def test_resume_after_an_unknown_bar_id():
    m, nodes, bars, a, b, _ = fixture()
    t = joined(a)
    t.activate(bars=[12345])
    t.sauver("S2")
    ph = m.solve_phasage(C, 28.0, t)
    tail = welv.Timeline()
    tail.splice(b)
    assert state(m.resume_phasage(C, ph.snapshot_json("S2"), tail)) == \
        state(m.solve_phasage(C, 28.0, joined(t, tail)))


def test_chain_equals_the_concatenated_timeline():
    m, _, _, a, b, c = fixture()
    assert state(m.solve_phasage_chain(C, 28.0, [a, b, c])) == \
        state(m.solve_phasage(C, 28.0, joined(a, b, c)))
    single = m.solve_phasage_chain(C, 28.0, [welv.Timeline()])
    assert single.etat_labels() == [] and single.results().node_disp(2, "dz", 0) == 0.0
    with pytest.raises(ValueError, match="^phasage chain failed: SUITE phasage chain has no "
                                         "stages: chain_phasage requires"):
        m.solve_phasage_chain(C, 28.0, [])
    bad = welv.Timeline()
    bad.date(1.0)
    with pytest.raises(ValueError, match="^phasage chain failed: phasage timeline date 1 "):
        m.solve_phasage_chain(C, 28.0, [a, bad, c])
    with pytest.raises(TypeError):
        m.solve_phasage_chain(C, 28.0, "ab")


def test_variants_equal_the_plain_runs_in_branch_order():
    m, _, _, a, b, c = fixture()
    out = m.solve_phasage_variants(C, 28.0, a, [b, c, b])
    assert [state(p) for p in out] == [state(m.solve_phasage(C, 28.0, joined(a, x)))
                                       for x in (b, c, b)]
    assert [p.etat_labels() for p in out] == [["a", "b"], ["a", "c"], ["a", "b"]]
    assert all(p.snapshot_json("S") == out[0].snapshot_json("S") for p in out)


def test_variant_errors():
    m, _, _, a, b, c = fixture()
    early, earlier = welv.Timeline(), welv.Timeline()
    early.date(30.0)
    earlier.date(20.0)
    # The lowest failing branch decides, whatever the others do.
    with pytest.raises(ValueError, match="^phasage variants failed: phasage timeline date 30 "):
        m.solve_phasage_variants(C, 28.0, a, [b, early, c, earlier])
    with pytest.raises(ValueError, match="^phasage variants failed: phasage timeline date 20 "):
        m.solve_phasage_variants(C, 28.0, a, [earlier, early])
    no_branches = ("^phasage variants failed: phasage variant tree has no branches: "
                   "run_variants requires at least one suffix timeline")
    with pytest.raises(ValueError, match=no_branches):
        m.solve_phasage_variants(C, 28.0, a, [])
    # Checked before the prefix runs, so a failing prefix does not hide it.
    with pytest.raises(ValueError, match=no_branches):
        m.solve_phasage_variants(C, 100.0, a, [])
    with pytest.raises(ValueError, match="^phasage variants failed: phasage timeline date 60 "):
        m.solve_phasage_variants(C, 100.0, a, [b])


def test_pse_always_refuses():
    m, _, _, a, _, _ = fixture()
    with pytest.raises(ValueError, match="^staged construction on a PLASTIC/yielding soil bed "
                                         "\\(solve_phasage_pse\\) is not implemented"):
        m.solve_phasage_pse(C, 28.0, a)
    with pytest.raises(TypeError):
        m.solve_phasage_pse(C, 28.0, [a])


# ------------------------------------------------------------ a law naming a material to creep


def creeping_beam(cable=False):
    """A simply supported 10 m concrete beam of five bars, material 1 its only material, under
    10 kN/m: as load case 0, and as a timeline loaded on day 28 (`loading`) then crept to day
    10,000 (`creeping`). With `cable`, an idle cable element between its ends."""
    m = welv.Model()
    mat = m.add_material(35e9, nu=0.2)
    sec = m.add_section(sx=0.5, ix=0.01, iy=0.04, iz=0.01)
    nodes = [m.add_node(2.0 * i, 0, 0) for i in range(6)]
    bars = [m.add_bar(a, b, sec, mat) for a, b in zip(nodes, nodes[1:])]
    m.support(nodes[0], "dx dy dz rx")
    m.support(nodes[-1], "dy dz")
    if cable:
        m.add_cable_element(nodes[0], nodes[-1], 9.99, 1e8)
    case, loads = m.load_case(), welv.PhaseLoads()
    for b in bars:
        case.bar_uniform(b, wz=-1e4)
        loads.bar_uniform(b, wz=-1e4)
    loading, creeping = welv.Timeline(), welv.Timeline()
    loading.activate(bars=bars, supports=[nodes[0], nodes[-1]])
    loading.charg(loads)
    loading.etat("loaded")
    creeping.date(10000.0)
    return m, nodes[2], loading, creeping


def saved_under(law, m, loading, run, resume):
    """A snapshot at the end of `loading` as if saved under `law`: saved under the law that names
    no material, its law fingerprint then made `law`'s."""
    saving = joined(loading)
    saving.sauver("S")
    doc = json.loads(run(m, welv.Concrete("ec2", 40), saving).snapshot_json("S"))
    try:
        resume(m, law, json.dumps(doc, indent=2), welv.Timeline())
    except ValueError as e:
        if "presented law fingerprints to " in str(e):
            doc["concrete_fingerprint"] = int(
                str(e).split("fingerprints to ")[1].split(" ")[0], 16)
    return json.dumps(doc, indent=2)


def cable_run(m, law, t):
    return m.solve_phasage_cables(law, 28.0, t)[0]


def cable_resume(m, law, text, t):
    return m.resume_phasage_cables(law, text, t)[0]


def resume(m, law, text, t):
    return m.resume_phasage(law, text, t)


def run28(m, law, t):
    return m.solve_phasage(law, 28.0, t)


def mid_span(r, mid, before, after):
    return r.node_disp(mid, "dz", before), r.node_disp(mid, "dz", after)


# Every driver that takes a law: (its prefix, a model with a cable element or not, the mid-span
# deflection at loading and at day 10,000).
LAW_DRIVERS = [
    ("phasage failed: ", False, lambda m, law, mid, a, b: mid_span(
        m.solve_phasage(law, 28.0, joined(a, b)).results(), mid, 0, 1)),
    ("phasage failed: ", False, lambda m, law, mid, a, b: mid_span(
        m.solve_phasage(law, 28.0, joined(a, b), kernel="volterra").results(), mid, 0, 1)),
    ("phasage chain failed: ", False, lambda m, law, mid, a, b: mid_span(
        m.solve_phasage_chain(law, 28.0, [a, b]).results(), mid, 0, 1)),
    ("phasage variants failed: ", False, lambda m, law, mid, a, b: mid_span(
        m.solve_phasage_variants(law, 28.0, a, [b])[0].results(), mid, 0, 1)),
    ("resume failed: ", False, lambda m, law, mid, a, b: mid_span(
        resume(m, law, saved_under(law, m, a, run28, resume), b).results(), mid, 0, 1)),
    ("cable phasage failed: ", True, lambda m, law, mid, a, b: mid_span(
        cable_run(m, law, joined(a, b)).results(), mid, 0, 1)),
    ("resume failed: ", True, lambda m, law, mid, a, b: mid_span(
        cable_resume(m, law, saved_under(law, m, a, cable_run, cable_resume), b).results(),
        mid, 0, 1)),
    ("creep phasing failed: ", False, lambda m, law, mid, a, b: (
        m.solve().node_disp(mid, "dz"),
        m.solve_creep_phasing(law, 28.0, [10000.0]).node_disp(mid, "dz", 0))),
    ("creep phasing failed: ", False, lambda m, law, mid, a, b: (
        m.solve().node_disp(mid, "dz"),
        m.solve_creep_phasing_auto(law, 28.0, 10000.0, "aging", 100.0).node_disp(mid, "dz", 18))),
]


@pytest.mark.parametrize("prefix, cable, driver", LAW_DRIVERS)
def test_a_law_naming_no_material_of_the_model_is_refused(prefix, cable, driver):
    """A law naming a material the model does not have would creep no bar: every driver refuses
    it when its run starts; the law naming the beam's material creeps it as the law naming none
    (the deflection grows 2.32 times)."""
    m, mid, loading, creeping = creeping_beam(cable)
    for material in (2, 99, 0, -1):
        with pytest.raises(ValueError) as err:
            driver(m, welv.Concrete("ec2", 40, material=material), mid, loading, creeping)
        assert str(err.value) == (
            f"{prefix}concrete law names material {material}, which the model does not have "
            "(materials: 1): no bar would creep or shrink")
    every = driver(m, welv.Concrete("ec2", 40), mid, loading, creeping)
    assert driver(m, welv.Concrete("ec2", 40, material=1), mid, loading, creeping) == every
    assert math.isclose(every[1] / every[0], 2.3237007411712223, rel_tol=1e-9)


# ---------------------------------------------------------------------------- where a run fails


def loaded(*bars, q=-1e4):
    loads = welv.PhaseLoads()
    for bar in bars:
        loads.bar_uniform(bar, wz=q)
    return loads


def failing_timelines():
    """(name, timeline, failing event index, kind, text of the error): a bar on two bearings that
    block dz only (a mechanism) loaded at its third event, a load on a bar not yet cast, and a
    date that goes back."""
    m, nodes, bars = line()
    hinged = welv.Model()
    mat = hinged.add_material(E, nu=0.25)
    sec = hinged.add_section(sx=0.02, ix=3e-4, iy=1e-4, iz=5e-4)
    a, b = hinged.add_node(0, 0, 0), hinged.add_node(L, 0, 0)
    bar = hinged.add_bar(a, b, sec, mat)
    hinged.support(a, "dz")
    hinged.support(b, "dz")
    mech = welv.Timeline()
    mech.activate(bars=[bar], supports=[a, b])
    mech.etat("cast")
    mech.charg(loaded(bar))
    mech.date(60.0)

    inactive = welv.Timeline()
    inactive.activate(bars=[bars[0]], supports=[nodes[0]])
    inactive.charg(loaded(bars[1]))

    back = welv.Timeline()
    back.activate(bars=[bars[0]], supports=[nodes[0]])
    back.date(100.0)
    back.charg(loaded(bars[0]))
    back.date(50.0)
    back.etat("late")
    return [
        (hinged, mech, 2, "charg",
         r"phasage failed: solve error: under-restrained model \(node \d+ \w+ moves without "
         r"straining any bar, support or spring: a mechanism"),
        (m, inactive, 1, "charg",
         r"phasage failed: phasage increment load targets bar 2, which is not active"),
        (m, back, 3, "date",
         r"phasage failed: phasage timeline date 50 goes backward from the current clock 100 "),
    ]


def test_a_failed_run_names_its_event_and_the_failing_dof():
    for model, timeline, index, kind, text in failing_timelines():
        with pytest.raises(ValueError, match="^" + text) as err:
            model.solve_phasage(C, 28.0, timeline)
        e = err.value
        assert (e.event_index, e.event_kind) == (index, kind)
        n = timeline.event_count()
        assert e.__notes__[0] == f"at timeline event {index + 1} of {n} ({kind})"
        assert "at timeline" not in str(e)
        if "mechanism" in text:
            # The equation of the refused pivot, as a node and a component of the model.
            assert len(e.__notes__) == 2
            assert re.fullmatch(r"failing equation \d+: node [12] (dx|dy|rx|ry|rz)",
                                e.__notes__[1]), e.__notes__
        else:
            assert len(e.__notes__) == 1


def test_chains_variants_resumes_and_stage_lists_place_their_failure():
    m, nodes, bars = line()
    head = step(bars[0], nodes[0], -1e4, 60.0, "a", save="S")  # five events
    tail = welv.Timeline()
    tail.etat("x")
    tail.charg(loaded(bars[2]))  # not cast yet
    # The chain and the branch count in the one timeline they stand for.
    with pytest.raises(ValueError, match="^phasage chain failed: phasage increment") as err:
        m.solve_phasage_chain(C, 28.0, [head, tail])
    assert (err.value.event_index, err.value.__notes__) == (6, ["at timeline event 7 of 7 (charg)"])
    good = welv.Timeline()
    good.etat("y")
    with pytest.raises(ValueError, match="^phasage variants failed: phasage increment") as err:
        m.solve_phasage_variants(C, 28.0, head, [good, tail])
    assert (err.value.event_index, err.value.event_kind) == (6, "charg")
    # A resumed run counts in its own timeline.
    text = m.solve_phasage(C, 28.0, head).snapshot_json("S")
    with pytest.raises(ValueError, match="^phasage failed: phasage increment") as err:
        m.resume_phasage(C, text, tail)
    assert err.value.__notes__ == ["at timeline event 2 of 2 (charg)"]
    # Refusals before any event carry no place.
    with pytest.raises(ValueError, match="^phasage failed: ") as err:
        m.solve_phasage(C, math.inf, head)
    assert not hasattr(err.value, "event_index") and not hasattr(err.value, "__notes__")

    # The stage list: the place is the stage.
    s1, s2 = welv.Stage(), welv.Stage()
    s1.activate_bars([bars[0]])
    s1.activate_supports([nodes[0]])
    s2.bar_uniform(bars[1], wz=-1.0)
    with pytest.raises(ValueError, match="^staged construction failed: ") as err:
        m.solve_staged_construction([s1, s2])
    assert (err.value.event_index, err.value.event_kind) == (1, "stage")
    assert err.value.__notes__ == ["at stage 2 of 2"]
