"""Time the linear statics of a grillage deck with and without 200 redundant springs of 1 N/m
or softer: what springs that hold nothing the deck does not hold already cost.

A deck of five girders 2.5 m apart, 1 km long in bars of 0.25 m, joined at every node by cross
beams (20,005 nodes, 36,000 bars: no chain of bars to take as one), on elastomeric bearings
under every girder every 50 m (springs of 1e6 N/m along X and Y, 1e9 N/m along Z); with `soft`,
200 more springs of 1e-3 to 1 N/m along X, Y or Z at deck nodes spread over it. Three load
cases: self weight, a lane load on one span of a girder, a braking force along the deck.

Run by hand, one configuration per process:
  .venv/bin/python bench/bench_soft_springs.py soft|plain [ROUNDS]
Prints the median wall time of `Model.solve()` over ROUNDS calls (after one) and a girder's
displacement along X at mid-length under braking; the ratio of the two configurations is what
the soft springs cost (time the two processes in turn with a whole-process timer for the figure
to quote).
"""

import statistics
import sys
import time

import welv

GIRDERS, SPACING, LENGTH, BAR, BEARINGS_EVERY, SOFT = 5, 2.5, 1000.0, 0.25, 50.0, 200


def grillage(soft):
    m = welv.Model()
    concrete = m.add_material(3.5e10, nu=0.2, rho=2500.0)
    girder = m.add_section(sx=1.2, ix=0.3, iy=0.9, iz=0.6)
    cross = m.add_section(sx=0.1, ix=0.01, iy=0.02, iz=0.02)
    count = int(LENGTH / BAR)
    lines = [[m.add_node(BAR * i, SPACING * g, 0.0) for i in range(count + 1)]
             for g in range(GIRDERS)]
    bars = [[m.add_bar(a, b, girder, concrete) for a, b in zip(line, line[1:])] for line in lines]
    for i in range(count + 1):
        for g in range(GIRDERS - 1):
            m.add_bar(lines[g][i], lines[g + 1][i], cross, concrete)
    every = int(BEARINGS_EVERY / BAR)
    for line in lines:
        for i in range(0, count + 1, every):
            m.elastic_support(line[i], kx=1e6, ky=1e6, kz=1e9)
    if soft:
        nodes = [n for line in lines for n in line]
        for j in range(SOFT):
            k = 10.0 ** (-3.0 + 3.0 * (j % 7) / 6.0)
            m.elastic_support(nodes[13 + j * (len(nodes) // SOFT)],
                              **{("kx", "ky", "kz")[j % 3]: k})
    m.load_case("G").self_weight()
    q = m.load_case("Q")
    for b in bars[0][8 * every:9 * every]:
        q.bar_uniform(b, wz=-3e4)
    m.load_case("braking").nodal_force(lines[2][count // 3], fx=9e5)
    return m, lines[2][count // 2]


def main():
    soft = sys.argv[1] == "soft"
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    m, mid = grillage(soft)
    r = m.solve()
    times = []
    for _ in range(rounds):
        t0 = time.perf_counter()
        r = m.solve()
        times.append(time.perf_counter() - t0)
    print(f"{'with' if soft else 'without'} {SOFT} soft springs: median solve "
          f"{1e3 * statistics.median(times):.0f} ms over {rounds}; mid-deck dx under braking "
          f"{r.node_disp(mid, 'dx', 2):.9e} m")


if __name__ == "__main__":
    main()
