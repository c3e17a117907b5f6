"""A reinforced-concrete bridge pier: the moment-curvature curve and the
resisting moment of its section under the deck's axial load, then a pushover
of the 8 m pier built with a force-based fibre bar, checked by hand.

Section: 1 m x 1 m, concrete C30 (fcd 20 MPa, parabola-rectangle), four
corner bars of 40 cm2 at 0.1 m from the faces (fy 435 MPa). The laws take
stresses in Pa; units are N and m throughout.

    .venv/bin/python examples/rc_pier_pushover.py
"""

import sys

import welv

B = 1.0                  # side of the square section, m
CELLS = 10               # concrete cells per side
COVER, A_BAR = 0.1, 40e-4
FCK, FCD = 30e6, 20e6
ES, FY = 200e9, 435e6
N_ED = -5e6              # axial force from the deck, compression
HEIGHT = 8.0

failures = []


def check(label, value, expected, rel):
    ok = abs(value - expected) <= rel * abs(expected)
    print(f"  {label:<52} {value:>13.6g}   hand {expected:>13.6g}   {'ok' if ok else 'FAIL'}")
    if not ok:
        failures.append(label)


# Fibres (y, z, area, law index): law 0 is the concrete, law 1 the steel.
laws = [welv.fiber_law_ec2_parabola_rectangle(FCK, FCD), welv.fiber_law_ec3_bilinear(ES, FY)]
cell = B / CELLS
fibers = [(-B / 2 + (i + 0.5) * cell, -B / 2 + (j + 0.5) * cell, cell * cell, 0)
          for i in range(CELLS) for j in range(CELLS)]
c = B / 2 - COVER
fibers += [(sy * c, sz * c, A_BAR, 1) for sy in (-1, 1) for sz in (-1, 1)]


def hand_resisting_moment():
    """Parabola-rectangle stress block at a top strain of 3.5 per mil (area
    factor 17/21, centroid at 99/238 of the depth from the top), both bar
    layers yielding; the neutral-axis depth from the axial balance."""
    steel = 2 * A_BAR * FY
    x = -N_ED / (17 / 21 * FCD * B)  # the two steel layers cancel
    assert 3.5e-3 * (x - COVER) / x > FY / ES and 3.5e-3 * (B - COVER - x) / x > FY / ES
    concrete = 17 / 21 * FCD * B * x
    return concrete * (B / 2 - 99 / 238 * x) + 2 * steel * c


# 1. The section: the resisting moment and ultimate curvature from the interaction
#    at angle 0, which bends the section about its local z axis.
alpha, kappa_u, _, n, mz, my = welv.fiber_interaction(fibers, laws, N_ED, [0.0])[0]
m_rd = abs(mz)
print("RC pier section, 1 m x 1 m, N = -5 MN")
check("resisting moment M_Rd (N m)", m_rd, hand_resisting_moment(), rel=0.02)
print(f"  ultimate curvature {kappa_u:.6g} 1/m")

# The moment-curvature curve about the same axis, up to the ultimate curvature.
curve = welv.fiber_m_kappa(fibers, laws, N_ED,
                           [(0.0, kappa_u * k / 8) for k in range(1, 9)])
print("\n  curvature (1/m)   moment Mz (MN m)")
for _, tz, _, _, mz_k, _ in curve:
    print(f"  {tz:>14.6g}   {mz_k / 1e6:>12.4f}")
check("moment at the ultimate curvature (N m)", abs(curve[-1][4]), m_rd, rel=1e-9)


# 2. The pier: a vertical fibre bar fixed at its base, carrying the deck's axial
#    load and a horizontal force H at its top. Equilibrium is exact in a
#    force-based bar: the base moment is H x 8 m at every level below capacity. The
#    section is square, so its resisting moment is the same about local y.
def pier(h):
    m = welv.Model()
    mat = m.add_material(30e9, nu=0.2)
    sec = m.add_section(sx=B * B, ix=0.14, iy=B**4 / 12, iz=B**4 / 12)
    base, top = m.add_node(0, 0, 0), m.add_node(0, 0, HEIGHT)
    bar = m.add_bar(base, top, sec, mat)
    m.support(base, "dx dy dz rx ry rz")
    m.load_case("push").nodal_force(top, fx=h, fz=N_ED)
    m.add_fiber_bar(bar, fibers, laws)
    return m, base, top


h_capacity = m_rd / HEIGHT
print("\nPushover of the 8 m pier (force-based fibre bar, 5 sections)")
print("  H / H_Rd   top dx (mm)   base moment (MN m)")
for level in (0.25, 0.5, 0.75, 0.9, 0.97):
    m, base, top = pier(level * h_capacity)
    r = m.solve_material_nl()
    ry = r.reaction(base, "ry")
    print(f"  {level:>8.2f}   {1e3 * r.node_disp(top, 'dx'):>11.3f}   {ry / 1e6:>18.4f}")
    check(f"base moment at {level:.2f} H_Rd (N m)", ry, -level * h_capacity * HEIGHT, rel=1e-6)

m, _, _ = pier(1.02 * h_capacity)
try:
    m.solve_material_nl()
    print("  1.02 H_Rd: converged, but it exceeds the section's capacity   FAIL")
    failures.append("overload")
except ValueError as e:
    print(f"  1.02 H_Rd refused: {str(e)[:100]}...   ok")

if failures:
    print("\nFAILED:", ", ".join(failures))
    sys.exit(1)
print("\nAll checks passed.")
