"""The staged second-order increment ends in the second-order balance of the whole state: the axial
force an increment adds acts on the displacements already there, so that an unchanged structure
ends where `solve_second_order` of all its loads does, whatever the order and the split of the
loads. Bars activated between increments take their elastic forces from their activation and their
P-Delta on the whole motion of their nodes.

Checked against the one-step solve of the same loads (a cantilever at half its critical load, with
and without a rigid link at its head, and random 3-D frames), statics of the deformed shape, the
closed-form amplification, a dense numpy solution of a pier built in two lifts, and the rule for
increments applied under the linear regime before the second-order one.
"""
import math

import numpy as np
import pytest

import welv

COMPS = ("dx", "dy", "dz", "rx", "ry", "rz")
CONCRETE = welv.Concrete("ec2", 30.0)


def apply(target, loads):
    """Adds loads to a LoadCase or PhaseLoads: ("node", node, fx, fy, fz), ("bar", bar, wz) or
    ("weight",)."""
    for kind, *args in loads:
        if kind == "node":
            node, fx, fy, fz = args
            target.nodal_force(node, fx=fx, fy=fy, fz=fz)
        elif kind == "bar":
            target.bar_uniform(args[0], wz=args[1])
        else:
            target.self_weight()


def staged(m, bars, supports, stages):
    """The structure activated at once, then one increment per stage (regime, loads); the final
    state as Results (its case 0)."""
    t = welv.Timeline()
    t.activate(bars=bars, supports=supports)
    for regime, loads in stages:
        t.set_regime(regime)
        p = welv.PhaseLoads()
        apply(p, loads)
        t.charg(p)
    return m.solve_phasage(CONCRETE, 28.0, t).results()


def one_step(m, loads, **options):
    """solve_second_order of a new load case of all `loads`: its Results (case 0)."""
    case = m.load_case()
    apply(case, loads)
    return m.solve_second_order(case.id - 1, **options).results()


def state(results, nodes, supports, case=0):
    """Displacements at `nodes` and reactions at `supports` in one case, as two arrays."""
    u = np.array([[results.node_disp(n, c, case) for c in COMPS] for n in nodes])
    r = np.array([[results.reaction(n, c, case) for c in COMPS] for n in supports])
    return u, r


def gap(a, b):
    return np.abs(a - b).max() / np.abs(b).max()


# --- a cantilever at half its critical load ------------------------------------------------------

E, I, A, L, BARS = 2.1e11, 1e-4, 1e-2, 10.0, 20
P = 0.5 * math.pi**2 / 4 * E * I / L**2
H = 1e3


def cantilever(link=None):
    """A steel column clamped at its foot, in BARS bars; with `link`, the head node stands off the
    top of the last bar by -link (that bar's extremity offset: a rigid link across it). Returns
    the model, its bars, the foot and the head."""
    m = welv.Model()
    mat = m.add_material(E, nu=0.3)
    sec = m.add_section(sx=A, ix=2 * I, iy=I, iz=I)
    nodes = [m.add_node(0.0, 0.0, L * k / BARS) for k in range(BARS)]
    top = (0.0, 0.0, L) if link is None else (-link[0], -link[1], L - link[2])
    nodes.append(m.add_node(*top))
    bars = [m.add_bar(a, b, sec, mat) for a, b in zip(nodes[:-2], nodes[1:-1])]
    bars.append(m.add_bar(nodes[-2], nodes[-1], sec, mat, ecc_ex=link))
    m.support(nodes[0], "dx dy dz rx ry rz")
    return m, bars, nodes[0], nodes[-1]


@pytest.mark.parametrize("link", [None, (0.3, 0.0, -0.5)], ids=["plain", "link"])
@pytest.mark.parametrize("order", ["HP", "H P", "P H", "H P -P P"])
def test_the_order_of_the_loads_does_not_change_the_state(link, order):
    m, bars, foot, head = cantilever(link)
    load = {"H": ("node", head, H, 0.0, 0.0), "P": ("node", head, 0.0, 0.0, -P),
            "-P": ("node", head, 0.0, 0.0, P)}
    u1, r1 = state(one_step(m, [load["H"], load["P"]]), [head], [foot])
    stages = [("second_order", [load["H"], load["P"]] if step == "HP" else [load[step]])
              for step in order.split()]
    u, r = state(staged(m, bars, [foot], stages), [head], [foot])
    assert gap(u, u1) < 1e-9
    assert gap(r, r1) < 1e-9
    assert r[0][0] == pytest.approx(-H, rel=1e-9)
    assert r[0][2] == pytest.approx(P, rel=1e-9)
    if link is None:
        # Statics of the deformed shape: the foot holds H on the column's height and P on the
        # head's sway; and the sway is the beam-column's closed form, 3 (tan kL - kL) / (kL)^3
        # times the first-order one (k^2 = P / EI), to the mesh's error.
        assert r[0][4] == pytest.approx(-(H * L + P * u[0][0]), rel=1e-9)
        kl = L * math.sqrt(P / (E * I))
        exact = 3 * (math.tan(kl) - kl) / kl**3 * H * L**3 / (3 * E * I)
        assert u[0][0] == pytest.approx(exact, rel=1e-7)


