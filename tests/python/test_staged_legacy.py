"""The stage-list surface and creep phasing of one held load case, against closed forms."""

import math

import pytest

import welv

L = 10.0


def cantilever(prop=True):
    """Bar 1 from node 1 (fixed) to node 2 along X, EI = 1e5 for bending in XZ; a prop (dz) at
    node 2 when asked, switched on by the stages."""
    m = welv.Model()
    mat = m.add_material(1e5, nu=0.25)
    sec = m.add_section(sx=1e3, ix=1.0, iy=1.0, iz=1.0)
    a, b = m.add_node(0, 0, 0), m.add_node(L, 0, 0)
    bar = m.add_bar(a, b, sec, mat)
    m.support(a, "dx dy dz rx ry rz")
    if prop:
        m.support(b, "dz")
    return m, a, b, bar


def close(x, y, rel=1e-9):
    return math.isclose(x, y, rel_tol=rel, abs_tol=1e-9)


def test_propped_after_casting():
    m, a, b, bar = cantilever()
    s1, s2 = welv.Stage(), welv.Stage()
    s1.activate_bars([bar])
    s1.activate_supports([a])
    s1.bar_uniform(bar, wz=-10)
    s2.activate_supports([b])
    s2.bar_uniform(bar, wz=-5)
    r = m.solve_staged_construction([s1, s2])
    assert close(r.node_disp(b, "dz", 0), -0.125)
    assert close(abs(r.reaction(a, "dz", 0)), 100) and close(abs(r.reaction(a, "ry", 0)), 500)
    assert close(r.reaction(b, "dz", 1), 18.75)
    assert close(abs(r.reaction(a, "dz", 1)), 131.25)
    assert close(abs(r.reaction(a, "ry", 1)), 562.5)
    assert close(r.node_disp(b, "dz", 1), -0.125)

    # Monolithic: 15 on the propped cantilever at once.
    m.load_case().bar_uniform(bar, wz=-15)
    mono = m.solve()
    assert close(mono.reaction(b, "dz"), 56.25) and close(abs(mono.reaction(a, "ry")), 187.5)

    # Taking the prop away springs it back: the tip is back on the free cantilever of 15.
    s3 = welv.Stage()
    s3.deactivate_supports([b, 99])  # a node never activated is ignored
    r = m.solve_staged_construction([s1, s2, s3])
    assert close(r.node_disp(b, "dz", 2), -15 * L ** 4 / 8e5)
    assert r.reaction(b, "dz", 2) == 0.0
    # Staged states do not superpose: the refusal says so and points to the staged envelope.
    with pytest.raises(ValueError, match=r"^combine: case 0 is a staged state: a "
                                         r"non-superposable \(nonlinear staged\) state cannot be "
                                         r"linearly summed — use a pointwise ENV envelope "
                                         r"\(Phasage\.envelope"):
        r.combine([(0, 1.0), (1, 1.0)])


def test_stage_edges():
    m, a, b, bar = cantilever()
    # A first stage with loads and no bar solves nothing.
    s0 = welv.Stage()
    s0.activate_supports([a])
    s0.nodal_force(b, fz=-1e3)
    r = m.solve_staged_construction([s0, s0])
    assert count(r) == 2
    assert r.node_disp(b, "dz", 1) == 0.0 and r.reaction(a, "dz", 1) == 0.0

    # A bar removed keeps the end forces it carried.
    s1, s2 = welv.Stage(), welv.Stage()
    s1.activate_bars([bar])
    s1.activate_supports([a])
    s1.nodal_force(b, fz=-10)
    s2.deactivate_bars([bar])
    r = m.solve_staged_construction([s1, s2])
    assert close(abs(r.bar_force_at(bar, "Tz", 0.0, 1)), 10)

    # A load on a bar outside the working structure is the load-case check's model error.
    t = welv.Stage()
    t.bar_uniform(99, wz=-1)
    with pytest.raises(ValueError, match="^staged construction failed: model error: .*99"):
        m.solve_staged_construction([s1, t])
    assert count(m.solve_staged_construction([])) == 0

    with pytest.raises(ValueError, match="expected a sequence of length 4 \\(got 3\\)"):
        s1.dislocation(bar, 0.5, [0.0, 0.0, 0.001])
    with pytest.raises(TypeError):
        m.solve_staged_construction("ab")

    cabled, ca, cb, _ = cantilever()
    cabled.add_cable_element(ca, cb, 10.5, 1e8)
    with pytest.raises(ValueError, match="^staged construction failed: model carries cable "
                                         "elements, which staged construction cannot "
                                         "represent .* use the timeline driver "
                                         "solve_phasage_cables with ActivateCables$"):
        cabled.solve_staged_construction([])


def tip_loaded():
    m, a, b, bar = cantilever(prop=False)
    m.load_case().nodal_force(b, fz=-10)
    return m, b, bar


