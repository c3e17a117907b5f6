"""Run `solve_yaml` over a few hundred generated and mutated model files of up to
1 MB and check that each is solved or refused in bounded time and memory.

Run by hand:  PYTHONPATH=<build dir> python3 bench/bench_model_fuzz.py [--seed N] [--mutants N]

Families of files, all under 1 MB:
- valid: chains and grids of 2 to 8,000 nodes under each structure option,
  with every kind of load, in YAML and in JSON;
- mutated: those files and the bundled example with one to five random edits
  of the text (characters of the YAML syntax put in, spans cut, repeated or
  moved, numbers made extreme, words swapped, the text cut short);
- records: small models changed record by record, so that most of them read
  and reach the lowering, the validation and the solve (odd values, records
  repeated or dropped, other options, loads of every kind in every frame,
  hinges, offsets, soil, springs);
- shaped: texts aimed at the reader's limits: alias bombs, deep nesting,
  long scalars, mappings with many list keys, many documents, bad bytes;
- large: the largest models a 1 MB file can describe (many nodes, many load
  cases, both).

Each file runs in a worker process under an address-space guard; the parent
kills a worker that takes more than 60 s on one file. Printed: per family, how
many files were solved and refused, the longest time and the largest peak
resident memory of one file (the process's own included, about 100 MB), then
every file over 2 s or 1 GB, and every failure other than ValueError.
"""

import copy
import json
import math
import os
import random
import resource
import select
import subprocess
import sys
import tempfile
import time
from pathlib import Path

LIMIT_S = 2.0
LIMIT_MB = 1024
HANG_S = 60.0
MAX_BYTES = 1_000_000
ROOT = Path(__file__).resolve().parents[1]

OPTIONS = {
    "plane": {"fixed": ["dx", "dy", "rz"], "roller": ["dy"], "force": ("fy", -1e4),
              "uniform": ("fy", -2e3), "gravity": {"gy": -9.81, "gz": 0}},
    "grill": {"fixed": ["dz", "rx", "ry"], "roller": ["dz"], "force": ("fz", -1e4),
              "uniform": ("fz", -2e3), "gravity": {}},
    "spatiale": {"fixed": ["dx", "dy", "dz", "rx", "ry", "rz"], "roller": ["dy", "dz"],
                 "force": ("fz", -1e4), "uniform": ("fz", -2e3), "gravity": {}},
}


# ---------------------------------------------------------------- generated models