# --- random 3-D frames ---------------------------------------------------------------------------

def random_frame(seed, share, push):
    """A 3-D frame of 1-3 by 1-2 bays and 2-5 storeys, its nodes jittered, its columns rolled,
    feet clamped or pinned; its loads in three groups: its self weight ("S"), loads down on its
    head nodes and beams at `share` of their critical multiplier with the weight ("V"), and
    pushes of up to `push` across at every storey node ("L"). Returns the model, its bars, its
    feet, its node count and the groups."""
    rng = np.random.default_rng(seed)
    m = welv.Model()
    mat = m.add_material(rng.uniform(2e10, 4e10), nu=0.2, rho=2500.0)

    def section():
        b, h = rng.uniform(0.3, 0.8, 2)
        return m.add_section(sx=b * h, ix=0.2 * b * h * min(b, h) ** 2, iy=b * h**3 / 12,
                             iz=h * b**3 / 12)

    columns, beams = [section(), section()], [section(), section()]
    nx, ny, storeys = rng.integers(1, 4), rng.integers(1, 3), rng.integers(2, 6)
    bay_x, bay_y = rng.uniform(4.0, 9.0, 2)
    grid = {}
    for k in range(storeys + 1):
        for j in range(ny + 1):
            for i in range(nx + 1):
                jitter = rng.uniform(-0.2, 0.2, 3) if k else np.zeros(3)
                grid[i, j, k] = m.add_node(i * bay_x + jitter[0], j * bay_y + jitter[1],
                                           3.5 * k + jitter[2])
    bars, beam_bars = [], []
    for k in range(storeys):
        for j in range(ny + 1):
            for i in range(nx + 1):
                bars.append(m.add_bar(grid[i, j, k], grid[i, j, k + 1],
                                      columns[rng.integers(2)], mat, beta=rng.uniform(0, 90)))
    for k in range(1, storeys + 1):
        spans = [((i, j, k), (i + 1, j, k)) for j in range(ny + 1) for i in range(nx)]
        spans += [((i, j, k), (i, j + 1, k)) for i in range(nx + 1) for j in range(ny)]
        for a, b in spans:
            beam_bars.append(m.add_bar(grid[a], grid[b], beams[rng.integers(2)], mat))
    bars += beam_bars
    feet = [grid[i, j, 0] for j in range(ny + 1) for i in range(nx + 1)]
    for n, foot in enumerate(feet):
        clamped = n in (0, len(feet) - 1) or rng.uniform() < 0.7
        m.support(foot, "dx dy dz rx ry rz" if clamped else "dx dy dz")
    head = [grid[i, j, storeys] for j in range(ny + 1) for i in range(nx + 1)]
    down = [("node", n, 0.0, 0.0, -1e5 * rng.uniform(0.5, 1.5)) for n in head]
    down += [("bar", b, -2e4 * rng.uniform(0.5, 1.5)) for b in beam_bars]
    probe = m.load_case()
    apply(probe, [("weight",)] + down)
    critical = m.buckling_lambda_bisection(probe.id - 1)
    groups = {
        "S": [("weight",)],
        "V": [(kind, *args[:-1], args[-1] * share * critical) for kind, *args in down],
        "L": [("node", grid[i, j, k], *(push * rng.uniform(-1, 1, 2)), 0.0)
              for k in range(1, storeys + 1) for j in range(ny + 1) for i in range(nx + 1)],
    }
    return m, bars, feet, len(grid), groups


SPLITS = ["SV L", "L SV", "S L V"]


def split_against_one_step(seed, share, push):
    """For each split of the frame's loads into increments: None where the staged run and the
    one-step solve (with the staged increment's iteration limit) agree within 1e-8
    (displacements of every node, reactions), else what differs; and whether the one-step solve
    refused."""
    m, bars, feet, nodes, groups = random_frame(seed, share, push)
    everything = groups["S"] + groups["V"] + groups["L"]
    try:
        once = state(one_step(m, everything, max_iterations=100), range(1, nodes + 1), feet)
    except ValueError as e:
        once = str(e)
    outcome = {}
    for split in SPLITS:
        stages = [("second_order", [load for g in step for load in groups[g]])
                  for step in split.split()]
        try:
            u, r = state(staged(m, bars, feet, stages), range(1, nodes + 1), feet)
        except ValueError as e:
            outcome[split] = f"staged refused: {e}"
            continue
        if isinstance(once, str):
            outcome[split] = None  # answered where the one-step solve refuses: no verdict
        elif max(gap(u, once[0]), gap(r, once[1])) > 1e-8:
            outcome[split] = f"off by {gap(u, once[0]):.1e} (reactions {gap(r, once[1]):.1e})"
        else:
            outcome[split] = None
    return outcome, isinstance(once, str)


