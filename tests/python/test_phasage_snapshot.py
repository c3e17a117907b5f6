"""SAUVER save points from Python: the snapshot text of a run and the saved tangent about the
staged structure it describes."""

import json

import pytest

import welv

E = 2.1e11
L = 10.0
Q = 1e4


def two_bars():
    """Nodes along X, bars (1, 2) and (2, 3), both ends fully supported."""
    m = welv.Model()
    mat = m.add_material(E, nu=0.25)
    sec = m.add_section(sx=0.02, ix=3e-4, iy=1e-4, iz=5e-4)
    nodes = [m.add_node(i * L, 0, 0) for i in range(3)]
    bars = [m.add_bar(a, b, sec, mat) for a, b in zip(nodes, nodes[1:])]
    m.support(nodes[0], "dx dy dz rx ry rz")
    m.support(nodes[2], "dx dy dz rx ry rz")
    return m, nodes, bars


def saved(m, bars, nodes, extra=(), concrete=None, kernel="one_shot"):
    """Bar 1 cast as a cantilever, the `extra` steps, a load on bar 1, then `sauver("S")`."""
    t = welv.Timeline()
    t.activate(bars=[bars[0]], supports=[nodes[0]])
    for step in extra:
        step(t)
    loads = welv.PhaseLoads()
    loads.bar_uniform(bars[0], wz=-Q)
    t.charg(loads)
    t.sauver("S")
    return m.solve_phasage(concrete or welv.Concrete("ec2", 30), 28.0, t, kernel=kernel)


def test_snapshot_text_and_its_tangent():
    m, nodes, bars = two_bars()
    ph = saved(m, bars, nodes)
    text = ph.snapshot_json("S")
    assert text.startswith("{\n  \"schema_version\": 2,")
    assert not text.endswith("\n")
    doc = json.loads(text)
    assert doc["provenance"] == {"generator": "welv-py 0.1.2", "note": "S"}
    assert doc["active_bars"] == [bars[0]]
    assert ph.snapshot_json("S") == text
    with pytest.raises(ValueError, match="^no SAUVER snapshot labelled 'T'$"):
        ph.snapshot_json("T")

    tangent = m.tangent_of_snapshot_json(text)
    assert tangent.source == "etat:S"
    assert tangent.active_bars == [bars[0]]
    assert tangent.active_supports == [nodes[0]]
    assert tangent.n_free == 6  # node 2 only: node 3 reaches no active bar and is clamped
    assert tangent.converged and not tangent.regularized

    m.add_section(sx=0.03, ix=3e-4, iy=1e-4, iz=5e-4)  # the structure changes
    with pytest.raises(ValueError, match="^staged tangent failed: .*fingerprint"):
        m.tangent_of_snapshot_json(text)


def test_tangent_refusals():
    m, nodes, bars = two_bars()
    hinged = saved(m, bars, nodes, [lambda t: t.activate(bars=[bars[1]], supports=[nodes[2]]),
                                    lambda t: t.place_hinge(bars[0], "extremity", ry=True)])
    with pytest.raises(ValueError, match="^staged tangent failed: .*OPEN phase hinge"):
        m.tangent_of_snapshot_json(hinged.snapshot_json("S"))
    replaced = saved(m, bars, nodes, [lambda t: t.replace_support(nodes[0], "dx dy dz rx ry rz")])
    with pytest.raises(ValueError, match="^staged tangent failed: .*ReplaceSupport"):
        m.tangent_of_snapshot_json(replaced.snapshot_json("S"))
    with pytest.raises(ValueError, match="^snapshot parse failed: JSON error: EOF while parsing"):
        m.tangent_of_snapshot_json("")

    # The state of another layout: one node's entries lost.
    doc = json.loads(saved(m, bars, nodes).snapshot_json("S"))
    doc["acc"]["u_full"] = doc["acc"]["u_full"][:-6]
    with pytest.raises(ValueError, match="^staged tangent failed: phasing snapshot field "
                                         "acc.u_full has length 12 but the model layout "
                                         "requires 18"):
        m.tangent_of_snapshot_json(json.dumps(doc))


def test_sauver_under_volterra_and_repeated_labels():
    m, nodes, bars = two_bars()
    with pytest.raises(ValueError, match="hereditary 'volterra' creep kernel"):
        saved(m, bars, nodes, kernel="volterra")
    t = welv.Timeline()
    t.activate(bars=[bars[0]], supports=[nodes[0]])
    t.sauver("S")
    t.etat("e")
    t.date(60.0)
    t.sauver("S")
    ph = m.solve_phasage(welv.Concrete("ec2", 30), 28.0, t)
    assert json.loads(ph.snapshot_json("S"))["date"] == 28.0  # the first save answers


def test_unwritable_snapshot_fails_the_conversion():
    # Relative jacks of 3e301 m: each increment's results stay within range, with the margin a
    # load keeps; the sum of forty overflows the accumulated state to infinity. The run itself
    # succeeds; its image cannot be written.
    m, nodes, bars = two_bars()

    def jacked(save, jack=3e301):
        t = welv.Timeline()
        t.activate(bars=bars, supports=[nodes[0], nodes[2]])
        for _ in range(40):
            t.jack(nodes[2], "dz", jack, "relatif")
        if save:
            t.sauver("S")
        return m.solve_phasage(welv.Concrete("ec2", 30), 28.0, t)

    jacked(save=False)
    with pytest.raises(ValueError, match="^snapshot serialization failed: model error: snapshot "
                                         "contains a non-finite value \\(NaN/Inf\\)"):
        jacked(save=True)
    # A jack whose own increment's forces, or the loads it makes on the free DOFs, leave the
    # range is refused by name, not as a structure that misses its equations.
    for jack, where in ((1e302, "the forces it makes in bar 1"),
                        (1e303, "the loads it makes at node 2 along dz")):
        with pytest.raises(ValueError) as info:
            jacked(save=False, jack=jack)
        assert str(info.value) == (
            "phasage failed: the increment's load 1 (support displacement on node 3) overflows "
            f"the range of doubles in {where}: a load this large is a slip of units or of "
            "typing")
