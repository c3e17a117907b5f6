"""A mechanism is refused as one, named by the node and DOF it moves, whatever stiffness stands
beside it and in any units; the rounding of a very stiff member carries no load: a pinned strut
holds nothing across itself, and a short stiff bar's frequencies and buckling multipliers stay
below those of the rigid link it approaches.

Every model is built in units (length factor lf, force factor ff) from the same numbers in N and
m: coordinates times lf, moduli times ff / lf^2, areas times lf^2, inertias times lf^4, springs
times ff / lf, forces times ff."""

import math
import re
import warnings

import pytest

import welv

UNITS = {"N, m": (1.0, 1.0), "N, mm": (1e3, 1.0), "kN, m": (1.0, 1e-3), "kN, mm": (1e3, 1e-3)}


class Units:
    def __init__(self, lf, ff):
        self.lf, self.ff = lf, ff

    def material(self, m, e, **kw):
        return m.add_material(e * self.ff / self.lf ** 2, nu=0.25, **kw)

    def section(self, m, sx, ix, iy, iz):
        lf = self.lf
        return m.add_section(sx=sx * lf ** 2, ix=ix * lf ** 4, iy=iy * lf ** 4, iz=iz * lf ** 4)

    def node(self, m, x, y, z):
        return m.add_node(x * self.lf, y * self.lf, z * self.lf)


PIN_3D = dict(ry_or=True, rz_or=True, ry_ex=True, rz_ex=True)


def pendulum(u, kind, turned=None):
    """A 10 m steel bar pinned at both ends on a clamped foot, its head held along the bar and in
    rotation (which a pinned end does not feel): nothing holds the head across the bar. Along Y
    (plane) or Z (3-D); or at `turned` radians from X in the plane of the model, the head's
    support frame turned along the bar."""
    m = welv.Model(kind)
    steel = u.material(m, 2e11)
    s = u.section(m, 0.01, 2e-4, 1e-4, 1e-4)
    foot = u.node(m, 0.0, 0.0, 0.0)
    if turned is not None:
        head = u.node(m, 10.0 * math.cos(turned), 10.0 * math.sin(turned), 0.0)
    else:
        head = u.node(m, 0.0, 10.0, 0.0) if kind == "plane" else u.node(m, 0.0, 0.0, 10.0)
    pins = dict(rz_or=True, rz_ex=True) if kind == "plane" else PIN_3D
    m.add_bar(foot, head, s, steel, **pins)
    plane = kind == "plane"
    m.support(foot, "dx dy rz" if plane else "dx dy dz rx ry rz")
    if turned is not None:
        m.support(head, "dx rz" if plane else "dx dz rx ry rz", rot_alpha=turned)
    else:
        m.support(head, "dy rz" if plane else "dy dz rx ry rz")
    m.load_case().nodal_force(head, fx=u.ff, fy=u.ff)
    return m


def deck_on_posts(u, stiffer):
    """A 30 m deck of 60 bars on four 2 m posts `stiffer` times stiffer, each pinned about Y at
    both ends on a clamped foot: the deck sways along X on them."""
    m = welv.Model()
    concrete = u.material(m, 3.5e10)
    posts = u.material(m, 3.5e10 * stiffer)
    deck = u.section(m, 4.0, 5.0, 2.5, 20.0)
    post = u.section(m, 1.0, 0.1, 0.08, 0.08)
    nodes = [u.node(m, 0.5 * i, 0.0, 0.0) for i in range(61)]
    for a, b in zip(nodes, nodes[1:]):
        m.add_bar(a, b, deck, concrete)
    for i in (0, 20, 40, 60):
        foot = u.node(m, 0.5 * i, 0.0, -2.0)
        m.add_bar(foot, nodes[i], post, posts, ry_or=True, ry_ex=True)
        m.support(foot, "dx dy dz rx ry rz")
    m.load_case().nodal_force(nodes[30], fx=1e3 * u.ff, fz=-1e5 * u.ff)
    return m


