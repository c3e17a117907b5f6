"""Time integration, force histories, bar-force history and the HSLM resonance sweep from
Python: the one-DOF axial bar against the closed form and a reference integrator, tables for the
builders, the refusals behind each method's prefix."""

import math
import re
import subprocess
import sys

import pytest

import welv
from test_blas import child_env
from test_message_texts import message_number
from test_script_functions import MAPPED_MEMORY

NAN = float("nan")
K_BAR = 2.1e11 * 0.01 / 2.0          # EA/L of the axial bar
M_BAR = 7850.0 * 0.01 * 2.0 / 3.0    # its consistent mass at the free end
OMEGA = 4479.2515298


def axial_bar(rot_alpha=None):
    """(0,0,0)-(2,0,0), E 2.1e11, rho 7850, A 0.01; only dx of node 2 is free."""
    m = welv.Model()
    mat = m.add_material(2.1e11, rho=7850.0)
    sec = m.add_section(sx=0.01, ix=1e-5, iy=1e-5, iz=1e-5)
    a, b = m.add_node(0, 0, 0), m.add_node(2, 0, 0)
    m.add_bar(a, b, sec, mat)
    m.support(a, "dx dy dz rx ry rz")
    if rot_alpha is None:
        m.support(b, "dy dz rx ry rz")
    else:
        m.support(b, "dy dz rx ry rz", rot_alpha=rot_alpha)
    return m


DECK_BLOCKED = {0: "dx dy dz rx", -1: "dy dz"}


def deck(n_bars=4, length=4.0, **bar_kw):
    """A simply supported beam along X, E 3.5e10, rho 2500, A 1.0, stations at s = x."""
    m = welv.Model()
    mat = m.add_material(3.5e10, rho=2500.0)
    sec = m.add_section(sx=1.0, ix=0.2, iy=0.1, iz=0.1)
    nodes = [m.add_node(length * i / n_bars, 0, 0) for i in range(n_bars + 1)]
    for a, b in zip(nodes, nodes[1:]):
        m.add_bar(a, b, sec, mat, **bar_kw)
    m.support(nodes[0], DECK_BLOCKED[0])
    m.support(nodes[-1], DECK_BLOCKED[-1])
    return m, nodes


def free_index(n_nodes, blocked, node_pos, comp):
    """The free index of (node position, comp): DOFs numbered node by node, blocked skipped."""
    names = ["dx", "dy", "dz", "rx", "ry", "rz"]
    k = 0
    for p in range(n_nodes):
        held = blocked.get(p, blocked.get(p - n_nodes, "")).split()
        for c in range(6):
            if names[c] in held:
                if (p, c) == (node_pos, comp):
                    return None
                continue
            if (p, c) == (node_pos, comp):
                return k
            k += 1
    return k  # the free-DOF count


def reference_sdof(k, m, dt, forces, u0, v0, a_r, b_r, gamma, beta, alpha):
    """The acceleration-form HHT/Newmark recursion on one DOF, written out plainly."""
    c = a_r * m + b_r * k
    keff = m + (1 + alpha) * gamma * dt * c + (1 + alpha) * beta * dt * dt * k
    u, v = u0, v0
    a = ((forces[0] if forces else 0.0) - c * v - k * u) / m
    out = [u]
    for n in range(len(forces) - 1):
        ut = u + dt * v + (0.5 - beta) * dt * dt * a
        vt = v + (1 - gamma) * dt * a
        uh = (1 + alpha) * ut - alpha * u
        vh = (1 + alpha) * vt - alpha * v
        r = (1 + alpha) * forces[n + 1] - alpha * forces[n] - c * vh - k * uh
        a = r / keff
        u, v = ut + beta * dt * dt * a, vt + gamma * dt * a
        out.append(u)
    return out


def test_free_vibration_of_the_axial_bar_against_the_closed_form():
    m = axial_bar()
    d, v, a, e = m.time_history(1e-4, [[0.0]] * 101, u0=[1e-3])
    assert len(d) == len(v) == len(a) == len(e) == 101
    assert d[1][0] == pytest.approx(9.044730857e-4, rel=1e-9)
    assert d[10][0] == pytest.approx(-3.011068959e-4, rel=1e-9)
    assert d[100][0] == pytest.approx(9.965524535e-4, rel=1e-9)
    theta = 2 * math.atan(OMEGA * 1e-4 / 2)
    assert [x[0] for x in d] == pytest.approx([1e-3 * math.cos(n * theta) for n in range(101)],
                                              abs=1e-12)
    assert e == pytest.approx([525.0] * 101, rel=1e-9)
    assert a[0][0] == pytest.approx(-K_BAR * 1e-3 / M_BAR)
    hht = m.time_history(1e-4, [[0.0]] * 101, u0=[1e-3], scheme="hht", alpha=0.0)
    assert hht[0] == d
    linear = m.time_history(1e-4, [[0.0]] * 101, u0=[1e-3], scheme="linear")[0]
    assert max(abs(x[0]) for x in linear) <= 1e-3 * (1 + 1e-9)


@pytest.mark.parametrize("scheme,alpha,gamma,beta,used_alpha", [
    ("average", -0.3, 0.5, 0.25, 0.0),
    ("Average_Acceleration", 0.0, 0.5, 0.25, 0.0),
    ("linear", -0.3, 0.5, 1 / 6, 0.0),
    ("LINEAR_acceleration", 0.0, 0.5, 1 / 6, 0.0),
    ("HHT", -0.1, 0.6, 0.3025, -0.1),
    ("hht", -1 / 3, (1 + 2 / 3) / 2, (4 / 3) ** 2 / 4, -1 / 3),
])
def test_schemes_follow_the_reference_recursion(scheme, alpha, gamma, beta, used_alpha):
    m = axial_bar()
    dt = 2e-4
    forces = [5e3 * math.sin(3000.0 * n * dt) for n in range(40)]
    d, v, a, e = m.time_history(dt, [[f] for f in forces], u0=[1e-4], v0=[0.05],
                                rayleigh=(20.0, 1e-6), scheme=scheme, alpha=alpha)
    ref = reference_sdof(K_BAR, M_BAR, dt, forces, 1e-4, 0.05, 20.0, 1e-6, gamma, beta,
                         used_alpha)
    assert [x[0] for x in d] == pytest.approx(ref, rel=1e-9, abs=1e-15)


