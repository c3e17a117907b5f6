"""Ctrl-C during long engine work: each call below runs for seconds; a SIGINT one second after
it starts ends it with KeyboardInterrupt within two seconds, and the same model then solves."""

import os
import signal
import subprocess
import sys
import tempfile
import textwrap
import time
from pathlib import Path

import pytest
from conftest import SANITIZER_SLOWDOWN

MODELS = textwrap.dedent("""
    import welv

    def column(n=8):
        m = welv.Model()
        mat = m.add_material(2.1e11, nu=0.3)
        sec = m.add_section(sx=0.01, ix=2e-6, iy=1e-6, iz=1e-6)
        for i in range(n + 1):
            m.add_node(0, 0, 5.0 * i / n)
        for i in range(n):
            m.add_bar(i + 1, i + 2, sec, mat)
        m.support(1, "dx dy dz rz")
        m.support(n + 1, "dx dy rz")
        m.load_case().nodal_force(n + 1, fz=-1.0, fx=1e-3)
        return m

    def deck(rows, cols, rho=0.0):
        m = welv.Model()
        mat = m.add_material(30e9, nu=0.2, rho=rho)
        girder = m.add_section(sx=0.5, ix=0.01, iy=0.02, iz=0.03)
        cross = m.add_section(sx=0.2, ix=0.005, iy=0.004, iz=0.01)
        grid = [[m.add_node(2.0 * c, 3.0 * r, 0) for c in range(cols)] for r in range(rows)]
        for row in grid:
            for a, b in zip(row, row[1:]):
                m.add_bar(a, b, girder, mat)
        for c in range(cols):
            for r in range(rows - 1):
                m.add_bar(grid[r][c], grid[r + 1][c], cross, mat)
        for r, row in enumerate(grid):
            m.support(row[0], "dy dz" + (" dx" if r == 0 else ""))
            m.support(row[-1], "dz" + (" dy" if r == 0 else ""))
        return m, grid

    def pushed_deck():
        # A deck with mass, its girders pushed along X at their far ends (a case and the same
        # loads as an additional pattern), and the tangent of that case: about 4,300 free DOFs,
        # several seconds of dense eigen work for each analysis on a fast machine, so that it
        # still has work left when the signal comes.
        m, grid = deck(12, 60, rho=2500.0)
        case = m.load_case()
        add = welv.PhaseLoads()
        for row in grid:
            case.nodal_force(row[-1], fx=-1e3)
            add.nodal_force(row[-1], fx=-1e3)
        return m, m.tangent_of_case(m.solve(), 0), add

    def staged_charges(m, grid, count):
        # The whole deck cast at once, then `count` loads on the unchanged structure.
        t = welv.Timeline()
        bars = len(grid) * (len(grid[0]) - 1) + len(grid[0]) * (len(grid) - 1)
        t.activate(bars=list(range(1, bars + 1)),
                   supports=[row[0] for row in grid] + [row[-1] for row in grid])
        p = welv.PhaseLoads()
        p.nodal_force(grid[len(grid) // 2][len(grid[0]) // 2], fz=-1.0)
        for _ in range(count):
            t.charg(p)
        return t

    def fibre_cantilever():
        m = welv.Model()
        m.add_node(0, 0, 0)
        m.add_node(2, 0, 0)
        m.add_bar(1, 2, m.add_section(sx=0.01, ix=1e-4, iy=1e-4, iz=1e-4),
                  m.add_material(2e11, nu=0.3))
        m.support(1, "dx dy dz rx ry rz")
        m.load_case().nodal_force(2, fz=1e5)
        fibres = [(y, z, 0.0025, 0) for y in (0.1, -0.1) for z in (0.1, -0.1)]
        m.add_fiber_bar(1, fibres, [welv.fiber_law_ec3_bilinear(2e11, 3.55e8)])
        return m

    def pier(rings=40, per=50):
        # A circular reinforced-concrete pier section of 2,016 fibres and its two laws.
        import math
        fibres = [((0.6 * (i + 0.5) / rings) * math.cos(2 * math.pi * j / per),
                   (0.6 * (i + 0.5) / rings) * math.sin(2 * math.pi * j / per),
                   math.pi * 0.36 / (rings * per), 0) for i in range(rings) for j in range(per)]
        fibres += [(0.55 * math.cos(math.pi * j / 8), 0.55 * math.sin(math.pi * j / 8), 3e-4, 1)
                   for j in range(16)]
        return fibres, [welv.fiber_law_ec2_parabola_rectangle(30e6, 20e6),
                        welv.fiber_law_ec3_bilinear(200e9, 500e6)]

    def concrete_column():
        # A 2016-fibre circular reinforced-concrete pier under 0.9 of its collapse force: the
        # time goes to the section and element iterations of each increment.
        m = welv.Model()
        m.add_node(0, 0, 0)
        m.add_node(10, 0, 0)
        m.add_bar(1, 2, m.add_section(sx=3.14, ix=1.57, iy=0.785, iz=0.785),
                  m.add_material(30e9, nu=0.2))
        m.support(1, "dx dy dz rx ry rz")
        m.load_case().nodal_force(2, fx=-6.28e6, fz=1.86e6)
        import math
        fibres = [((r + 0.5) / 40 * math.cos(a), (r + 0.5) / 40 * math.sin(a),
                   math.pi * ((r + 1) ** 2 - r ** 2) / 1600 / 48, 0)
                  for r in range(40) for a in (2 * math.pi * (k + 0.5) / 48 for k in range(48))]
        fibres += [(0.92 * math.cos(2 * math.pi * k / 96), 0.92 * math.sin(2 * math.pi * k / 96),
                    4.91e-4, 1) for k in range(96)]
        m.add_fiber_bar(1, fibres, [welv.fiber_law_ec2_parabola_rectangle(30e6, 20e6),
                                    welv.fiber_law_ec3_bilinear(200e9, 500e6)])
        return m

    def jacking(n, t):
        # n unit jacks on a deck and t range targets on its deflections, each a narrow band
        # around the deflection under one set of jack forces (a feasible set).
        import random
        m, grid = deck(8, 40)
        nodes = [nd for row in grid for nd in row[1:-1]]
        rnd = random.Random(7)
        cases = [m.load_case() for _ in range(n)]
        for c in cases:
            c.nodal_force(rnd.choice(nodes), fz=1.0)
        res = m.solve()
        xs = [rnd.uniform(-1e4, 1e4) for _ in range(n)]
        targets = []
        for nd in nodes[:t]:
            y = sum(x * res.node_disp(nd, "dz", k) for k, x in enumerate(xs))
            targets.append(("disp", nd, 2, 0, y - 1e-5, y + 1e-5))
        return m, [("case", c.id, 1.0, -1e6, 1e6) for c in cases], targets

    def heavy_deck(rows, cols):
        # A grillage with mass, and its free-DOF count: about 3000 for 10 rows of 50 nodes.
        m = welv.Model()
        mat = m.add_material(30e9, nu=0.2, rho=2500.0)
        sec = m.add_section(sx=0.5, ix=0.01, iy=0.02, iz=0.03)
        grid = [[m.add_node(2.0 * c, 3.0 * r, 0) for c in range(cols)] for r in range(rows)]
        for row in grid:
            for a, b in zip(row, row[1:]):
                m.add_bar(a, b, sec, mat)
        for c in range(cols):
            for r in range(rows - 1):
                m.add_bar(grid[r][c], grid[r + 1][c], sec, mat)
        for row in grid:
            m.support(row[0], "dx dy dz")
            m.support(row[-1], "dy dz")
        return m, len(m.seismic_force(0, [0.0])[0])
    def charges(grid, count):
        # `count` loads on whatever structure is active.
        t = welv.Timeline()
        p = welv.PhaseLoads()
        p.nodal_force(grid[len(grid) // 2][len(grid[0]) // 2], fz=-1.0)
        for _ in range(count):
            t.charg(p)
        return t

    def saved_deck():
        # The deck cast and saved: a snapshot to resume from.
        m, grid = deck(10, 60)
        t = staged_charges(m, grid, 1)
        t.sauver("S")
        return m, grid, m.solve_phasage(C, 28.0, t).snapshot_json("S")

    def stage_list(m, grid, count):
        # The whole deck cast at the first stage, then `count` loaded stages.
        first = welv.Stage()
        bars = len(grid) * (len(grid[0]) - 1) + len(grid[0]) * (len(grid) - 1)
        first.activate_bars(list(range(1, bars + 1)))
        first.activate_supports([row[0] for row in grid] + [row[-1] for row in grid])
        loaded = welv.Stage()
        loaded.nodal_force(grid[len(grid) // 2][len(grid[0]) // 2], fz=-1.0)
        return [first] + [loaded] * count

    def stayed_deck(*counts):
        # The deck under a load, then hung from a mast head by 14 stays of their chord's length
        # and their own weight, then loaded again: one timeline for each count of loads.
        m, grid = deck(6, 40)
        top = m.add_node(40.0, 7.5, 30.0)
        m.support(top, "dx dy dz rx ry rz")
        stays = []
        for r in (0, len(grid) - 1):
            for c in range(5, 40, 5):
                chord = ((2.0 * c - 40.0) ** 2 + (3.0 * r - 7.5) ** 2 + 900.0) ** 0.5
                stays.append(m.add_cable_element(top, grid[r][c], chord, 1e9, w=100.0))
        p = welv.PhaseLoads()
        p.nodal_force(grid[len(grid) // 2][len(grid[0]) // 2], fz=-1.0)
        timelines = []
        for count in counts:
            t = staged_charges(m, grid, 0)
            t.activate(supports=[top])
            t.charg(p)
            t.activate_cables(stays)
            for _ in range(count):
                t.charg(p)
            timelines.append(t)
        return m, timelines

    def plane_frame(n):
        # A plane frame of n x n bays under a load on its roof and a push, fixed at its feet:
        # about 3 n^2 DOFs; for n = 300 a second-order solve (or increment) factors its tangent
        # for about a second, twice, after its structure's factorisation.
        m = welv.Model("plane")
        mat = m.add_material(3.0e7, nu=0.2)
        col = m.add_section(sx=0.25, ix=0.009, iy=0.0052, iz=0.0052)
        beam = m.add_section(sx=0.30, ix=0.010, iy=0.0090, iz=0.0040)
        g = [[m.add_node(6.0 * i, 3.5 * j, 0.0) for i in range(n + 1)] for j in range(n + 1)]
        for j in range(n):
            for i in range(n + 1):
                m.add_bar(g[j][i], g[j + 1][i], col, mat)
            for i in range(n):
                m.add_bar(g[j + 1][i], g[j + 1][i + 1], beam, mat)
        for nd in g[0]:
            m.support(nd, "dx dy rz")
        roof = welv.PhaseLoads()
        case = m.load_case()
        for loads in (roof, case):
            for nd in g[-1]:
                loads.nodal_force(nd, fy=-5.0)
            loads.nodal_force(g[-1][0], fx=0.1)
        return m, g, roof

    def frame_sway(m, g, roof):
        return m.solve_second_order(0).results().node_disp(g[-1][0], "dx")

    def staged_frame_sway(m, g, roof):
        t = welv.Timeline()
        n = len(g) - 1
        t.activate(bars=list(range(1, n * (2 * n + 1) + 1)), supports=g[0])
        t.set_regime("second_order")
        t.charg(roof)
        return m.solve_phasage(C, 28.0, t).results().node_disp(g[-1][0], "dx")

    C = welv.Concrete("ec2", 30)
""")