@pytest.mark.parametrize("code, factor", [("ceb90", 2.7506119025), ("ec2", 2.6172553644)])
def test_creep_of_a_determinate_cantilever(code, factor):
    m, b, bar = tip_loaded()
    elastic = m.solve()
    r = m.solve_creep_phasing(welv.Concrete(code, 30), 28, [60, 365, 10000], 0)
    assert math.isclose(r.node_disp(b, "dz", 2) / elastic.node_disp(b, "dz"), factor,
                        rel_tol=1e-9)
    for c in range(3):
        for comp in ("Tz", "My"):
            assert math.isclose(r.bar_force_at(bar, comp, 0.0, c),
                                elastic.bar_force_at(bar, comp, 0.0), rel_tol=1e-9)


def test_creep_dates_in_any_order():
    m, b, _ = tip_loaded()
    c = welv.Concrete("ceb90", 30)
    back = m.solve_creep_phasing(c, 28, [365, 60])
    alone = m.solve_creep_phasing(c, 28, [60])
    assert math.isclose(back.node_disp(b, "dz", 1), alone.node_disp(b, "dz", 0), rel_tol=1e-12)
    with pytest.raises(ValueError, match="^creep phasing failed: "
                                         "phasing: load case 1 out of range$"):
        m.solve_creep_phasing(c, 28, [60], case=1)
    with pytest.raises(OverflowError):
        m.solve_creep_phasing(c, 28, [60], case=-1)


def count(r):
    n = 0
    while True:
        try:
            r.node_disp(2, "dz", n)
        except (ValueError, IndexError):
            return n
        n += 1


def test_auto_dates():
    m, b, _ = tip_loaded()
    c = welv.Concrete("ceb90", 30)
    r = m.solve_creep_phasing_auto(c, 7, 60)
    assert count(r) == 7
    first = m.solve_creep_phasing(c, 7, [7 + 53 / 7])
    assert math.isclose(r.node_disp(b, "dz", 0), first.node_disp(b, "dz", 0), rel_tol=1e-12)
    assert count(m.solve_creep_phasing_auto(c, 0, 100, "aging", 0.5)) == 23
    assert count(m.solve_creep_phasing_auto(c, 28, 28)) == 0
    assert count(m.solve_creep_phasing_auto(c, 28, 40, "Aging", 1)) == 8
    assert count(m.solve_creep_phasing_auto(c, 28, 100, "construction", -1)) == 9
    with pytest.raises(ValueError, match="^date scheme must be 'construction' or 'aging', "
                                         "got 'weekly'$"):
        m.solve_creep_phasing_auto(c, 28, 100, "Weekly")
    with pytest.raises(TypeError):
        m.solve_creep_phasing_auto(c, 28, 100, "weekly", "x")
    with pytest.raises(ValueError, match="^creep phasing failed: phasage timeline date 5 goes "
                                         "backward from the current clock 10 "):
        m.solve_creep_phasing_auto(c, 10, 5, "aging")
    with pytest.raises(ValueError, match="^creep phasing failed: "
                                         "auto date-refinement: "):
        m.solve_creep_phasing_auto(c, 0.0, float("inf"))
    with pytest.raises(ValueError, match="^creep phasing failed: .*auto date-refinement: "):
        m.solve_creep_phasing_auto(c, 28, 40, "aging", 0.0)


def test_a_law_naming_a_material_creeps_only_its_bars():
    m, b, bar = tip_loaded()
    other = m.add_material(1e5, nu=0.25)
    elastic = m.solve().node_disp(b, "dz")
    mine = m.solve_creep_phasing(welv.Concrete("ceb90", 30, material=1), 28, [10000])
    foreign = m.solve_creep_phasing(welv.Concrete("ceb90", 30, material=other), 28, [10000])
    assert math.isclose(mine.node_disp(b, "dz", 0) / elastic, 2.7506119025, rel_tol=1e-9)
    assert foreign.node_disp(b, "dz", 0) == elastic


def propped_by_a_post():
    """A concrete cantilever (material 1, 5 bars of 2 m) whose tip rests on a pinned steel post
    (material 2) under 30 kN/m: as the cantilever creeps the post picks up load."""
    m = welv.Model("plane")
    concrete = m.add_material(30e9, nu=0.2)
    steel = m.add_material(210e9, nu=0.3)
    girder = m.add_section(sx=1.0, ix=0.1, iy=0.1, iz=0.1)
    strut = m.add_section(sx=0.002, ix=1e-6, iy=1e-6, iz=1e-6)
    nodes = [m.add_node(2.0 * i, 0, 0) for i in range(6)]
    bars = [m.add_bar(a, b, girder, concrete) for a, b in zip(nodes, nodes[1:])]
    foot = m.add_node(10.0, -5.0, 0)
    post = m.add_bar(foot, nodes[-1], strut, steel, rz_or=True, rz_ex=True)
    m.support(nodes[0], "dx dy rz")
    m.support(foot, "dx dy rz")
    case = m.load_case()
    for b in bars:
        case.bar_uniform(b, wy=-30e3)
    timeline = welv.Timeline()
    timeline.activate(bars=bars + [post], supports=[nodes[0], foot])
    loads = welv.PhaseLoads()
    for b in bars:
        loads.bar_uniform(b, wy=-30e3)
    timeline.charg(loads)
    return m, nodes, bars, post, timeline