def test_initial_state_only_and_rest():
    m = axial_bar()
    d, v, a, e = m.time_history(1e-3, [])
    assert (d, v, a, e) == ([[0.0]], [[0.0]], [[0.0]], [0.0])
    d, v, a, e = m.time_history(1e-3, [[M_BAR * 2.0]], u0=[0.0], v0=[1.0])
    assert a == [[pytest.approx(2.0)]] and e == [pytest.approx(0.5 * M_BAR)]
    d, _, _, e = m.time_history(1e-3, [[0.0]] * 5)
    assert d == [[0.0]] * 5 and e == [0.0] * 5


def test_time_history_refusals():
    m = axial_bar()
    prefix = "time history failed: time_integrate: "
    cases = [
        (dict(dt=1e-3, force=[[0.0, 1.0]], u0=[1.0, 2.0], v0=[1.0, 2.0]),
         "u0 has 2 entries, expected 1 free DOFs"),
        (dict(dt=1e-3, force=[[0.0, 1.0]], v0=[1.0, 2.0]),
         "v0 has 2 entries, expected 1 free DOFs"),
        (dict(dt=1e-3, force=[[0.0], [], [1.0, 2.0]]),
         "force row 1 has 0 entries, expected 1 free DOFs"),
        (dict(dt=NAN, force=[[0.0]] * 3), "dt must be finite and > 0 (got NaN)"),
    ]
    # The damping and the step's size, judged before the mass or a step's matrix is factored.
    bad_rayleigh = ("rayleigh = ({}, {}) refused: alpha and beta of C = alpha M + beta K must be "
                    "finite and >= 0 (a negative one feeds energy into the modes); calibrate "
                    "them on two modes with rayleigh_from_damping")
    for pair, shown in [((NAN, NAN), ("NaN", "NaN")), ((math.inf, 0.0), ("inf", "0")),
                        ((0.0, -math.inf), ("0", "-inf")), ((-0.5, 2.0), ("-0.5", "2")),
                        ((0.5, -2.0), ("0.5", "-2"))]:
        cases.append((dict(dt=1e-3, force=[[0.0]] * 3, rayleigh=pair),
                      bad_rayleigh.format(*shown)))
    for kwargs, text in cases:
        with pytest.raises(ValueError) as err:
            m.time_history(**kwargs)
        assert str(err.value) == prefix + text
    # Sizes that overflow the step's matrix (their values printed by the number rule).
    overflows = [
        (dict(dt=1e300, force=[[0.0]] * 3),
         "dt = {} refused: the step's effective matrix M + gamma dt C + beta dt^2 K overflows the "
         "floating-point range on this model; give dt in seconds, a fraction of the shortest "
         "period of interest"),
        (dict(dt=1e-3, force=[[0.0]] * 3, rayleigh=(1e300, 1e300)),
         "rayleigh = ({}, {}) refused: C = alpha M + beta K overflows the floating-point range "
         "on this model; give alpha in 1/s and beta in s, as rayleigh_from_damping returns "
         "them"),
    ]
    for kwargs, text in overflows:
        with pytest.raises(ValueError) as err:
            m.time_history(**kwargs)
        pattern = re.escape(prefix + text).replace(re.escape("{}"), r"[0-9.e+]+")
        assert re.fullmatch(pattern, str(err.value)), str(err.value)
    massless = welv.Model()
    mat = massless.add_material(2.1e11, rho=0.0)
    sec = massless.add_section(sx=0.01, ix=1e-5, iy=1e-5, iz=1e-5)
    a, b = massless.add_node(0, 0, 0), massless.add_node(2, 0, 0)
    massless.add_bar(a, b, sec, mat)
    massless.support(a, "dx dy dz rx ry rz")
    massless.support(b, "dy dz rx ry rz")
    with pytest.raises(ValueError, match="mass matrix not positive-definite$"):
        massless.time_history(1e-3, [[0.0]])
    with pytest.raises(ValueError, match=r"time_integrate: dt = [0-9.e+]+ refused: "):
        massless.time_history(1e300, [[0.0]])
    with pytest.raises(ValueError) as err:
        m.time_history(1e-3, [], scheme="")
    assert str(err.value) == "unknown scheme ''"
    with pytest.raises(ValueError) as err:
        m.time_history(1e-3, [], scheme="Wilson")
    assert str(err.value) == "unknown scheme 'wilson'"
    for name in ("u0", "v0", "rayleigh"):
        with pytest.raises(TypeError):
            m.time_history(1e-3, [], **{name: None})


def test_seismic_and_harmonic_builders():
    m = axial_bar()
    assert m.seismic_force(0, [1.0, -2.0]) == [[pytest.approx(-52.333333)],
                                               [pytest.approx(104.666667)]]
    assert m.seismic_force(1, [1.0]) == [[0.0]] and m.seismic_force(0, []) == []
    rows = m.harmonic_force(2, 0, 10.0, 100.0, 0.01, 3)
    expected = [0.0, 8.41470985, 9.09297427, 1.41120008]
    assert [r[0] for r in rows] == pytest.approx(expected, abs=1e-8)
    assert m.harmonic_force(2, 0, 1.0, 5.0, 0.1, 0) == [[0.0]]
    assert m.harmonic_force(2, 0, math.inf, NAN, 0.1, 1)[0] == [0.0]
    cases = [
        (lambda: m.seismic_force(6, [1.0]), "seismic force failed: ",
         "seismic_force_history dir=6 must be a global direction in 0..5 (dx, dy, dz, rx, ry, "
         "rz)"),
        (lambda: m.harmonic_force(2, 6, 1.0, 1.0, 0.1, 2), "harmonic force failed: ",
         "harmonic_force_history: comp 6 must be a DOF in 0..5 (dx, dy, dz, rx, ry, rz)"),
        (lambda: m.harmonic_force(9, 0, 1.0, 1.0, 0.1, 2), "harmonic force failed: ",
         "harmonic_force_history: missing node 9"),
        (lambda: m.harmonic_force(2, 2, 1.0, 1.0, 0.1, 2), "harmonic force failed: ",
         "harmonic_force_history: DOF (node 2, comp 2) is blocked"),
    ]
    for call, prefix, text in cases:
        with pytest.raises(ValueError) as err:
            call()
        assert str(err.value) == prefix + "" + text
    with pytest.raises(ValueError, match=r"^harmonic force failed: .*dense dynamics: "):
        m.harmonic_force(2, 0, 1.0, 1.0, 0.1, 2**64 - 1)


