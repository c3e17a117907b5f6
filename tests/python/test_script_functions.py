"""The script functions: `solve_yaml` against the same model built from Python,
its failure texts at every stage (reading the file, reading the records,
lowering, analysis), `contrg_coeffs` along a bar and the `require_citation`
guard; then the bundled example, run as a user runs it."""

import errno
import json
import math
import os
import re
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import pytest

import welv

ROOT = Path(__file__).resolve().parents[2]

# ---------------------------------------------------------------- solve_yaml

# A small spatial frame that uses every kind of support and most load kinds: a
# beam on a fixed end and a skewed spring, a sloping tapered bar with a release,
# and a rolled column with an end offset on a coupled spring support.
FULL_K = [2e6, 0, 0, 0, 0, 0, 3e6, 0, 0, 0, 0, 4e6, 0, 0, 0, 5e5, 0, 0, 6e5, 0, 7e5]
MODEL = {
    "option": "Spatiale",
    "units": {"length": "m", "force": "kN"},
    "materials": [
        {"id": 1, "name": "steel", "E": 2.1e8, "nu": 0.3, "rho": 7.85, "alpha_temp": 1.2e-5},
        {"id": 2, "E": 3.4e7},
    ],
    "sections": [
        {"id": 1, "kind": "constant",
         "props": {"sx": 0.02, "sy": 0.01, "sz": 0.012, "ix": 1e-5, "iy": 4e-4, "iz": 1e-4}},
        {"id": 2, "kind": "var_lin", "axis": "y",
         "props_or": {"sx": 0.4, "ix": 0.02, "iy": 0.03, "iz": 0.05},
         "props_ex": {"sx": 0.3, "ix": 0.01, "iy": 0.02, "iz": 0.04}},
    ],
    "nodes": [
        {"id": 1, "x": 0, "y": 0, "z": 0},
        {"id": 2, "x": 6, "y": 0, "z": 0},
        {"id": 3, "x": 10, "y": 2, "z": 1},
        {"id": 4, "x": 10, "y": 2, "z": -5},
    ],
    "bars": [
        {"id": 1, "n1": 1, "n2": 2, "section": 1, "material": 1},
        {"id": 2, "n1": 2, "n2": 3, "section": 2, "material": 2, "releases": ["RY_EX"]},
        {"id": 3, "n1": 4, "n2": 3, "section": 1, "material": 1, "beta": 0.3,
         "ecc_ex": [0, 0, 0.2]},
    ],
    "supports": [
        {"node": 1, "fixed": ["dx", "dy", "dz", "rx", "ry", "rz"]},
        {"node": 2, "elastic_diag": [0, 5e4, 1e6, 0, 0, 0], "rot_alpha": 0.2},
        {"node": 4, "elastic_full": FULL_K},
    ],
    "load_cases": [
        {"id": 1, "name": "G", "loads": [
            {"type": "self_weight", "gz": -9.81},
            {"type": "nodal_force", "node": 3, "fy": 5, "mz": 2},
        ]},
        {"id": 2, "name": "Q", "loads": [
            {"type": "bar_uniform", "bar": 3, "fy": -3, "frame": "local"},
            {"type": "bar_linear", "bar": 2, "w1": [0, 0, -1], "w2": [0, 0, -4], "frame": "Pro"},
            {"type": "bar_parabolic", "bar": 1, "w1": [0, 1, 0], "wmid": [0, 2, 0],
             "w2": [0, 0.5, 0], "frame": "LOC"},
            {"type": "bar_concentrated", "bar": 3, "at": 0.3, "fx": 7, "frame": "loc"},
        ]},
        {"id": 3, "name": "D", "loads": [
            {"type": "support_disp", "node": 1, "dz": -0.01},
            {"type": "thermal", "bar": 1, "dt": 10, "gz": 3},
            {"type": "defor", "bar": 3, "eps_x": 1e-4, "kappa_z": 2e-5},
        ]},
    ],
    "study": [{"bar": 1, "divisions": 4}],
}