# (set-up, the long call, a short call on the same objects)
CASES = {
    "influence_surface": ("m, grid = deck(40, 300)",
                          "m.influence_surface('bar_force', grid, bar=4)",
                          "m.influence_surface('bar_force', [row[:5] for row in grid[:3]], bar=4)"),
    "ruin_load": ("m = column()", "m.ruin_load(substeps=50000)", "m.ruin_load()"),
    "arc_length_trace": ("m = column()", "m.arc_length_trace(1e-2, max_steps=1000000)",
                         "m.arc_length_trace(1e-2, max_steps=20)"),
    "solve_material_nl": ("m = fibre_cantilever()", "m.solve_material_nl(substeps=1000000)",
                          "m.solve_material_nl(substeps=4)"),
    "solve_material_nl concrete": ("m = concrete_column()",
                                   "m.solve_material_nl(substeps=1000000)",
                                   "m.solve_material_nl(substeps=4)"),
    "solve_nonlinear": ("m = column()", "m.solve_nonlinear(substeps=1000000)",
                        "m.solve_nonlinear(substeps=4)"),
    "staged run": ("m, grid = deck(10, 60); t = staged_charges(m, grid, 200000)",
                   "m.solve_phasage(welv.Concrete('ec2', 30), 28.0, t)",
                   "m.solve_phasage(welv.Concrete('ec2', 30), 28.0, staged_charges(m, grid, 3))"),
    "variant tree, long branch on a worker": (
        "m, grid = deck(10, 60); short = staged_charges(m, grid, 1); "
        "long = staged_charges(m, grid, 200000)",
        "m.solve_phasage_variants(C, 28.0, welv.Timeline(), [short, long])",
        "m.solve_phasage_variants(C, 28.0, welv.Timeline(), [short, short])"),
    "staged chain": ("m, grid = deck(10, 60); t = staged_charges(m, grid, 1)",
                     "m.solve_phasage_chain(C, 28.0, [t, charges(grid, 200000)])",
                     "m.solve_phasage_chain(C, 28.0, [t, charges(grid, 2)])"),
    "resume": ("m, grid, text = saved_deck()",
               "m.resume_phasage(C, text, charges(grid, 200000))",
               "m.resume_phasage(C, text, charges(grid, 2))"),
    "stage list": ("m, grid = deck(10, 60)",
                   "m.solve_staged_construction(stage_list(m, grid, 200000))",
                   "m.solve_staged_construction(stage_list(m, grid, 2))"),
    "creep phasing": ("m, grid = deck(10, 60); m.load_case().nodal_force(grid[5][30], fz=-1.0)",
                      "m.solve_creep_phasing(C, 28.0, [28.0 + i for i in range(1, 200000)])",
                      "m.solve_creep_phasing(C, 28.0, [60.0, 365.0])"),
    "lane search": ("m, grid = deck(2, 11); line = m.influence_line('reaction', grid[0], node=1)",
                    "line.lm1_en_worst_placement(3000.0, 1, steps=10)",
                    "line.lm1_en_worst_placement(30.0, 1, steps=10)"),
    "fiber_interaction": ("f, laws = pier()",
                          "welv.fiber_interaction(f, laws, -5e6, [0.01 * i for i in range(2000)])",
                          "welv.fiber_interaction(f, laws, -5e6, [0.0])"),
    "fiber_m_kappa": ("f, laws = pier()",
                      "welv.fiber_m_kappa(f, laws, -5e6, [(0.0, 1e-7 * i) for i in range(10**6)])",
                      "welv.fiber_m_kappa(f, laws, -5e6, [(0.0, 1e-3)])"),
    "cqc": ("vals = [1.0] * 30000; omegas = [1.0 + i for i in range(30000)]",
            "welv.cqc(vals, omegas, 0.05)", "welv.cqc(vals[:10], omegas[:10], 0.05)"),
    # The set-up (assembly, the factors of M and of the effective matrix) of 3000 DOFs, then
    # the steps.
    "time_history": ("m, n = heavy_deck(10, 50)", "m.time_history(1e-3, [[0.0] * n] * 500)",
                     "m.time_history(1e-3, [[0.0] * n] * 2)"),
    "modal_analysis": ("m, t, add = pushed_deck()", "m.modal_analysis()", "m.solve()"),
    "modal_frequencies": ("m, t, add = pushed_deck()", "m.modal_frequencies()", "m.solve()"),
    "buckling_loads": ("m, t, add = pushed_deck()", "m.buckling_loads(0)", "m.solve()"),
    "modal_analysis_on_state": ("m, t, add = pushed_deck()", "m.modal_analysis_on_state(t)",
                                "m.solve()"),
    "buckling_on_state": ("m, t, add = pushed_deck()", "m.buckling_on_state(t, add)",
                          "m.solve()"),
    "cable timeline": ("m, (long, short) = stayed_deck(200000, 2)",
                       "m.solve_phasage_cables(C, 28.0, long)",
                       "m.solve_phasage_cables(C, 28.0, short)"),
    "reglage": ("m, u, tg = jacking(256, 300)", "m.solve_reglage(u, tg, objective='linf')",
                "m.solve_reglage(u[:2], tg[:1], objective='linf')"),
}