CAPPED_HISTORY = """
import os, resource, sys, welv
m = welv.Model()
mat = m.add_material(3.5e10, rho=2500.0)
sec = m.add_section(sx=1.0, ix=0.2, iy=0.1, iz=0.1)
nodes = [m.add_node(2.0 * i, 0, 0) for i in range(11)]
for a, b in zip(nodes, nodes[1:]):
    m.add_bar(a, b, sec, mat)
m.support(nodes[0], "dx dy dz rx")
m.support(nodes[-1], "dy dz")
path = [(n, 2.0 * i) for i, n in enumerate(nodes)]
build = {
    "seismic": lambda rows: m.seismic_force(2, [1.0] * rows),
    "harmonic": lambda rows: m.harmonic_force(nodes[5], 2, 1.0, 10.0, 1e-3, rows - 1),
    "moving convoy": lambda rows: m.moving_convoy_force(path, [(0.0, -1.0)], [], 10.0, 2, 0.0,
                                                       1e-3, rows - 1),
}[sys.argv[1]]
""" + MAPPED_MEMORY + """
settle(lambda: build(1))
resource.setrlimit(resource.RLIMIT_AS, (mapped() + 1000 * 2**20, resource.RLIM_INFINITY))
for steps in (10**6, 10**4):
    try:
        rows = build(steps)
        print("rows", len(rows), len(rows[0]))
    except BaseException as e:
        print(type(e).__name__, e)
resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
"""


@pytest.mark.parametrize("history, function", [
    ("seismic", "seismic_force_history"),
    ("harmonic", "harmonic_force_history"),
    ("moving convoy", "moving_convoy_force_history"),
])
def test_force_histories_refuse_a_history_beyond_the_memory_available(history, function):
    # 10^6 rows on 60 free DOFs: 6e7 values, some 3 GB as the engine's rows and the lists
    # of floats they become, against a limit that leaves 1000 MiB (which the values alone, at
    # 8 bytes each, would fit). Refused with the figures before a row is made (not a
    # MemoryError after seconds of work); 10^4 rows then answer under the same limit.
    run = subprocess.run([sys.executable, "-c", CAPPED_HISTORY, history], capture_output=True,
                         text=True, env=child_env(), timeout=120)
    assert run.returncode == 0, run.stderr
    refusal, answer = run.stdout.splitlines()
    m = re.fullmatch(rf"ValueError {history} force failed: "
                     rf"{function}: 1000000 rows of 60 free DOFs need about ([\d.]+) GB "
                     r"of memory, more than the ([\d.]+) (MB|GB) available", refusal)
    assert m, refusal
    available = float(m[2]) * (1e6 if m[3] == "MB" else 1e9)
    assert 2.9 < float(m[1]) < 3.2 and 0.5e9 < available < 1.1e9
    assert answer == "rows 10000 60"


PEAK_OF_A_HISTORY = """
import resource, welv
m = welv.Model()
mat = m.add_material(3.5e10, rho=2500.0)
sec = m.add_section(sx=1.0, ix=0.2, iy=0.1, iz=0.1)
nodes = [m.add_node(2.0 * i, 0, 0) for i in range(11)]
for a, b in zip(nodes, nodes[1:]):
    m.add_bar(a, b, sec, mat)
m.support(nodes[0], "dx dy dz rx ry rz")
accel = [0.5] * 200000
""" + MAPPED_MEMORY + """
settle(lambda: m.seismic_force(0, [1.0]))
resource.setrlimit(resource.RLIMIT_AS, (mapped() + 300 * 2**20, resource.RLIM_INFINITY))
try:
    m.seismic_force(0, accel)
except ValueError as e:
    print(e)
resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
# The peak of this program's own memory (ru_maxrss also keeps that of the process it was started
# from, a test runner larger than this whole script).
def peak_kib():
    with open("/proc/self/status") as status:
        return next(int(l.split()[1]) for l in status if l.startswith("VmHWM:"))
before = peak_kib()
rows = m.seismic_force(0, accel)
print(len(rows), len(rows[0]), peak_kib() - before)
"""


@pytest.mark.not_under_sanitizer("its allocator counts bytes of its own in the peak measured")
def test_a_force_history_takes_no_more_memory_than_its_guard_counts():
    # 200,000 rows on 60 free DOFs: the count of the guard (the engine's rows and the lists of
    # floats they become, held together while the lists are made) is refused under a limit
    # leaving 300 MiB; made without a limit, the history raises the process's peak by no more
    # than that count, and by at least 3/4 of it (the count is no blind margin either). Counting
    # the float objects at their size asked, not at the interpreter's blocks, left the peak
    # 14 % above the count, and a limit between the two answered with a MemoryError.
    run = subprocess.run([sys.executable, "-c", PEAK_OF_A_HISTORY], capture_output=True,
                         text=True, env=child_env(), timeout=120)
    assert run.returncode == 0, run.stderr
    refusal, made = run.stdout.splitlines()
    m = re.fullmatch(r"seismic force failed: seismic_force_history: "
                     r"200000 rows of 60 free DOFs need about (\d+) MB of memory, more than the "
                     r"\d+ MB available", refusal)
    assert m, refusal
    count_kib = int(m[1]) * 1e6 / 1024
    rows, columns, peak_kib = map(int, made.split())
    assert (rows, columns) == (200000, 60)
    assert 0.75 * count_kib <= peak_kib <= count_kib, (peak_kib, count_kib)


