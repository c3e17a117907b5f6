"""Result tables: the DEPLA, CONTR and PRESS tables of the engine's builders,
the CONTRG fibre-stress table, their refusals in order, and the byte-stable
rendering."""

import inspect
import itertools
import math
import os
import signal
import subprocess
import sys
import textwrap
import time
from pathlib import Path

import pytest

import welv

E = 2.0e11

TABLE_DOCS = {
    "keyword": "keyword($self)",
    "columns": "columns($self)",
    "rows": "rows($self)",
    "render": "render($self)",
}

FAMILY_ERROR = ("table: unknown RESU family '{}' (use 'depla', 'contr', 'press', or contrg_table "
                "for fibre stresses)")


@pytest.fixture(scope="module")
def cantilever():
    """Bar 1 from node 1 (clamped) to node 2; case 0 a tip load P = 1 kN down,
    case 1 an axial pull of 2 kN."""
    m = welv.Model()
    mat = m.add_material(E, nu=0.3)
    sec = m.add_section(sx=0.01, ix=1e-5, iy=2e-5, iz=3e-5)
    n1, n2 = m.add_node(0, 0, 0), m.add_node(3, 0, 0)
    m.add_bar(n1, n2, sec, mat)
    m.support(n1, "dx dy dz rx ry rz")
    m.load_case().nodal_force(n2, fz=-1000.0)
    m.load_case().nodal_force(n2, fx=2000.0)
    return m.solve()


def test_depla_renders_byte_for_byte(cantilever):
    t = cantilever.table("depla")
    assert t.render() == (
        "# RESU DEPLA (case 0)\n"
        "      entity              dx              dy              dz              rx"
        "              ry              rz\n"
        "      node 1             0.0             0.0             0.0             0.0"
        "             0.0             0.0\n"
        "      node 2             0.0             0.0        -0.00225             0.0"
        "        0.001125             0.0\n"
    )
    assert str(t) == t.render()
    assert t.keyword() == "DEPLA"
    assert t.columns() == ["dx", "dy", "dz", "rx", "ry", "rz"]
    rows = t.rows()
    assert [e for e, _ in rows] == ["node 1", "node 2"]
    assert rows[1][1][2] == cantilever.node_disp(2, "dz")
    # Returned lists are new objects.
    t.columns().append("x")
    t.rows()[0][1].append(1.0)
    assert len(t.columns()) == 6 and len(t.rows()[0][1]) == 6


def test_number_format_and_padding(probe):
    nan, inf = math.nan, math.inf
    r = probe.results([7, 2], [
        ([1234567.0, 0.1234567, -12345678.123457, 2.0, 1.5, 123456789012.5,
          nan, inf, -inf, -0.0, 1e-7, -1e-7], [0.0] * 12, [], False),
    ])
    assert r.table("Depla").render() == (
        "# RESU DEPLA (case 0)\n"
        "      entity              dx              dy              dz              rx"
        "              ry              rz\n"
        "      node 2             NaN            +inf            -inf             0.0"
        "             0.0            -0.0\n"
        "      node 7       1234567.0        0.123457 -12345678.123457             2.0"
        "             1.5  123456789012.5\n"
    )
    assert r.table("PRESS", nodes=[]).render() == (
        "# RESU PRESS (case 0)\n"
        "      entity              dx              dy              dz              rx"
        "              ry              rz\n"
    )