def truss(u, spring=None):
    """A pin-jointed Warren truss of six 3 m panels in the XZ plane of a 3-D model, held at its
    ends in its plane, its joints' rotations held: nothing holds a joint across the plane, or
    only a spring of `spring` N/m at every joint."""
    m = welv.Model()
    steel = u.material(m, 2e11)
    s = u.section(m, 0.01, 2e-4, 1e-4, 1e-4)
    bottom = [u.node(m, 3.0 * i, 0.0, 0.0) for i in range(7)]
    top = [u.node(m, 3.0 * i + 1.5, 0.0, 2.5) for i in range(6)]
    for chord in (bottom, top):
        for a, b in zip(chord, chord[1:]):
            m.add_bar(a, b, s, steel, **PIN_3D)
    for i in range(6):
        m.add_bar(bottom[i], top[i], s, steel, **PIN_3D)
        m.add_bar(top[i], bottom[i + 1], s, steel, **PIN_3D)
    m.support(bottom[0], "dx dz rx ry rz")
    m.support(bottom[-1], "dz rx ry rz")
    for n in bottom[1:-1] + top:
        m.support(n, "rx ry rz")
    if spring is not None:
        for n in bottom + top:
            m.elastic_support(n, ky=spring * u.ff / u.lf)
    m.load_case().nodal_force(top[2], fz=-1e4 * u.ff)
    return m


def free_joint(u):
    """A plane frame whose joint B turns freely: every bar that meets B is released there."""
    m = welv.Model("plane")
    steel = u.material(m, 2e11)
    s = u.section(m, 0.01, 2e-4, 1e-4, 1e-4)
    a = u.node(m, 5.0, 10.0, 0.0)
    b = u.node(m, 15.0, 0.0, 0.0)
    c = u.node(m, 25.0, 15.0, 0.0)
    m.add_bar(b, a, s, steel, rz_or=True)
    m.add_bar(b, c, s, steel, rz_or=True, rz_ex=True)
    m.add_bar(c, a, s, steel)
    m.add_bar(c, a, s, steel, rz_or=True)
    m.support(c, "dx dy rz")
    m.load_case().nodal_force(a, fx=u.ff, fy=-2.0 * u.ff)
    return m


def pinned_chain(u):
    """Five 4 m bars pinned end to end between two fixed nodes, their joints' rotations held:
    the joints move across the chain."""
    m = welv.Model("plane")
    steel = u.material(m, 2e11)
    s = u.section(m, 0.01, 2e-4, 1e-4, 1e-4)
    nodes = [u.node(m, 4.0 * i, 0.0, 0.0) for i in range(6)]
    for a, b in zip(nodes, nodes[1:]):
        m.add_bar(a, b, s, steel, rz_or=True, rz_ex=True)
    m.support(nodes[0], "dx dy rz")
    m.support(nodes[-1], "dx dy rz")
    for n in nodes[1:-1]:
        m.support(n, "rz")
    m.load_case().nodal_force(nodes[2], fy=-1e3 * u.ff)
    return m


def tip_hinge_beyond_an_offset(u):
    """A 10 m cantilever of 20 bars whose last bar is released about Y at its tip, the tip node
    0.5 m beyond the bar's end: the node turns about the end, along Z as much as about Y."""
    m = welv.Model()
    steel = u.material(m, 2.1e11)
    s = u.section(m, 5e-2, 2e-3, 1e-2, 1e-2)
    nodes = [u.node(m, 0.5 * i, 0.0, 0.0) for i in range(21)]
    for i, (a, b) in enumerate(zip(nodes, nodes[1:])):
        last = dict(ry_ex=True, ecc_ex=(0.5 * u.lf, 0.0, 0.0)) if i == 19 else {}
        m.add_bar(a, b, s, steel, **last)
    m.support(nodes[0], "dx dy dz rx ry rz")
    m.load_case().nodal_force(nodes[-1], fz=-1e4 * u.ff)
    return m


