"""A three-span continuous box-girder deck, 30 + 40 + 30 m, read from a model
file, solved in one call and checked by hand.

The model itself is in three_span_deck.yaml beside this script: geometry,
the box section, the bearings and seven load cases (self weight,
superimposed dead load, a pier settlement, a thermal gradient, two lane-load
arrangements and a tandem). Units are kN, m and t throughout.

    .venv/bin/python examples/three_span_deck.py
"""

import sys
from pathlib import Path

import welv

DECK = Path(__file__).with_name("three_span_deck.yaml")

# 1. Solve the model file. solve_yaml reads, checks and solves every load case
#    of the file; the cases come back in file order, case 0 first.
res = welv.solve_yaml(str(DECK))

# 2. Name what we look at, with the ids used in the file. Nodes are 5 m apart
#    (node i at x = 5 (i - 1)); bar i runs from node i to node i + 1.
CASES = [
    "G1 self weight",
    "G2 superimposed dead",
    "S  settlement P2 10mm",
    "T  thermal gradient",
    "Q1 lane load span 2",
    "Q2 lane load spans 1+3",
    "Q3 tandem mid-span 2",
]
SUPPORTS = {"A0": 1, "P1": 7, "P2": 15, "A3": 21}
MIDSPANS = {"span 1": 4, "span 2": 11, "span 3": 18}
# A section is read at the extremity (xi = 1) of the bar that ends there.
SECTIONS = {"mid 1": 3, "P1": 6, "mid 2": 10, "P2": 14, "mid 3": 17}

# 3. The vertical load each case puts on the deck, worked out by hand from the
#    file (kN, downward positive). Self weight: rho g A L; the lane loads:
#    intensity times loaded length; settlement and temperature apply no load.
RHO, G, AREA, LENGTH = 2.5, 9.81, 5.697, 100.0
APPLIED = [RHO * G * AREA * LENGTH, 39.0 * 100, 0.0, 0.0, 27.0 * 40, 27.0 * 60, 2 * 300.0]


def line(label, values, width=24):
    # Rounded first, so that a total of -1e-11 prints as 0.0 and not -0.0.
    return label.ljust(width) + "".join(f"{round(v, 1) + 0.0:>10.1f}" for v in values)


def header(title, columns, width=24, col=10):
    print()
    print(title)
    print("".ljust(width) + "".join(c.rjust(col) for c in columns))


def reactions(r, case):
    return [r.reaction(node, "dz", case) for node in SUPPORTS.values()]


def moments(r, case):
    return [r.bar_force_at(bar, "My", 1.0, case) for bar in SECTIONS.values()]


print(f"Three-span continuous deck 30 + 40 + 30 m  ({DECK.name}, {len(CASES)} load cases)")

# 4. Support reactions. Whatever the case, the bearings together must carry
#    exactly the load applied: their sum equals the hand total of step 3 (and
#    is zero for the settlement and the thermal gradient, which only lock in
#    forces because the deck is continuous).
header("Vertical reactions Rz (kN, upward)", [*SUPPORTS, "sum", "applied"])
balanced = True
for case, name in enumerate(CASES):
    rz = reactions(res, case)
    total = sum(rz)
    ok = abs(total - APPLIED[case]) <= 1e-6 * max(1.0, APPLIED[case])
    balanced = balanced and ok
    print(line(name, [*rz, total, APPLIED[case]]) + ("   ok" if ok else "   MISMATCH"))

# 5. Deflections at the three mid-spans. The settlement pulls span 2 and
#    span 3 down; the warm top slab lifts the side spans.
header("Vertical deflection at mid-spans (mm)", MIDSPANS)
for case, name in enumerate(CASES):
    print(line(name, [1000 * res.node_disp(n, "dz", case) for n in MIDSPANS.values()]))

# 6. Bending moments at mid-spans and over the piers. With Z up, the module's
#    My is positive in hogging (tension in the top slab) and negative in
#    sagging. The last column checks span 2 by statics: for the symmetric
#    cases the sagging moment at mid-span 2 is the simply supported moment M0
#    of the 40 m span less the (equal) pier moments, so My = -(M0 - My_P1).
M0 = {0: RHO * G * AREA * 40**2 / 8, 1: 39.0 * 40**2 / 8, 4: 27.0 * 40**2 / 8,
      6: 300.0 * 20 - 300.0 * 0.6}
header("Bending moment My (kN.m, hogging > 0)", [*SECTIONS, "statics"])
for case, name in enumerate(CASES):
    my = moments(res, case)
    check = [-(M0[case] - my[1])] if case in M0 else []
    print(line(name, [*my, *check]))

# 7. The pier moment by the three-moment equation on rigid supports (EI
#    constant, spans 30, 40, 30, symmetric, so both pier moments are equal):
#    M_P (2 (30 + 40) + 40) = 6 EI (sum of the free end rotations at P1).
#    Uniform load w: w (30^3 + 40^3) / 4. Thermal gradient: the free deck
#    would bow upwards with the curvature alpha dT / h; the piers hold it
#    down, which locks in a sagging (negative) moment. The elastic abutment
#    bearings shift the computed values by a fraction of a percent.
EI = 3.5e7 * 3.274
rhs_g2 = 39.0 * (30**3 + 40**3) / 4          # uniform load on every span
rhs_t = 6 * EI * 1.0e-5 * 10.0 / 2.0 * (30 + 40) / 2  # curvature alpha dT / h
print()
print("Three-moment check of the pier moment (rigid supports):")
print(f"  G2: {rhs_g2 / 180:9.1f} kN.m by hand, {moments(res, 1)[1]:9.1f} computed")
print(f"  T : {-rhs_t / 180:9.1f} kN.m by hand, {moments(res, 3)[1]:9.1f} computed")

# 8. A characteristic combination, G1 + G2 + S + Q1 + Q3 + 0.6 T, formed from
#    the solved cases (a combination of linear cases is their weighted sum).
terms = [(0, 1.0), (1, 1.0), (2, 1.0), (4, 1.0), (6, 1.0), (3, 0.6)]
char = res.combine(terms)
header("Characteristic combination G1+G2+S+Q1+Q3+0.6T", [*SUPPORTS, "sum"])
rz = reactions(char, 0)
print(line("Rz (kN)", [*rz, sum(rz)]))
print("".ljust(24) + "".join(c.rjust(10) for c in SECTIONS))
print(line("My (kN.m)", moments(char, 0)))

# 9. Bearing reactions enveloped over the two traffic arrangements on top of
#    the permanent loads: the least abutment reaction must stay positive (no
#    uplift of the elastomeric bearings).
env = res.envelope([[(0, 1.0), (1, 1.0), (4, 1.0), (6, 1.0)], [(0, 1.0), (1, 1.0), (5, 1.0)]])
header("Envelope G1+G2+(Q1+Q3 | Q2): Rz (kN)", SUPPORTS)
print(line("min", reactions(env, 0)))
print(line("max", reactions(env, 1)))

# 10. The same results as listings: PRESS (reactions, kN and kN.m) and DEPLA
#     (displacements, m and rad) for the self weight at the supports and
#     mid-spans.
print()
print(res.table("press", 0, nodes=list(SUPPORTS.values())).render())
print(res.table("depla", 0, nodes=sorted([*SUPPORTS.values(), *MIDSPANS.values()])).render())

if not balanced:
    sys.exit("reaction totals do not match the applied loads")
