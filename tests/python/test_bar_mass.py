"""The consistent mass of a bar as its docstrings state it (`Model.time_history`): rho A on the
translations, Hermite across the bar, and the rotary inertia of the section, rho Iy and rho Iz on
the bending rotations and rho Ip on the twist (Ip = Iy + Iz without `ipol`), each linear between
the ends (rho I L / 3 at an end, rho I L / 6 between them), uncoupled from the translations."""

import pytest

import welv

E, NU, RHO = 2.1e8, 0.3, 7.85  # kN/m², t/m³
L, A, IY, IZ, J = 2.0, 0.01, 2e-5, 5e-5, 1e-5


def rotation_modes(i):
    """omega² of the two rotation modes of a bar whose ends turn about one bending axis, its
    translations held: K = E I / L [[4, 2], [2, 4]], M = rho A L³ / 420 [[4, -3], [-3, 4]] +
    rho I L / 6 [[2, 1], [1, 2]]; the ends turn alike, then opposite."""
    hermite = RHO * A * L**3 / 420.0
    rotary = RHO * i * L / 6.0
    return [6.0 * E * i / L / (hermite + 3.0 * rotary), 2.0 * E * i / L / (7.0 * hermite + rotary)]


def test_rotary_inertia_of_the_bending_rotations_and_the_twist():
    m = welv.Model()
    mat = m.add_material(E, nu=NU, rho=RHO)
    sec = m.add_section(sx=A, ix=J, iy=IY, iz=IZ)
    a, b = m.add_node(0.0, 0.0, 0.0), m.add_node(L, 0.0, 0.0)
    m.add_bar(a, b, sec, mat)
    m.support(a, "dx dy dz rx")  # free: ry, rz at a; rx, ry, rz at b
    m.support(b, "dx dy dz")
    g = E / (2.0 * (1.0 + NU))
    twist = g * J / L / (RHO * (IY + IZ) * L / 3.0)
    expected = sorted(rotation_modes(IY) + rotation_modes(IZ) + [twist])
    got = [w * w for w in m.modal_frequencies()]
    # Without its rotary inertia the first mode would stand 0.25 % higher.
    assert got == pytest.approx(expected, rel=1e-10)
