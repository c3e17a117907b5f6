"""A 40 m simply supported deck span: its modes, a response-spectrum
analysis and a time history under a suddenly applied midspan load, each
checked against hand figures.

The deck is a 3-D frame along X (Z upward) of 20 bars; units are N, m, kg
and s.

    .venv/bin/python examples/deck_dynamics.py
"""

import math
import sys

import welv

L, N_BARS = 40.0, 20
E, RHO = 35e9, 2500.0
AREA, IY, IZ, IX = 6.0, 8.0, 40.0, 10.0   # iy: vertical bending of a bar along X
P = 100e3                                   # the step load at midspan, N

failures = []


def check(label, value, expected, rel):
    ok = abs(value - expected) <= rel * abs(expected)
    print(f"  {label:<50} {value:>13.6g}   hand {expected:>13.6g}   {'ok' if ok else 'FAIL'}")
    if not ok:
        failures.append(label)


def check_between(label, value, low, high):
    ok = low <= value <= high
    print(f"  {label:<50} {value:>13.6g}   within [{low:g}, {high:g}]   {'ok' if ok else 'FAIL'}")
    if not ok:
        failures.append(label)


m = welv.Model()
mat = m.add_material(E, nu=0.2, rho=RHO)
sec = m.add_section(sx=AREA, ix=IX, iy=IY, iz=IZ)
nodes = [m.add_node(L * i / N_BARS, 0.0, 0.0) for i in range(N_BARS + 1)]
bars = [m.add_bar(a, b, sec, mat) for a, b in zip(nodes, nodes[1:])]
BLOCKED = {nodes[0]: "dx dy dz rx", nodes[-1]: "dy dz"}
for node, dofs in BLOCKED.items():
    m.support(node, dofs)
mid = nodes[N_BARS // 2]

DOFS = ("dx", "dy", "dz", "rx", "ry", "rz")


def free_dof_index(node, dof):
    """Position of (node, dof) in the free-DOF vectors of time_history: node by node
    in model order, the six DOFs in order, blocked DOFs skipped."""
    k = 0
    for n in nodes:
        for d in DOFS:
            if d in BLOCKED.get(n, "").split():
                continue
            if (n, d) == (node, dof):
                return k
            k += 1
    raise ValueError(f"node {node} {dof} is not free")


n_free = sum(6 - len(BLOCKED.get(n, "").split()) for n in nodes)

# 1. Modes. The first is the vertical bending mode, f1 = pi / (2 L^2) sqrt(EI / m).
modes = m.modal_analysis()
mass_per_m = RHO * AREA
f1_hand = math.pi / (2 * L**2) * math.sqrt(E * IY / mass_per_m)
print("Modes of a 40 m simply supported span")
check("first frequency f1 (Hz)", modes.frequencies()[0], f1_hand, rel=0.01)
# Effective mass of the first mode in Z: 8 / pi^2 of the span's mass.
check("effective mass of mode 1 in Z (kg)", modes.effective_mass(2)[0],
      8 / math.pi**2 * mass_per_m * L, rel=0.02)

# 2. Response spectrum in Z: each modal base shear is the mode's effective mass
#    times the spectral acceleration at its period.
spectrum = welv.Spectrum.ec8_elastic(2.5, 1.2, 0.15, 0.5, 2.0, 1.0)
base_shear, modal_shears, _ = modes.response_spectrum(2, spectrum)
t1 = modes.periods()[0]
print("\nResponse spectrum, EN 1998-1 elastic, ag = 2.5 m/s^2, ground type S = 1.2")
check("mode-1 base shear (N) = M_eff x Sa(T1)", modal_shears[0],
      modes.effective_mass(2)[0] * spectrum.sa(t1), rel=1e-9)
check_between("combined base shear / mode-1 base shear", base_shear / modal_shears[0],
              1.0, 1.2)

# 3. A step load P at midspan, from rest, without damping: the midspan deflection
#    oscillates about the static one and peaks at about twice it.
static_case = m.load_case("P")
static_case.nodal_force(mid, fz=-P)
static = m.solve()
d_static = static.node_disp(mid, "dz")
check("static midspan deflection (m), P L^3 / 48 EI", -d_static,
      P * L**3 / (48 * E * IY), rel=1e-6)

dt = t1 / 50
steps = 150  # three periods of the first mode
row = [0.0] * n_free
row[free_dof_index(mid, "dz")] = -P
u, _, _, _ = m.time_history(dt, [row] * (steps + 1))
k = free_dof_index(mid, "dz")
history = [station[k] for station in u]
print("\nTime history, step load at midspan, average acceleration, no damping")
check_between("peak / static midspan deflection", min(history) / d_static, 1.9, 2.02)
check("mean midspan deflection over three periods (m)",
      sum(history[:-1]) / steps, d_static, rel=0.05)

# Bar forces along the history: the midspan moment averages to the static one.
forces = m.bar_force_history(u, bars[N_BARS // 2 - 1])
my_static = static.bar_force_at(bars[N_BARS // 2 - 1], "My", 1.0)
my_mean = sum(f[10] for f in forces[:-1]) / steps
check("mean midspan moment My (N m)", my_mean, my_static, rel=0.05)

if failures:
    print("\nFAILED:", ", ".join(failures))
    sys.exit(1)
print("\nAll checks passed.")