def test_random_frames_end_where_the_one_step_solve_does():
    failures = []
    for seed in range(20):
        share = np.random.default_rng(1000 + seed).uniform(0.3, 0.9)
        outcome, refused = split_against_one_step(seed, share, 2e4)
        assert not refused
        failures += [f"frame {seed}, {split}: {what}" for split, what in outcome.items() if what]
    assert not failures, "\n".join(failures)


def test_an_increment_is_refused_only_where_the_one_step_solve_is():
    # Loads near the critical ones with pushes that sway the storeys by up to their height: the
    # fixed point converges slowly (up to 32 iterations, beyond solve_second_order's default
    # 30) or not at all, and the tangent may go indefinite. A staged run, its iteration measured
    # and judged as the one-step solve's, answers wherever that answers, the same state.
    failures, refusals = [], 0
    for seed in range(40):
        share = np.random.default_rng(2000 + seed).uniform(0.5, 0.95)
        outcome, refused = split_against_one_step(seed, share, 1e7)
        refusals += refused
        for split, what in outcome.items():
            if what and not (refused and what.startswith("staged refused")):
                failures.append(f"frame {seed}, {split}: {what}")
    assert refusals > 0  # the table reaches where the one-step solve refuses
    assert not failures, "\n".join(failures)


# --- a pier built in two lifts -------------------------------------------------------------------

EP, AP, IP = 3.5e10, 0.8, 0.05
LIFT, PER_LIFT = 10.0, 5


def beam_matrices(h):
    """The plane beam of length h in the (x, z) plane along z, DOFs (dx, dz, ry) at each end, ry
    the slope d(dx)/dz: its elastic stiffness, its geometric stiffness per unit tension (the
    consistent one of cubic shape functions) and the gradient of its axial force."""
    ka, kb = EP * AP / h, EP * IP / h**3
    k = np.zeros((6, 6))
    k[np.ix_([1, 4], [1, 4])] = ka * np.array([[1, -1], [-1, 1]])
    bend = [0, 2, 3, 5]
    k[np.ix_(bend, bend)] = kb * np.array([[12, 6 * h, -12, 6 * h], [6 * h, 4 * h * h, -6 * h, 2 * h * h],
                                           [-12, -6 * h, 12, -6 * h], [6 * h, 2 * h * h, -6 * h, 4 * h * h]])
    g = np.zeros((6, 6))
    g[np.ix_(bend, bend)] = np.array([[36, 3 * h, -36, 3 * h], [3 * h, 4 * h * h, -3 * h, -h * h],
                                      [-36, -3 * h, 36, -3 * h], [3 * h, -h * h, -3 * h, 4 * h * h]]) / (30 * h)
    dn = np.zeros(6)
    dn[1], dn[4] = -ka, ka
    return k, g, dn


def dense_pier(steps):
    """The pier's sequence solved on its own, densely: `steps` are ("activate", bars) or
    ("load", node, fx, fz) or ("state",); bar b (from 0) joins nodes b and b + 1. Each loaded
    state is the second-order balance of everything applied: every active bar's elastic forces
    from its activation, k (u - u_at_activation), plus its geometric stiffness under its axial
    force on the nodes' whole displacements, are the loads; nodes of no active bar stay where
    they are. Returns the (dx, dz, ry) of every node and the foot's reactions at each "state"
    step and at the end."""
    nodes = 2 * PER_LIFT + 1
    k, g, dn = beam_matrices(LIFT / PER_LIFT)
    u, f = np.zeros(3 * nodes), np.zeros(3 * nodes)
    cast = {}  # bar -> its nodes' displacements at its activation
    states = []

    def balance(v):
        r, jac = -f.copy(), np.zeros((3 * nodes, 3 * nodes))
        for b, at in cast.items():
            s = slice(3 * b, 3 * b + 6)
            n = dn @ (v[s] - at)
            r[s] += k @ (v[s] - at) + n * (g @ v[s])
            jac[s, s] += k + n * g + np.outer(g @ v[s], dn)
        return r, jac

    for step in steps + [("state",)]:
        if step[0] == "activate":
            for b in step[1]:
                cast[b] = u[3 * b:3 * b + 6].copy()
            continue
        if step[0] == "state":
            states.append((u.reshape(nodes, 3).copy(), balance(u)[0][:3]))
            continue
        f[3 * step[1]:3 * step[1] + 2] += step[2:]
        free = sorted({3 * n + c for b in cast for n in (b, b + 1) for c in range(3)} - {0, 1, 2})
        for _ in range(50):
            r, jac = balance(u)
            du = np.linalg.solve(jac[np.ix_(free, free)], -r[free])
            u[free] += du
            if np.abs(du).max() <= 1e-15 * np.abs(u).max():
                break
    return states


