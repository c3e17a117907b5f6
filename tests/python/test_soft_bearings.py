"""A deck on soft bearings gets one verdict however finely it is meshed: a spring holds what it
holds (along a motion no bar resists, it is all the structure offers), never judged against the
stiffest term of a bar beside it, which grows as the mesh is refined."""

import warnings

import pytest

import welv

UNITS = {"N, m": (1.0, 1.0), "N, mm": (1e3, 1.0), "kN, m": (1.0, 1e-3), "kN, mm": (1e3, 1e-3)}


def deck_on_a_soft_bearing(bars, k, lf, ff):
    """A 25 m concrete deck of `bars` bars on rollers (dy dz rx held at both ends), held along X
    only by a spring k at its far end; 50 N along X at every inner node. In units of length lf
    and force ff (N and m times these)."""
    m = welv.Model()
    c = m.add_material(3.5e10 * ff / lf ** 2, nu=0.25)
    s = m.add_section(sx=4.0 * lf ** 2, ix=5.0 * lf ** 4, iy=2.5 * lf ** 4, iz=20.0 * lf ** 4)
    nodes = [m.add_node(25.0 * i / bars * lf, 0.0, 0.0) for i in range(bars + 1)]
    for a, b in zip(nodes, nodes[1:]):
        m.add_bar(a, b, s, c)
    m.support(nodes[0], "dy dz rx")
    m.support(nodes[-1], "dy dz rx")
    m.elastic_support(nodes[-1], kx=k * ff / lf)
    lc = m.load_case()
    for n in nodes[1:-1]:
        lc.nodal_force(n, fx=50.0 * ff)
    return m, nodes[-1]


@pytest.mark.parametrize("k", [1e3, 5e5])
@pytest.mark.parametrize("bars", [5, 10, 20, 50, 100, 200, 500])
def test_a_deck_on_a_soft_bearing_is_answered_at_every_mesh(bars, k):
    """The spring (1 N/mm, or an elastomeric bearing's 5e5 N/m) carries the whole load along the
    deck: its end moves by 50 (n - 1) / k. With 50 bars and more (and at 5e5 N/m with 250) it
    was refused as "a mechanism in all but name", the spring set against 12 EI / L^3 of the
    bars beside it. In the four systems, each within 1e-9."""
    for units, (lf, ff) in UNITS.items():
        m, end = deck_on_a_soft_bearing(bars, k, lf, ff)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", welv.AccuracyWarning)
            dx = m.solve().node_disp(end, "dx") / lf
        assert dx == pytest.approx(50.0 * (bars - 1) / k, rel=1e-9), units


def viaduct(bar):
    """A 5 km box girder in bars of `bar` m on elastomeric bearings every 50 m (1e6 N/m along X
    and Y, 1e9 N/m along Z), held in torsion at both abutments; weights at every 25 m, a braking
    force and a wind load at 1,650 m. Its bearing nodes in order."""
    m = welv.Model()
    c = m.add_material(3.5e10, nu=0.2)
    box = m.add_section(sx=6.0, ix=8.0, iy=5.0, iz=40.0)
    count = round(5000.0 / bar)
    nodes = [m.add_node(bar * i, 0.0, 0.0) for i in range(count + 1)]
    for a, b in zip(nodes, nodes[1:]):
        m.add_bar(a, b, box, c)
    every = round(50.0 / bar)
    bearings = nodes[::every]
    for n in bearings:
        m.elastic_support(n, kx=1e6, ky=1e6, kz=1e9)
    m.support(nodes[0], "rx")
    m.support(nodes[-1], "rx")
    lc = m.load_case()
    for n in nodes[every // 2::every // 2]:
        lc.nodal_force(n, fz=-2e5)
    lc.nodal_force(nodes[round(1650.0 / bar)], fx=9e5, fy=3e5)
    return m, bearings


def test_a_viaduct_of_20000_nodes_on_elastomeric_bearings_is_answered():
    """Meshed at 0.25 m (20,001 nodes) it is answered as meshed at 5 m: under nodal forces the
    bars' cubic fields are exact, so every bearing moves alike in both meshes."""
    fine, fine_bearings = viaduct(0.25)
    coarse, coarse_bearings = viaduct(5.0)
    with warnings.catch_warnings():
        warnings.simplefilter("error", welv.AccuracyWarning)
        r_fine = fine.solve()
    r_coarse = coarse.solve()
    for dof in ("dx", "dy", "dz"):
        got = [r_fine.node_disp(n, dof) for n in fine_bearings]
        expected = [r_coarse.node_disp(n, dof) for n in coarse_bearings]
        largest = max(abs(v) for v in expected)
        assert max(abs(a - b) for a, b in zip(got, expected)) <= 1e-9 * largest, dof