def scripted_model():
    """MODEL built with the Model methods."""
    m = welv.Model("spatiale")
    m.add_material(2.1e8, nu=0.3, rho=7.85, alpha_temp=1.2e-5, name="steel")
    m.add_material(3.4e7)
    m.add_section(sx=0.02, sy=0.01, sz=0.012, ix=1e-5, iy=4e-4, iz=1e-4)
    m.add_section_var_lin({"sx": 0.4, "ix": 0.02, "iy": 0.03, "iz": 0.05},
                          {"sx": 0.3, "ix": 0.01, "iy": 0.02, "iz": 0.04}, "y")
    for x, y, z in [(0, 0, 0), (6, 0, 0), (10, 2, 1), (10, 2, -5)]:
        m.add_node(x, y, z)
    m.add_bar(1, 2, 1, 1)
    m.add_bar(2, 3, 2, 2, ry_ex=True)
    m.add_bar(4, 3, 1, 1, beta=0.3, ecc_ex=[0, 0, 0.2])
    m.support(1, "dx dy dz rx ry rz")
    m.elastic_support(2, kx=0, ky=5e4, kz=1e6, krx=0, kry=0, krz=0, rot_alpha=0.2)
    m.elastic_full_support(4, FULL_K)
    g = m.load_case("G")
    g.self_weight(gz=-9.81)
    g.nodal_force(3, fy=5, mz=2)
    q = m.load_case("Q")
    q.bar_uniform(3, wy=-3, local=True)
    q.bar_linear(2, wz1=-1, wz2=-4, projected=True)
    q.bar_parabolic(1, wy0=1, wym=2, wy1=0.5, local=True)
    q.bar_concentrated(3, 0.3, fx=7, local=True)
    d = m.load_case("D")
    d.support_disp(1, dz=-0.01)
    d.thermal(1, dt=10, gz=3)
    d.imposed_strain(3, eps_x=1e-4, kappa_z=2e-5)
    return m


def to_yaml(value, indent=""):
    """Block YAML for mappings and lists of mappings, flow lists for scalars."""
    if isinstance(value, dict):
        lines = []
        for key, item in value.items():
            if isinstance(item, dict) or (isinstance(item, list) and item and isinstance(item[0], dict)):
                lines.append(f"{indent}{key}:\n{to_yaml(item, indent + '  ')}")
            else:
                lines.append(f"{indent}{key}: {json.dumps(item)}")
        return "\n".join(lines)
    return "\n".join(f"{indent}-\n{to_yaml(item, indent + '  ')}" for item in value)


def snapshot(r, cases=3, nodes=4, bars=3):
    """Every value a Results shows for MODEL, in a fixed order."""
    out = []
    for c in range(cases):
        for n in range(1, nodes + 1):
            for dof in ("dx", "dy", "dz", "rx", "ry", "rz"):
                out += [r.node_disp(n, dof, c), r.reaction(n, dof, c)]
        for b in range(1, bars + 1):
            for xi in (0.0, 0.3, 1.0):
                out += [r.bar_force_at(b, comp, xi, c) for comp in ("N", "Ty", "Tz", "Mx", "My", "Mz")]
                out += [r.bar_disp_at(b, dof, xi, c) for dof in ("dx", "dz", "ry")]
    return out


def write(path, text):
    path.write_text(text, encoding="utf-8")
    return str(path)


def test_solve_yaml_matches_the_model_built_from_python(tmp_path):
    expected = snapshot(scripted_model().solve())
    assert any(abs(v) > 1e-3 for v in expected)
    from_yaml = welv.solve_yaml(write(tmp_path / "frame.yaml", to_yaml(MODEL) + "\n"))
    from_json = welv.solve_yaml(path=write(tmp_path / "frame.json", json.dumps(MODEL, indent=1)))
    assert type(from_yaml) is welv.Results
    # Same records, same analysis: the same bits.
    assert snapshot(from_yaml) == expected
    assert snapshot(from_json) == expected
    with pytest.raises(ValueError, match="no result for node 1 case 3"):
        from_yaml.node_disp(1, "dx", 3)


def test_solve_yaml_reads_the_file_at_every_call(tmp_path):
    path = tmp_path / "beam.yaml"
    text = """option: plane
materials: [{id: 1, E: 1000}]
sections: [{id: 1, kind: constant, props: {sx: 1, iz: 1}}]
nodes: [{id: 1, x: 0, y: 0, z: 0}, {id: 2, x: 2, y: 0, z: 0}]
bars: [{id: 1, n1: 1, n2: 2, section: 1, material: 1}]
supports: [{node: 1, fixed: [dx, dy, rz]}]
load_cases: [{id: 1, loads: [{type: nodal_force, node: 2, fy: %s}]}]
"""
    first = welv.solve_yaml(write(path, text % "-3"))
    second = welv.solve_yaml(write(path, text % "-6"))
    # Tip deflection P L^3 / (3 E I).
    assert first.node_disp(2, "dy") == pytest.approx(-3 * 8 / 3000, rel=1e-12)
    assert second.node_disp(2, "dy") == pytest.approx(2 * first.node_disp(2, "dy"), rel=1e-12)