def girder_on_vertical_springs(u):
    """A 25 m girder of 50 bars on springs along Z at both ends and along X at one: free to
    slide across, to turn about Z and to twist."""
    m = welv.Model()
    concrete = u.material(m, 3.5e10)
    s = u.section(m, 4.0, 5.0, 2.5, 20.0)
    nodes = [u.node(m, 0.5 * i, 0.0, 0.0) for i in range(51)]
    for a, b in zip(nodes, nodes[1:]):
        m.add_bar(a, b, s, concrete)
    k = 1e8 * u.ff / u.lf
    m.elastic_support(nodes[0], kx=k, kz=k)
    m.elastic_support(nodes[-1], kz=k)
    m.load_case().nodal_force(nodes[25], fz=-1e5 * u.ff)
    return m


def mechanism(node, dof):
    return (r"^analysis failed: solve error: under-restrained model \((node {} {}) moves without "
            r"straining any bar, support or spring: a mechanism; hold \1 with a support or "
            r"connect it to the structure\)$").format(node, dof)


# Each mechanism with the node and DOF it is named by: the DOF that its motions move most in the
# scale of what holds each DOF, the first of those that move alike (a rigid motion moves many
# DOFs alike), however many independent mechanisms it has.
MECHANISMS = {
    "pendulum in a plane": (lambda u: pendulum(u, "plane"), mechanism(2, "dx")),
    "pendulum in 3-D": (lambda u: pendulum(u, "spatiale"), mechanism(2, "dx")),
    "pendulum in a turned support frame": (lambda u: pendulum(u, "plane", turned=1.1),
                                           mechanism(2, "dy")),
    "pendulum in 3-D, a turned support frame": (lambda u: pendulum(u, "spatiale", turned=0.3),
                                                mechanism(2, "dy")),
    **{f"deck on posts {s:.0e} x stiffer": ((lambda s: lambda u: deck_on_posts(u, s))(s),
                                             mechanism(2, "dx"))
       for s in (1e6, 1e8, 1e10, 1e12, 1e14)},
    "pin-jointed truss with nothing across its plane": (truss, mechanism(1, "dy")),
    "joint every bar is released at": (free_joint, mechanism(2, "rz")),
    "chain of pinned bars": (pinned_chain, mechanism(2, "dy")),
    "tip node turning about the end of its bar": (tip_hinge_beyond_an_offset,
                                                  mechanism(21, "dz")),
    "girder on vertical springs, free across, about Z and in twist": (
        girder_on_vertical_springs, mechanism(2, "dy")),
}


@pytest.mark.parametrize("name", list(MECHANISMS))
def test_a_mechanism_is_refused_as_one_naming_one_dof_in_every_unit(name):
    build, expected = MECHANISMS[name]
    texts = set()
    for lf, ff in UNITS.values():
        with pytest.raises(ValueError) as refused:
            build(Units(lf, ff)).solve()
        assert re.search(expected, str(refused.value)), (lf, ff, str(refused.value))
        texts.add(str(refused.value))
    assert len(texts) == 1, texts


def test_joints_held_across_by_soft_springs_alone_are_answered():
    """The pin-jointed truss on springs of 0.017 N/m across its plane, once refused as "a
    mechanism in all but name" (its springs against a bar's axial stiffness, 2.5e-11 of it): a
    spring holds what it holds, and across the plane nothing else holds a joint, so a force
    across at one joint moves it by F / k, and no other joint, in every system of units."""
    k, f = 0.017, 10.0
    for lf, ff in UNITS.values():
        m = truss(Units(lf, ff), spring=k)
        m.load_case().nodal_force(9, fy=f * ff)
        r = m.solve()
        for node in range(1, 14):
            assert r.node_disp(node, "dy", 0) == 0.0
            expected = f / k if node == 9 else 0.0
            assert r.node_disp(node, "dy", 1) / lf == pytest.approx(expected, rel=1e-12), node