def test_moving_convoy_shares():
    m, nodes = deck()
    path = [(n, float(i)) for i, n in enumerate(nodes)]
    dz = [free_index(5, DECK_BLOCKED, p, 2) for p in range(5)]   # None at both supports
    n_free = free_index(5, DECK_BLOCKED, 5, 0)

    def row0(axles, segments, r0=0.0):
        row = m.moving_convoy_force(path, axles, segments, 1.0, 2, r0, 0.5, 2)[0]
        assert len(row) == n_free
        return [0.0 if i is None else row[i] for i in dz]

    assert row0([(0.0, -1.0)], [], r0=2.0) == [0.0, 0.0, -1.0, 0.0, 0.0]
    assert row0([(0.0, -1.0)], [], r0=1.25) == [0.0, -0.75, -0.25, 0.0, 0.0]
    assert row0([(0.0, -1.0)], [], r0=0.5) == [0.0, -0.5, 0.0, 0.0, 0.0]  # half on the support
    assert row0([(0.0, -1.0)], [], r0=4.5) == [0.0] * 5
    assert row0([], [(0.25, 1.5, 3.0)]) == [0.0, 2.0, 0.0, 0.0, 0.0]
    assert row0([], [(1.2, 0.5, 1.0)]) == [0.0] * 5
    assert row0([], [(0.5, 3.0, 6.0)]) == [0.0, 2.0, 2.0, 2.0, 0.0]
    rows = m.moving_convoy_force(path, [(0.0, 1.0)], [], 2.0, 2, 1.0, 0.5, 2)
    assert [[r[i] for i in dz[1:4]] for r in rows] == [[1, 0, 0], [0, 1, 0], [0, 0, 1]]
    assert m.moving_convoy_force([], [(0.0, 1.0)], [], 1.0, 2, 0.0, 0.1, 1) == [[0.0] * n_free] * 2
    prefix = "moving convoy force failed: "
    cases = [
        ((path, [(0.0, -1.0)], [], NAN, 2, 0.0, 0.01, 3),
         "moving_convoy_force_history: axle 0 has no position at step 0 (speed, dt, r0 or its "
         "offset is not a number)"),
        ((path, [], [], 1.0, 6, 0.0, 0.01, 3),
         "moving_convoy_force_history: comp 6 must be a DOF in 0..5"),
        ((path + [(99, 5.0)], [], [], 1.0, 2, 0.0, 0.01, 3),
         "moving_convoy_force_history: missing node 99"),
        ((path + [(nodes[0], 4.0)], [], [], 1.0, 2, 0.0, 0.01, 3),
         "moving_convoy_force_history: path stations must be strictly ascending in s"),
    ]
    for args, text in cases:
        with pytest.raises(ValueError) as err:
            m.moving_convoy_force(*args)
        assert str(err.value) == prefix + text


def test_bar_force_history_and_its_refusals():
    m = axial_bar()
    f = m.bar_force_history([[1e-3], [0.0]], 1)
    assert f[0][0] == pytest.approx(-K_BAR * 1e-3) and f[0][6] == pytest.approx(K_BAR * 1e-3)
    assert f[1] == [0.0] * 12 and m.bar_force_history([], 1) == []
    prefix = "bar force history failed: bar_force_history: "
    with pytest.raises(ValueError) as err:
        m.bar_force_history([], 5)
    assert str(err.value) == prefix + "unknown bar 5"
    with pytest.raises(ValueError, match="^" + prefix + "displacement station 1 has 0 entries"):
        m.bar_force_history([[0.0], []], 1)
    art, _ = deck(n_bars=1, ry_or=True)
    exc, _ = deck(n_bars=1, ecc_or=(0.0, 0.0, 0.2))
    rot = axial_bar(rot_alpha=0.3)
    both, _ = deck(n_bars=1, ry_or=True, ecc_or=(0.0, 0.0, 0.2))
    exc_rot, _ = deck(n_bars=1, ecc_or=(0.0, 0.0, 0.2))
    exc_rot.support(1, "dx dy dz rx", rot_alpha=0.3)
    texts = [
        (art, "bar 1 has ART moment releases — its force recovery needs the condensation-"
              "operator replay (static-pipeline coupling), which the elastic time-history "
              "recovery does not do"),
        (exc, "bar 1 has an eccentric rigid link (EXC) — the node→end transform is not part of "
              "the elastic time-history recovery"),
        (rot, "bar 1 has a rotated support frame (ROT) at an end node — not part of the elastic "
              "time-history recovery"),
    ]
    texts += [(both, texts[0][1]), (exc_rot, texts[1][1])]   # refused in this order
    for model, text in texts:
        with pytest.raises(ValueError) as err:
            model.bar_force_history([], 1)
        assert str(err.value) == prefix + text


def hslm_deck():
    m, nodes = deck(n_bars=10, length=20.0)
    path = [(n, 2.0 * i) for i, n in enumerate(nodes)]
    j = free_index(11, DECK_BLOCKED, 5, 2)   # dz at mid-span
    return m, path, j


def test_hslm_sweep_matches_a_crossing_built_by_hand():
    m, path, j = hslm_deck()
    axles, segments = welv.hslm_a(1)
    largest = max(o for o, _ in axles)
    r0 = -largest
    speeds = [60.0, 80.0, 60.0]
    dt = (largest + 20.0) / 60.0 / 300
    rows = m.moving_convoy_force(path, axles, segments, 60.0, 2, r0, dt, 300)
    for scheme, alpha in (("average", 0.0), ("hht", -0.1)):
        peaks = m.hslm_resonance_sweep(path, axles, segments, 2, j, speeds, rayleigh=(0.5, 1e-4),
                                       scheme=scheme, alpha=alpha, r0=r0, nsteps_per_crossing=300)
        assert [s for s, _ in peaks] == speeds
        assert peaks[0] == peaks[2] and peaks[0][1] > 0.0 and peaks[1][1] > 0.0
        d = m.time_history(dt, rows, rayleigh=(0.5, 1e-4), scheme=scheme, alpha=alpha)[0]
        # The same steps, the sweep on sparse K and M and the history on dense ones: the two
        # differ by the rounding of 300 solves of a well-conditioned K_eff, far below 1e-9.
        assert peaks[0][1] == pytest.approx(max(abs(u[j]) for u in d), rel=1e-9), scheme
    one = m.hslm_resonance_sweep(path, axles, segments, 2, j, [60.0], r0=r0,
                                 nsteps_per_crossing=0)
    assert len(one) == 1