GOOD = "option: plane\nnodes: [{id: 1, x: 0, y: 0, z: 0}, {id: 2, x: 1, y: 0, z: 0}]\n"


@pytest.mark.parametrize("content, message", [
    # Reading the file.
    (b"option: plane\nnodes: []\n# caf\xe9\n", "load failed: read error: stream did not contain valid UTF-8"),
    (b"option: \xed\xa0\x80\n", "load failed: read error: stream did not contain valid UTF-8"),
    # Reading the records: a syntax error, then a record error with its path and position.
    (b"option: plane\nnodes: [{id: 1\n", re.compile(r"load failed: YAML parse error: .+ at line \d+ column \d+")),
    (b"option: plane\nnodes:\n  - {id: 1, x: 0, y: 0}\n",
     "load failed: YAML parse error: nodes[0]: missing field `z` at line 3 column 5"),
    (b"", "load failed: YAML parse error: missing field `option`"),
    # Lowering.
    (b"option: spatial\n", "load failed: model error: unknown option 'spatial'"),
    (b"option: plane\ncombinations: [{name: ULS}]\n",
     "load failed: model error: `combinations` is present in the YAML deck but the YAML front-end "
     "does not lower declarative COMB/ENV (use the Python API); remove the block or leave it "
     "empty"),
    (b"option: plane\nload_cases: [{id: 1, loads: [{type: bar_uniform, fy: -1}]}]\n",
     "load failed: model error: bar_uniform requires 'bar'"),
    # Analysis: the bar names a node that is not there.
    (GOOD.encode() + b"materials: [{id: 1, E: 1}]\nsections: [{id: 1, kind: constant, props: {sx: 1, iz: 1}}]\n"
     b"bars: [{id: 1, n1: 1, n2: 9, section: 1, material: 1}]\n",
     "analysis failed: model error: bar 1 references missing node 9"),
])
def test_solve_yaml_failures(tmp_path, content, message):
    path = tmp_path / "deck.yaml"
    path.write_bytes(content)
    with pytest.raises(ValueError) as info:
        welv.solve_yaml(str(path))
    if isinstance(message, str):
        assert str(info.value) == message
    else:
        assert message.fullmatch(str(info.value)), str(info.value)
    assert not getattr(info.value, "__notes__", None)


def test_solve_yaml_os_read_errors(tmp_path):
    cases = [
        (tmp_path / "missing.yaml", "No such file or directory (os error 2)"),
        (tmp_path, "Is a directory (os error 21)"),
        (tmp_path / "missing.yaml" / "deck.yaml", "No such file or directory (os error 2)"),
        (tmp_path / "file.txt" / "deck.yaml", "Not a directory (os error 20)"),
    ]
    (tmp_path / "file.txt").write_text("x")
    for path, os_text in cases:
        with pytest.raises(ValueError) as info:
            welv.solve_yaml(str(path))
        assert str(info.value) == f"load failed: read error: {os_text}"
    # A NUL byte cannot be part of a file name; the path is not cut short at it.
    good = write(tmp_path / "good.yaml", GOOD)
    with pytest.raises(ValueError) as info:
        welv.solve_yaml(good + "\0.bak")
    assert str(info.value) == "load failed: read error: file name contained an unexpected NUL byte"


TOO_LARGE = ("load failed: read error: file is larger than 1073741824 bytes, the most a model "
             "file may hold")


def python_env():
    """The environment of a child interpreter that imports this welv."""
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(
        [str(Path(welv.__file__).parent), env.get("PYTHONPATH", "")]).rstrip(os.pathsep)
    return env


ENDLESS_FILE = """
import resource, sys, welv
# A guard only: an unbounded read fails here instead of filling the machine. Far
# above what the read needs, as threads may still be mapping their arenas.
with open("/proc/self/status") as status:
    mapped = next(int(l.split()[1]) for l in status if l.startswith("VmSize:")) * 1024
resource.setrlimit(resource.RLIMIT_AS, (mapped + 6 * 2**30, resource.RLIM_INFINITY))
try:
    welv.solve_yaml("/dev/zero")
except BaseException as e:
    print(type(e).__name__, e)
print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss // 1024)
"""


