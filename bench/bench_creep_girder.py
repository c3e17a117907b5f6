"""Time the staged creep of a segmental girder under each creep kernel.

A three-span box girder (50 + 100 + 50 m, 1 m bars, 3-D) on two 30 m piers, built by balanced
cantilevers from day 7: each pier with its 6 m pier table, then 15 pairs of 3 m segments a week
apart, each a Date, an Activate and a Charg of its own weight; the end spans are closed onto
elastic bearings and the central span by a 4 m closure at day 119, then the girder creeps to
10,000 days over DATES log-spaced dates. 230 bars, 231 nodes, one concrete (EC2 C40, RH 70 %,
h0 400 mm). Torsion, shear and the bearings do not creep: the hereditary kernels iterate each
window's own creep.

Run by hand:  PYTHONPATH=<build dir> python3 bench/bench_creep_girder.py [DATES] [REPEAT] [thin]
DATES defaults to 10, REPEAT (runs per kernel, the best is kept) to 3; "thin" takes a
fast-creeping concrete instead (RH 40 %, h0 100 mm), whose creep coefficient grows a lot over
each window. Prints, per kernel, the time of one run (best of REPEAT) and the girder moment at
the first pier and at the middle of the central span at 10,000 days, with the moments of the
girder built at once beside them (the creep redistribution moves the girder toward them).
"""

import math
import sys
import time

import welv

SPANS = (50.0, 100.0, 50.0)
PIER_HEIGHT = 30.0
SEGMENT = 3.0
SEGMENTS = 15
WEIGHT = -200e3  # N/m, the girder's own weight
T_CAST = 7.0


def build(dates):
    """The model, the timeline, the girder bars, and the bars at the first pier and at the middle
    of the central span."""
    m = welv.Model()
    mat = m.add_material(35e9, nu=0.2)
    girder = m.add_section(sx=8.0, ix=15.0, iy=10.0, iz=60.0)
    pier = m.add_section(sx=10.0, ix=12.0, iy=8.0, iz=8.0)
    length = sum(SPANS)
    xs = [float(i) for i in range(int(length) + 1)]
    deck = [m.add_node(x, 0.0, 0.0) for x in xs]
    bars = [m.add_bar(a, b, girder, mat) for a, b in zip(deck, deck[1:])]
    piers_x = (SPANS[0], SPANS[0] + SPANS[1])
    bases, pier_bars = [], []
    for px in piers_x:
        column = [m.add_node(px, 0.0, -PIER_HEIGHT + 2.0 * k) for k in range(15)]
        column.append(deck[int(px)])
        pier_bars.append([m.add_bar(a, b, pier, mat) for a, b in zip(column, column[1:])])
        m.support(column[0], "dx dy dz rx ry rz")
        bases.append(column[0])
    abutments = (deck[0], deck[-1])
    for n in abutments:
        m.elastic_support(n, kx=1e7, ky=1e9, kz=5e9, krx=1e12)

    def girder_bars(x0, x1):
        return [bars[i] for i in range(int(x0), int(x1))]

    def charg(tl, new):
        pl = welv.PhaseLoads()
        for b in new:
            pl.bar_uniform(b, wz=WEIGHT)
        tl.charg(pl)

    tl = welv.Timeline()
    t = T_CAST
    first = [b for p in pier_bars for b in p]
    tables = [b for px in piers_x for b in girder_bars(px - 3.0, px + 3.0)]
    tl.activate(bars=first + tables, supports=bases)
    charg(tl, tables)
    for k in range(SEGMENTS):
        t += 7.0
        tl.date(t)
        reach = 3.0 + SEGMENT * k
        new = [b for px in piers_x for b in girder_bars(px - reach - SEGMENT, px - reach) +
               girder_bars(px + reach, px + reach + SEGMENT)]
        tl.activate(bars=new)
        charg(tl, new)
    reach = 3.0 + SEGMENT * SEGMENTS
    t += 7.0
    tl.date(t)
    ends = girder_bars(0.0, piers_x[0] - reach) + girder_bars(piers_x[1] + reach, length)
    tl.activate(bars=ends, supports=list(abutments))
    charg(tl, ends)
    closure = girder_bars(piers_x[0] + reach, piers_x[1] - reach)
    tl.activate(bars=closure)
    charg(tl, closure)
    lo, hi = math.log(t + 7.0), math.log(10000.0)
    for k in range(dates):
        tl.date(math.exp(lo + (hi - lo) * k / max(dates - 1, 1)))
    tl.etat("end")
    at_pier = bars[int(piers_x[0])]
    mid = bars[int(SPANS[0] + SPANS[1] / 2.0)]
    return m, tl, bars, at_pier, mid


def monolithic(m, bars, at_pier, mid):
    """The moments of the girder built at once on all its supports (the continuity moments)."""
    lc = m.load_case("G")
    for b in bars:
        lc.bar_uniform(b, wz=WEIGHT)
    r = m.solve()
    return r.bar_force_at(at_pier, "my", 0.0, 0), r.bar_force_at(mid, "my", 0.0, 0)


def main():
    dates = int(sys.argv[1]) if len(sys.argv) > 1 else 10
    repeat = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    m, tl, bars, at_pier, mid = build(dates)
    thin = len(sys.argv) > 3 and sys.argv[3] == "thin"
    law = welv.Concrete("ec2", 40, rh=40.0 if thin else 70.0, h0=100.0 if thin else 400.0)
    print(f"{SEGMENTS + 1} construction dates, {dates} creep dates to 10,000 days")
    for kernel in ("one_shot", "volterra", "kelvin_chain"):
        best = math.inf
        for _ in range(repeat):
            start = time.perf_counter()
            ph = m.solve_phasage(law, T_CAST, tl, kernel=kernel)
            best = min(best, time.perf_counter() - start)
        r = ph.results()
        report(f"{kernel:13s} {1e3 * best:8.1f} ms", r.bar_force_at(at_pier, "my", 0.0, 0),
               r.bar_force_at(mid, "my", 0.0, 0))
    report(f"{'monolithic':13s} {'':11s}", *monolithic(m, bars, at_pier, mid))


def report(head, pier, middle):
    print(f"{head}   My at pier {pier / 1e6:8.2f} MNm   My mid central span {middle / 1e6:8.2f} MNm")


if __name__ == "__main__":
    main()