def test_hslm_sweep_refusals():
    m, path, j = hslm_deck()
    axles, segments = welv.hslm_a(1)
    largest = max(o for o, _ in axles)
    n_free = free_index(11, DECK_BLOCKED, 11, 0)
    prefix = "HSLM resonance sweep failed: "
    assert m.hslm_resonance_sweep(path, axles, segments, 2, j, []) == []
    cases = [
        (dict(path=[], speeds=[]), "hslm_resonance_sweep_dynamic: empty deck path"),
        (dict(speeds=[50.0], r0=0.0),
         "hslm_resonance_sweep_dynamic: the train must enter the deck: r0 + largest axle offset "
         f"= {largest!r} is past the first station s = 0; pass r0 = {-largest!r}"),
        # without a step count, a crawl would take more steps than a run may
        (dict(speeds=[1e-3], nsteps_per_crossing=None),
         "hslm_resonance_sweep_dynamic: at speed 1e-3 a crossing of length "
         f"{message_number(largest + 20.0)} takes "
         f"{message_number(float(math.ceil((largest + 20.0) / 1e-3 * 1800)))} "
         "steps at 60 per period of the highest frequency 30 Hz, more than 10000000; give "
         "nsteps_per_crossing"),
        (dict(privileged_free_dof=n_free, r0=-largest, speeds=[50.0]),
         f"hslm_resonance_sweep_dynamic: privileged free DOF {n_free} is not below the "
         f"free-DOF count {n_free}"),
        # the damping is judged before the operators are built (and the DOF checked on them)
        (dict(privileged_free_dof=n_free, r0=-largest, speeds=[50.0], rayleigh=(-0.5, 2.0)),
         "time_integrate: rayleigh = (-0.5, 2) refused: alpha and beta of C = alpha M + beta K "
         "must be finite and >= 0 (a negative one feeds energy into the modes); calibrate them "
         "on two modes with rayleigh_from_damping"),
        # one station and one axle: the crossing has no length, hence no time step
        (dict(path=path[:1], axles=[(0.0, -1.0)], segments=[], speeds=[50.0]),
         "hslm_resonance_sweep_dynamic: the crossing has no length (one path station and no "
         "spread of axle offsets): there is no time step"),
    ]
    for bad, text in ((0.0, "0"), (-10.0, "-10"), (math.inf, "inf"), (NAN, "NaN")):
        cases.append((dict(r0=-largest, speeds=[50.0, bad]),
                      f"hslm_resonance_sweep_dynamic: speed {text} must be > 0"))
    for kwargs, text in cases:
        args = dict(path=path, axles=axles, segments=segments, comp=2, privileged_free_dof=j,
                    speeds=[50.0], nsteps_per_crossing=20)
        args.update(kwargs)
        with pytest.raises(ValueError) as err:
            m.hslm_resonance_sweep(**args)
        assert str(err.value) == prefix + text


def viaduct_span():
    """A 25 m span of a ballasted viaduct: 20 bars, E 36 GPa, Iy 2 m4, 18 t/m carried as
    density; f1 5.0 Hz (vertical), f3 17.4 Hz. Returns the model, its path and mid-span dz."""
    m = welv.Model()
    mat = m.add_material(36e9, nu=0.2, rho=18000.0 / 5.0)
    sec = m.add_section(sx=5.0, ix=4.0, iy=2.0, iz=20.0)
    nodes = [m.add_node(1.25 * i, 0.0, 0.0) for i in range(21)]
    for a, b in zip(nodes, nodes[1:]):
        m.add_bar(a, b, sec, mat)
    m.support(nodes[0], "dx dy dz rx")
    m.support(nodes[-1], "dy dz rx")
    path = [(n, 1.25 * i) for i, n in enumerate(nodes)]
    return m, path, free_index(21, {0: "dx dy dz rx", -1: "dy dz rx"}, 10, 2)


def test_hslm_sweep_default_step_converges_at_resonance():
    # A resonance builds over twenty coaches, so a small period error of the integrator detunes
    # it: at 1000 steps per crossing these peaks were up to 3.2 % off. At and 1 m/s below the
    # first resonance v = D f1 of HSLM-A1..A3 (1 % damping on f1 and 30 Hz), the default step
    # matches 20,000 steps per crossing (about 14 times finer) to 0.5 %.
    m, path, j = viaduct_span()
    w = m.modal_frequencies()
    rayleigh = welv.rayleigh_from_damping(0.01, w[0], 0.01, 2 * math.pi * 30.0)
    for train in (1, 2, 3):
        axles = [(o, -p * 1e3) for o, p in welv.hslm_a(train)[0]]
        v = round(welv.hslm_a_params(train)[1] * w[0] / (2 * math.pi))
        speeds = [v - 1.0, float(v)]
        default = m.hslm_resonance_sweep(path, axles, [], 2, j, speeds, rayleigh=rayleigh)
        fine = m.hslm_resonance_sweep(path, axles, [], 2, j, speeds, rayleigh=rayleigh,
                                      nsteps_per_crossing=20000)
        for (speed, peak), (_, converged) in zip(default, fine):
            assert peak == pytest.approx(converged, rel=5e-3), (train, speed)


def test_hslm_sweep_defaults_follow_their_stated_rules():
    # r0 puts the leading axle on the first station; a crossing at speed v takes
    # ceil(length / v * 60 * f_max) steps, f_max the greatest of 30 Hz, 1.5 f1 and f3. One
    # span per term that decides: a 20 m span (30 Hz), an 8 m span whose free end twists at
    # f3 = 76 Hz, and the same span twisting at 35 Hz, below 1.5 f1 = 43 Hz.
    axles = [(o, -p * 1e3) for o, p in welv.hslm_a(1)[0]]
    largest = max(o for o, _ in axles)
    for length, ix, decides in ((20.0, 0.2, 0), (8.0, 0.2, 2), (8.0, 0.043, 1)):
        m = welv.Model()
        mat = m.add_material(3.5e10, rho=2500.0)
        sec = m.add_section(sx=1.0, ix=ix, iy=0.1, iz=0.1)
        nodes = [m.add_node(length * i / 10, 0, 0) for i in range(11)]
        for a, b in zip(nodes, nodes[1:]):
            m.add_bar(a, b, sec, mat)
        m.support(nodes[0], DECK_BLOCKED[0])
        m.support(nodes[-1], DECK_BLOCKED[-1])
        path = [(n, length * i / 10 + 5.0) for i, n in enumerate(nodes)]
        f = [x / (2 * math.pi) for x in m.modal_frequencies()]
        terms = [30.0, 1.5 * f[0], f[2]]
        assert max(terms) == terms[decides], length
        j = free_index(11, DECK_BLOCKED, 5, 2)
        for speed in (40.0, 97.0):
            steps = math.ceil((largest + length) / speed * 60 * max(terms))
            given = m.hslm_resonance_sweep(path, axles, [], 2, j, [speed], rayleigh=(0.5, 1e-4),
                                           r0=5.0 - largest, nsteps_per_crossing=steps)
            assert m.hslm_resonance_sweep(path, axles, [], 2, j, [speed],
                                          rayleigh=(0.5, 1e-4)) == given, (length, speed)