def test_family_and_end_words(cantilever):
    r = cantilever
    ref = r.table("depla").render()
    assert r.table("DEPLA").render() == ref == r.table("Depla", bars=[1]).render()
    assert r.table("depla", 1).render().startswith("# RESU DEPLA (case 1)\n")
    press = r.table("press")
    assert press.keyword() == "PRESS"
    assert press.rows()[0][1][2] == r.reaction(1, "dz")
    # Under tension N is positive at both ends.
    origin = r.table("contr", 1, "O")
    extremity = r.table("CONTR", case=1, end="E")
    assert origin.columns() == ["N", "Ty", "Tz", "Mx", "My", "Mz"]
    assert origin.rows()[0][1][0] == pytest.approx(2000.0, rel=1e-12)
    assert extremity.rows()[0][1][0] == pytest.approx(2000.0, rel=1e-12)
    for word in ("ex", "EXTREMITY"):
        assert r.table("contr", 1, word).render() == extremity.render()
    for word in ("or", "Origin"):
        assert r.table("contr", 1, word).render() == origin.render()
    # At the clamp of case 0, My = P L and Tz = -P.
    row = r.table("contr").rows()[0][1]
    assert row[4] == pytest.approx(3000.0, rel=1e-12) and row[2] == pytest.approx(-1000.0)


def test_lister_selection(probe):
    r = probe.results([5, 2, 9], [
        ([float(i) for i in range(18)], [0.0] * 18,
         [(4, [float(i) for i in range(12)]), (1, [-1.0] * 12)], False),
    ])
    assert [e for e, _ in r.table("depla", nodes=[5, 2, 5]).rows()] == ["node 2", "node 5"]
    assert r.table("depla", nodes=[5]).rows() == [("node 5", [0.0, 1.0, 2.0, 3.0, 4.0, 5.0])]
    assert r.table("depla", nodes=[]).rows() == []
    assert r.table("contr", bars=[4, 1], nodes=[99]).rows() == [
        ("bar 1", [1.0] * 6), ("bar 4", [-0.0, -1.0, -2.0, -3.0, -4.0, -5.0])]
    assert r.table("contr", end="e", bars=[4]).rows() == [
        ("bar 4", [6.0, 7.0, 8.0, 9.0, 10.0, 11.0])]


class Repeats:
    """`count` copies of `value` as a sequence, made on the fly (the iterator is the C one of
    itertools, so that walking it costs the binding's time, not the interpreter's)."""

    def __init__(self, value, count):
        self.value, self.count = value, count

    def __len__(self):
        return self.count

    def __getitem__(self, i):
        if not 0 <= i < self.count:
            raise IndexError(i)
        return self.value

    def __iter__(self):
        return itertools.repeat(self.value, self.count)

    def __add__(self, tail):
        return list(itertools.chain(self, tail))


class NoLength:
    """A sequence that tells no len(): its items end at the first IndexError."""

    def __init__(self, items):
        self.items = items

    def __getitem__(self, i):
        return self.items[i]


@pytest.mark.parametrize("kwargs, entities", [
    (dict(family="depla", nodes=[2, 1, 2]), ["node 1", "node 2"]),
    (dict(family="press", nodes=NoLength([2, 2, 1, 2])), ["node 1", "node 2"]),
    (dict(family="depla", nodes=Repeats(2, 10**6)), ["node 2"]),
    (dict(family="contr", case=1, bars=[1, 1, 1]), ["bar 1"]),
    # The list the family ignores is read as ids and judged no further.
    (dict(family="contr", bars=Repeats(1, 10**6), nodes=Repeats(7, 10**6)), ["bar 1"]),
    (dict(family="depla", nodes=[1], bars=[5, 5]), ["node 1"]),
])
def test_selection_frees_repeats(cantilever, kwargs, entities):
    t = cantilever.table(**kwargs)
    assert [e for e, _ in t.rows()] == entities
    full = dict(cantilever.table(kwargs["family"], kwargs.get("case", 0)).rows())
    assert t.rows() == [(e, full[e]) for e in entities]


# The child processes below work on one solved bar: node b loaded, node a clamped.
CHILD_RESULTS = textwrap.dedent("""
    import welv

    m = welv.Model("plane")
    mat, sec = m.add_material(2e11), m.add_section(sx=0.01, iz=1e-4)
    a, b = m.add_node(0, 0, 0), m.add_node(5, 0, 0)
    m.add_bar(a, b, sec, mat)
    m.support(a, "dx dy rz")
    m.load_case().nodal_force(b, fy=-1.0)
    r = m.solve()
""")

