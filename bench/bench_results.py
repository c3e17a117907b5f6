"""Time reading bar forces from Python: every bar at 5 stations for 200 load
cases of a grillage deck, at two deck sizes (about 2,000 and 20,000 nodes).

Run by hand:  PYTHONPATH=<build dir> python3 bench/bench_results.py [--small-only]
Prints, per size, the build and solve times, the time to read every bar force,
the cost per `bar_force_at` call, and the cost of the same loop calling an empty
Python function of the same arity (the interpreter's own call cost). A bar
query finds its record through an index built once per result set, so the cost
per call should not grow with the number of bars.
"""

import sys
import time

import welv

CASES = 200
STATIONS = (0.0, 0.25, 0.5, 0.75, 1.0)
GIRDERS = 20
CROSS_EVERY = 10  # a cross beam every 10 nodes along the deck


def build(nx):
    """A grillage of GIRDERS girders of nx nodes at 1 m, cross beams every
    CROSS_EVERY nodes, simply supported at both ends of every girder."""
    m = welv.Model("grill")
    mat = m.add_material(3.5e10, nu=0.2)
    girder = m.add_section(sx=0.8, ix=0.05, iy=0.3, iz=0.1)
    cross = m.add_section(sx=0.3, ix=0.01, iy=0.02, iz=0.01)
    nodes = [[m.add_node(float(i), 2.5 * j, 0.0) for i in range(nx)] for j in range(GIRDERS)]
    girder_bars = [[m.add_bar(row[i], row[i + 1], girder, mat) for i in range(nx - 1)]
                   for row in nodes]
    for i in range(0, nx, CROSS_EVERY):
        for j in range(GIRDERS - 1):
            m.add_bar(nodes[j][i], nodes[j + 1][i], cross, mat)
    for row in nodes:
        m.support(row[0], "dz rx")
        m.support(row[-1], "dz rx")
    for c in range(CASES):
        lc = m.load_case(f"Q{c}")
        j = c % GIRDERS
        i = 1 + (c * 37) % (nx - 2)
        lc.nodal_force(nodes[j][i], fz=-1.0e5)
        for b in girder_bars[(j + 7) % GIRDERS][max(0, i - 5): i + 5]:
            lc.bar_uniform(b, wz=-2.0e4)
    return m, nodes, girder_bars


def read_all(r, bar_ids):
    force = r.bar_force_at
    t0 = time.perf_counter()
    total = 0.0
    for case in range(CASES):
        for b in bar_ids:
            for xi in STATIONS:
                total += force(b, "my", xi, case)
    return time.perf_counter() - t0, total


def reference(bar_ids):
    def force(b, comp, xi, case):
        return 1.0

    t0 = time.perf_counter()
    total = 0.0
    for case in range(CASES):
        for b in bar_ids:
            for xi in STATIONS:
                total += force(b, "my", xi, case)
    return time.perf_counter() - t0


def run(nx):
    t0 = time.perf_counter()
    m, nodes, _ = build(nx)
    t1 = time.perf_counter()
    r = m.solve()
    t2 = time.perf_counter()
    n_nodes = GIRDERS * nx
    n_bars = GIRDERS * (nx - 1) + len(range(0, nx, CROSS_EVERY)) * (GIRDERS - 1)
    bar_ids = range(1, n_bars + 1)
    read, _ = read_all(r, bar_ids)
    ref = reference(bar_ids)
    calls = CASES * n_bars * len(STATIONS)
    print(f"deck of {n_nodes} nodes, {n_bars} bars, {CASES} cases")
    print(f"  build {t1 - t0:.2f} s, solve {t2 - t1:.2f} s")
    print(f"  bar_force_at x {calls}: {read:.2f} s ({read / calls * 1e9:.0f} ns per call)")
    print(f"  same loop calling an empty Python function: {ref:.2f} s "
          f"({ref / calls * 1e9:.0f} ns per call, ratio {read / ref:.2f})")
    return read / calls


def main():
    small = run(100)
    if "--small-only" in sys.argv:
        return
    large = run(1000)
    print(f"cost per call, large / small deck: {large / small:.2f}")


if __name__ == "__main__":
    main()