CAPPED_SWEEP = """
import resource, sys, welv
m = welv.Model()
mat = m.add_material(3.5e10, rho=2500.0)
sec = m.add_section(sx=1.0, ix=0.2, iy=0.1, iz=0.1)
nodes = [m.add_node(0.1 * i, 0, 0) for i in range(501)]
for a, b in zip(nodes, nodes[1:]):
    m.add_bar(a, b, sec, mat)
m.support(nodes[0], "dx dy dz rx")
m.support(nodes[-1], "dy dz")
path = [(n, 0.1 * i) for i, n in enumerate(nodes)]
def sweep(**kw):
    return m.hslm_resonance_sweep(path, [(0.0, -1e5)], [], 2, 1500, [50.0], rayleigh=(0.5, 1e-4),
                                  **kw)
""" + MAPPED_MEMORY + """
settle(lambda: sweep(nsteps_per_crossing=100))
resource.setrlimit(resource.RLIMIT_AS, (mapped() + 150 * 2**20, resource.RLIM_INFINITY))
for kw in ({}, {"nsteps_per_crossing": 100}):
    try:
        print("peak", sweep(**kw)[0][1] > 0.0)
    except BaseException as e:
        print(type(e).__name__, e)
"""


def test_hslm_sweep_runs_sparse_where_its_default_step_cannot():
    # A 50 m beam of 500 bars, 3000 free DOFs, under a limit that leaves 150 MiB: the
    # dense modal solve the default step needs (4 matrices of 72 MB) is refused with the way
    # round it, and the same sweep with a step count runs on the sparse K and M.
    run = subprocess.run([sys.executable, "-c", CAPPED_SWEEP], capture_output=True, text=True,
                         env=child_env(), timeout=120)
    assert run.returncode == 0, run.stderr
    refusal, answer = run.stdout.splitlines()
    assert re.fullmatch(r"ValueError HSLM resonance sweep failed: "
                        r"hslm_resonance_sweep_dynamic: the default step is taken from the "
                        r"model's frequencies, and dense dynamics: 4 matrices of 3000 x 3000 "
                        r"need [\d.]+ [MG]B, more than the [\d.]+ [MG]B of memory available; give "
                        r"nsteps_per_crossing", refusal), refusal
    assert answer == "peak True"


def test_cable_models_are_refused_before_validation_by_the_integrator_and_the_convoy():
    m = axial_bar()
    m.add_cable_element(1, 99, 3.0, 1e8)  # node 99 does not exist: validation would refuse
    text = ("model carries cable elements, which {} cannot represent (an exact catenary is a "
            "geometric nonlinearity; cables are consumed only by solve_cable_static) — {}")
    with pytest.raises(ValueError) as err:
        m.time_history(1e-3, [])
    assert str(err.value) == "time history failed: " + text.format(
        "linear time-history integration (Newmark/HHT)",
        "a linear use of the combined cable stiffness K_comb is not available to the time "
        "history")
    with pytest.raises(ValueError) as err:
        m.moving_convoy_force([], [], [], 1.0, 2, 0.0, 0.1, 1)
    assert str(err.value) == "moving convoy force failed: " + text.format(
        "moving-convoy dynamic excitation",
        "moving loads about a converged solve_cable_static state are not available")
    # the sweep judges its first speed, then the convoy's refusals, before the model's defect;
    # without a speed it runs nothing
    sweep = dict(path=[(1, 0.0), (2, 2.0)], axles=[(0.0, -1.0)], segments=[], comp=2,
                 privileged_free_dof=0, r0=-1.0)
    for speeds, expected in (([-1.0], ""
                                      "hslm_resonance_sweep_dynamic: speed -1 must be > 0"),
                             ([10.0], text.format(
                                 "moving-convoy dynamic excitation",
                                 "moving loads about a converged solve_cable_static state are "
                                 "not available"))):
        with pytest.raises(ValueError) as err:
            m.hslm_resonance_sweep(speeds=speeds, **sweep)
        assert str(err.value) == "HSLM resonance sweep failed: " + expected
    assert m.hslm_resonance_sweep(speeds=[], **sweep) == []
    # the seismic and harmonic builders accept cables: this model then fails its validation
    with pytest.raises(ValueError, match="^seismic force failed: model error: "):
        m.seismic_force(0, [1.0])
    c = axial_bar()
    c.load_case().nodal_force(99, fx=1.0)
    with pytest.raises(ValueError, match="^HSLM resonance sweep failed: model error: .*99"):
        c.hslm_resonance_sweep(speeds=[10.0], **sweep)


def test_undamped_average_acceleration_keeps_the_energy_of_a_beam():
    m, path, j = hslm_deck()
    n_free = free_index(11, DECK_BLOCKED, 11, 0)
    u0 = [0.0] * n_free
    u0[j] = 1e-3
    v0 = [1e-3 * (i % 7 - 3) for i in range(n_free)]
    d, v, a, e = m.time_history(1e-3, [[0.0] * n_free] * 50, u0=u0, v0=v0)
    assert e[0] > 0 and e == pytest.approx([e[0]] * 50, rel=1e-10)
    damped = m.time_history(1e-3, [[0.0] * n_free] * 50, u0=u0, v0=v0, rayleigh=(2.0, 1e-4))[3]
    assert all(later < earlier for earlier, later in zip(damped, damped[1:]))


