"""Model supports and soil: DOF lists, support frames, support kinds, nodal soil
springs and the Winkler beds and caps of bars.

Refusals are checked on `welv.Model`; the stored records are read back through
the probe, whose Model is the module's own class."""

import math
import re

import pytest

import welv

SIGNATURES = {
    "support": "support($self, node, dofs, rot_alpha=None)",
    "elastic_support": "elastic_support($self, node, kx=None, ky=None, kz=None, krx=None, "
                       "kry=None, krz=None, rot_alpha=None)",
    "elastic_full_support": "elastic_full_support($self, node, k, rot_alpha=None)",
    "unilateral_support": "unilateral_support($self, node, dofs, sign=1.0)",
    "soil_spring": 'soil_spring($self, node, dof="dz", f_lo=0.0, f_hi=...)',
    "bar_soil": "bar_soil($self, bar, kfx=0.0, kfy=0.0, kfz=0.0, kmx=0.0)",
    "bar_soil_zones": "bar_soil_zones($self, bar, zones)",
    "bar_soil_plastic": 'bar_soil_plastic($self, bar, axis="fz", p_lim=0.0, pos=True, neg=True)',
}

FX, FY, FZ, MX = range(4)


def flags(*dofs):
    return tuple(d in dofs for d in ("dx", "dy", "dz", "rx", "ry", "rz"))


def state(probe, m):
    return probe.supports(m), probe.soil(m), probe.records(m)


def model_with_bars(probe, n=5):
    m = probe.Model()
    for _ in range(n):
        m.add_bar(1, 2, 1, 1)
    return m


def test_signatures_and_docstrings():
    for name, line in SIGNATURES.items():
        method = getattr(welv.Model, name)
        assert name + method.__text_signature__ == line
        assert method.__doc__ and not method.__doc__.startswith(name)


@pytest.mark.parametrize("dofs, blocked", [
    ("dx  dy\tdz", flags("dx", "dy", "dz")),
    ("DX Rz", flags("dx", "rz")),
    ("", flags()),
    (" \t\n ", flags()),
    ("dz dz DZ", flags("dz")),
    (" ry\r\n", flags("ry")),
    # Every Unicode white space separates, not only ASCII.
    ("rx\u00a0ry\u2003rz\u3000dx\u0085dy\u2028dz", flags("dx", "dy", "dz", "rx", "ry", "rz")),
    ("dx\u1680dy\u202fdz\u205frx\u2029ry\x0brz\x0c", flags("dx", "dy", "dz", "rx", "ry", "rz")),
])
def test_dof_lists(probe, dofs, blocked):
    m = probe.Model()
    m.support(1, dofs)
    m.unilateral_support(2, dofs)
    (rigid, unilateral) = probe.supports(m)
    assert rigid[1] == blocked and rigid[2] == "rigid"
    assert unilateral[1] == blocked
    # The sign sits on the listed DOFs only.
    assert unilateral[3] == [1.0 if b else None for b in blocked]


@pytest.mark.parametrize("dofs, text", [
    ("dx ux", "unknown DOF 'ux'"),
    ("dx,dy", "unknown DOF 'dx,dy'"),
    ("DQ dz", "unknown DOF 'dq'"),            # the first unknown piece, lowered
    ("dz ÉTÉ", "unknown DOF 'ÉtÉ'"),          # only ASCII letters are lowered
    ("dx\u200bdy", "unknown DOF 'dx\u200bdy'"),  # zero-width space is not white space
    ("dx\x1cdy", "unknown DOF 'dx\x1cdy'"),      # nor are the separators \x1c-\x1f
])
def test_unknown_dofs(probe, dofs, text):
    m = probe.Model()
    for call in (lambda: m.support(1, dofs), lambda: m.unilateral_support(1, dofs)):
        with pytest.raises(ValueError) as info:
            call()
        assert str(info.value) == text
    assert probe.supports(m) == []