CHILD = MODELS + textwrap.dedent("""
    import sys, time
    {setup}
    print("start", flush=True)
    try:
        {long}
        print("finished", flush=True)
    except KeyboardInterrupt:
        print("interrupted", flush=True)
    {short}
    print("solved", flush=True)
""")

# How promptly a stopped call gives control back, in seconds: half a second on an idle machine;
# the bound leaves room for a loaded one, and for the sanitizer build's slower calls.
PROMPT = 2.0 * SANITIZER_SLOWDOWN


def interrupted_after(setup, long, short, delay):
    """Runs the long call in a child, sends SIGINT `delay` seconds after it starts, checks that
    it ended with KeyboardInterrupt and that the short call then answers; the seconds from the
    signal to the end of the long call."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    child = subprocess.Popen(
        [sys.executable, "-c", CHILD.format(setup=setup, long=long, short=short)],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
    try:
        assert child.stdout.readline() == "start\n"
        time.sleep(delay)
        child.send_signal(signal.SIGINT)
        sent = time.monotonic()
        line = child.stdout.readline()
        stopped = time.monotonic() - sent
        assert line == "interrupted\n", child.stderr.read()
        assert child.stdout.readline() == "solved\n", child.stderr.read()
        assert child.wait(timeout=60) == 0
        return stopped
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()


@pytest.mark.parametrize("name", list(CASES))
def test_sigint_stops_the_call_and_the_model_still_solves(name):
    setup, long, short = CASES[name]
    assert interrupted_after(setup, long, short, 1.0) < PROMPT


# A second-order solve (or staged increment) of 271,000 DOFs, signalled once it has factored the
# structure (a factorisation under way runs to its end, the static solve's too): it stops
# between the factorisations of its tangent, and the next call answers to the last bit as the
# one before the signal.
SECOND_ORDER = {
    "solve_second_order": ("m, g, roof = plane_frame(300); ref = frame_sway(m, g, roof)",
                           "frame_sway(m, g, roof)", "assert frame_sway(m, g, roof) == ref"),
    "staged increment": ("m, g, roof = plane_frame(300); ref = staged_frame_sway(m, g, roof)",
                         "staged_frame_sway(m, g, roof)",
                         "assert staged_frame_sway(m, g, roof) == ref"),
}


@pytest.mark.parametrize("name", list(SECOND_ORDER))
def test_sigint_stops_second_order_between_its_factorisations(name):
    setup, long, short = SECOND_ORDER[name]
    assert interrupted_after(setup, long, short, 3.0) < PROMPT


def test_sigint_reaches_a_call_through_a_handler_that_chains_to_the_module():
    # A handler installed after the module's first call that calls the one it replaced (as
    # faulthandler's does) stays in front; the module must not chain itself in front of it again,
    # or each would call the other until the stack runs out.
    setup = ("m, n = heavy_deck(10, 50); m.time_history(1e-3, [[0.0] * n] * 2); "
             "import faulthandler, os, signal; "
             "faulthandler.register(signal.SIGINT, file=open(os.devnull, 'w'), chain=True)")
    assert interrupted_after(setup, "m.time_history(1e-3, [[0.0] * n] * 500)",
                             "m.time_history(1e-3, [[0.0] * n] * 2)", 1.0) < PROMPT


# The dense work of a model of about 5,700 free DOFs: the factorisations of M and of the
# effective matrix (seconds each on a generic kernel), the reduction, the divide and conquer and
# the back-transformations of the eigen solve. The signal comes at several times so that it lands
# in different steps; each is answered within half a second on any kernel, the assertion leaving
# room for a loaded machine. The measured times are printed (pytest -s).
DENSE = {
    "time_history": ("m, n = heavy_deck(16, 60)", "m.time_history(1e-3, [[0.0] * n] * 100)"),
    "modal_analysis": ("m, n = heavy_deck(16, 60)", "m.modal_analysis()"),
}


@pytest.mark.parametrize("name", list(DENSE))
def test_sigint_stops_the_dense_work_of_a_large_model(name):
    setup, long = DENSE[name]
    times = [interrupted_after(setup, long, "m.solve()", delay) for delay in (0.4, 1.2, 2.5)]
    print(f"{name}: answered {', '.join(f'{t:.3f}' for t in times)} s after the signal")
    assert max(times) < PROMPT


def test_sigint_stops_a_cqc_response_spectrum_promptly():
    # 2,950 modes on 3,000 full DOFs: the correlation matrix, then over a second of matrix
    # products, each of which is followed by a look for the signal.
    setup = ("m, n = heavy_deck(10, 50); r = m.modal_analysis(); "
             "s = welv.Spectrum.ec8_elastic(2.0, 1.2, 0.15, 0.5, 2.0, 1.0)")
    stopped = interrupted_after(setup, "r.response_spectrum(2, s, rule='cqc')",
                                "r.response_spectrum(2, s)", 0.3)
    # Half a second on an idle machine; the bound leaves room for a loaded one.
    assert stopped < PROMPT


def test_sigint_stops_reading_a_large_model_file_promptly():
    # 290 MB of node records: the file is read and checked in half a second, then parsed for
    # many seconds, the parse looking for the signal every buffer of text. A small deck then
    # solves. The files live in a folder of their own, removed at the end.
    with tempfile.TemporaryDirectory() as folder:
        large, small = Path(folder) / "nodes.yaml", Path(folder) / "beam.yaml"
        with open(large, "wb") as f:
            f.write(b"option: spatiale\nnodes:\n")
            f.write(b"  - {id: 1, x: 0.5, y: 1.5, z: 2.5}\n" * 8_000_000)
        small.write_text("option: plane\nmaterials: [{id: 1, E: 1000}]\n"
                         "sections: [{id: 1, kind: constant, props: {sx: 1, iz: 1}}]\n"
                         "nodes: [{id: 1, x: 0, y: 0, z: 0}, {id: 2, x: 2, y: 0, z: 0}]\n"
                         "bars: [{id: 1, n1: 1, n2: 2, section: 1, material: 1}]\n"
                         "supports: [{node: 1, fixed: [dx, dy, rz]}]\n")
        stopped = interrupted_after(f"large, small = {str(large)!r}, {str(small)!r}",
                                    "welv.solve_yaml(large)", "welv.solve_yaml(small)", 1.0)
    # Half a second on an idle machine; the bound leaves room for a loaded one.
    assert stopped < PROMPT


# The long call on a worker thread while the main thread waits for it: the signal reaches the
# interpreter's handler, which runs on the main thread only once the call lets it; the call
# itself sees the signal and ends with KeyboardInterrupt, the main thread gets its own.
THREAD_CHILD = MODELS + textwrap.dedent("""
    import signal, sys, threading
    {setup}
    {handler}
    outcome = []

    def run(call):
        try:
            call()
            outcome.append("finished")
        except KeyboardInterrupt:
            outcome.append("interrupted")

    worker = threading.Thread(target=run, args=(lambda: {long},))
    print("start", flush=True)
    try:
        worker.start()  # the call may hold the interpreter before start() returns
        worker.join()
    except KeyboardInterrupt:
        worker.join()
    print(outcome[0], flush=True)
    worker = threading.Thread(target=run, args=(lambda: {short},))
    worker.start()
    worker.join()
    print(outcome[1], flush=True)