def test_bad_values_and_lengths_are_refused_and_their_neighbours_answer():
    """Each call is refused with its text for every bad value; the same call with the sound
    value beside it answers."""
    m, nodes = deck()
    path = [(n, float(i)) for i, n in enumerate(nodes)]
    bar = axial_bar()
    convoy = ("moving convoy force failed: "
              "moving_convoy_force_history: ")
    history = "time history failed: time_integrate: "
    bars = "bar force history failed: bar_force_history: "
    full_row = [1e-3] + [0.0] * 11   # a mode shape's layout: six entries per node
    inf = math.inf
    cases = [
        # A lone station at NaN passed the neighbour check and sent the search off the array.
        (lambda s, r0=0.0: m.moving_convoy_force([(nodes[2], s)], [(0.0, -1.0)], [], 1.0, 2, r0,
                                                 0.1, 3),
         [((NAN, 1e300), "NaN"), ((NAN,), "NaN"), ((inf,), "inf")], (2.0,),
         convoy + "path station 0 (node 3) has s = {}, must be finite"),
        (lambda o: m.moving_convoy_force(path, [(o, -1.0)], [], 1.0, 2, 0.0, 0.1, 3),
         [((inf,), "inf"), ((-inf,), "-inf")], (1.0,),
         convoy + "axle 0 (offset {}, load -1) must be finite"),
        (lambda p: m.moving_convoy_force(path, [(0.0, p)], [], 1.0, 2, 0.0, 0.1, 3),
         [((NAN,), "NaN")], (1.0,), convoy + "axle 0 (offset 0, load {}) must be finite"),
        (lambda length: m.moving_convoy_force(path, [], [(0.0, length, 1.0)], 1.0, 2, 0.0, 0.1, 3),
         [((inf,), "inf"), ((NAN,), "NaN")], (1.0,),
         convoy + "segment 0 (start 0, length {}, total 1) must be finite"),
        (lambda r0: m.moving_convoy_force(path, [(0.0, -1.0)], [], 1.0, 2, r0, 0.1, 3),
         [((inf,), "inf"), ((-inf,), "-inf")], (1e300,),
         convoy + "axle 0 is at {} at step 0, must be finite (speed, dt or r0 too large)"),
        # A full-layout row read as free DOFs gave the forces of other DOFs.
        (lambda row: bar.bar_force_history([row], 1), [((full_row,), 12), (([],), 0)], ([1e-3],),
         bars + "displacement station 0 has {} entries, expected 1 free DOFs"),
        (lambda x: bar.bar_force_history([[x]], 1), [((NAN,), "NaN"), ((inf,), "inf")], (1e-3,),
         bars + "displacement station 0 has {} at free DOF 0, must be finite"),
        (lambda x: bar.time_history(1e-4, [[0.0], [x]]), [((NAN,), "NaN"), ((inf,), "inf")],
         (1e3,), history + "force row 1 entry 0 is {}, must be finite"),
        (lambda x: bar.time_history(1e-4, [[0.0]] * 2, u0=[x]), [((-inf,), "-inf")], (1e-3,),
         history + "u0 entry 0 is {}, must be finite"),
        (lambda x: bar.time_history(1e-4, [[0.0]] * 2, v0=[x]), [((NAN,), "NaN")], (1e-3,),
         history + "v0 entry 0 is {}, must be finite"),
        # Finite values whose response overflows: refused at the station, never returned.
        (lambda f: bar.time_history(1e-4, [[0.0], [f], [f]]), [((1e308,), 1)], (1e100,),
         history + "the response at station {} (t = 1e-4) is not finite: the loads, the "
                   "initial state or dt are too large"),
        (lambda u: bar.time_history(1e-4, [[0.0]], u0=[u]), [((1e200,), 0)], (1e100,),
         history + "the response at station {} (t = 0) is not finite: the loads, the initial "
                   "state or dt are too large"),
    ]
    for call, bad, good, text in cases:
        for args, shown in bad:
            with pytest.raises(ValueError) as err:
                call(*args)
            assert str(err.value) == text.format(shown)
        call(*good)


def test_linear_acceleration_refuses_a_step_beyond_its_stability_limit():
    bar = axial_bar()
    limit = 2 * math.sqrt(3) / OMEGA
    forces = [[0.0]] * 20
    with pytest.raises(ValueError) as err:
        bar.time_history(1.01 * limit, forces, u0=[1e-3], scheme="linear")
    text = str(err.value)
    assert text.startswith("time history failed: time_integrate: "
                           f"dt = {message_number(1.01 * limit)} is beyond the stability limit of "
                           "the scheme: w_max dt must be <= 3.46410161513775")
    assert "w_max = 4479.25152983" in text and "so dt <= 7.73366157891" in text
    d = bar.time_history(0.99 * limit, forces, u0=[1e-3], scheme="linear")[0]
    assert max(abs(x[0]) for x in d) <= 1e-3 * (1 + 1e-9)
    # The unconditionally stable schemes take any step; a run without steps has no limit.
    for scheme in ("average", "hht"):
        bar.time_history(100 * limit, forces, u0=[1e-3], scheme=scheme, alpha=-0.1)
    assert bar.time_history(100 * limit, [[0.0]], u0=[1e-3], scheme="linear")[0] == [[1e-3]]
    # On a beam the limit follows its highest frequency.
    m, path, j = hslm_deck()
    highest = max(m.modal_frequencies())
    n_free = free_index(11, DECK_BLOCKED, 11, 0)
    with pytest.raises(ValueError, match="beyond the stability limit"):
        m.time_history(1.01 * 2 * math.sqrt(3) / highest, [[0.0] * n_free] * 3, scheme="linear")
    m.time_history(0.99 * 2 * math.sqrt(3) / highest, [[0.0] * n_free] * 3, scheme="linear")


def uniform_deck(model=None):
    """20 equal bars over 20 m: the highest frequencies of the mesh lie close together, where an
    iterative estimate of the highest one converges slowly (one came out 5e-4 low)."""
    m = welv.Model(*([model] if model else []))
    mat = m.add_material(3.5e10, rho=2500.0)
    sec = m.add_section(sx=1.0, ix=0.2, iy=0.1, iz=0.1)
    nodes = [m.add_node(i, 0, 0) for i in range(21)]
    for a, b in zip(nodes, nodes[1:]):
        m.add_bar(a, b, sec, mat)
    m.support(nodes[0], "dx dy" if model == "plane" else "dx dy dz rx")
    m.support(nodes[-1], "dy" if model == "plane" else "dy dz")
    return m, nodes