SELECTION_CHILD = CHILD_RESULTS + "import itertools, resource\n" + inspect.getsource(Repeats) + \
    textwrap.dedent("""
    # 30 million repeats of one id: 240 MB as a list of ids, nothing as a set of one.
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    rows = r.table("depla", nodes=Repeats(b, 3 * 10**7)).rows()
    grown = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before
    print(rows == r.table("depla", nodes=[b]).rows(), grown // 1024, flush=True)
    print("start", flush=True)
    try:
        r.table("depla", nodes=Repeats(b, 10**8))
        print("finished", flush=True)
    except KeyboardInterrupt:
        print("interrupted", flush=True)
    print(r.table("depla", nodes=[b, b]).rows() == rows, flush=True)
""")


def test_selection_of_repeats_holds_no_entry_per_id_and_stops_on_ctrl_c():
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    child = subprocess.Popen([sys.executable, "-c", SELECTION_CHILD], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, env=env)
    try:
        same, grown_mb = child.stdout.readline().split()
        assert same == "True", child.stderr.read()
        assert int(grown_mb) < 50
        assert child.stdout.readline() == "start\n"
        # A hundred million ids take seconds to walk: the signal comes early in the walk.
        time.sleep(0.3)
        child.send_signal(signal.SIGINT)
        sent = time.monotonic()
        assert child.stdout.readline() == "interrupted\n", child.stderr.read()
        assert time.monotonic() - sent < 2.0
        assert child.stdout.readline() == "True\n"
        assert child.wait(timeout=60) == 0
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()


@pytest.mark.parametrize("call, text", [
    (lambda r: r.table("contrg"), FAMILY_ERROR.format("contrg")),
    (lambda r: r.table("Stresses", 9), FAMILY_ERROR.format("stresses")),
    # The end word is judged first, for every family...
    (lambda r: r.table("depla", end="middle"),
     "end must be 'origin' or 'extremity' (got 'middle')"),
    (lambda r: r.table("bad", 9, " e"), "end must be 'origin' or 'extremity' (got ' e')"),
    # The id lists are converted after the words, however long they are.
    (lambda r: r.table("dpla", nodes=range(10**12), bars=[None]), FAMILY_ERROR.format("dpla")),
    # ...then the family, then the case, then the ids.
    (lambda r: r.table("press", 3, nodes=[99]), "RESU: load case 3 out of range (have 2 case(s))"),
    (lambda r: r.table("contr", 2), "RESU: load case 2 out of range (have 2 case(s))"),
    (lambda r: r.table("depla", nodes=[99, 98]), "RESU: unknown node 99"),
    (lambda r: r.table("contr", bars=[5]), "RESU: unknown bar 5"),
    # The ids are judged in the caller's order, repeats of valid ones included.
    (lambda r: r.table("depla", nodes=[2, 99, 98]), "RESU: unknown node 99"),
    (lambda r: r.table("press", nodes=Repeats(2, 10**5) + [1, 7, 3]), "RESU: unknown node 7"),
    (lambda r: r.table("contr", bars=[1, 1, 5, 6]), "RESU: unknown bar 5"),
    # A selection is a list argument like any other, bounded by its len() before an id is read
    # (the list the family ignores too).
    (lambda r: r.table("contr", bars=range(10**12)),
     "a list holds at most 100000000 items (got 1000000000000)"),
    (lambda r: r.table("contr", nodes=range(10**12), bars=[1]),
     "a list holds at most 100000000 items (got 1000000000000)"),
])
def test_table_refusals(cantilever, call, text):
    with pytest.raises(ValueError) as info:
        call(cantilever)
    assert str(info.value) == text