def test_a_pier_built_in_lifts_against_a_dense_solution():
    # The first lift is pushed across and loaded at its top before the second is cast on it: the
    # second lift's first bar starts stress-free from its displaced foot. Then the head is pushed
    # across, and the deck's weight put on it: its compression acts on all the sway, the first
    # lift's included.
    m = welv.Model()
    mat = m.add_material(EP, nu=0.2)
    sec = m.add_section(sx=AP, ix=2 * IP, iy=IP, iz=IP)
    nodes = [m.add_node(0.0, 0.0, LIFT / PER_LIFT * i) for i in range(2 * PER_LIFT + 1)]
    bars = [m.add_bar(a, b, sec, mat) for a, b in zip(nodes, nodes[1:])]
    m.support(nodes[0], "dx dy dz rx ry rz")
    critical = math.pi**2 * EP * IP / (4 * (2 * LIFT) ** 2)
    lift1, head = PER_LIFT, 2 * PER_LIFT
    steps = [("activate", range(PER_LIFT)), ("load", lift1, 0.01 * critical, -0.2 * critical),
             ("activate", range(PER_LIFT, 2 * PER_LIFT)), ("load", head, 0.01 * critical, 0.0),
             ("state",), ("load", head, 0.0, -0.4 * critical)]
    t = welv.Timeline()
    t.set_regime("second_order")
    for step in steps:
        if step[0] == "activate":
            t.activate(bars=[bars[b] for b in step[1]], supports=[nodes[0]] if 0 in step[1] else [])
        elif step[0] == "load":
            p = welv.PhaseLoads()
            p.nodal_force(nodes[step[1]], fx=step[2], fz=step[3])
            t.charg(p)
        else:
            t.etat("across")
    got = m.solve_phasage(CONCRETE, 28.0, t).results()
    want = dense_pier(steps)
    for case, (u, reactions) in enumerate(want):
        u_got = np.array([[got.node_disp(n, c, case) for c in ("dx", "dz", "ry")] for n in nodes])
        r_got = np.array([got.reaction(nodes[0], c, case) for c in ("dx", "dz", "ry")])
        assert gap(u_got, u) < 1e-9
        assert gap(r_got, reactions) < 1e-9
    # The deck's weight amplified the sway the earlier stages left, the first lift's too.
    assert abs(want[1][0][lift1][0]) > 1.2 * abs(want[0][0][lift1][0])


# --- increments under the linear regime before the second-order one ------------------------------

def sway(m, head, loads, second_order):
    """The head sway of the cantilever `m` under `loads` in one step, linearly or in second
    order."""
    case = m.load_case()
    apply(case, loads)
    if second_order:
        return m.solve_second_order(case.id - 1).results().node_disp(head, "dx")
    return m.solve().node_disp(head, "dx", case.id - 1)


@pytest.mark.parametrize("rule", ["P H1 linear, then H2", "H1 linear, then P",
                                  "P H1, then H2 linear"])
def test_each_increment_is_answered_under_its_own_regime(rule):
    # An increment under the linear regime is answered linearly and stays so: its own P-Delta,
    # which was not asked for, is not added later. One under the second-order regime is in
    # second-order balance about the whole state: its axial forces act on the sway already there
    # (the deck's weight on a linear sway), and the axial forces already there on its sway.
    m, bars, foot, head = cantilever()
    h1, h2 = ("node", head, H, 0.0, 0.0), ("node", head, 0.4 * H, 0.0, 0.0)
    p = ("node", head, 0.0, 0.0, -P)
    stages, parts = {
        "P H1 linear, then H2": ([("linear", [p, h1]), ("second_order", [h2])],
                                 [([h1], False), ([p, h2], True)]),
        "H1 linear, then P": ([("linear", [h1]), ("second_order", [p])], [([p, h1], True)]),
        "P H1, then H2 linear": ([("second_order", [p, h1]), ("linear", [h2])],
                                 [([p, h1], True), ([h2], False)]),
    }[rule]
    expected = sum(sway(m, head, loads, second) for loads, second in parts)
    got = staged(m, bars, [foot], stages).node_disp(head, "dx")
    assert got == pytest.approx(expected, rel=1e-9)
