"""Railway and road load models on a 20 m simply supported span: the mid-span bending moment
under SW/2 and LM71 with its dynamic factor (EN 1991-2, kN), and under a Bc file and an
exceptional convoy (Fascicule 61 Titre II, tonnes), each checked by hand.

    .venv/bin/python examples/railway_and_road_loads.py
"""

import math
import sys

import welv

# 1. Geometry: one 20 m span, a node every metre, pinned at x = 0 and on rollers at x = 20.
SPAN = 20.0
m = welv.Model()
steel = m.add_material(210e9, nu=0.3)
girder = m.add_section(sx=0.05, ix=1e-4, iy=0.02, iz=0.002)
nodes = [m.add_node(float(i), 0.0, 0.0) for i in range(21)]
for a, b in zip(nodes, nodes[1:]):
    m.add_bar(a, b, girder, steel)
m.support(nodes[0], "dx dy dz rx")
m.support(nodes[-1], "dy dz")

# 2. The influence line of the bending moment at mid-span (the end of bar 10) for a unit load
#    moving along the deck: a triangle of height L/4 = 5 m, area L^2/8 = 50 m^2.
line = m.influence_line("bar_force", nodes, bar=10, xi=1.0, force_comp="my")
area = sum((x1 - x0) * (v0 + v1) / 2 for x0, x1, v0, v1 in
           zip(line.x, line.x[1:], line.values, line.values[1:]))
print(f"influence line: peak {max(line.values):.3f} m, area {area:.3f} m^2")

checks = []


def report(name, value, by_hand, unit):
    ok = math.isclose(value, by_hand, rel_tol=1e-6)
    checks.append(ok)
    print(f"{name:<42} {value:10.1f} {unit}   by hand {by_hand:10.1f}  {'ok' if ok else 'MISMATCH'}")


# 3. Railway loads (kN). SW/2: 150 kN/m over 25 m, longer than the span, so one block can cover
#    the whole line: 150 x 50.
hi, _ = line.pattern_extreme(*welv.sw2())
report("SW/2", hi, 150 * 50, "kNm")

# LM71 with tails longer than the span, alpha = 1.0: four 250 kN axles at 6.8, 8.4, 10 and
# 11.6 m (ordinates 3.4 + 4.2 + 5 + 4.2) and 80 kN/m on the 23.44 m^2 of line left outside the
# axle group widened by 0.8 m at each end. 864 steps of 0.1 m put the axles there.
hi, _ = line.pattern_extreme(*welv.lm71_pattern(1.0, 30.0), steps=864)
report("LM71, alpha 1.0", hi, 250 * 16.8 + 80 * 23.44, "kNm")

# The dynamic factor for standard maintenance, with the span as determinant length.
phi = welv.dynamic_factor(SPAN)
report("LM71 x Phi3", hi * phi, (250 * 16.8 + 80 * 23.44) * (2.16 / (SPAN**0.5 - 0.2) + 0.73),
       "kNm")

# 4. Road loads (tonnes). A file of two Bc trucks, one carriageway lane of a first-class bridge:
#    bc = 1.2. With the third axle on the peak: axles at 4, 8.5, 10, 14.5 and 19 m.
bc = welv.coef_bc(1, 1)
hi, _ = line.pattern_extreme(*welv.bc_convoy(), steps=365)
report("Bc file x bc", bc * hi, 1.2 * (6 * 2 + 12 * 4.25 + 12 * 5 + 6 * 2.75 + 12 * 0.5), "t.m")

# The exceptional convoy D3F1 (250 t over 17.05 m), nominal value times 1.1: centred on the
# peak, the block leaves 1.475 m of line uncovered at each end.
hi, _ = line.pattern_extreme(*welv.convoi_type("D3F1"), steps=2)
report("D3F1 x 1.1", welv.EXCEPTIONAL_CONVOY_FACTOR * hi,
       1.1 * 250 / 17.05 * (50 - 1.475**2 / 2), "t.m")

sys.exit(0 if all(checks) else 1)