def test_table_conversion_failures(cantilever):
    with pytest.raises(TypeError) as info:
        cantilever.table("depla", nodes="12")
    assert "while processing 'nodes'" in info.value.__notes__
    with pytest.raises(TypeError) as info:
        cantilever.table("depla", nodes=[1, 2], bars=["2"])
    assert "while processing 'bars'" in info.value.__notes__
    with pytest.raises(TypeError) as info:
        cantilever.contrg_table([["top", 0.0, 0.5]], {1: (1.0, 1.0, 1.0)})
    assert "while processing 'fibres'" in info.value.__notes__
    with pytest.raises(TypeError) as info:
        cantilever.contrg_table([], [(1, (1.0, 1.0, 1.0))])
    assert "while processing 'props_by_bar'" in info.value.__notes__


OUT_OF_MEMORY = CHILD_RESULTS + textwrap.dedent("""
    import resource

    # About 2 GB here: 1 GiB beyond what the process has mapped (worker pools included).
    with open("/proc/self/status") as status:
        mapped = next(int(l.split()[1]) for l in status if l.startswith("VmSize:")) * 1024
    resource.setrlimit(resource.RLIMIT_AS, (mapped + 2**30, resource.RLIM_INFINITY))
    for call in (lambda: r.table("depla", nodes=range(10**9)),
                 lambda: r.table("dpla", nodes=range(10**9)),
                 lambda: welv.srss(range(10**9)),
                 lambda: welv.cqc(range(10**8), range(10**8), 0.05)):
        try:
            call()
        except BaseException as e:
            print(type(e).__name__)
    print(r.table("depla", nodes=[b]).rows()[0][0])
""")


@pytest.mark.not_under_sanitizer("the sanitizer's allocator stops the program instead of failing the allocation")
def test_running_out_of_memory_raises_memory_error():
    # A billion ids or values are refused by their len() or on the words before the
    # list is walked; two lists of a hundred million values, within the bound of a list
    # but not within the limit, run out of memory in the conversion (MemoryError, which
    # `except Exception` catches). The interpreter goes on.
    env = dict(os.environ, PYTHONPATH=str(Path(welv.__file__).parent))
    run = subprocess.run([sys.executable, "-c", OUT_OF_MEMORY], capture_output=True, text=True,
                         env=env, timeout=120)
    assert run.returncode == 0, run.stderr
    assert run.stdout.split("\n") == ["ValueError", "ValueError", "ValueError", "MemoryError",
                                       "node 2", ""]


# ---------------------------------------------------------------- CONTRG


def bar_forces(n=0.0, my=0.0, mz=0.0, n_ex=0.0, my_ex=0.0, mz_ex=0.0):
    """Stored end forces giving these internal forces at the origin and the extremity."""
    f = [0.0] * 12
    f[0], f[4], f[5] = -n, -my, -mz
    f[6], f[10], f[11] = n_ex, my_ex, mz_ex
    return f


@pytest.fixture
def two_bars(probe):
    return probe.results([1], [
        ([0.0] * 6, [0.0] * 6, [(7, bar_forces(n=-3.0, my=2.0, mz=0.5, n_ex=1.0, mz_ex=4.0)),
                                (4, bar_forces(n=8.0, my=1.0, my_ex=-6.0))], False),
        ([0.0] * 6, [0.0] * 6, [(7, bar_forces()), (4, bar_forces())], False),
    ])


