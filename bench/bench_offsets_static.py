"""Time the linear statics of a girder on pier caps drawn with rigid end offsets against the
same structure drawn without them.

A continuous box girder of 40 spans of 30 m in bars of 1 m, its centroid 1.2 m below the bearing
line (each deck bar offset (0, 0, -1.2) at both ends), on 39 piers of 10 bars whose head bar
carries a 1 m cap as an offset along it, and on two abutments: 9,305 free DOFs and 2,439 offsets.
The model without offsets has the same nodes, bars, supports and loads. Both are solved under
`CASES` load cases (a lane load on one span each, self weight in the first).

Run by hand:  .venv/bin/python bench/bench_offsets_static.py [CASES] [ROUNDS]
Prints per model the median wall time of `Model.solve()` over ROUNDS calls (the two models
in turn, after one call each), and their ratio (offsets over none): what the links cost beyond
the same structure's factorisation and solves.
"""

import statistics
import sys
import time

import welv

SPANS, SPAN, BAR, PIER_BARS, PIER_HEIGHT, DROP = 40, 30.0, 1.0, 10, 12.0, 1.2


def girder(offsets, cases):
    m = welv.Model()
    concrete = m.add_material(3.5e7, nu=0.2, rho=2.5)
    box = m.add_section(sx=6.0, ix=8.0, iy=5.0, iz=40.0)
    column = m.add_section(sx=4.0, ix=2.0, iy=1.5, iz=1.5)
    per_span = int(SPAN / BAR)
    deck = [m.add_node(BAR * i, 0.0, 0.0) for i in range(SPANS * per_span + 1)]
    below = dict(ecc_or=(0.0, 0.0, -DROP), ecc_ex=(0.0, 0.0, -DROP)) if offsets else {}
    deck_bars = [m.add_bar(a, b, box, concrete, **below) for a, b in zip(deck, deck[1:])]
    m.support(deck[0], "dx dy dz rx")
    m.support(deck[-1], "dy dz rx")
    for p in range(1, SPANS):
        top = deck[p * per_span]
        x = BAR * p * per_span
        nodes = [m.add_node(x, 0.0, -PIER_HEIGHT + PIER_HEIGHT * i / PIER_BARS)
                 for i in range(PIER_BARS)]
        for a, b in zip(nodes, nodes[1:]):
            m.add_bar(a, b, column, concrete)
        # The head bar reaches the bearing through the cap: a rigid zone of 1 m along it.
        cap = dict(ecc_ex=(0.0, 0.0, -1.0)) if offsets else {}
        m.add_bar(nodes[-1], top, column, concrete, **cap)
        m.support(nodes[0], "dx dy dz rx ry rz")
    for c in range(cases):
        lc = m.load_case(f"Q{c}")
        if c == 0:
            lc.self_weight()
        span = c % SPANS
        for b in deck_bars[span * per_span:(span + 1) * per_span]:
            lc.bar_uniform(b, wz=-30.0)
    return m


def solve_time(m):
    t0 = time.perf_counter()
    m.solve()
    return time.perf_counter() - t0


def main():
    cases = int(sys.argv[1]) if len(sys.argv) > 1 else 20
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 15
    models = {"with offsets": girder(True, cases), "without offsets": girder(False, cases)}
    for m in models.values():
        m.solve()  # once first: the validated model is kept, the process's pages are warm
    # The two in turn, so that a change in the machine's load falls on both alike.
    times = {name: [] for name in models}
    for _ in range(rounds):
        for name, m in models.items():
            times[name].append(solve_time(m))
    print(f"{cases} cases, median of {rounds} solves each")
    medians = {name: statistics.median(t) for name, t in times.items()}
    for name, t in medians.items():
        print(f"{name:16s} {1e3 * t:8.1f} ms")
    print(f"ratio            {medians['with offsets'] / medians['without offsets']:8.3f}")


if __name__ == "__main__":
    main()