# Each row: the supports already on the model as (node, rot_alpha), then the
# new support's node and rot_alpha, and the refusal text or None.
FRAMES = [
    ([(3, 0.5)], 3, 0.25,
     "node 3: conflicting support rot_alpha (0.5 vs 0.25); a node has a single support frame"),
    ([(3, 0.5)], 3, 0.5, None),
    ([(3, 0.5)], 3, None, None),
    ([(3, 0.5)], 3, 0.0, None),
    ([(3, 0.5)], 4, 0.25, None),
    ([(3, None), (3, 0.0)], 3, 0.25, None),
    ([(7, None), (7, -1.5)], 7, 2.0,
     "node 7: conflicting support rot_alpha (-1.5 vs 2); a node has a single support frame"),
    ([(3, 0.5)], 3, math.nan,
     "node 3: conflicting support rot_alpha (0.5 vs NaN); a node has a single support frame"),
    ([(3, math.nan)], 3, math.nan,
     "node 3: conflicting support rot_alpha (NaN vs NaN); a node has a single support frame"),
    ([(3, 1e-20)], 3, 1e21,
     "node 3: conflicting support rot_alpha (1e-20 vs 1e21); "
     "a node has a single support frame"),
]


@pytest.mark.parametrize("existing, node, angle, text", FRAMES)
def test_one_support_frame_per_node(probe, existing, node, angle, text):
    k = [0.0] * 21
    builders = [
        lambda m: m.support(node, "dz", rot_alpha=angle),
        lambda m: m.elastic_support(node, kx=1e6, rot_alpha=angle),
        lambda m: m.elastic_full_support(node, k, angle),
    ]
    for build in builders:
        m = probe.Model()
        for n, a in existing:
            m.elastic_support(n, kz=1.0, rot_alpha=a)
        before = repr(probe.supports(m))  # repr: NaN angles compare equal
        if text is None:
            build(m)
            assert len(probe.supports(m)) == len(existing) + 1
            assert probe.supports(m)[-1][4] == angle
        else:
            with pytest.raises(ValueError) as info:
                build(m)
            assert str(info.value) == text
            assert repr(probe.supports(m)) == before
    # The unilateral support has no frame of its own and is never refused.
    m = probe.Model()
    m.support(node, "dz", rot_alpha=0.5)
    m.unilateral_support(node, "dx")
    assert probe.supports(m)[-1][4] is None


def test_support_records(probe):
    m = probe.Model()
    m.support(1, "dx dz", rot_alpha=0.3)
    m.support(node=9, dofs="rz")
    m.elastic_support(2, kx=1e6, krz=5.0)
    m.elastic_support(2, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 0.0)
    m.elastic_full_support(4, range(21), rot_alpha=-0.1)
    m.elastic_full_support(node=4, k=tuple(float(i) for i in range(21)))
    m.unilateral_support(5, "dz")
    m.unilateral_support(5, "dz rx", sign=-1.0)
    m.unilateral_support(5, "dy", 0.5)  # any other finite, non-zero sign is kept as given
    m.support(99, "dx")                 # the node is judged by the analyses
    assert probe.supports(m) == [
        (1, flags("dx", "dz"), "rigid", [], 0.3),
        (9, flags("rz"), "rigid", [], None),
        (2, flags(), "elastic_diag", [1e6, None, None, None, None, 5.0], None),
        (2, flags(), "elastic_diag", [1.0, 2.0, 3.0, 4.0, 5.0, 6.0], 0.0),
        (4, flags(), "elastic_full", [float(i) for i in range(21)], -0.1),
        (4, flags(), "elastic_full", [float(i) for i in range(21)], None),
        (5, flags("dz"), "unilateral", [None, None, 1.0, None, None, None], None),
        (5, flags("dz", "rx"), "unilateral", [None, None, -1.0, -1.0, None, None], None),
        (5, flags("dy"), "unilateral", [None, 0.5, None, None, None, None], None),
        (99, flags("dx"), "rigid", [], None),
    ]


def test_soil_springs(probe):
    m = probe.Model()
    m.soil_spring(4)
    m.soil_spring(4, "ry", 1.0, -1.0)    # crossed bounds are refused by the solve
    m.soil_spring(node=6, dof="RX", f_hi=250.0)
    m.soil_spring(7, "dx", -math.inf, math.nan)
    springs = probe.soil(m)[1]
    assert springs[:3] == [(4, 2, 0.0, math.inf), (4, 4, 1.0, -1.0), (6, 3, 0.0, 250.0)]
    assert springs[3][:3] == (7, 0, -math.inf) and math.isnan(springs[3][3])
    assert probe.supports(m) == []  # springs live beside the structural model


