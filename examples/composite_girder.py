"""A simply supported steel-concrete composite girder, 30 m: the steel girder
carries the wet slab alone, the slab then works with it, the surfacing goes
on, and the slab creeps and shrinks for a hundred years. The script checks
itself against hand figures: the transformed section at first, the
age-adjusted effective modulus method after creep.

The model is plane (the X-Y plane, Y upward) and holds two bar lines on one
line of nodes, 0.5 m apart: the steel girder on the nodes, and the slab,
whose bars are lifted by rigid end offsets to the slab's mid-plane, A = 0.80 m
above the girder's centroid. The offsets tie the slab to the girder at every
node (full interaction). Units are N, m and days; the clock is the age of
the slab's concrete.

    .venv/bin/python examples/composite_girder.py
"""

import sys

import welv

# 1. Geometry, sections and materials. One girder of a twin-girder deck and
#    its 2.5 m share of a 250 mm slab.
L, N_BARS = 30.0, 60
A = 0.80                                  # lever arm: girder centroid to slab mid-plane, m
E_S, A_S, I_S = 210e9, 0.045, 0.011       # steel girder: modulus, area, inertia
SLAB_W, SLAB_T = 2.5, 0.25
A_C, I_C = SLAB_W * SLAB_T, SLAB_W * SLAB_T**3 / 12.0
W_WET = 25e3 * A_C                        # the wet slab, N/m
W_SDL = 8e3                               # surfacing and parapets, N/m
T_COMPOSITE, T_END = 28.0, 36500.0        # the slab works from day 28; a hundred years

failures = []


def check(label, value, expected, rel):
    ok = abs(value - expected) <= rel * abs(expected)
    print(f"  {label:<56} {value:>13.6g}   hand {expected:>13.6g}   {'ok' if ok else 'FAIL'}")
    if not ok:
        failures.append(label)


m = welv.Model("plane")
steel = m.add_material(E_S, nu=0.3)
E_C = welv.Concrete("ec2", 35).modulus(28.0) * 1e6   # C35/45 at 28 days, MPa to Pa
slab_material = m.add_material(E_C, nu=0.2)
# The slab's time-dependent law: outdoors (RH 70 %), notional size 2 A_c / u with u both faces.
# Concrete(material=...) names the slab's material, so that only the slab creeps and shrinks:
# without it the steel girder would creep as well.
CONCRETE = welv.Concrete("ec2", 35, rh=70.0, h0=1e3 * A_C / SLAB_W, material=slab_material)
girder_section = m.add_section(sx=A_S, ix=1e-4, iy=I_S, iz=I_S)
slab_section = m.add_section(sx=A_C, ix=1e-3, iy=I_C, iz=I_C)

nodes = [m.add_node(L * i / N_BARS, 0.0, 0.0) for i in range(N_BARS + 1)]
girder = [m.add_bar(a, b, girder_section, steel) for a, b in zip(nodes, nodes[1:])]
lift = (0.0, A, 0.0)
slab = [m.add_bar(a, b, slab_section, slab_material, ecc_or=lift, ecc_ex=lift)
        for a, b in zip(nodes, nodes[1:])]
m.support(nodes[0], "dx dy")
m.support(nodes[-1], "dy")


def uniform(bars, w):
    p = welv.PhaseLoads()
    for b in bars:
        p.bar_uniform(b, wy=-w)   # local y is global Y (up) for a bar along X
    return p


# 2. The timeline. Day 0: the girder alone carries the wet slab. Day 28: the
#    slab's bars are activated (stress-free on the deflected girder) and the
#    surfacing goes on the composite girder. Then a hundred years on dates
#    spaced evenly in log time.
def timeline(with_surfacing):
    t = welv.Timeline()
    t.activate(bars=girder, supports=[nodes[0], nodes[-1]])
    t.charg(uniform(girder, W_WET))
    t.etat("wet slab")
    t.date(T_COMPOSITE)
    t.etat("day 28, before the slab works")
    t.activate(bars=slab)
    if with_surfacing:
        t.charg(uniform(girder, W_SDL))
    t.etat("composite")
    for k in range(1, 13):
        t.date(T_COMPOSITE * (T_END / T_COMPOSITE) ** (k / 12))
    t.etat("100 years")
    return t


