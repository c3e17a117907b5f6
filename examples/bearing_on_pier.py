"""A deck on a pier: what to draw for the bearing between them, seen through buckling.

Two continuous 30 m spans of a concrete box deck weighing 150 kN/m, on a round pier 10 m
tall and 2 m across at mid-length, held at its ends by abutments (a fixed bearing at x = 0,
a sliding one at x = 60 m). A bearing drawn as a short bar buckles over the height drawn;
drawn as rigid end offsets with a release, or as springs, it gives the structure's own answer.
The deck is a 3-D frame along X (Z upward); units are N and m.

    .venv/bin/python examples/bearing_on_pier.py
"""

import math
import sys

import welv

# 1. Sizes and materials
SPAN, H = 30.0, 10.0                        # two spans; the pier's height to its head
E, NU = 35e9, 0.2                           # concrete, both deck and pier
DECK = dict(sx=7.0, ix=12.0, iy=5.0, iz=40.0)   # box girder; iy: vertical bending along X
D = 2.0                                     # the round pier's diameter
PIER = dict(sx=math.pi * D**2 / 4, ix=math.pi * D**4 / 32,
            iy=math.pi * D**4 / 64, iz=math.pi * D**4 / 64)
Q = 150e3                                   # the deck's weight, N/m
E_CENTROID = 1.5                            # pier head to the deck's centroid: bearing + soffit
# A 600 x 600 laminated elastomeric bearing: G = 0.9 MPa on 0.1 m of rubber in shear, and a
# vertical stiffness of 1.5e9 N/m.
K_SHEAR = 0.9e6 * 0.6 * 0.6 / 0.1           # 3.24e6 N/m
K_VERTICAL = 1.5e9
N_DECK, N_PIER = 15, 10                     # bars per span, bars up the pier

failures = []


def check(label, value, expected, rel):
    ok = abs(value - expected) <= rel * abs(expected)
    print(f"  {label:<58} {value:>11.5g}   expected {expected:>11.5g}   {'ok' if ok else 'FAIL'}")
    if not ok:
        failures.append(label)


def frame(bearing, height=E_CENTROID, stiffer=1.0):
    """The deck and the pier with the bearing drawn as `bearing`: "bar" (a bar of the bearing's
    stiffnesses, `height` tall), "offsets" (the deck's bars on the pier's head node with rigid
    end offsets up to the deck's centroid, the pier's top bar released about Y), "post" (a
    post of the pier's section `stiffer` times stiffer than the pier, released at its foot as the
    offsets are) or "springs" (the deck alone, its node over the pier left for the springs).
    Returns the model and the deck's node over the pier (the pier's head, under offsets)."""
    m = welv.Model()
    concrete = m.add_material(E, nu=NU)
    deck = m.add_section(**DECK)
    pier = m.add_section(**PIER)
    head = None
    if bearing != "springs":                # on springs, the pier is a part of its own
        feet = [m.add_node(0.0, 0.0, H * i / N_PIER) for i in range(N_PIER + 1)]
        head = feet[-1]
        for k, (a, b) in enumerate(zip(feet, feet[1:])):
            top = k == N_PIER - 1
            # A vertical bar's local y is global Y, the axis a deck along X turns about.
            m.add_bar(a, b, pier, concrete, ry_ex=top and bearing != "bar")
        m.support(feet[0], "dx dy dz rx ry rz")
    z = H + height
    xs = [-SPAN + SPAN * i / N_DECK for i in range(2 * N_DECK + 1)]
    mid = N_DECK
    if bearing == "offsets":
        nodes = [head if i == mid else m.add_node(x, 0.0, z) for i, x in enumerate(xs)]
    else:
        nodes = [m.add_node(x, 0.0, z) for x in xs]
    bars = []
    for i, (a, b) in enumerate(zip(nodes, nodes[1:])):
        offsets = {}
        if bearing == "offsets" and i == mid - 1:
            offsets = {"ecc_ex": (0.0, 0.0, height)}
        if bearing == "offsets" and i == mid:
            offsets = {"ecc_or": (0.0, 0.0, height)}
        bars.append(m.add_bar(a, b, deck, concrete, **offsets))
    if bearing == "bar":
        # A bar `height` tall with the bearing's vertical stiffness E A / h and its shear
        # stiffness 12 E I / h^3 in both directions.
        e_bar = 2.1e11
        area = K_VERTICAL * height / e_bar
        inertia = K_SHEAR * height**3 / (12 * e_bar)
        post = m.add_section(sx=area, ix=2 * inertia, iy=inertia, iz=inertia)
        m.add_bar(head, nodes[mid], post, m.add_material(e_bar, nu=0.3))
    elif bearing == "post":
        stiff = m.add_material(E * stiffer, nu=NU)
        m.add_bar(head, nodes[mid], pier, stiff)
    m.support(nodes[0], "dx dy dz rx")      # the fixed bearing on the first abutment
    m.support(nodes[-1], "dy dz rx")        # the sliding one on the other
    lc = m.load_case("weight")
    for b in bars:
        lc.bar_uniform(b, wz=-Q)
    return m, nodes[mid]