def test_bar_soil_and_zones(probe):
    m = model_with_bars(probe)
    m.bar_soil(5, kfz=1e4)
    m.bar_soil_zones(5, [[0, 0, 2e4, 0, 3.0], (0, 0, 1e4, 0, 6.0)])
    m.bar_soil(bar=2, kfx=1.0, kfy=2.0, kfz=3.0, kmx=4.0)
    m.bar_soil_zones(3, [])
    bars = {b[0]: b[1:] for b in probe.soil(m)[0]}
    # Zones leave the uniform soil in place.
    assert bars[5] == ((0.0, 0.0, 1e4, 0.0),
                       [((0.0, 0.0, 2e4, 0.0), 3.0), ((0.0, 0.0, 1e4, 0.0), 6.0)])
    assert bars[2] == ((1.0, 2.0, 3.0, 4.0), [])
    assert bars[3] == bars[1] == bars[4] == (None, [])
    # A uniform bed replaces the earlier one and removes the zones; an empty
    # zone list removes the zones and keeps the uniform bed.
    m.bar_soil(5, kfy=7.0)
    assert {b[0]: b[1:] for b in probe.soil(m)[0]}[5] == ((0.0, 7.0, 0.0, 0.0), [])
    m.bar_soil_zones(2, [[1, 1, 1, 1, 2.0]])
    m.bar_soil_zones(2, [])
    assert {b[0]: b[1:] for b in probe.soil(m)[0]}[2] == ((1.0, 2.0, 3.0, 4.0), [])


@pytest.mark.parametrize("axis, stored", [
    ("fx", FX), ("FY", FY), ("Fz", FZ), ("mx", MX),  # an Mx cap is refused by the solve
])
def test_bar_soil_plastic_axes(probe, axis, stored):
    m = probe.Model()
    m.bar_soil_plastic(99, axis, 50.0, False, True)  # no bar lookup here
    assert probe.soil(m)[2] == [(99, 50.0, stored, False, True)]


def test_bar_soil_plastic_defaults(probe):
    m = model_with_bars(probe)
    m.bar_soil_plastic(5)
    m.bar_soil_plastic(5, p_lim=-1.0, neg=False)  # duplicates and values are the solve's to judge
    assert probe.soil(m)[2] == [(5, 0.0, FZ, True, True), (5, -1.0, FZ, True, False)]
    assert probe.soil(m)[0][4] == (5, None, [])   # the bar itself is untouched


def refusals():
    """(call on a model with five bars, exception type, text or None)."""
    k20 = [0.0] * 20
    return [
        (lambda m: m.bar_soil(99), ValueError, "unknown bar 99"),
        (lambda m: m.bar_soil(0, kfz=1.0), ValueError, "unknown bar 0"),
        (lambda m: m.bar_soil_zones(99, []), ValueError, "unknown bar 99"),
        (lambda m: m.bar_soil_zones(-3, [[0, 0, 1, 0, 1]]), ValueError, "unknown bar -3"),
        # The zones are converted before the bar is looked for.
        (lambda m: m.bar_soil_zones(99, [[0, 0, 1, 0]]), ValueError,
         "expected a sequence of length 5 (got 4)"),
        (lambda m: m.bar_soil_zones(5, [[0, 0, 1, 0, 1], [0, 0, 1, 0, "x"]]), TypeError, None),
        (lambda m: m.bar_soil_zones(5, "abcde"), TypeError, None),
        (lambda m: m.bar_soil_plastic(5, axis="fq"), ValueError,
         "unknown soil axis 'fq' (expected fx/fy/fz/mx)"),
        (lambda m: m.bar_soil_plastic(5, "FQ"), ValueError,
         "unknown soil axis 'fq' (expected fx/fy/fz/mx)"),
        (lambda m: m.bar_soil_plastic(5, " fz"), ValueError,
         "unknown soil axis ' fz' (expected fx/fy/fz/mx)"),
        (lambda m: m.bar_soil_plastic(5, neg=1), TypeError,
         "'int' object is not an instance of 'bool'"),
        (lambda m: m.bar_soil(5, kmx=None), TypeError, None),
        (lambda m: m.soil_spring(4, "q"), ValueError, "unknown DOF 'q'"),
        (lambda m: m.soil_spring(4, dof="dz", f_hi="big"), TypeError, None),
        (lambda m: m.elastic_full_support(1, k20), ValueError,
         "expected a sequence of length 21 (got 20)"),
        (lambda m: m.elastic_full_support(1, "abc"), ValueError,
         "expected a sequence of length 21 (got 3)"),
        (lambda m: m.elastic_full_support(1, 3.0), TypeError,
         "'float' object is not an instance of 'Sequence'"),
        (lambda m: m.elastic_support(1, krz="x"), TypeError, None),
        (lambda m: m.support(1, "dz", rot_alpha="x"), TypeError, None),
        (lambda m: m.support(1.0, "dz"), TypeError, None),
        (lambda m: m.support(1, None), TypeError, "'None' is not an instance of 'str'"),
        # The support frame is checked before the DOF list.
        (lambda m: m.support(3, "ux", rot_alpha=0.25), ValueError,
         "node 3: conflicting support rot_alpha (0.5 vs 0.25); a node has a single support frame"),
        (lambda m: m.unilateral_support(1, "dz dx", sign=None), TypeError, None),
    ]


