"""A two-span girder, 40 + 40 m, built by the balanced-cantilever method from
its central pier, then closed onto its abutments, prestressed for continuity
and left to creep for thirty years. The script checks itself by hand.

The model is plane (the X-Y plane, Y upward): 16 segments of 5 m, nodes 1 to
17 at x = 0, 5, ..., 80 m, bar i from node i to node i + 1. The pier is node
9 (x = 40 m), the abutments nodes 1 and 17. Units are N, m and days.

    .venv/bin/python examples/balanced_cantilever.py
"""

import sys

import welv

SEG, N_SEG, PIER = 5.0, 16, 9
W = 150e3              # self weight of the girder, N/m
PAIRS = 6              # cantilever pairs cast from the pier: 30 m each side
P_TENDON, E_TENDON = 10e6, -1.0   # continuity tendons: force (N), eccentricity (m)
CONCRETE = welv.Concrete("ec2", 40)
T0 = 28.0              # the clock is the age of the concrete, in days

failures = []


def check(label, value, expected, rel=1e-9, abs_tol=1e-6):
    ok = abs(value - expected) <= max(rel * abs(expected), abs_tol)
    print(f"  {label:<52} {value:>14.6g}   expected {expected:>14.6g}   {'ok' if ok else 'FAIL'}")
    if not ok:
        failures.append(label)


def check_between(label, value, low, high):
    ok = low <= value <= high
    print(f"  {label:<52} {value:>14.6g}   within [{low:.6g}, {high:.6g}]   {'ok' if ok else 'FAIL'}")
    if not ok:
        failures.append(label)


def girder():
    m = welv.Model("plane")
    mat = m.add_material(35e9, nu=0.2)
    sec = m.add_section(sx=6.0, ix=5.0, iy=5.0, iz=4.0)
    nodes = [m.add_node(SEG * i, 0.0, 0.0) for i in range(N_SEG + 1)]
    bars = [m.add_bar(a, b, sec, mat) for a, b in zip(nodes, nodes[1:])]
    m.support(nodes[PIER - 1], "dx dy rz")
    m.support(nodes[0], "dy")
    m.support(nodes[-1], "dy")
    return m, nodes, bars


def self_weight(bar_ids):
    p = welv.PhaseLoads()
    for b in bar_ids:
        p.bar_uniform(b, wy=-W)  # local y is global Y (up) for a bar along X
    return p


m, nodes, bars = girder()
pier, left_abutment, right_abutment = nodes[PIER - 1], nodes[0], nodes[-1]
left_root, right_root = bars[PIER - 2], bars[PIER - 1]   # the two bars at the pier
closure_bars = bars[: PIER - 1 - PAIRS] + bars[PIER - 1 + PAIRS:]

# 1. The cantilevers: a pair of segments a week, each cast on the deformed
#    structure and loaded with its own weight.
cantilevers = welv.Timeline()
cantilevers.activate(supports=[pier])
for k in range(PAIRS):
    pair = [bars[PIER - 2 - k], bars[PIER - 1 + k]]
    cantilevers.date(T0 + 7.0 * k)
    cantilevers.activate(bars=pair)
    cantilevers.charg(self_weight(pair))
cantilevers.etat("cantilevers")

# 2. Closure: the end segments and the abutment bearings, a state, a snapshot.
cantilevers.activate(bars=closure_bars, supports=[left_abutment, right_abutment])
cantilevers.charg(self_weight(closure_bars))
cantilevers.etat("closed")
cantilevers.sauver("closed")

# 3. Continuity tendons in the sagging zones of both spans, then creep and
#    shrinkage on a date grid out to thirty years.
service = welv.Timeline()
for b in bars[:3] + bars[-3:]:
    service.prestress(welv.Tendon(b, E_TENDON, E_TENDON, E_TENDON, P_TENDON))
for day in (90.0, 180.0, 365.0, 1000.0, 3650.0, 10950.0):
    service.date(day)
service.etat("30 years")

whole = welv.Timeline()
whole.splice(cantilevers)
whole.splice(service)

ph = m.solve_phasage(CONCRETE, T0, whole)
r = ph.results()
print("Balanced-cantilever girder, 2 x 40 m, states:", ph.etat_labels(), "+ final")

cant_len = SEG * PAIRS
print("\nBefore closure (state 'cantilevers'): a statically determinate T")
check("root moment Mz at the pier (N m), -w L^2 / 2",
      r.bar_force_at(left_root, "Mz", 1.0, 0), -W * cant_len**2 / 2)
check("root moment Mz, right cantilever (N m)",
      r.bar_force_at(right_root, "Mz", 0.0, 0), -W * cant_len**2 / 2)
check("pier reaction (N), 2 w L", r.reaction(pier, "dy", 0), 2 * W * cant_len)

final = len(ph.etat_labels())  # the final state follows the etat states
print("\nAfter thirty years (final state)")
total = sum(r.reaction(n, "dy", final) for n in (pier, left_abutment, right_abutment))
check("sum of the vertical reactions (N), w x 80 m", total, W * SEG * N_SEG)

# The origin ledgers split the final state by origin: S(G) the permanent loads,
# S(Po) the prestress at transfer, S(DeltaP) its losses. They sum to the state.
led = ph.ledgers()
worst = 0.0
for n in nodes:
    for dof in ("dx", "dy", "rz"):
        parts = sum(led.node_disp(n, dof, k) for k in range(3))
        worst = max(worst, abs(parts - r.node_disp(n, dof, final)))
check("ledgers S(G)+S(Po)+S(DeltaP) minus final, max |d|", worst, 0.0, abs_tol=1e-12)

# Creep moves the permanent-load moment at the pier from its value at closure
# towards the value of the girder built at once on its three supports.
at_closure = r.bar_force_at(left_root, "Mz", 1.0, 1)
monolithic_model, _, mbars = girder()
case = monolithic_model.load_case("G")
for b in mbars:
    case.bar_uniform(b, wy=-W)
built_at_once = monolithic_model.solve().bar_force_at(mbars[PIER - 2], "Mz", 1.0, 0)
sg_pier = led.bar_force_at(left_root, "Mz", 1.0, 0)
check_between("S(G) moment at the pier after creep (N m)", sg_pier,
              min(at_closure, built_at_once), max(at_closure, built_at_once))

# 4. Resume: the run saved at closure and resumed with the service timeline
#    gives the uninterrupted run's final state bit for bit.
first = m.solve_phasage(CONCRETE, T0, cantilevers)
resumed = m.resume_phasage(CONCRETE, first.snapshot_json("closed"), service)
rr = resumed.results()
last = len(resumed.etat_labels())
same = all(rr.node_disp(n, dof, last) == r.node_disp(n, dof, final)
           for n in nodes for dof in ("dx", "dy", "rz"))
print(f"\n  resumed from 'closed' equals the whole run bit for bit: {'ok' if same else 'FAIL'}")
if not same:
    failures.append("resume")

if failures:
    print("\nFAILED:", ", ".join(failures))
    sys.exit(1)
print("\nAll checks passed.")