def test_contrg_stresses(two_bars):
    fibres = [("top", 0.1, 0.5), ("bot", -0.2, -0.5), ("top", 0.0, 0.0)]
    props = {4: (0.5, 0.1, 0.0), 7: (2.0, 0.25, 0.05), 99: (0.0, 0.0, 0.0)}
    t = two_bars.contrg_table(fibres, props)
    assert t.keyword() == "CONTRG"
    assert t.columns() == ["top", "bot", "top"]

    def sigma(n, my, mz, sx, iy, iz, y, z):
        s = (n / sx) + 0.0 if sx else 0.0
        if iy:
            s = ((my * z) / iy) + s
        return s - ((mz * y) / iz) if iz else s

    rows = dict(t.rows())
    assert list(rows) == ["bar 4", "bar 7"]  # ascending id
    # Bar 4 has iz = 0 and no Mz: the term is left out.
    assert rows["bar 4"] == [sigma(8.0, 1.0, 0.0, *props[4], y, z) for _, y, z in fibres]
    assert rows["bar 7"] == [sigma(-3.0, 2.0, 0.5, *props[7], y, z) for _, y, z in fibres]
    ex = dict(two_bars.contrg_table(fibres, props, end="ex").rows())
    assert ex["bar 4"] == [sigma(0.0, -6.0, 0.0, *props[4], y, z) for _, y, z in fibres]
    assert ex["bar 7"] == [sigma(1.0, 0.0, 4.0, *props[7], y, z) for _, y, z in fibres]
    assert t.render().splitlines()[:2] == [
        "# RESU CONTRG (case 0)",
        "      entity             top             bot             top"]


def test_contrg_refusals(two_bars):
    top = [("top", 0.0, 0.5)]
    full = {4: (1.0, 1.0, 1.0), 7: (1.0, 1.0, 1.0)}
    cases = [
        (lambda: two_bars.contrg_table(top, {}), "RESU: unknown bar 4"),
        (lambda: two_bars.contrg_table(top, {4: (1.0, 1.0, 1.0)}), "RESU: unknown bar 7"),
        (lambda: two_bars.contrg_table([], {7: (1.0, 1.0, 1.0)}), "RESU: unknown bar 4"),
        (lambda: two_bars.contrg_table(top, {}, 2), "RESU: load case 2 out of range "
                                                    "(have 2 case(s))"),
        (lambda: two_bars.contrg_table(top, {}, 2, "mid"),
         "end must be 'origin' or 'extremity' (got 'mid')"),
        # A zero property cannot drop the term of a non-zero force.
        (lambda: two_bars.contrg_table(top, {**full, 4: (0.0, 1.0, 1.0)}),
         "RESU: bar 4: sx = 0 cannot give the stress of N = 8 (supply the section property)"),
        (lambda: two_bars.contrg_table(top, {**full, 7: (1.0, 0.0, 1.0)}),
         "RESU: bar 7: iy = 0 cannot give the stress of My = 2 (supply the section property)"),
        (lambda: two_bars.contrg_table(top, {**full, 7: (1.0, 1.0, 0.0)}, end="e"),
         "RESU: bar 7: iz = 0 cannot give the stress of Mz = 4 (supply the section property)"),
    ]
    for call, text in cases:
        with pytest.raises(ValueError) as info:
            call()
        assert str(info.value) == text
    # Without fibres no stress is computed, so no property is judged.
    empty = two_bars.contrg_table([], {4: (0.0, 0.0, 0.0), 7: (0.0, 0.0, 0.0)})
    assert empty.columns() == [] and empty.rows() == [("bar 4", []), ("bar 7", [])]
    # Zero properties with zero forces drop their terms.
    zeros = two_bars.contrg_table(top, {4: (0.0, 0.0, 0.0), 7: (0.0, 0.0, 0.0)}, 1)
    assert zeros.rows() == [("bar 4", [0.0]), ("bar 7", [0.0])]


def test_resu_table_class(cantilever):
    assert welv.ResuTable.__doc__.split("\n\n")[0] == (
        "A RESU / LISTER presentation table (`welv.ResuTable`) — see `Results.table` / "
        "`Results.contrg_table`.\nLossless view over the solved results; `render()` is "
        "byte-identical on a re-run.")
    for name, line in TABLE_DOCS.items():
        method = getattr(welv.ResuTable, name)
        assert name + method.__text_signature__ == line
    with pytest.raises(TypeError, match=r"^cannot create 'welv\.ResuTable' instances$"):
        welv.ResuTable()
    t = cantilever.table("contr")
    with pytest.raises(TypeError):
        t.render(1)
    assert t.render() == cantilever.table("contr").render()