""")

# (set-up, long call, short call, a SIGINT handler of the script's own or None, what the
# worker's long call does)
THREAD_CASES = {
    "influence_surface": (*CASES["influence_surface"], None, "interrupted"),
    "staged run": (*CASES["staged run"], None, "interrupted"),
    "cqc": (*CASES["cqc"], None, "interrupted"),
    # A handler of the script's own decides what Ctrl-C means, on the main thread, once the call
    # lets it run: the call (200 steps on 3000 DOFs, seconds) goes on to its end.
    "own handler": ("m, n = heavy_deck(10, 50)", "m.time_history(1e-3, [[0.0] * n] * 200)",
                    "m.time_history(1e-3, [[0.0] * n] * 2)",
                    "signal.signal(signal.SIGINT, lambda *a: print('handled', flush=True))",
                    "finished"),
}


@pytest.mark.parametrize("name", list(THREAD_CASES))
def test_sigint_stops_a_call_on_another_thread(name):
    setup, long, short, handler, outcome = THREAD_CASES[name]
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    code = THREAD_CHILD.format(setup=setup, long=long, short=short, handler=handler or "")
    child = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, env=env)
    try:
        assert child.stdout.readline() == "start\n"
        time.sleep(1.0 if handler is None else 0.2)
        child.send_signal(signal.SIGINT)
        sent = time.monotonic()
        if handler is not None:
            assert child.stdout.readline() == "handled\n", child.stderr.read()
        line = child.stdout.readline()
        assert line == outcome + "\n", child.stderr.read()
        if handler is None:
            assert time.monotonic() - sent < PROMPT
        assert child.stdout.readline() == "finished\n", child.stderr.read()
        assert child.wait(timeout=60) == 0
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()


# (set-up, the long call, a short call on the same objects) of calls that build their results
# for seconds: the rows of a seismic force history (the engine's, then the lists of floats they
# become) and UELM stage 1 of ten million hangers (a catenary inversion per segment).
BUILDERS = {
    "seismic_force": (
        "m = welv.Model(); mat = m.add_material(3.5e10, rho=2500.0); "
        "sec = m.add_section(sx=1.0, ix=0.2, iy=0.1, iz=0.1); "
        "ns = [m.add_node(2.0 * i, 0, 0) for i in range(11)]; "
        "[m.add_bar(a, b, sec, mat) for a, b in zip(ns, ns[1:])]; "
        "m.support(ns[0], 'dx dy dz rx'); m.support(ns[-1], 'dy dz')",
        "m.seismic_force(2, [0.0] * 500_000)", "m.seismic_force(2, [0.0] * 10)"),
    "uelm_stage1": (
        "n = 10**7; hx = [100.0 * (i + 1) / (n + 1) for i in range(n)]; loads = [3.0] * n",
        "welv.uelm_stage1(0.0, 0.0, 100.0, 0.0, hx, loads, n // 2, 10.0, 1e12, 0.0)",
        "welv.uelm_stage1(0.0, 0.0, 100.0, 0.0, hx[:10], loads[:10], 5, 10.0, 1e12, 0.0)"),
}


@pytest.mark.parametrize("name", list(BUILDERS))
def test_sigint_stops_a_result_being_built_promptly(name):
    setup, long, short = BUILDERS[name]
    # Half a second on an idle machine; the bound leaves room for a loaded one.
    assert interrupted_after(setup, long, short, 1.0) < PROMPT


# The module is the process's (its classes, its worker threads, its SIGINT handler and the thread
# that runs the signal handlers): a sub-interpreter's import is refused, and leaves the main
# interpreter's as it was. Imported there, it took the sub-interpreter's thread for the main one,
# and a long call on the real main thread then ran a handler of the script's own only when it
# ended (8 s later here, instead of at once).
SUB_INTERPRETER_CHILD = MODELS + textwrap.dedent("""
    import signal, sys, threading

    def import_in_a_sub_interpreter():
        # The sub-interpreter prints what its import gives.
        code = ("try:\\n    import welv\\n    print('imported', flush=True)\\n"
                "except ImportError as e:\\n    print(f'ImportError: {e}', flush=True)\\n")
        if sys.version_info >= (3, 13):
            import _interpreters as subs
            iid = subs.create("legacy")
        else:
            import _xxsubinterpreters as subs
            # From 3.12 a new interpreter has a lock of its own unless asked otherwise, and the
            # interpreter refuses the module itself, before the module's own check.
            iid = subs.create() if sys.version_info < (3, 12) else subs.create(isolated=False)
        try:
            subs.run_string(iid, code)
        finally:
            subs.destroy(iid)

    m = column()
    m.solve_nonlinear(substeps=4)
    worker = threading.Thread(target=import_in_a_sub_interpreter)
    worker.start()
    worker.join()

    class Stop(Exception):
        pass

    def stop(*_):
        raise Stop()

    signal.signal(signal.SIGINT, stop)
    print("start", flush=True)
    try:
        m.solve_nonlinear(substeps=200000)  # about half a minute
        print("finished", flush=True)
    except Stop:
        print("stopped", flush=True)
""")


def test_a_sub_interpreter_is_refused_and_the_main_thread_keeps_its_handlers():
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    child = subprocess.Popen([sys.executable, "-c", SUB_INTERPRETER_CHILD],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
    try:
        assert child.stdout.readline() == (
            "ImportError: welv cannot be imported in a sub-interpreter: its classes, its worker "
            "threads and its handling of Ctrl-C belong to the whole process; import it in the "
            "main interpreter\n"), child.stderr.read()
        assert child.stdout.readline() == "start\n", child.stderr.read()
        time.sleep(1.0)
        child.send_signal(signal.SIGINT)
        sent = time.monotonic()
        assert child.stdout.readline() == "stopped\n", child.stderr.read()
        assert time.monotonic() - sent < PROMPT
        assert child.wait(timeout=60) == 0
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