def first_multiplier(m):
    return m.buckling_loads(0)[0]


# 2. The bearing drawn as a bar: it buckles over its own height, at a multiplier that grows with
#    the height drawn and says nothing of the bearing or the structure.
print("A bearing drawn as a bar of its stiffnesses")
as_bar = {h: first_multiplier(frame("bar", height=h)[0]) for h in (0.25, 0.5, 1.0)}
for h, lam in as_bar.items():
    print(f"  drawn {h:4} m tall: buckles at {lam:.3g}")
# The deck holds the bar's top along X and the pier's head holds its foot: the bar sways
# between them against its own shear stiffness and the pier head's, a sway that its load P
# drives with a moment P times the sway, over its height h. It buckles at about
# (k_bar + k_head) h / P, in proportion to the height drawn (less the pier head's turn).
ratio = as_bar[1.0] / as_bar[0.25]
check("drawn 1 m tall over drawn 0.25 m tall, about 4", ratio, 4.0, rel=0.1)

# 3. No bar: the deck's bars on the pier's head node, offset up to the deck's centroid, the pier's
#    top bar released about Y (a bearing that lets the deck turn). The same structure with the
#    bearing drawn as a post far stiffer than the pier approaches it.
print("The bearing drawn as rigid end offsets and a release")
offsets = first_multiplier(frame("offsets")[0])
print(f"  the deck and the pier buckle at {offsets:.5g}")
for stiffer in (1e2, 1e4):
    post = first_multiplier(frame("post", stiffer=stiffer)[0])
    check(f"the bearing a post {stiffer:.0e} times stiffer than the pier", post, offsets,
          rel=1e-3)

# 4. Springs: the deck's node over the pier on the bearing's stiffnesses in series with the pier
#    head's, and the pier drawn as a part of its own, loaded at its head by the reaction the
#    springs carry. A cantilever under a load at its head buckles at pi^2 E I / 4 H^2.
print("The bearing drawn as springs, the pier on its own")
m, over_pier = frame("springs")
pier_sway = 3 * E * PIER["iy"] / H**3
pier_axial = E * PIER["sx"] / H
series = lambda k, k_pier: 1 / (1 / k + 1 / k_pier)
m.elastic_support(over_pier, kx=series(K_SHEAR, pier_sway), ky=series(K_SHEAR, pier_sway),
                  kz=series(K_VERTICAL, pier_axial))
reaction = m.solve().reaction(over_pier, "dz")
# Two equal continuous spans on a rigid middle support give it 5/4 of a span's load; the
# springs' settlement gives some of it to the abutments.
print(f"  the springs carry {reaction / 1e3:.0f} kN (5/4 q L on a rigid support: "
      f"{1.25 * Q * SPAN / 1e3:.0f} kN)")
pier_alone = welv.Model()
concrete = pier_alone.add_material(E, nu=NU)
section = pier_alone.add_section(**PIER)
feet = [pier_alone.add_node(0.0, 0.0, H * i / N_PIER) for i in range(N_PIER + 1)]
for a, b in zip(feet, feet[1:]):
    pier_alone.add_bar(a, b, section, concrete)
pier_alone.support(feet[0], "dx dy dz rx ry rz")
pier_alone.load_case("bearing").nodal_force(feet[-1], fz=-reaction)
check("the pier under that reaction", first_multiplier(pier_alone),
      math.pi**2 * E * PIER["iy"] / (4 * H**2) / reaction, rel=1e-4)

if failures:
    print("FAILED:", ", ".join(failures))
    sys.exit(1)
print("All checks passed.")