@pytest.mark.not_under_sanitizer("the sanitizer's allocator stops the program instead of failing the allocation")
def test_solve_yaml_reads_at_most_a_gibibyte(tmp_path):
    # A regular file is refused by its size, unread (this one is sparse).
    big = tmp_path / "big.yaml"
    with open(big, "wb") as f:
        f.truncate(2**30 + 1)
    with pytest.raises(ValueError) as info:
        welv.solve_yaml(str(big))
    assert str(info.value) == TOO_LARGE
    # An endless device is refused once the limit is read, holding no more than it.
    run = subprocess.run([sys.executable, "-c", ENDLESS_FILE], capture_output=True, text=True,
                         env=python_env(), timeout=120)
    assert run.returncode == 0, run.stderr
    message, peak_mb = run.stdout.splitlines()
    assert message == "ValueError " + TOO_LARGE
    assert int(peak_mb) < 1300


CAPPED_READS = """
import resource, sys, welv
# The memory the reader may count on is at most what this limit leaves unmapped: 2 GiB.
with open("/proc/self/status") as status:
    mapped = next(int(l.split()[1]) for l in status if l.startswith("VmSize:")) * 1024
resource.setrlimit(resource.RLIMIT_AS, (mapped + 2 * 2**30, resource.RLIM_INFINITY))
for path in sys.argv[1:]:
    try:
        print("solved", welv.solve_yaml(path).node_disp(2, "dy"))
    except BaseException as e:
        print(type(e).__name__, e)
"""

MEMORY_REFUSAL = re.compile(
    r"ValueError load failed: YAML parse error: load_cases\[0\]\.loads\[\d+\]: the model needs about "
    r"([\d.]+) GB of memory for its records, more than the ([\d.]+) (MB|GB) available \(judged on the "
    r"first ([\d.]+) of ([\d.]+) MB of text\) at line 2 column \d+")


# A cantilever of length 1 and E I = 1000 without its loads.
CANTILEVER = (GOOD + "materials: [{id: 1, E: 1000}]\n"
              "sections: [{id: 1, kind: constant, props: {sx: 1, iz: 1}}]\n"
              "bars: [{id: 1, n1: 1, n2: 2, section: 1, material: 1}]\n"
              "supports: [{node: 1, fixed: [dx, dy, rz]}]\n")


def test_solve_yaml_refuses_records_beyond_the_memory_available():
    # 50 MB of the shortest load records the reader takes: over 600 bytes each in memory, some
    # 3 GB in all, against what the address-space limit leaves (which the reader counts as
    # the memory available, whatever the machine has free). They are refused as they are
    # read, with the memory figures, not left to run out of memory (MemoryError); a deck
    # that fits is then read and solved under the same limit.
    with tempfile.TemporaryDirectory() as folder:
        records, beam = Path(folder) / "records.yaml", Path(folder) / "beam.yaml"
        with open(records, "wb") as f:
            f.write(b"option: spatiale\nload_cases: [{id: 1, loads: [")
            f.write(b"{type: a}, " * 4_500_000 + b"{type: a}]}]\n")
        beam.write_text(CANTILEVER + "load_cases: [{id: 1, loads: [{type: nodal_force, node: 2, fy: -3}]}]\n")
        size = records.stat().st_size
        run = subprocess.run([sys.executable, "-c", CAPPED_READS, str(records), str(beam)],
                             capture_output=True, text=True, env=python_env(), timeout=120)
    assert run.returncode == 0, run.stderr
    refusal, solved = run.stdout.splitlines()
    m = MEMORY_REFUSAL.fullmatch(refusal)
    assert m, refusal
    need, available, unit, read, whole = m.groups()
    available = float(available) * (1 if unit == "GB" else 1e-3)
    assert float(need) > 2.5 and 0 < available < 2.2
    assert float(read) < float(whole) == round(size / 1e5) / 10
    # Tip deflection P L^3 / (3 E I), L = 1.
    word, deflection = solved.split()
    assert word == "solved" and float(deflection) == pytest.approx(-3 / 3000, rel=1e-12)