def test_refusals_change_nothing(probe):
    m = model_with_bars(probe)
    m.support(3, "dz", rot_alpha=0.5)
    m.bar_soil(1, kfz=1.0)
    m.bar_soil_zones(2, [[0, 0, 1, 0, 2.0]])
    m.soil_spring(3)
    m.bar_soil_plastic(1)
    before = state(probe, m)
    for call, kind, text in refusals():
        with pytest.raises(kind) as info:
            call(m)
        if text is not None:
            assert str(info.value) == text
        assert state(probe, m) == before, text


@pytest.mark.parametrize("sign, shown", [
    (0.0, "0"), (-0.0, "-0"), (math.nan, "NaN"), (math.inf, "inf"), (-math.inf, "-inf"),
])
def test_unilateral_sign_must_be_finite_and_non_zero(probe, sign, shown):
    # A zero or NaN sign would never let the support lift: a rigid support in
    # disguise.
    m = probe.Model()
    with pytest.raises(ValueError) as info:
        m.unilateral_support(2, "dz", sign)
    assert str(info.value) == (
        f"unilateral support at node 2: sign = {shown} must be finite and non-zero")
    assert probe.supports(m) == []


def test_conversion_notes_name_the_parameter():
    m = welv.Model()
    for call, name in [
        (lambda: m.elastic_full_support(1, [0.0] * 22), "k"),
        (lambda: m.bar_soil_zones(1, [[1, 2, 3]]), "zones"),
        (lambda: m.unilateral_support(1, "dz", "1"), "sign"),
        (lambda: m.soil_spring("4"), "node"),
    ]:
        with pytest.raises((TypeError, ValueError)) as info:
            call()
        assert info.value.__notes__ == [f"while processing '{name}'"]


def test_pile_on_a_winkler_bed_against_the_closed_form():
    # A free-headed pile (1.2 m across, E 30 GPa, bed 50 MN/m per m) under a head force H, long
    # enough (beta L = 15) to be the semi-infinite beam on an elastic foundation:
    # y(0) = 2 H beta / k and M(z) = -(H / beta) exp(-beta z) sin(beta z), largest at
    # beta z = pi / 4. The bed acts on the nodes: its reaction is among the reactions, the two
    # bars at a node differ by its moment there, and their moments reach the closed form within
    # about (beta h)^2 / 2 of the largest moment, dropping fourfold as the bars halve.
    e_mod, inertia, k, h_force, length = 30e9, math.pi * 1.2**4 / 64, 50e6, 1e6, 60.0
    beta = (k / (4 * e_mod * inertia)) ** 0.25
    m_max = h_force / beta * math.exp(-math.pi / 4) * math.sin(math.pi / 4)
    errors = []
    for h in (1.0, 0.5, 0.25):
        m = welv.Model()
        mat = m.add_material(e_mod)
        sec = m.add_section(sx=1.13, ix=2 * inertia, iy=inertia, iz=inertia)
        nodes = [m.add_node(0.0, 0.0, -h * i) for i in range(round(length / h) + 1)]
        bars = [m.add_bar(a, b, sec, mat) for a, b in zip(nodes, nodes[1:])]
        for bar in bars:
            m.bar_soil(bar, kfx=k, kfy=k, kfz=k, kmx=k)
        m.load_case().nodal_force(nodes[0], fx=h_force)
        r = m.solve()
        head = 2 * h_force * beta / k
        assert r.node_disp(nodes[0], "dx") == pytest.approx(head, rel=5e-3 * (beta * h) ** 4)
        assert sum(r.reaction(n, "dx") for n in nodes) == pytest.approx(-h_force, rel=1e-12)
        worst = 0.0
        for i in range(1, len(bars)):
            exact = -h_force / beta * math.exp(-beta * h * i) * math.sin(beta * h * i)
            above = r.bar_force_at(bars[i - 1], "My", 1.0)
            below = r.bar_force_at(bars[i], "My", 0.0)
            assert above - below == pytest.approx(r.reaction(nodes[i], "ry"), abs=1e-9 * m_max)
            worst = max(worst, abs(above - exact), abs(below - exact))
        assert worst <= 0.55 * (beta * h) ** 2 * m_max, h
        errors.append(worst)
    assert errors[0] / errors[1] > 3.5 and errors[1] / errors[2] > 3.5