def test_creep_phasing_kernels_equal_the_timeline_on_the_same_dates():
    m, nodes, bars, post, timeline = propped_by_a_post()
    law = welv.Concrete("ec2", 30, material=1)
    dates = [60.0, 365.0, 3650.0, 10000.0]
    for d in dates:
        timeline.date(d)
        timeline.etat(f"day {d}")
    one_shot = m.solve_creep_phasing(law, 28.0, dates)
    finals = {}
    for kernel in ("one_shot", "volterra", "kelvin_chain"):
        r = m.solve_creep_phasing(law, 28.0, dates, kernel=kernel)
        p = m.solve_phasage(law, 28.0, timeline, kernel=kernel).results()
        scale = abs(p.bar_force_at(post, "N", 0.5, 0))
        for i in range(len(dates)):
            assert close(r.bar_force_at(post, "N", 0.5, i), p.bar_force_at(post, "N", 0.5, i))
            for n in nodes:
                assert math.isclose(r.node_disp(n, "dy", i), p.node_disp(n, "dy", i),
                                    rel_tol=1e-9, abs_tol=1e-15)
            assert math.isclose(r.reaction(nodes[0], "rz", i), p.reaction(nodes[0], "rz", i),
                                rel_tol=1e-9, abs_tol=1e-9 * scale)
        finals[kernel] = r.bar_force_at(post, "N", 0.5, len(dates) - 1)
        # The auto dates run the same kernel: its first construction date is 28 + 32 / 4.
        auto = m.solve_creep_phasing_auto(law, 28.0, 60.0, kernel=kernel)
        alone = m.solve_creep_phasing(law, 28.0, [36.0], kernel=kernel)
        assert close(auto.bar_force_at(post, "N", 0.5, 0), alone.bar_force_at(post, "N", 0.5, 0))
    # The one-shot kernel is unchanged by the keyword, and overstates the post's gain.
    for i in range(len(dates)):
        assert (one_shot.bar_force_at(post, "N", 0.5, i) ==
                m.solve_creep_phasing(law, 28.0, dates, kernel="One_Shot").bar_force_at(
                    post, "N", 0.5, i))
    elastic = m.solve().bar_force_at(post, "N", 0.5)
    gain = {k: (v - elastic) / elastic for k, v in finals.items()}
    assert gain["one_shot"] > 1.2 * gain["volterra"] > 0
    assert math.isclose(gain["kelvin_chain"], gain["volterra"], rel_tol=0.01)


def test_hereditary_creep_phasing_keeps_the_span_loads_and_refuses_dates_going_back():
    m, _, _, bar = cantilever(prop=False)
    m.load_case().bar_uniform(bar, wz=-10)
    c = welv.Concrete("ceb90", 30)
    # A determinate cantilever: creep moves no force, and every kernel reads the moment inside
    # the bar with its span load, -w (L/2)^2 / 2 at mid-length.
    for kernel in ("one_shot", "volterra", "kelvin"):
        r = m.solve_creep_phasing(c, 28, [60, 10000], kernel=kernel)
        assert close(abs(r.bar_force_at(bar, "My", 0.5, 1)), 10 * (L / 2) ** 2 / 2, rel=1e-6)
    prefix = "^creep phasing failed: phasage timeline date "
    for dates, text in (([60, 30], "30 goes backward from the current clock 60 "),
                        ([20, 60], "20 goes backward from the current clock 28 ")):
        with pytest.raises(ValueError, match=prefix + text):
            m.solve_creep_phasing(c, 28, dates, kernel="volterra")
        m.solve_creep_phasing(c, 28, dates)  # the one-shot kernel takes any order
    for call in (lambda k: m.solve_creep_phasing(c, 28, [60], kernel=k),
                 lambda k: m.solve_creep_phasing_auto(c, 28, 60, kernel=k),
                 lambda k: m.solve_phasage(c, 28, welv.Timeline(), kernel=k)):
        with pytest.raises(ValueError, match="^unknown creep kernel 'kelvin-chain' \\(expected "
                                             "one_shot / volterra / kelvin_chain\\)$"):
            call("Kelvin-Chain")
        with pytest.raises(TypeError):
            call(None)