# Lines of a child script: `mapped()`, the address space the process maps, and `settle(call)`,
# which makes a first call (it starts the worker threads, which map their memory over the next
# moments) and waits for the mapping to stop growing, so that a limit set after it leaves the
# room it names.
MAPPED_MEMORY = """
import time
def mapped():
    with open("/proc/self/status") as status:
        return next(int(l.split()[1]) for l in status if l.startswith("VmSize:")) * 1024
def settle(call):
    call()
    before = -1
    for _ in range(50):
        if mapped() == before:
            break
        before = mapped()
        time.sleep(0.1)
"""

ROOMY_READS = """
import os, resource, sys, welv
beam, path = sys.argv[1], sys.argv[2]
""" + MAPPED_MEMORY + """
settle(lambda: welv.solve_yaml(beam))
for room in sys.argv[3:]:
    limit = mapped() + os.path.getsize(path) + int(room) * 2**20
    resource.setrlimit(resource.RLIMIT_AS, (limit, resource.RLIM_INFINITY))
    try:
        print("solved", welv.solve_yaml(path).node_disp(2, "dy"))
    except BaseException as e:
        print(type(e).__name__, e)
    resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
"""


def test_solve_yaml_charges_the_memory_the_records_take(tmp_path):
    # 2^18 + 1 load records: the last one doubles the room of the list that holds them, the old
    # room held beside the new while the records move. That is what the read needs at most,
    # some 430 MiB, and the address space it really maps: a limit leaving 400 MiB must refuse
    # the file with the memory figures (not a MemoryError), one leaving 455 MiB must read and
    # solve it. Charging the model records for the places the list has yet to fill, instead of
    # the records read, asked for over 480 MiB and refused it.
    records, beam = tmp_path / "records.yaml", tmp_path / "beam.yaml"
    count = 2**18 + 1
    load = b"{type: nodal_force, node: 2, fy: -1}"
    records.write_bytes(CANTILEVER.encode() + b"load_cases: [{id: 1, loads: ["
                        + (load + b", ") * (count - 1) + load + b"]}]\n")
    beam.write_text(CANTILEVER + "load_cases: [{id: 1, loads: [{type: nodal_force, node: 2, fy: -3}]}]\n")
    run = subprocess.run([sys.executable, "-c", ROOMY_READS, str(beam), str(records), "400", "455"],
                         capture_output=True, text=True, env=python_env(), timeout=120)
    assert run.returncode == 0, run.stderr
    refusal, solved = run.stdout.splitlines()
    m = re.fullmatch(
        r"ValueError load failed: YAML parse error: load_cases\[0\]\.loads\[262144\]: the model needs "
        r"about (\d+) MB of memory for its records, more than the (\d+) MB available \(judged on the "
        r"first ([\d.]+) of \3 MB of text\) at line 7 column \d+", refusal)
    assert m, refusal
    need, available = int(m[1]), int(m[2])
    assert available == pytest.approx(400 * 2**20 / 1e6, abs=5) and available < need < 455 * 2**20 / 1e6
    # Tip deflection P L^3 / (3 E I), L = 1.
    word, deflection = solved.split()
    assert word == "solved" and float(deflection) == pytest.approx(-count / 3000, rel=1e-12)


TEXT_READS = """
import os, resource, sys, welv
text, beam, room = sys.argv[1], sys.argv[2], int(sys.argv[3])
""" + MAPPED_MEMORY + """
settle(lambda: welv.solve_yaml(beam))
resource.setrlimit(resource.RLIMIT_AS, (mapped() + room * 2**20, resource.RLIM_INFINITY))
for path in (text, beam):
    try:
        print("solved", welv.solve_yaml(path).node_disp(2, "dy"))
    except BaseException as e:
        print(type(e).__name__, e)
"""


def test_solve_yaml_counts_the_text_against_the_memory_available(tmp_path):
    # 40 MB of text under a limit that leaves 24 MiB: the text alone would not fit. It is
    # refused by its size, before a byte is read, with the memory figures (not a MemoryError);
    # a deck that fits then reads and solves under the same limit.
    text, beam = tmp_path / "nodes.yaml", tmp_path / "beam.yaml"
    with open(text, "wb") as f:
        f.write(b"option: spatiale\nnodes:\n")
        f.write(b"  - {id: 1, x: 0.5, y: 1.5, z: 2.5}\n" * 1_111_111)
    beam.write_text(CANTILEVER + "load_cases: [{id: 1, loads: [{type: nodal_force, node: 2, fy: -3}]}]\n")
    run = subprocess.run([sys.executable, "-c", TEXT_READS, str(text), str(beam), "24"],
                         capture_output=True, text=True, env=python_env(), timeout=120)
    assert run.returncode == 0, run.stderr
    refusal, solved = run.stdout.splitlines()
    m = re.fullmatch(r"ValueError load failed: read error: the model needs 40 MB of memory for its "
                     r"text, more than the (\d+) MB available", refusal)
    assert m, refusal
    assert 15 < int(m[1]) <= 24 * 2**20 / 1e6
    # Tip deflection P L^3 / (3 E I), L = 1.
    word, deflection = solved.split()
    assert word == "solved" and float(deflection) == pytest.approx(-3 / 3000, rel=1e-12)


