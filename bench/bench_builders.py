"""Time building a model of 100,000 nodes and 100,000 bars from Python.

Run by hand:  PYTHONPATH=<build dir> python3 bench/bench_builders.py
Prints the build time (best of a few runs) beside the cost of the same loop
calling a trivial Python function, the interpreter's own call cost.
"""

import time

import welv

N = 100_000
RUNS = 5


def build():
    m = welv.Model()
    mat = m.add_material(2.1e11)
    sec = m.add_section(sx=0.01, ix=1e-5, iy=1e-4, iz=1e-4)
    add_node = m.add_node
    add_bar = m.add_bar
    t0 = time.perf_counter()
    for i in range(N):
        add_node(float(i), 0.0, 0.0)
    t1 = time.perf_counter()
    for i in range(1, N + 1):
        add_bar(i, i % N + 1, sec, mat)
    t2 = time.perf_counter()
    return t1 - t0, t2 - t1


def reference():
    # The same loops calling Python functions of the same arity that do nothing.
    def add_node(x, y, z):
        return 1

    def add_bar(n1, n2, s, m):
        return 1

    t0 = time.perf_counter()
    for i in range(N):
        add_node(float(i), 0.0, 0.0)
    for i in range(1, N + 1):
        add_bar(i, i % N + 1, 1, 1)
    return time.perf_counter() - t0


def main():
    best = min((build() for _ in range(RUNS)), key=sum)
    ref = min(reference() for _ in range(RUNS))
    nodes, bars = best
    print(f"add_node x {N}: {nodes:.4f} s ({nodes / N * 1e9:.0f} ns per call)")
    print(f"add_bar  x {N}: {bars:.4f} s ({bars / N * 1e9:.0f} ns per call)")
    print(f"model of {N} nodes and {N} bars: {nodes + bars:.4f} s (target < 0.2 s)")
    print(f"same loops calling empty Python functions: {ref:.4f} s "
          f"(ratio {(nodes + bars) / ref:.2f})")


if __name__ == "__main__":
    main()