# A 20 m beam of ten 2 m bars along X, fixed at node 1 and on a roller (dy dz) at node 11, a
# force at node 6, as a call builds it (beam_3d) and as a model file gives it (beam_file, with a
# support and keys of bar 5 added).
BEAM_FILE = """option: spatiale
materials: [{id: 1, E: 3.6e7, nu: 0.2}]
sections: [{id: 1, kind: constant, props: {sx: 5, ix: 4, iy: 2, iz: 2.5}}]
nodes: [%s]
bars: [%s]
supports: [{node: 1, fixed: [dx, dy, dz, rx, ry, rz]}, {node: 11, fixed: [dy, dz]}%s]
load_cases: [{id: 1, loads: [{type: nodal_force, node: 6, fy: -10, fz: -100}]}]
"""


def beam_3d():
    m = welv.Model()
    mat = m.add_material(3.6e7, nu=0.2)
    sec = m.add_section(sx=5.0, ix=4.0, iy=2.0, iz=2.5)
    nodes = [m.add_node(2.0 * i, 0.0, 0.0) for i in range(11)]
    for a, b in zip(nodes, nodes[1:]):
        m.add_bar(a, b, sec, mat)
    m.support(1, "dx dy dz rx ry rz")
    m.support(11, "dy dz")
    m.load_case().nodal_force(6, fy=-10.0, fz=-100.0)
    return m


def beam_file(support="", bar5=""):
    nodes = ", ".join(f"{{id: {i + 1}, x: {2 * i}, y: 0, z: 0}}" for i in range(11))
    bars = ", ".join(f"{{id: {i + 1}, n1: {i + 1}, n2: {i + 2}, section: 1, material: 1"
                     f"{bar5 if i == 4 else ''}}}" for i in range(10))
    return BEAM_FILE % (nodes, bars, support)


def k21(**terms):
    """The 21 packed terms of a coupled support, those given by their position (k6=...) set."""
    k = [0.0] * 21
    k[0] = 1e3
    for name, value in terms.items():
        k[int(name[1:])] = value
    return k


def yaml_list(values):
    """A flow list of floats as the model file writes them (.nan, .inf, -.inf)."""
    def text(v):
        if math.isnan(v):
            return ".nan"
        return {math.inf: ".inf", -math.inf: "-.inf"}.get(v, repr(v))
    return "[" + ", ".join(text(v) for v in values) + "]"


NOT_A_NUMBER = "is not a stiffness (not a number)"
INFINITE_BED = ("is not a stiffness (an infinitely stiff bed has no meaning: hold the bar's nodes "
                "with supports)")