BLOCKED_READ = """
import sys, welv
try:
    welv.solve_yaml(sys.argv[1])
except KeyboardInterrupt:
    print("KeyboardInterrupt")
"""


def test_ctrl_c_ends_a_read_blocked_on_a_pipe(tmp_path):
    fifo = tmp_path / "deck.yaml"
    os.mkfifo(fifo)
    child = subprocess.Popen([sys.executable, "-c", BLOCKED_READ, str(fifo)], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, env=python_env())
    deadline = time.monotonic() + 20
    writer = None
    try:
        # Open the writer, and keep it open without writing, once the child has
        # opened its end: the child's read then blocks until a signal comes.
        while writer is None and child.poll() is None and time.monotonic() < deadline:
            try:
                writer = os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
            except OSError as e:
                assert e.errno == errno.ENXIO
                time.sleep(0.01)
        # The first signal may come before the read starts: repeat until the child ends.
        while child.poll() is None and time.monotonic() < deadline:
            child.send_signal(signal.SIGINT)
            try:
                child.wait(0.2)
            except subprocess.TimeoutExpired:
                pass
    finally:
        if writer is not None:
            os.close(writer)  # a child still reading now meets the end of the file
        out, err = child.communicate(timeout=30)
    assert out == "KeyboardInterrupt\n", err


def test_solve_yaml_argument_types(tmp_path):
    path = tmp_path / "deck.yaml"
    for bad in (path, bytes(path), None, 3):
        with pytest.raises(TypeError) as info:
            welv.solve_yaml(bad)
        assert info.value.__notes__ == ["while processing 'path'"]
    with pytest.raises(TypeError, match=r"solve_yaml\(\) missing 1 required positional argument: 'path'"):
        welv.solve_yaml()
    with pytest.raises(TypeError, match=r"solve_yaml\(\) got an unexpected keyword argument 'file'"):
        welv.solve_yaml(file="x")


# ---------------------------------------------------------------- contrg_coeffs

ROW = [1.0, -2.0, 3.0, 0.5, -0.25, 8.0, 100.0]


@pytest.mark.parametrize("args, kwargs, expected", [
    # Constant: the row itself, wherever along the bar.
    ((0.7, ROW), {}, ROW),
    ((0.0, ROW), {}, ROW),
    ((0.3, ROW), {"ex": None, "mi": None}, ROW),
    # Linear: or + (ex - or) xi.
    ((0.25, [0] * 7, [4] * 7), {}, [1.0] * 7),
    ((1.0, [0] * 7, [4] * 7), {}, [4.0] * 7),
    ((0.0, [0] * 7, [4] * 7), {}, [0.0] * 7),
    ((0.5, ROW, [r + 2 * i for i, r in enumerate(ROW)]), {}, [r + i for i, r in enumerate(ROW)]),
    # Parabolic through (0, or), (0.5, mi), (1, ex), each component on its own.
    ((0.5, [0] * 7, [2] * 7), {"mi": [5] * 7}, [5.0] * 7),
    ((0.25, [0] * 7, [2] * 7), {"mi": [5] * 7}, [3.5] * 7),
    ((0.25, [0, 1, 0, 0, 0, 0, 0], [2, 1, 0, 0, 0, 0, 4]), {"mi": [5, 1, 0, 0, 0, 0, 1]},
     [3.5, 1.0, 0.0, 0.0, 0.0, 0.0, 0.25]),
    ((1.0, [0] * 7, [2] * 7), {"mi": [5] * 7}, [2.0] * 7),
])
def test_contrg_coeffs_values(args, kwargs, expected):
    got = welv.contrg_coeffs(*args, **kwargs)
    assert type(got) is list and len(got) == 7
    assert all(type(v) is float for v in got)
    for g, e in zip(got, expected):
        assert g == pytest.approx(e, rel=1e-15, abs=1e-15)


