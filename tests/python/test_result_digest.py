"""Every value a script can read from a linear solve, hashed: a spatial frame
with constant and varying sections, end releases, rigid offsets, a rotated
support frame, elastic supports, a settlement and loads of every kind in
every frame, read through every accessor of Results, its tables, a
combination and an envelope. The digest pins the bits: a change to
assembly, solving or recovery that moves any value by one ulp shows here
(the closed-form tests elsewhere say which value is right)."""

import hashlib
import struct

import welv

# The digest of the values below, as the engine computes them today. (An envelope read at any
# section of a bar, its ends included, its CONTR rows and its CONTRG stresses are the extremes
# over its combinations of each one's value; the bars with rigid end offsets reach their nodes
# through the links' cross products, and their stiffness through the products of the links' two
# blocks.)
EXPECTED = "c56802c5c7b7d05679b35b78c810f7621d5182e9dc7198c05a9dd155a312329e"

XIS = (0.0, 0.13, 0.5, 0.77, 1.0)
DOFS = ("dx", "dy", "dz", "rx", "ry", "rz")
COMPS = ("N", "Ty", "Tz", "Mx", "My", "Mz")


def frame():
    m = welv.Model()
    mat = m.add_material(3.4e10, nu=0.2, rho=2500.0, alpha_temp=1e-5)
    steel = m.add_material(2.1e11, nu=0.3, rho=7850.0, alpha_temp=1.2e-5)
    deck = m.add_section(sx=0.8, sy=0.3, sz=0.5, ix=0.05, iy=0.35, iz=0.6)
    slim = m.add_section(sx=0.2, ix=0.004, iy=0.01, iz=0.02)
    lin = m.add_section_var_lin({"sx": 0.9, "ix": 0.06, "iy": 0.5, "iz": 0.7},
                                {"sx": 0.5, "ix": 0.03, "iy": 0.2, "iz": 0.4}, "z")
    para = m.add_section_var_para({"sx": 0.9, "ix": 0.06, "iy": 0.5, "iz": 0.7},
                                  {"sx": 0.6, "ix": 0.04, "iy": 0.3, "iz": 0.5},
                                  {"sx": 0.9, "ix": 0.06, "iy": 0.5, "iz": 0.7})
    pts = [(0, 0, 0), (8, 0, 0), (16, 0.5, 0), (24, 0, 0), (32, 0, 0),
           (8, 0, -6), (16, 0.5, -6), (24, 0, -6), (16, 4, 0.3)]
    n = [m.add_node(*p) for p in pts]
    bars = [
        m.add_bar(n[0], n[1], deck, mat),
        m.add_bar(n[1], n[2], lin, mat, beta=0.1),
        m.add_bar(n[2], n[3], para, mat, ry_ex=True),
        m.add_bar(n[3], n[4], deck, mat, rz_or=True, ecc_or=(0.0, 0.1, -0.2)),
        m.add_bar(n[5], n[1], slim, steel, ecc_ex=(0.0, 0.0, -0.3)),
        m.add_bar(n[6], n[2], slim, steel, ry_or=True, rz_or=True),
        m.add_bar(n[7], n[3], slim, steel, beta=0.3),
        m.add_bar(n[2], n[8], deck, mat, ecc_or=(0.1, 0.0, 0.0), ecc_ex=(0.0, -0.1, 0.05)),
    ]
    m.support(n[0], "dx dy dz rx")
    m.support(n[4], "dy dz", rot_alpha=0.4)
    m.support(n[5], "dx dy dz rx ry rz")
    m.support(n[6], "dx dy dz rx ry")
    m.elastic_support(n[7], kx=1e9, ky=2e9, kz=5e9, krx=1e8, kry=1e8, krz=1e8)
    m.elastic_full_support(n[8], [1e8, 1e6, 0, 0, 0, 0, 2e8, 0, 0, 0, 0, 3e8, 0, 0, 0,
                                  1e7, 0, 0, 1e7, 0, 1e7])

    g = m.load_case("G")
    g.self_weight()
    g.nodal_force(n[2], fz=-1.5e5, my=2e4)
    q = m.load_case("Q")
    q.bar_uniform(bars[0], wz=-3e4)
    q.bar_uniform(bars[1], wy=1e3, wz=-2e4, local=True)
    q.bar_uniform(bars[3], wx=500.0, wz=-1e4, projected=True)
    q.bar_linear(bars[2], wz1=-1e4, wz2=-3e4, wy1=2e3)
    q.bar_parabolic(bars[7], wx0=1e2, wz0=-1e3, wzm=-4e3, wz1=-2e3, local=True)
    q.bar_concentrated(bars[1], 0.3, fz=-2e5, fy=1e4)
    q.bar_concentrated(bars[3], 0.6, fx=3e4, fz=-1e5, local=True)
    q.bar_concentrated(bars[0], 1.0, fz=-5e4)
    d = m.load_case("D")
    d.imposed_strain(bars[0], eps_x=1e-4, kappa_x=1e-6, kappa_y=2e-6, kappa_z=-1e-6)
    d.imposed_strain_linear(bars[1], 0.2, 0.9, [1e-4, 0, 1e-6, 0], [-1e-4, 0, 3e-6, 1e-6])
    d.imposed_strain_parabolic(bars[2], [1e-4, 0, 1e-6, 0], [2e-4, 1e-6, 0, 0],
                               [0, 0, -1e-6, 1e-6])
    d.dislocation(bars[3], 0.4, [1e-3, 2e-4, 1e-4, -1e-4])
    d.shear_dislocation(bars[7], 0.5, vy=1e-3, vz=-2e-3)
    d.thermal(bars[0], dt=20.0, gy=5.0, gz=-10.0)
    d.thermal(bars[2], dt=-10.0, gz=15.0)
    s = m.load_case("S")
    s.support_disp(n[5], dz=-0.01, rx=1e-4)
    s.support_disp(n[4], dz=0.005)
    s.nodal_force(n[8], fx=1e4, fy=-2e4, mz=1e3)
    return m, n, bars


