"""A static solve of many load cases from Python: time and peak memory against the solver's limit.

The deck is a spatial grillage of 10 girders (2.5 m apart) of 2-m bars with a cross beam at every
station, on bearings every 40 m; each load case puts one point load on one node. The script
builds the model, solves every case with `Model.solve()`, reads every node's dz in every case,
then reads the end moments of every bar in one case. The limit, measured in the same process
after the peak memory is read, is one sparse factorisation of the same stiffness plus one
batched solve of as many columns as there are cases.

The solve runs on every core the process may use; its processor time (every thread, user and
system) is given beside its wall time, for a machine that other work shares. In the same run a
second process pinned to one core builds the same model and times the same solve: "all / one"
is the ratio of the two wall times. The limit is measured on one core in any case (one
factorisation and one batched solve, each a single call).

With a third argument, the solve and the limit are then measured that many times more, one
after the other, and the ratio is also given from the fastest and the middle runs of each: on a
shared machine a single pair of timings can be off by a third either way.

Run by hand:

    PYTHONPATH=build/test python3 bench/bench_solve_memory.py [nodes] [cases] [repeats]
    PYTHONPATH=build/test python3 bench/bench_solve_memory.py 20000 2000

Defaults: 20,000 nodes, 200 cases, no repeats.
"""

import importlib.util
import os
import resource
import statistics
import subprocess
import sys
import time
from pathlib import Path

GIRDERS = 10
STATION = 2.0
SPACING = 2.5
STATIONS_PER_SPAN = 20


def probe():
    """The test probe built beside the module (it measures the solver's limit)."""
    root = Path(__file__).resolve().parents[1]
    found = sorted(root.glob("build/*/welv_probe*.so"), key=lambda p: p.stat().st_mtime)
    if not found:
        sys.exit("bench_solve_memory: build the test probe first (-DWELV_BUILD_TESTS=ON)")
    spec = importlib.util.spec_from_file_location("welv_probe", found[-1])
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def deck(model_class, nodes, cases):
    stations = nodes // GIRDERS
    m = model_class()
    mat = m.add_material(3.4e10, nu=0.2, rho=2500.0)
    girder = m.add_section(sx=0.8, sy=0.3, sz=0.5, ix=0.05, iy=0.35, iz=0.6)
    cross = m.add_section(sx=0.3, sy=0.3, sz=0.5, ix=0.01, iy=0.02, iz=0.05)
    grid = [[m.add_node(s * STATION, g * SPACING, 0.0) for g in range(GIRDERS)]
            for s in range(stations)]
    bars = []
    for g in range(GIRDERS):
        bars += [m.add_bar(grid[s][g], grid[s + 1][g], girder, mat) for s in range(stations - 1)]
    for s in range(stations):
        bars += [m.add_bar(grid[s][g], grid[s][g + 1], cross, mat) for g in range(GIRDERS - 1)]
    for s in range(0, stations, STATIONS_PER_SPAN):
        for g in range(GIRDERS):
            m.support(grid[s][g], "dx dy dz" if s == 0 else "dy dz")
    for c in range(cases):
        s = 1 + (c * 37) % (stations - 2)
        m.load_case(f"P{c}").nodal_force(grid[s][c % GIRDERS], fz=-1.0e5)
    return m, [n for row in grid for n in row], bars


def peak_mb():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0


def cpu_seconds():
    u = resource.getrusage(resource.RUSAGE_SELF)
    return u.ru_utime + u.ru_stime


def one_core_solve(nodes, cases):
    """Wall seconds of the same solve in a fresh process pinned to one core."""
    core = min(os.sched_getaffinity(0))
    out = subprocess.run([sys.executable, __file__, str(nodes), str(cases), "one-core"],
                         capture_output=True, text=True, check=True,
                         preexec_fn=lambda: os.sched_setaffinity(0, {core}))
    return float(out.stdout.split()[-1])


def main():
    nodes = int(sys.argv[1]) if len(sys.argv) > 1 else 20000
    cases = int(sys.argv[2]) if len(sys.argv) > 2 else 200
    if len(sys.argv) > 3 and sys.argv[3] == "one-core":
        m = deck(probe().Model, nodes, cases)[0]
        t = time.perf_counter()
        m.solve()
        print(time.perf_counter() - t)
        return
    repeats = int(sys.argv[3]) if len(sys.argv) > 3 else 0
    # The probe's Model is the module's Model class built from the same objects; the probe
    # measures the limit on it.
    p = probe()
    limit_of = p.solver_limit

    t = time.perf_counter()
    m, node_ids, bar_ids = deck(p.Model, nodes, cases)
    build = time.perf_counter() - t

    t = time.perf_counter()
    cpu = cpu_seconds()
    r = m.solve()
    solve = time.perf_counter() - t
    cpu = cpu_seconds() - cpu

    t = time.perf_counter()
    disp = r.node_disp
    for c in range(cases):
        for n in node_ids:
            disp(n, "dz", c)
    read_dz = time.perf_counter() - t

    t = time.perf_counter()
    force = r.bar_force_at
    for b in bar_ids:
        force(b, "my", 0.0, 0)
        force(b, "my", 1.0, 0)
    read_bars = time.perf_counter() - t
    peak = peak_mb()

    factor, batched = limit_of(m, cases)
    limit = factor + batched
    one = one_core_solve(nodes, cases)
    print(f"{len(node_ids)} nodes, {len(bar_ids)} bars, {cases} cases")
    print(f"  build {build:.2f} s, solve {solve:.2f} s, read dz {read_dz:.2f} s "
          f"({read_dz / (cases * len(node_ids)) * 1e9:.0f} ns a value), "
          f"read end moments of one case {read_bars:.2f} s")
    print(f"  peak memory {peak:.0f} MB")
    print(f"  limit: factor {factor:.2f} s + batched solve {batched:.2f} s = {limit:.2f} s; "
          f"solve / limit = {solve / limit:.2f}")
    print(f"  cores: {len(os.sched_getaffinity(0))}, load {os.getloadavg()[0]:.1f}; solve on all "
          f"{solve:.2f} s ({cpu:.2f} s of processor time), on one {one:.2f} s, "
          f"all / one = {solve / one:.2f}, one / limit = {one / limit:.2f}")
    if repeats:
        solves, limits = [solve], [limit]
        for _ in range(repeats):
            t = time.perf_counter()
            r = m.solve()
            solves.append(time.perf_counter() - t)
            del r
            limits.append(sum(limit_of(m, cases)))
        print(f"  {len(solves)} runs: solve min {min(solves):.2f} s, median "
              f"{statistics.median(solves):.2f} s; limit min {min(limits):.2f} s, median "
              f"{statistics.median(limits):.2f} s; solve / limit = {min(solves) / min(limits):.2f} "
              f"(fastest), {statistics.median(solves) / statistics.median(limits):.2f} (middle)")


if __name__ == "__main__":
    main()