def beyond_the_bar(shown):
    return (f"contrg_coeffs: xi must be between 0 and 1 (got {shown}): the section's position from "
            "the bar's origin end (0) to its extremity (1)")


@pytest.mark.parametrize("args, kwargs, error, message, note", [
    # A section beyond the bar's ends, or no number, as every reader of a section refuses it:
    # for every variation, and before the variation is chosen.
    ((-0.1, ROW), {}, ValueError, beyond_the_bar("-0.1"), None),
    ((1.0000001, [0] * 7, [4] * 7), {}, ValueError, beyond_the_bar("1.0000001"), None),
    ((7.0, [0] * 7, [2] * 7), {"mi": [5] * 7}, ValueError, beyond_the_bar("7"), None),
    ((math.nan, ROW), {}, ValueError, beyond_the_bar("NaN"), None),
    ((math.inf, [0] * 7, [4] * 7), {}, ValueError, beyond_the_bar("inf"), None),
    ((-math.inf, [0] * 7), {"ex": [2] * 7, "mi": [5] * 7}, ValueError, beyond_the_bar("-inf"),
     None),
    ((2.0, [0] * 7), {"mi": [1] * 7}, ValueError, beyond_the_bar("2"), None),
    ((0.5, [0] * 7), {"mi": [1] * 7}, ValueError,
     "contrg_coeffs: PARA needs both 'mi' and 'ex'", None),
    ((0.5, [0] * 7, None), {"mi": [1] * 7}, ValueError,
     "contrg_coeffs: PARA needs both 'mi' and 'ex'", None),
    ((0.5, [0] * 6), {}, ValueError, "expected a sequence of length 7 (got 6)", "or_"),
    ((0.5, [0] * 7, [0] * 8), {}, ValueError, "expected a sequence of length 7 (got 8)", "ex"),
    # Rows are converted before the variation is chosen.
    ((0.5, [0] * 7), {"mi": [1] * 6}, ValueError, "expected a sequence of length 7 (got 6)", "mi"),
    ((0.5, 7), {}, TypeError, "'int' object is not an instance of 'Sequence'", "or_"),
    (("a", [0] * 7), {}, TypeError, None, "xi"),
    ((0.5, [0, 0, 0, "x", 0, 0, 0]), {}, TypeError, None, "or_"),
    # A weight that is not finite gives no stress at any section: refused by its row and place,
    # after the section.
    ((0.5, [math.nan, 0, 0, 0, 1, 0, 0]), {}, ValueError,
     "contrg_coeffs: or_[0] (cfn) must be finite (got NaN): the weight of N in the generalized "
     "stress", None),
    ((0.5, [0] * 7, [0, 0, 0, 0, 0, 0, -math.inf]), {}, ValueError,
     "contrg_coeffs: ex[6] (cst) must be finite (got -inf): the constant term of the generalized "
     "stress", None),
    ((0.25, [0] * 7, [2] * 7), {"mi": [0, 0, 0, 0, math.inf, 0, 0]}, ValueError,
     "contrg_coeffs: mi[4] (cfmy) must be finite (got inf): the weight of My in the generalized "
     "stress", None),
    ((2.0, [math.nan] * 7), {}, ValueError, beyond_the_bar("2"), None),
    # Finite stations whose difference is not: no weight between them is a double.
    ((0.5, [-1e308] * 7, [1e308] * 7), {}, ValueError,
     "contrg_coeffs: the weight cfn at xi = 0.5 is beyond the range of doubles: the stations' "
     "weights differ by more than the largest double", None),
])
def test_contrg_coeffs_refusals(args, kwargs, error, message, note):
    with pytest.raises(error) as info:
        welv.contrg_coeffs(*args, **kwargs)
    if message is not None:
        assert str(info.value) == message
    assert getattr(info.value, "__notes__", None) == ([f"while processing '{note}'"] if note else None)


# ---------------------------------------------------------------- require_citation

def refusal(code):
    return (f"REPORT: refusing to cite '{code}' — no clause text was supplied (the report "
            "presents supplied citations only; it does not invent clause texts)")