@pytest.mark.parametrize("model", [None, "plane"])
def test_every_accepted_linear_acceleration_step_is_stable(model):
    m, nodes = uniform_deck(model)
    n = len(m.seismic_force(0, [0.0])[0])
    limit = 2 * math.sqrt(3) / max(m.modal_frequencies())
    u0 = [1e-3 * ((7 * i) % 5 - 2) for i in range(n)]
    beyond = "time history failed: time_integrate: dt = "
    # (step over the true limit, accepted); a step past the limit grew 1e12 times in 2000 steps
    rows = [(0.5, True), (0.99, True), (1 - 1e-6, True),
            (1 + 1e-6, False), (1 + 1e-4, False), (1 + 5e-4, False)]
    for factor, accepted in rows:
        if accepted:
            d = m.time_history(factor * limit, [[0.0] * n] * 2001, u0=u0, scheme="linear")[0]
            assert max(abs(x) for row in d for x in row) <= 20 * 2e-3, factor
        else:
            with pytest.raises(ValueError) as err:
                m.time_history(factor * limit, [[0.0] * n] * 2001, u0=u0, scheme="linear")
            assert str(err.value).startswith(beyond), factor
            assert "is beyond the stability limit of the scheme" in str(err.value)
    # The sweep keeps the bound its first speed proved: a later, slower speed whose step passes
    # the limit is refused all the same. dt = 20 m / speed / 10 steps.
    path = [(nd, float(i)) for i, nd in enumerate(nodes)]
    j = 2 if model == "plane" else 3
    speed = [2.0 / (f * limit) for f in (0.5, 1 - 1e-6, 1 + 1e-4)]
    sweep = dict(path=path, axles=[(0.0, -1e5)], segments=[], comp=1 if model == "plane" else 2,
                 privileged_free_dof=j, scheme="linear", nsteps_per_crossing=10)
    assert len(m.hslm_resonance_sweep(speeds=speed[:2], **sweep)) == 2
    with pytest.raises(ValueError, match="^HSLM resonance sweep failed: .* is beyond the "
                                         "stability limit of the scheme"):
        m.hslm_resonance_sweep(speeds=[speed[0], speed[2]], **sweep)


def test_steps_and_hht_alpha_outside_their_range_are_refused():
    bar = axial_bar()
    m, path, j = hslm_deck()
    axles, segments = welv.hslm_a(1)
    r0 = -max(o for o, _ in axles)
    forces = [[5e3 * math.sin(0.6 * n)] for n in range(10)]
    history = "time history failed: time_integrate: "
    for scheme in ("average", "linear", "hht"):
        for dt, shown in ((0.0, "0"), (-1e-4, "-1e-4"), (NAN, "NaN"), (math.inf, "inf"),
                          (-math.inf, "-inf")):
            with pytest.raises(ValueError) as err:
                bar.time_history(dt, forces, u0=[1e-4], scheme=scheme)
            assert str(err.value) == history + f"dt must be finite and > 0 (got {shown})"
        assert len(bar.time_history(1e-4, forces, u0=[1e-4], scheme=scheme)[0]) == 10
    # a positive alpha amplified every mode (+0.3 returned 6.4e10 m); both calls refuse it
    for alpha, shown in ((0.3, "0.3"), (1.0, "1"), (1e-9, "1e-9"), (-0.5, "-0.5"),
                         (-0.34, "-0.34"), (NAN, "NaN")):
        text = f"alpha must be in [-1/3, 0] for scheme 'hht' (got {shown})"
        with pytest.raises(ValueError) as err:
            bar.time_history(1e-4, forces, scheme="HHT", alpha=alpha)
        assert str(err.value) == text
        with pytest.raises(ValueError) as err:
            m.hslm_resonance_sweep(path, axles, segments, 2, j, [50.0], scheme="hht", alpha=alpha,
                                   r0=r0, nsteps_per_crossing=20)
        assert str(err.value) == text
    # the range's ends answer; the other schemes ignore alpha
    for alpha in (-1 / 3, 0.0):
        bar.time_history(1e-4, forces, scheme="hht", alpha=alpha)
    for scheme in ("average", "linear"):
        assert (bar.time_history(1e-4, forces, scheme=scheme, alpha=0.3) ==
                bar.time_history(1e-4, forces, scheme=scheme))


def test_step_and_speed_counts_are_bounded():
    m, path, j = hslm_deck()
    axles, segments = welv.hslm_a(1)
    r0 = -max(o for o, _ in axles)
    node = path[5][0]
    unsupported = ""
    cases = [
        (lambda n: m.harmonic_force(node, 2, 1.0, 1.0, 1e-3, n), "harmonic force failed: ",
         "harmonic_force_history: nsteps must be <= 10000000 (got {})"),
        (lambda n: m.moving_convoy_force(path[:2], [], [], 1.0, 2, 0.0, 1e-3, n),
         "moving convoy force failed: ",
         "moving_convoy_force_history: nsteps must be <= 10000000 (got {})"),
        (lambda n: m.hslm_resonance_sweep(path, axles, segments, 2, j, [50.0], r0=r0,
                                          nsteps_per_crossing=n),
         "HSLM resonance sweep failed: ",
         "hslm_resonance_sweep_dynamic: nsteps_per_crossing must be <= 10000000 (got {})"),
    ]
    for call, prefix, text in cases:
        with pytest.raises(ValueError) as err:
            call(10**7 + 1)
        assert str(err.value) == prefix + unsupported + text.format(10**7 + 1)
        call(2)
    with pytest.raises(ValueError) as err:
        m.hslm_resonance_sweep(path, axles, segments, 2, j, [50.0] * 100001, r0=r0)
    assert str(err.value) == ("HSLM resonance sweep failed: " + unsupported +
                              "hslm_resonance_sweep_dynamic: speeds must hold <= 100000 values "
                              "(got 100001)")