# Each row: the call, the same record in the model file (a support, or bar 5's keys), the text.
STIFFNESS_VALUES = [
    (lambda m: m.elastic_support(6, ky=math.nan),
     ("{node: 6, elastic_diag: [0, .nan, 0, 0, 0, 0]}", ""),
     "elastic support at node 6: spring ky = NaN " + NOT_A_NUMBER),
    (lambda m: m.elastic_support(6, kz=1e3, krx=-math.inf),
     ("{node: 6, elastic_diag: [0, 0, 1e3, -.inf, 0, 0]}", ""),
     "elastic support at node 6: spring krx = -inf is not a stiffness (a spring infinitely "
     "negative has no meaning)"),
    (lambda m: m.elastic_full_support(6, k21(k6=math.nan)),
     ("{node: 6, elastic_full: %s}" % yaml_list(k21(k6=math.nan)), ""),
     "coupled elastic support at node 6: spring term K11 (k[6]) = NaN " + NOT_A_NUMBER),
    (lambda m: m.elastic_full_support(6, k21(k2=math.inf)),
     ("{node: 6, elastic_full: %s}" % yaml_list(k21(k2=math.inf)), ""),
     "coupled elastic support at node 6: spring term K20 (k[2]) = inf is not a stiffness (an "
     "infinite coupling between two DOFs has no meaning: a spring matrix with it is not "
     "positive)"),
    (lambda m: m.bar_soil(5, kfy=math.nan), ("", ", soil: [0, .nan, 0, 0]"),
     "bar 5 soil: bed modulus kfy = NaN " + NOT_A_NUMBER),
    (lambda m: m.bar_soil(5, kfz=math.inf), ("", ", soil: [0, 0, .inf, 0]"),
     "bar 5 soil: bed modulus kfz = inf " + INFINITE_BED),
    (lambda m: m.bar_soil_zones(5, [[0, 0, 1e3, 0, 1.0], [0, 0, 0, -math.inf, 2.0]]),
     ("", ", soil_zones: [[0, 0, 1e3, 0, 1.0], [0, 0, 0, -.inf, 2.0]]"),
     "bar 5 soil zone 1: bed modulus kmx = -inf " + INFINITE_BED),
]


@pytest.mark.parametrize("call, record, text", STIFFNESS_VALUES)
def test_a_stiffness_that_is_none_is_refused_naming_it(tmp_path, call, record, text):
    """A spring, coupling or bed value that no analysis can take (NaN; -inf; an infinite
    coupling or bed) is refused by the model check of the analysis, whether a call gave it or a
    model file, naming the support's node or the bar (and zone), the term and the value."""
    m = beam_3d()
    call(m)
    with pytest.raises(ValueError) as info:
        m.solve()
    assert str(info.value) == "analysis failed: model error: unsupported feature: " + text
    support, bar5 = record
    path = tmp_path / "beam.yaml"
    path.write_text(beam_file(", " + support if support else "", bar5))
    with pytest.raises(ValueError) as info:
        welv.solve_yaml(str(path))
    assert str(info.value) == "analysis failed: model error: unsupported feature: " + text


def test_a_bed_beyond_what_doubles_resolve_is_refused_naming_it(tmp_path):
    """A bed of 1e308 on one bar of ten (1e200 is answered: a bed that stiff holds its bar as a
    support would) is refused naming the bar, the term and the value, by a call and by a model
    file alike, not blamed on the mesh of ten bars."""
    text = ("analysis failed: solve error: stiffness beyond double precision (no mechanism: the "
            "bed kfy = 1.0e308 of bar 5 is 2.2e300 times as stiff as the structure's typical bar "
            "(bar 1); give the bed a realistic modulus)")
    m = beam_3d()
    m.bar_soil(5, kfy=1e308)
    with pytest.raises(ValueError) as info:
        m.solve()
    assert str(info.value) == text
    path = tmp_path / "beam.yaml"
    path.write_text(beam_file("", ", soil: [0, 1e308, 0, 0]"))
    with pytest.raises(ValueError) as info:
        welv.solve_yaml(str(path))
    assert str(info.value) == text


def test_the_beam_file_is_the_beam(tmp_path):
    """The fixture's two routes give one model: the same answer."""
    path = tmp_path / "beam.yaml"
    path.write_text(beam_file(", {node: 6, elastic_diag: [0, 1e3, 0, 0, 0, 0]}",
                              ", soil: [0, 0, 10, 0]"))
    m = beam_3d()
    m.elastic_support(6, ky=1e3)
    m.bar_soil(5, kfz=10.0)
    assert welv.solve_yaml(str(path)).node_disp(6, "dy") == m.solve().node_disp(6, "dy") != 0.0


UNITS = {"N, m": (1.0, 1.0), "N, mm": (1e3, 1.0), "kN, m": (1.0, 1e-3), "kN, mm": (1e3, 1e-3)}
# The plane beam below: 20 m, EI = 2e8 N m^2, simply supported, a force P at mid-span, where a
# spring k across it gives the deflection P / (48 EI / L^3 + k): 48 EI / L^3 = 1.2e6 N/m.
SPAN, EI, P = 20.0, 2e8, 1e5
K_BEAM = 48 * EI / SPAN ** 3