def test_modes_and_buckling_refuse_a_mechanism_beside_a_structure():
    """The pendulum beside a clamped cantilever: no frequency of 4e-7 rad/s, no multiplier."""
    u = Units(1.0, 1.0)
    m = pendulum(u, "plane")
    steel = u.material(m, 2e11, rho=7850.0)
    m.add_bar(1, u.node(m, 5.0, 0.0, 0.0), u.section(m, 0.01, 2e-4, 1e-4, 1e-4), steel)
    m.load_case().nodal_force(3, fx=-1e3)
    # The pendulum carries no mass: the modes' condensation of the DOFs without mass meets it.
    with pytest.raises(ValueError, match=r"massless part of the model is a mechanism at node 2 dx"):
        m.modal_frequencies()
    with pytest.raises(ValueError, match=r"node 2 dx moves without straining any bar"):
        m.buckling_loads(1)
    m.add_bar(1, 2, u.section(m, 0.01, 2e-4, 1e-4, 1e-4), steel, rz_or=True, rz_ex=True)
    with pytest.raises(ValueError, match=r"node 2 dx moves without straining any bar"):
        m.modal_frequencies()


E, NU, H, LP, F = 2.1e11, 0.25, 10.0, 3.0, 1e4
A, J, I = 1e-2, 2e-5, 1e-4


def strut_frame(u, stiffer):
    """A 10 m steel column fixed at its foot, 10 kN along Y at its head; a 3 m strut along X
    `stiffer` times stiffer, pinned about Y and Z at both ends, joins the head to a fixed node."""
    m = welv.Model()
    steel = u.material(m, E)
    strut = u.material(m, E * stiffer)
    s = u.section(m, A, J, I, I)
    foot, head, anchor = u.node(m, 0, 0, 0), u.node(m, 0, 0, H), u.node(m, LP, 0, H)
    m.add_bar(foot, head, s, steel)
    m.add_bar(head, anchor, s, strut, **PIN_3D)
    m.support(foot, "dx dy dz rx ry rz")
    m.support(anchor, "dx dy dz rx ry rz")
    m.load_case().nodal_force(head, fy=F * u.ff)
    return m, head


@pytest.mark.parametrize("stiffer", [1.0, 1e6, 1e10, 1e14])
def test_a_pinned_strut_holds_its_node_only_along_and_about_its_axis(stiffer):
    """Across itself the strut holds nothing: the head turns about the column's axis against the
    strut's torsion alone, k = G J s / Lp. A cantilever with a rotational spring k at its tip:
    theta = (F H^2 / 2EI) / (1 + k H / EI), dy = F H^3 / 3EI - k theta H^2 / 2EI."""
    k = E * stiffer / (2 * (1 + NU)) * J / LP
    theta = F * H ** 2 / (2 * E * I) / (1 + k * H / (E * I))
    dy = F * H ** 3 / (3 * E * I) - k * theta * H ** 2 / (2 * E * I)
    for lf, ff in UNITS.values():
        u = Units(lf, ff)
        m, head = strut_frame(u, stiffer)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", welv.AccuracyWarning)
            got = m.solve().node_disp(head, "dy") / lf
        assert got == pytest.approx(dy, rel=1e-9), (lf, ff)