@pytest.mark.parametrize("args, kwargs", [
    (("6.2",), {}),
    (("6.2", None), {}),
    (("6.2", ""), {}),
    (("6.2", " \t\n"), {}),
    (("6.2", "\v\f\r"), {}),
    (("6.2", "\u00a0\u00a0"), {}),           # no-break spaces
    (("6.2", "\u3000"), {}),                 # ideographic space
    (("6.2", "\u0085\u1680\u2009\u2028\u2029\u202f\u205f"), {}),
    ((), {"code": "6.2", "held": None}),
    (("", None), {}),
    (("§ 6.2 «a»",), {}),
])
def test_require_citation_refuses_without_held_text(args, kwargs):
    code = kwargs.get("code", args[0] if args else None)
    with pytest.raises(ValueError) as info:
        welv.require_citation(*args, **kwargs)
    assert str(info.value) == refusal(code)


@pytest.mark.parametrize("code, held", [
    ("6.2.2", "  the clause text  "),
    ("6.2", "."),
    ("", "x"),
    ("6.2", "\u200b"),       # zero-width space: not white space
    ("6.2", "\ufeff"),       # byte-order mark: not white space
    ("6.2", "\u00a0a\u3000"),
    ("EN 1992-1-1 6.2.2(1)", "V_Rd,c = [C_Rd,c k (100 ρ_l f_ck)^(1/3) + k1 σ_cp] b_w d\n"),
])
def test_require_citation_returns_the_held_text(code, held):
    assert welv.require_citation(code, held) == held
    assert welv.require_citation(held=held, code=code) == held


def test_require_citation_argument_types():
    for args, note in [((1,), "code"), ((None, "x"), "code"), (("6.2", b"x"), "held"),
                       (("6.2", 3.0), "held")]:
        with pytest.raises(TypeError) as info:
            welv.require_citation(*args)
        assert info.value.__notes__ == [f"while processing '{note}'"]


def test_signatures_and_documentation():
    import inspect

    assert str(inspect.signature(welv.solve_yaml)) == "(path)"
    assert str(inspect.signature(welv.contrg_coeffs)) == "(xi, or_, ex=None, mi=None)"
    assert str(inspect.signature(welv.require_citation)) == "(code, held=None)"
    assert welv.solve_yaml.__doc__ == (
        "Load a YAML model deck and return its solved `Results` (convenience for scripting).")
    assert welv.contrg_coeffs.__doc__ == (
        "Resolve **CONTRG** weighting coefficients `[cfn, cfty, cftz, cfmx, cfmy, cfmz, cst]` at "
        "the relative\nabscissa `xi ∈ [0,1]` for a CTE/LIN/PARA along-bar variation. Each station "
        "is a 7-list\n`[cfn, cfty, cftz, cfmx, cfmy, cfmz, cst]`. Pass only `or_` ⇒ CTE; "
        "`or_`+`ex` ⇒ VAR LIN; `or_`+`mi`+`ex`\n⇒ VAR PARA. Returns the resolved 7-list (feed the "
        "first 6 + the last to `Results.generalized_stress_at`). An `xi` outside [0, 1] (or not "
        "a number) is refused.")
    assert welv.require_citation.__doc__ == (
        "The citation guard, exposed for scripts that build report rows programmatically: "
        "returns\nthe clause text `held` for `code` verbatim, or raises if no text was supplied "
        "(the report\nnever invents a clause text). `held=None` or whitespace ⇒ raise.")
    for f in (welv.solve_yaml, welv.contrg_coeffs, welv.require_citation):
        assert f.__module__ == "welv"


# ---------------------------------------------------------------- the bundled example


def test_three_span_deck_example_runs_and_balances():
    run = subprocess.run([sys.executable, str(ROOT / "examples" / "three_span_deck.py")],
                         capture_output=True, text=True, env=python_env(), timeout=120)
    assert run.returncode == 0, run.stderr
    out = run.stdout
    # One reaction row per load case: its sum equals the load applied.
    rows = [line.split() for line in out.splitlines() if line.endswith("ok") or "MISMATCH" in line]
    assert len(rows) == 7 and all(r[-1] == "ok" for r in rows), out
    for r in rows:
        total, applied = float(r[-3]), float(r[-2])
        assert total == pytest.approx(applied, abs=0.051)
    assert "13971.9   13971.9" in out  # self weight: 2.5 t/m3 x 9.81 x 5.697 m2 x 100 m
    assert "# RESU PRESS (case 0)" in out and "# RESU DEPLA (case 0)" in out
    assert len(out.splitlines()) < 100