def plane_beam(lf, ff, bars=10, roller=True):
    """The plane beam in units of length lf and force ff (N and m times these), its nodes 1 to
    bars + 1, pinned at node 1, on a roller at its far end (unless not `roller`)."""
    m = welv.Model("plane")
    mat = m.add_material(1e10 * ff / lf ** 2)
    sec = m.add_section(sx=0.1 * lf ** 2, iz=0.02 * lf ** 4)
    nodes = [m.add_node(SPAN * i / bars * lf, 0.0, 0.0) for i in range(bars + 1)]
    for a, b in zip(nodes, nodes[1:]):
        m.add_bar(a, b, sec, mat)
    m.support(nodes[0], "dx dy")
    if roller:
        m.support(nodes[-1], "dy")
    m.load_case().nodal_force(nodes[bars // 2], fy=-P * ff)
    return m


NEGATIVE = re.compile(r"analysis failed: solve error: under-restrained model \((?P<part>the "
                      r"(spring ky|bed kfy) = (?P<value>\S+) of (the elastic support at node \d+|"
                      r"bar \d+)( \(and \d+ other negative springs or beds\))?) is not positive, "
                      r"and the structure does not stay stable against it; a negative stiffness "
                      r"is answered only while the structure holds against it: give it a smaller "
                      r"size or a positive stiffness\)")


def refused_negative(m):
    with pytest.raises(ValueError) as info:
        m.solve()
    found = NEGATIVE.fullmatch(str(info.value))
    assert found, str(info.value)
    return found


@pytest.mark.parametrize("units", list(UNITS))
def test_a_negative_spring_is_answered_while_the_beam_holds_against_it(units):
    """A spring across the mid-span of a simply supported beam: at -0.5 and -0.99 times the
    beam's own stiffness there it is answered, P / (48 EI / L^3 + k) at the node (exact for the
    beam's elements under nodal forces); at -1.01 times, and -1000 times, the beam does not hold
    and the refusal names the spring and its value, not the mesh or a spread; with no roller, the
    beam turns about its pin against the spring alone, and the refusal names the spring rather
    than a mechanism."""
    lf, ff = UNITS[units]
    for share in (-0.5, -0.99):
        m = plane_beam(lf, ff)
        m.elastic_support(6, ky=share * K_BEAM * ff / lf)
        deflection = -m.solve().node_disp(6, "dy") / lf
        assert deflection == pytest.approx(P / (K_BEAM * (1 + share)), rel=1e-9), share
    for share in (-1.01, -1e3):
        m = plane_beam(lf, ff)
        m.elastic_support(6, ky=share * K_BEAM * ff / lf)
        found = refused_negative(m)
        assert found["part"].endswith("of the elastic support at node 6"), found["part"]
        assert float(found["value"]) == pytest.approx(share * K_BEAM * ff / lf, rel=1e-15)
    m = plane_beam(lf, ff, roller=False)
    m.elastic_support(11, ky=-1e3 * ff / lf)
    found = refused_negative(m)
    assert found["part"].endswith("of the elastic support at node 11"), found["part"]
    assert float(found["value"]) == pytest.approx(-1e3 * ff / lf, rel=1e-15)


def test_a_negative_bed_is_answered_while_the_beam_holds_against_it():
    """A bed along the whole beam: at -0.5 times the modulus EI (pi / L)^4 that the beam's first
    mode of bending holds, the mid-span deflection is the sine series (2 P / L) sum over odd n of
    sin(n pi / 2)^2 / (EI (n pi / L)^4 + k), within the mesh's error (3e-8 for 40 bars, falling
    as the fourth power of their length); at -2 times the beam does not hold, and the refusal
    names the first bar's bed and how many others are negative."""
    critical = EI * (math.pi / SPAN) ** 4
    k = -0.5 * critical
    series = 2 * P / SPAN * sum(1.0 / (EI * (n * math.pi / SPAN) ** 4 + k)
                                for n in range(1, 40001, 2))
    m = plane_beam(1.0, 1.0, bars=40)
    for bar in range(1, 41):
        m.bar_soil(bar, kfy=k)
    assert -m.solve().node_disp(21, "dy") == pytest.approx(series, rel=1e-6)
    m = plane_beam(1.0, 1.0, bars=40)
    for bar in range(1, 41):
        m.bar_soil(bar, kfy=-2 * critical)
    found = refused_negative(m)
    assert found["part"].endswith("of bar 1 (and 39 other negative springs or beds)"), found["part"]
    assert float(found["value"]) == -2 * critical