def model(rng, option, n_nodes, n_cases, grid=1):
    """A deck of `grid` parallel chains of nodes along X, joined every 5 nodes."""
    o = OPTIONS[option]
    per_row = max(2, n_nodes // grid)
    nodes = [{"id": r * per_row + i + 1, "x": 2.0 * i, "y": 3.0 * r, "z": 0}
             for r in range(grid) for i in range(per_row)]
    bars = []
    for r in range(grid):
        for i in range(per_row - 1):
            bars.append((r * per_row + i + 1, r * per_row + i + 2))
        if r:
            bars += [((r - 1) * per_row + i + 1, r * per_row + i + 1) for i in range(0, per_row, 5)]
    supports = []
    for r in range(grid):
        supports.append({"node": r * per_row + 1, "fixed": o["fixed"]})
        # Piers every 40 m keep a long deck well conditioned.
        supports += [{"node": r * per_row + i + 1, "fixed": o["roller"]} for i in range(20, per_row, 20)]
        supports.append({"node": (r + 1) * per_row, "fixed": o["roller"]})
    cases = []
    for c in range(n_cases):
        b = rng.randrange(len(bars)) + 1
        n = rng.randrange(len(nodes)) + 1
        kind = rng.choice(["nodal", "uniform", "concentrated", "thermal", "weight"])
        if kind == "nodal":
            load = {"type": "nodal_force", "node": n, o["force"][0]: o["force"][1]}
        elif kind == "uniform":
            load = {"type": "bar_uniform", "bar": b, o["uniform"][0]: o["uniform"][1]}
        elif kind == "concentrated":
            load = {"type": "bar_concentrated", "bar": b, "at": rng.random(),
                    o["uniform"][0]: o["uniform"][1]}
        elif kind == "thermal":
            load = {"type": "thermal", "bar": b, "gy" if option == "plane" else "gz": 10.0}
        else:
            load = {"type": "self_weight", **o["gravity"]}
        cases.append({"id": c + 1, "name": f"case {c + 1}", "loads": [load]})
    return {
        "option": option,
        "units": {"length": "m", "force": "N"},
        "materials": [{"id": 1, "E": 3.5e10, "nu": 0.2, "rho": 2500, "alpha_temp": 1e-5}],
        "sections": [{"id": 1, "kind": "constant",
                      "props": {"sx": 1.0, "ix": 0.1, "iy": 0.2, "iz": 0.3}}],
        "nodes": nodes,
        "bars": [{"id": k + 1, "n1": a, "n2": b, "section": 1, "material": 1}
                 for k, (a, b) in enumerate(bars)],
        "supports": supports,
        "load_cases": cases,
    }


def flow(v):
    """A value in YAML flow style, unquoted (the texts here are plain words)."""
    if isinstance(v, dict):
        return "{" + ", ".join(f"{k}: {flow(x)}" for k, x in v.items()) + "}"
    if isinstance(v, list):
        return "[" + ", ".join(flow(x) for x in v) + "]"
    if v is None:
        return "~"
    if isinstance(v, float) and not math.isfinite(v):
        return ".nan" if math.isnan(v) else (".inf" if v > 0 else "-.inf")
    return str(v)


def flow_yaml(m):
    """Block YAML at the top, one flow mapping per record."""
    lines = []
    for key, value in m.items():
        if isinstance(value, list):
            lines.append(f"{key}:")
            lines += [f"  - {flow(v)}" for v in value]
        else:
            lines.append(f"{key}: {flow(value)}")
    return "\n".join(lines) + "\n"


def valid_files(rng):
    files = []
    for option in OPTIONS:
        for n_nodes, n_cases, grid in ((2, 1, 1), (12, 3, 1), (200, 10, 4), (3000, 20, 6),
                                       (8000, 2, 1)):
            m = model(rng, option, n_nodes, n_cases, grid)
            files.append(("valid", flow_yaml(m)))
            files.append(("valid", json.dumps(m, separators=(",", ":"))))
    return files


# ---------------------------------------------------------------- mutations

SYNTAX = list("[]{}:,&*-!|>#'\"?%@` \t\n") + ["&a ", "*a", "<<: ", "---\n", "...\n", "~", "\\",
                                                "\u00e9", "\ufeff", "\x00", "\x07"]
NUMBERS = ["0", "-0.0", "1e308", "-1e308", "1e-320", ".nan", ".inf", "-.inf", "99999999999999999999",
           "0x7fffffffffffffff", "-9223372036854775808", "1e999", "nan"]


def mutate(rng, text):
    edits = rng.randint(1, 5)
    for _ in range(edits):
        if not text:
            break
        i = rng.randrange(len(text))
        j = min(len(text), i + rng.randint(1, 200))
        # Edits that keep the text's structure are the likelier, so that many
        # mutants reach the lowering, the validation and the solve.
        op = rng.choices(range(7), weights=(2, 1, 1, 1, 4, 1, 3))[0]
        if op == 0:
            text = text[:i] + rng.choice(SYNTAX) + text[i + 1:]
        elif op == 1:
            text = text[:i] + text[j:]
        elif op == 2:
            text = text[:j] + text[i:j] * rng.randint(1, 50) + text[j:]
        elif op == 3:
            k = rng.randrange(len(text))
            text = text[:k] + text[i:j] + text[k:]
        elif op == 4:
            digits = [k for k in range(i, min(len(text), i + 400)) if text[k].isdigit()]
            if digits:
                k = digits[0]
                text = text[:k] + rng.choice(NUMBERS) + text[k + 1:]
        elif op == 5:
            text = text[:i]
        else:
            word = rng.choice(["plane", "grill", "spatiale", "local", "projected", "self_weight",
                               "thermal", "bar_uniform", "release", "ry_ex", "var_lin"])
            text = text[:i] + word + text[j:]
    return text[:MAX_BYTES]


def mutated_files(rng, bases, count):
    return [("mutated", mutate(rng, rng.choice(bases))) for _ in range(count)]


VALUES = [0, -1, 1, 2, 7, 10**19, -0.0, 0.5, 1e308, -1e308, 5e-324, float("nan"), float("inf"),
          -float("inf"), None, [], {}, "x", "plane", "local", [0, 0, 1], [1, 2, 3, 4]]
LOAD_KINDS = {
    "nodal_force": ["node", "fx", "fy", "fz", "mx", "my", "mz"],
    "bar_uniform": ["bar", "frame", "fx", "fy", "fz"],
    "bar_linear": ["bar", "frame", "w1", "w2"],
    "bar_parabolic": ["bar", "frame", "w1", "wmid", "w2"],
    "bar_concentrated": ["bar", "frame", "at", "fx", "fy", "fz"],
    "imposed_strain": ["bar", "eps_x", "kappa_x", "kappa_y", "kappa_z"],
    "imposed_strain_linear": ["bar", "x1", "x2", "e1", "e2"],
    "dislocation": ["bar", "at", "jump"],
    "shear_dislocation": ["bar", "at", "vy", "vz"],
    "support_disp": ["node", "dx", "dy", "dz", "rx", "ry", "rz"],
    "thermal": ["bar", "dt", "gy", "gz"],
    "self_weight": ["gx", "gy", "gz"],
}
VECTORS = {"w1": 3, "w2": 3, "wmid": 3, "e1": 4, "e2": 4, "jump": 4}


def random_load(rng, n_nodes, n_bars):
    kind = rng.choice(list(LOAD_KINDS))
    load = {"type": kind}
    for key in LOAD_KINDS[kind]:
        if key == "node":
            load[key] = rng.randint(1, n_nodes)
        elif key == "bar":
            load[key] = rng.randint(1, n_bars)
        elif key == "frame":
            load[key] = rng.choice(["global", "local", "projected"])
        elif key in ("at", "x1", "x2"):
            load[key] = rng.choice([0.0, 0.25, 0.5, 1.0])
        elif key in VECTORS:
            load[key] = [rng.choice([0.0, 0.0, -1e3, 2e-4]) for _ in range(VECTORS[key])]
        elif rng.random() < 0.5:
            load[key] = rng.choice([-1e3, 2e-4, 10.0])
    return load


def record_mutant(rng, base):
    """A model changed record by record, so that it reads and reaches the later stages."""
    m = copy.deepcopy(base)
    for _ in range(rng.randint(1, 3)):
        op = rng.randrange(6)
        lists = [k for k in ("materials", "sections", "nodes", "bars", "supports", "load_cases")
                 if m.get(k)]
        key = rng.choice(lists)
        records = m[key]
        i = rng.randrange(len(records))
        if op == 0:  # a field set to an odd value, or dropped
            field = rng.choice(list(records[i]))
            if rng.random() < 0.2:
                del records[i][field]
            else:
                records[i][field] = rng.choice(VALUES)
        elif op == 1:  # a record repeated or removed
            if rng.random() < 0.5:
                records.insert(rng.randrange(len(records) + 1), copy.deepcopy(records[i]))
            else:
                del records[i]
        elif op == 2:
            m["option"] = rng.choice(["plane", "grill", "spatiale", "Plane", "spatial"])
        elif op == 3:  # any load, its components in any frame
            m.setdefault("load_cases", []).append(
                {"id": len(m.get("load_cases", [])) + 1,
                 "loads": [random_load(rng, len(m["nodes"]), len(m["bars"]))
                           for _ in range(rng.randint(1, 4))]})
        elif op == 4 and m["bars"]:  # hinges, offsets, soil, roll
            bar = rng.choice(m["bars"])
            extra = rng.choice([{"releases": rng.sample(["ry_or", "rz_or", "ry_ex", "rz_ex"], 2)},
                                {"ecc_or": [0, 0, rng.choice([0.0, -0.5, 1e9])]},
                                {"soil": [1e6, 1e6, 2e6, 0]}, {"beta": rng.choice([0.3, 1.5708])}])
            bar.update(extra)
        else:  # a support of another kind
            m["supports"].append(rng.choice([
                {"node": rng.randint(1, len(m["nodes"])), "elastic_diag": [1e6] * 6},
                {"node": 1, "fixed": ["dx", "dy", "dz"], "rot_alpha": 0.5},
                {"node": 1, "elastic_full": [1e6] + [0] * 20}]))
    return flow_yaml(m) if rng.random() < 0.7 else json.dumps(m, allow_nan=True)


def record_mutant_files(rng, count):
    bases = [model(rng, option, n, c, g) for option in OPTIONS
             for n, c, g in ((3, 2, 1), (12, 4, 2), (60, 6, 3))]
    return [("records", record_mutant(rng, rng.choice(bases))) for _ in range(count)]


# ---------------------------------------------------------------- shaped texts


def seq(item, n, sep=", "):
    return sep.join([item] * n)


def shaped_files():
    zeros = seq("0", 100_000)
    levels = "".join(f"  l{k}: &l{k} [{seq(f'*l{k - 1}', 9)}]\n" for k in range(1, 9))
    return [("shaped", t) for t in [
        # Alias bombs: wide, nested, nested after padding, aliased records and load cases.
        f"option: plane\nunits: {{a: &a [{zeros}], b: [{seq('*a', 2000)}]}}\n",
        f"option: plane\nunits:\n  l0: &l0 [x, x, x, x, x, x, x, x, x]\n{levels}",
        f"option: plane\nunits:\n  pad: [{zeros}]\n  l0: &l0 [0, 0, 0, 0, 0, 0, 0, 0, 0]\n{levels}",
        "option: plane\nnodes:\n  - &n {id: 1, x: 0, y: 0, z: 0}\n" + "  - *n\n" * 80_000,
        "option: plane\nload_cases:\n  - {id: 1, loads: &l ["
        + seq("{type: self_weight, gy: -1, gz: 0}", 3000) + "]}\n"
        + "".join(f"  - {{id: {k}, loads: *l}}\n" for k in range(2, 200)),
        # Nesting: flow brackets in a free value, in a list read over, in a record.
        "option: plane\nunits: " + "[" * 300_000 + "]" * 300_000 + "\n",
        "option: plane\nbars: [{id: 1, n1: 1, n2: 2, section: 1, material: 1, ecc_or: [0, 0, 0, "
        + "[" * 200_000 + "]" * 200_000 + "]}]\n",
        "option: plane\nunits: " + "{a: " * 190_000 + "1" + "}" * 190_000 + "\n",
        "option: plane\nunits:\n" + "".join("  " * k + f"k{k}:\n" for k in range(1, 900)),
        # Nesting behind an exhausted alias budget.
        f"option: plane\nunits:\n  l0: &l0 [x, x, x, x, x, x, x, x, x]\n{levels}study: "
        + "[" * 300_000 + "]" * 300_000 + "\n",
        # Long scalars, many keys, list keys, many documents, bad bytes.
        "option: plane\nunits: {note: \"" + "x" * 990_000 + "\"}\n",
        "option: plane\nunits:\n" + "".join(f"  k{i}: {i}\n" for i in range(60_000)),
        "option: plane\nunits: {" + ", ".join(f"[{i}]: 0" for i in range(80_000)) + "}\n",
        "option: plane\nunits: {" + ", ".join(f"{{a: {i}}}: 0" for i in range(50_000)) + "}\n",
        "option: plane\n" + "---\noption: plane\n" * 50_000,
        "option: plane\nunits: [" + seq("'\\x'", 100_000) + "]\n",
        "option: pl\udce9ne\n" + "#" * 500_000 + "\n",
        "\ufeffoption: plane\nnodes: [" + seq("{id: 1, x: 1e308, y: -1e308, z: .nan}", 20_000) + "]\n",
    ]]


def large_files(rng):
    """The largest models of a 1 MB text: many nodes, many load cases, both."""
    out = []
    for n_nodes, n_cases, load in ((9_500, 1, True), (2, 55_000, False), (2, 16_000, True),
                                   (1_000, 45_000, False), (1_000, 13_000, True),
                                   (4_000, 8_000, True)):
        m = model(rng, "plane", n_nodes, 0)
        node = min(2, n_nodes)
        m["load_cases"] = [{"id": c + 1, **({"loads": [{"type": "nodal_force", "node": node,
                                                           "fy": -1}]} if load else {})}
                           for c in range(n_cases)]
        text = flow_yaml(m)
        assert len(text) <= MAX_BYTES, (n_nodes, n_cases, len(text))
        out.append(("large", text))
    return out


# ---------------------------------------------------------------- running


def worker(directory, first):
    """Solves the files from `first` on, one JSON line per file."""
    import welv

    with open("/proc/self/status") as status:
        mapped = next(int(l.split()[1]) for l in status if l.startswith("VmSize:")) * 1024
    # A guard for the machine, well above the figure checked.
    resource.setrlimit(resource.RLIMIT_AS, (mapped + 4 * 2**30, resource.RLIM_INFINITY))
    paths = sorted(Path(directory).glob("*.yaml"))
    for path in paths[first:]:
        print(json.dumps({"start": path.name}), flush=True)
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")  # restart the peak resident memory from the current one
        t0 = time.perf_counter()
        try:
            r = welv.solve_yaml(str(path))
            outcome = "solved"
            del r
        except ValueError as e:
            outcome = "refused: " + str(e)[:120]
        except BaseException as e:  # MemoryError, the internal failure, anything else
            outcome = f"FAILED {type(e).__name__}: {str(e)[:120]}"
        seconds = time.perf_counter() - t0
        with open("/proc/self/status") as status:
            peak = next(int(l.split()[1]) for l in status if l.startswith("VmHWM:")) // 1024
        print(json.dumps({"file": path.name, "outcome": outcome, "s": seconds, "mb": peak}),
              flush=True)


def run_all(directory, count):
    results = {}
    first = 0
    while first < count:
        proc = subprocess.Popen([sys.executable, __file__, "--worker", directory, str(first)],
                                stdout=subprocess.PIPE, text=True)
        current, started = None, time.monotonic()
        while True:
            ready, _, _ = select.select([proc.stdout], [], [], 1.0)
            if ready:
                line = proc.stdout.readline()
                if not line:
                    break
                record = json.loads(line)
                if "start" in record:
                    current, started = record["start"], time.monotonic()
                else:
                    results[record["file"]] = record
                    first += 1
                    current = None
            elif current and time.monotonic() - started > HANG_S:
                proc.kill()
                results[current] = {"file": current, "outcome": "FAILED hung", "s": HANG_S, "mb": 0}
                first += 1
                break
        proc.wait()
        if current and current not in results:  # the worker died on this file
            results[current] = {"file": current, "outcome": f"FAILED exit {proc.returncode}",
                                "s": 0.0, "mb": 0}
            first += 1
    return results


def main():
    if sys.argv[1:2] == ["--worker"]:
        worker(sys.argv[2], int(sys.argv[3]))
        return
    seed = int(sys.argv[sys.argv.index("--seed") + 1]) if "--seed" in sys.argv else 30
    mutants = int(sys.argv[sys.argv.index("--mutants") + 1]) if "--mutants" in sys.argv else 300
    rng = random.Random(seed)
    valid = valid_files(rng)
    example = (ROOT / "examples" / "three_span_deck.yaml").read_text()
    bases = [t for _, t in valid if len(t) < 200_000] + [example]
    files = (valid + [("valid", example)] + mutated_files(rng, bases, mutants // 2)
             + record_mutant_files(rng, mutants) + shaped_files() + large_files(rng))
    with tempfile.TemporaryDirectory() as directory:
        families = {}
        for k, (family, text) in enumerate(files):
            name = f"{k:04d}-{family}.yaml"
            data = text.encode("utf-8", "surrogateescape")[:MAX_BYTES]
            (Path(directory) / name).write_bytes(data)
            families[name] = (family, len(data))
        results = run_all(directory, len(files))

    print(f"{len(files)} files, seed {seed}; limits {LIMIT_S} s and {LIMIT_MB} MB per file")
    print(f"{'family':<10}{'files':>7}{'solved':>8}{'refused':>9}{'max s':>9}{'max MB':>8}")
    for family in ("valid", "mutated", "records", "shaped", "large"):
        rows = [r for name, r in results.items() if families[name][0] == family]
        solved = sum(r["outcome"] == "solved" for r in rows)
        refused = sum(r["outcome"].startswith("refused") for r in rows)
        print(f"{family:<10}{len(rows):>7}{solved:>8}{refused:>9}"
              f"{max(r['s'] for r in rows):>9.3f}{max(r['mb'] for r in rows):>8}")
    bad = [r for r in results.values()
           if r["s"] > LIMIT_S or r["mb"] > LIMIT_MB or r["outcome"].startswith("FAILED")]
    for r in sorted(bad, key=lambda r: r["file"]):
        family, size = families[r["file"]]
        print(f"OVER  {r['file']} ({size} bytes): {r['s']:.2f} s, {r['mb']} MB, {r['outcome']}")
    print("all within the limits" if not bad else f"{len(bad)} file(s) over the limits")


if __name__ == "__main__":
    main()