def portal(stiffer):
    """A 3-D portal (8 m beam on two 4 m columns, fixed feet) whose beam meets its left column
    through a massless 0.1 m bar along X `stiffer` times stiffer than the beam, or (None) on a
    rigid end offset of 0.1 m: the limit that bar approaches."""
    m = welv.Model()
    concrete = m.add_material(3.0e7, nu=0.2, rho=2.5)
    massless = m.add_material(3.0e7, nu=0.2, rho=0.0)
    column = m.add_section(sx=0.25, ix=0.009, iy=0.0052, iz=0.0052)
    beam = m.add_section(sx=0.30, ix=0.010, iy=0.0090, iz=0.0040)
    a, b = m.add_node(0, 0, 0), m.add_node(0, 0, 4.0)
    c, d = m.add_node(8.0, 0, 4.0), m.add_node(8.0, 0, 0)
    m.add_bar(a, b, column, concrete)
    m.add_bar(d, c, column, concrete)
    if stiffer is None:
        m.add_bar(b, c, beam, concrete, ecc_or=(0.1, 0.0, 0.0))
    else:
        q = m.add_node(0.1, 0, 4.0)
        stiff = m.add_section(sx=0.30 * stiffer, ix=0.010 * stiffer, iy=0.0090 * stiffer,
                              iz=0.0090 * stiffer)
        m.add_bar(b, q, stiff, massless)
        m.add_bar(q, c, beam, concrete)
    m.support(a, "dx dy dz rx ry rz")
    m.support(d, "dx dy dz rx ry rz")
    case = m.load_case()
    case.nodal_force(b, fz=-50.0, fx=1.0)
    case.nodal_force(c, fz=-50.0, fy=0.1)
    return m


def test_a_stiff_bar_vibrates_and_buckles_below_the_rigid_link_it_approaches():
    """Making a bar rigid is a constraint, which raises every eigenvalue: the frequencies and
    buckling multipliers of the drawn bar stay below those of the offset, closer as it is
    stiffer (the flexibility left is about 1 / stiffer of the link's), up to the rounding of
    the two solves (1e-12); the multipliers up to what the reference case's axial forces keep
    besides (a force the stiff bar carries as a difference of its ends' displacements far below
    their rounding keeps some six digits, which the static solve warns of, and the bar's lever of
    0.1 m gives its share of the geometric stiffness a part in 1e3 of the beam's)."""
    rigid_modes = portal(None).modal_frequencies()[:5]
    rigid_loads = portal(None).buckling_loads(0)[:3]
    for stiffer in (1e4, 1e6, 1e8):
        m = portal(stiffer)
        with warnings.catch_warnings():
            # The reference case's static solve is warned of (a plain solve of it keeps two
            # digits) and refined.
            warnings.simplefilter("ignore", welv.AccuracyWarning)
            loads = m.buckling_loads(0)[:3]
        for got, limit, above in ((m.modal_frequencies()[:5], rigid_modes, 1e-10),
                                  (loads, rigid_loads, 1e-8)):
            for x, y in zip(got, limit):
                assert -1e3 / stiffer <= (x - y) / y <= above, (stiffer, got, limit)


def test_a_steel_arm_of_9000_elements_gets_one_verdict_in_every_unit():
    """A 100 m steel cantilever of 9,000 bars under 10 kN at its tip: its plain solves were off
    by 0.02 to 10 from one system of units to another, refined to the closed form in two and
    refused in the two others. Its share of the stiffness, the same in every system, lets it be
    answered: warned of in every system, its tip F L^3 / 3EI, its line w(x) = F x^2 (3L - x) / 6EI
    at the nodes (exact for cubic bars)."""
    e, a, j, i, length, f, bars = 2.1e11, 5e-2, 2e-3, 1e-2, 100.0, 1e4, 9000
    for lf, ff in UNITS.values():
        u = Units(lf, ff)
        m = welv.Model()
        steel = u.material(m, e)
        s = u.section(m, a, j, i, i)
        nodes = [u.node(m, length * k / bars, 0.0, 0.0) for k in range(bars + 1)]
        for p, q in zip(nodes, nodes[1:]):
            m.add_bar(p, q, s, steel)
        m.support(nodes[0], "dx dy dz rx ry rz")
        m.load_case().nodal_force(nodes[-1], fz=-f * ff)
        with pytest.warns(welv.AccuracyWarning):
            r = m.solve()
        for k in range(0, bars + 1, 900):
            x = length * k / bars
            w = -f * x * x * (3 * length - x) / (6 * e * i)
            got = r.node_disp(nodes[k], "dz") / lf
            assert got == pytest.approx(w, abs=1e-9 * f * length ** 3 / (3 * e * i)), (lf, ff, k)