class Digest:
    def __init__(self):
        self.h = hashlib.sha256()

    def add(self, value):
        if isinstance(value, float):
            self.h.update(struct.pack("<d", value))
        elif isinstance(value, int):
            self.h.update(struct.pack("<q", value))
        elif isinstance(value, str):
            self.h.update(value.encode())
        elif isinstance(value, (list, tuple)):
            for v in value:
                self.add(v)
        else:
            raise TypeError(type(value))


def read_everything(d, r, nodes, bars, cases):
    for c in range(cases):
        for node in nodes:
            for dof in DOFS:
                d.add(r.node_disp(node, dof, c))
                d.add(r.reaction(node, dof, c))
        for bar in bars:
            for xi in XIS:
                for comp in COMPS:
                    d.add(r.bar_force_at(bar, comp, xi, c))
                for dof in DOFS:
                    d.add(r.bar_disp_at(bar, dof, xi, c))
                d.add(r.generalized_stress_at(bar, [1.0, 0.5, -0.5, 2.0, 3.0, -4.0], 1.5, xi, c))
        for family in ("depla", "press"):
            d.add(r.table(family, c).render())
        for end in ("origin", "extremity"):
            d.add(r.table("contr", c, end).render())
            props = {b: (0.8, 0.35, 0.6) for b in bars}
            d.add(r.contrg_table([("top", 0.3, 0.4), ("bottom", -0.2, -0.6)], props, c,
                                 end).render())


def test_every_value_keeps_its_bits():
    m, nodes, bars = frame()
    r = m.solve()
    d = Digest()
    read_everything(d, r, nodes, bars, 4)
    read_everything(d, r.combine([(0, 1.35), (1, 1.5), (2, 0.6), (3, -1.0)]), nodes, bars, 1)
    env = r.envelope([[(0, 1.35), (1, 1.5)], [(0, 1.0)], [(0, 1.0), (2, 1.0), (3, 1.2)]])
    read_everything(d, env, nodes, bars, 2)
    assert d.h.hexdigest() == EXPECTED