# Final figures come from a hereditary kernel: each load change creeps with its own age.
run = m.solve_phasage(CONCRETE, 0.0, timeline(True), kernel="volterra")
r = run.results()
WET, DAY28, COMPOSITE, CENTURY = range(4)
print("Composite girder, 30 m, states:", run.etat_labels())

# At mid-span (a node) the section is read at the extremity of the bars that end there.
mid_node = nodes[N_BARS // 2]
mid_girder, mid_slab = girder[N_BARS // 2 - 1], slab[N_BARS // 2 - 1]


def slab_force(res, case):
    return res.bar_force_at(mid_slab, "N", 1.0, case)


def parts(res, case):
    """The moments of the girder and of the slab about their own axes and the slab's force."""
    return (res.bar_force_at(mid_girder, "Mz", 1.0, case),
            res.bar_force_at(mid_slab, "Mz", 1.0, case), slab_force(res, case))


def section_moment(res, case):
    """The composite section's moment about the girder's centroid: both bars' moments and
    the slab's force times its lever arm (a compression above the girder sags)."""
    m_girder, m_slab, n_slab = parts(res, case)
    return m_girder + m_slab - A * n_slab


# 3. The girder alone under the wet slab: w L^2 / 8 and 5 w L^4 / (384 E I).
print("\nThe steel girder alone under the wet slab")
check("mid-span moment of the girder (N m), w L^2 / 8",
      r.bar_force_at(mid_girder, "Mz", 1.0, WET), W_WET * L**2 / 8, 1e-9)
sag = 5 * W_WET * L**4 / (384 * E_S * I_S)
check("mid-span deflection (m), 5 w L^4 / (384 E I)", -r.node_disp(mid_node, "dy", WET), sag, 1e-6)
# Only the slab's material creeps: the steel girder keeps its sag until the slab works.
check("deflection on day 28, before the slab works (m)",
      r.node_disp(mid_node, "dy", DAY28), r.node_disp(mid_node, "dy", WET), 0.0)

# 4. The composite girder under the surfacing: the transformed section, in
#    steel units, with the modular ratio n = E_s / E_c.
def transformed(e_c):
    """Area, centroid height above the girder's centroid and inertia of the section, the
    slab counted at e_c / E_s of its area and inertia."""
    a_c, i_c = A_C * e_c / E_S, I_C * e_c / E_S
    area = A_S + a_c
    z = a_c * A / area
    return area, z, I_S + i_c + A_S * z**2 + a_c * (A - z)**2


def slab_share(e_c, moment, force_at_slab=0.0):
    """(slab force, slab moment, girder moment) of the section of slab modulus e_c under a
    sagging moment and an axial force (tension positive) at the slab's mid-plane."""
    area, z, inertia = transformed(e_c)
    m_centroid = moment - force_at_slab * (A - z)   # a tension above the centroid hogs
    strain = force_at_slab / (E_S * area)           # at the section's centroid
    curvature = m_centroid / (E_S * inertia)        # sagging positive
    slab_strain = strain - curvature * (A - z)
    return e_c * A_C * slab_strain, e_c * I_C * curvature, E_S * I_S * curvature


M_SDL = W_SDL * L**2 / 8
n0, mc0, mg0 = slab_share(E_C, M_SDL)
print(f"\nThe composite girder under the surfacing (day 28, n = E_s / E_c = {E_S / E_C:.3f})")
# The slab is tied at the nodes, 0.5 m apart: the shear flow is lumped there, which moves the
# share at mid-span by about 0.04 % (n) and 0.1 % (moment), falling as the spacing squared.
check("slab force at mid-span (N)", slab_force(r, COMPOSITE), n0, 2e-3)
check("slab moment at mid-span (N m)", parts(r, COMPOSITE)[1], mc0, 2e-3)
check("girder moment at mid-span (N m)",
      parts(r, COMPOSITE)[0] - parts(r, DAY28)[0], mg0, 2e-3)
check("section moment (N m), (w_wet + w_sdl) L^2 / 8", section_moment(r, COMPOSITE),
      (W_WET + W_SDL) * L**2 / 8, 1e-9)

# 5. A hundred years later. The girder is statically determinate: the section
#    moment stays what the loads make it, while creep and shrinkage move it
#    from the slab to the girder.
print("\nA hundred years later")
check("section moment (N m), (w_wet + w_sdl) L^2 / 8", section_moment(r, CENTURY),
      (W_WET + W_SDL) * L**2 / 8, 1e-9)

# The age-adjusted effective modulus method: over [28 days, 100 years] the slab's stress from
# day 28 creeps by phi, and its change by chi phi with chi = 0.8, against a modulus
# E_c / (1 + chi phi). EC2 refers creep to 1.05 E_cm: the slab's modulus being E_cm, its creep
# strain is phi / 1.05 times the elastic one (creep_strain_ratio).
phi = CONCRETE.creep_strain_ratio() * CONCRETE.creep_coefficient(T_END, T_COMPOSITE)
shrinkage = CONCRETE.shrinkage(T_END) - CONCRETE.shrinkage(T_COMPOSITE)
CHI = 0.8
e_adj = E_C / (1 + CHI * phi)
print(f"  phi = {phi:.4f}, shrinkage from day 28 = {shrinkage:.4e}, E_c / (1 + chi phi) = "
      f"{e_adj / 1e9:.3f} GPa")


def aaem(n_slab, m_slab, free_strain):
    """The slab force after creep: its free creep strains (phi times the day-28 ones, plus the
    free strain `free_strain` at the slab's mid-plane) are restrained in the age-adjusted slab,
    and the restraint released on the age-adjusted section."""
    restraint_n = -e_adj * A_C * (phi * n_slab / (E_C * A_C) + free_strain)
    restraint_m = -e_adj * I_C * (phi * m_slab / (E_C * I_C))
    # Releasing the restraint: -restraint_n at the slab's mid-plane, -restraint_m as a moment.
    dn, _, _ = slab_share(e_adj, -restraint_m, -restraint_n)
    return n_slab + restraint_n + dn


# The hereditary laws are linear, so creep and shrinkage add: a run without the surfacing holds
# the shrinkage alone, and the difference is the creep of the surfacing's share.
alone = m.solve_phasage(CONCRETE, 0.0, timeline(False), kernel="volterra").results()
creep_part = slab_force(r, CENTURY) - slab_force(alone, CENTURY)
shrink_part = slab_force(alone, CENTURY)
# Under the sustained surfacing the method is within 0.15 % of the hereditary integral here (the
# exact chi of this law is close to 0.8); the mesh adds about 0.05 %.
check("slab force from the surfacing after creep (N)", creep_part, aaem(n0, mc0, 0.0), 5e-3)
# For shrinkage it is about 2 % low: its single chi suits a stress that relaxes from day 28,
# while the shrinkage stress builds up as the slab shrinks, later and on older concrete, and
# relaxes less.
check("slab force from shrinkage (N)", shrink_part, aaem(0.0, 0.0, -shrinkage), 3e-2)
print(f"  slab force at mid-span: {slab_force(r, COMPOSITE) / 1e3:.1f} kN on day 28, "
      f"{slab_force(r, CENTURY) / 1e3:.1f} kN after a hundred years")

# 6. A law naming a material the model does not have would creep no bar: it is refused.
try:
    m.solve_phasage(welv.Concrete("ec2", 35, material=99), 0.0, timeline(True))
except ValueError as refusal:
    print(f"\nConcrete(material=99) is refused:\n  {refusal}")
else:
    failures.append("a law naming no material of the model")

if failures:
    print("\nFAILED:", ", ".join(failures))
    sys.exit(1)
print("\nAll checks passed.")
