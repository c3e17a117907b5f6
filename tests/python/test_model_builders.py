"""Model(option) and its building methods: ids, stored records, refusals.

Ids and errors are checked on `welv.Model`; the stored records are read back
through the probe, whose Model is the module's own class."""

import inspect
import math

import pytest

import welv

PLANE, GRILL, SPATIALE = 0, 1, 2

SIGNATURES = {
    "add_node": "add_node($self, x, y, z)",
    "add_bar": "add_bar($self, n1, n2, section, material, beta=0.0, ry_or=False, rz_or=False, "
               "ry_ex=False, rz_ex=False, ecc_or=None, ecc_ex=None)",
    "add_section": "add_section($self, sx=0.0, sy=None, sz=None, ix=0.0, iy=0.0, iz=0.0, "
                   "ipol=None, vy=None, wy=None, vz=None, wz=None, name=None)",
    "add_section_var_lin": "add_section_var_lin($self, origin, extremity, axis, name=None)",
    "add_section_var_para": "add_section_var_para($self, origin, mid, extremity, name=None)",
    "add_material": "add_material($self, E, nu=0.2, rho=None, g_dyn=9.81, alpha_temp=None, "
                    "name=None)",
    "add_cable_element": "add_cable_element($self, n1, n2, l0, ea, w=0.0)",
}

PROPS = ("sx", "sy", "sz", "ix", "iy", "iz", "ipol", "vy", "wy", "vz", "wz", "exty", "extz")


def records(probe, m):
    option, nodes, bars, sections, materials, cables, supports, cases = probe.records(m)
    return {
        "option": option,
        "nodes": nodes,
        "bars": [dict(zip(("id", "n1", "n2", "section", "material", "beta", "releases",
                           "ecc_or", "ecc_ex", "soil", "zones"), b)) for b in bars],
        "sections": [dict(id=s[0], name=s[1], kind=s[2],
                          stations=[dict(zip(PROPS, p)) for p in s[3]], axis=s[4])
                     for s in sections],
        "materials": [dict(zip(("id", "name", "e", "nu", "rho", "g_dyn", "alpha_temp"), x))
                      for x in materials],
        "cables": cables,
        "supports": supports,
        "cases": cases,
    }


def test_signatures_and_docstrings():
    for name, line in SIGNATURES.items():
        method = getattr(welv.Model, name)
        assert name + method.__text_signature__ == line
        assert method.__doc__ and not method.__doc__.startswith(name)
    assert welv.Model.__text_signature__ == '(option="spatiale")'
    assert welv.Model.__doc__.startswith(
        "A structural model built incrementally from Python (`welv.Model`).")
    assert str(inspect.signature(welv.Model)) == "(option='spatiale')"
    sig = inspect.signature(welv.Model.add_bar)
    assert list(sig.parameters) == ["self", "n1", "n2", "section", "material", "beta", "ry_or",
                                    "rz_or", "ry_ex", "rz_ex", "ecc_or", "ecc_ex"]
    defaults = {k: p.default for k, p in sig.parameters.items()
                if p.default is not inspect.Parameter.empty}
    assert defaults == {"beta": 0.0, "ry_or": False, "rz_or": False, "ry_ex": False,
                        "rz_ex": False, "ecc_or": None, "ecc_ex": None}
    material = inspect.signature(welv.Model.add_material).parameters
    assert (material["nu"].default, material["g_dyn"].default) == (0.2, 9.81)


@pytest.mark.parametrize("args, option", [
    ((), SPATIALE), (("SPATIALE",), SPATIALE), (("Grill",), GRILL), (("plane",), PLANE),
    (("PLANE",), PLANE),
])
def test_constructor_options(probe, args, option):
    m = probe.Model(*args)
    r = records(probe, m)
    assert r["option"] == option
    assert not any(r[k] for k in ("nodes", "bars", "sections", "materials", "cables"))
    assert r["supports"] == r["cases"] == 0


@pytest.mark.parametrize("option, text", [
    ("", "unknown option ''"),
    ("Beam", "unknown option 'beam'"),
    (" plane", "unknown option ' plane'"),
    ("SPATIALÉ", "unknown option 'spatialÉ'"),
])
def test_constructor_refusals(option, text):
    with pytest.raises(ValueError) as info:
        welv.Model(option)
    assert str(info.value) == text
    with pytest.raises(ValueError) as info:
        welv.Model(option=option)
    assert str(info.value) == text


def test_id_counters():
    m = welv.Model()
    assert [m.add_node(0, 0, i) for i in range(3)] == [1, 2, 3]
    assert m.add_section() == 1
    assert m.add_section_var_lin({}, {}, "z") == 2
    assert m.add_section_var_para({}, {}, {}) == 3
    assert m.add_section(sx=1.0) == 4
    assert m.add_bar(1, 2, 7, 9) == 1          # references are not checked here
    assert m.add_cable_element(1, 2, 10.0, 1e6) == 1
    assert m.add_bar(2, 3, 1, 1) == 2
    assert m.add_cable_element(2, 3, 10.0, 1e6) == 2
    assert m.add_material(2.1e11) == 1
    assert m.add_material(3.0e10) == 2
    assert welv.Model().add_bar(1, 2, 7, 9) == 1  # each model counts on its own


def test_failed_calls_consume_no_id(probe):
    m = probe.Model()
    with pytest.raises(TypeError):
        m.add_node("a", 0, 0)
    assert m.add_node(0, 0, 0) == 1
    with pytest.raises(TypeError):
        m.add_bar(1, 2, 3, 4, ecc_ex=[0, 0, "z"])  # the last argument fails
    with pytest.raises(TypeError):
        m.add_section(name=b"x")
    with pytest.raises(TypeError):
        m.add_material(2e11, nu=None)
    with pytest.raises(ValueError):
        m.add_section_var_lin({}, {}, "yz")
    with pytest.raises(TypeError):
        m.add_cable_element(1, 2, 3.0, 4.0, w="w")
    assert (m.add_bar(1, 2, 3, 4), m.add_section(), m.add_material(1.0),
            m.add_cable_element(1, 2, 3.0, 4.0)) == (1, 1, 1, 1)
    r = records(probe, m)
    assert [len(r[k]) for k in ("nodes", "bars", "sections", "materials", "cables")] == [1] * 5


def test_node_and_bar_records(probe):
    m = probe.Model("grill")
    m.add_node(1.5, -2.0, 3.25)
    m.add_node(x=0, y=1, z=2)
    m.add_bar(1, 2, 7, 9)
    m.add_bar(2, 1, 3, 4, beta=0.3, ry_or=True, rz_or=False, ry_ex=False, rz_ex=True,
              ecc_or=(0.1, 0.2, 0.3), ecc_ex=[-1, 0, 1])
    m.add_bar(5, 6, 7, 8, rz_or=True, ry_ex=True, ecc_or=None)
    r = records(probe, m)
    assert r["option"] == GRILL
    assert r["nodes"] == [(1, 1.5, -2.0, 3.25), (2, 0.0, 1.0, 2.0)]
    assert r["bars"] == [
        dict(id=1, n1=1, n2=2, section=7, material=9, beta=0.0,
             releases=(False, False, False, False), ecc_or=None, ecc_ex=None, soil=False, zones=0),
        dict(id=2, n1=2, n2=1, section=3, material=4, beta=0.3,
             releases=(True, False, False, True), ecc_or=(0.1, 0.2, 0.3),
             ecc_ex=(-1.0, 0.0, 1.0), soil=False, zones=0),
        dict(id=3, n1=5, n2=6, section=7, material=8, beta=0.0,
             releases=(False, True, True, False), ecc_or=None, ecc_ex=None, soil=False, zones=0),
    ]


def test_constant_section_records(probe):
    m = probe.Model()
    m.add_section()
    m.add_section(1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0, 9.0, 10.0, 11.0, "deck")
    m.add_section(sx=0.5, sz=0.2, iy=0.01, name="pier")
    sections = records(probe, m)["sections"]
    empty = dict.fromkeys(PROPS)
    assert sections[0] == dict(id=1, name=None, kind="constant", axis="",
                               stations=[{**empty, "sx": 0.0, "ix": 0.0, "iy": 0.0, "iz": 0.0}])
    full = dict(zip(PROPS[:11], [float(v) for v in range(1, 12)]), exty=None, extz=None)
    assert sections[1] == dict(id=2, name="deck", kind="constant", axis="", stations=[full])
    assert sections[2]["name"] == "pier"
    assert sections[2]["stations"] == [
        {**empty, "sx": 0.5, "sz": 0.2, "ix": 0.0, "iy": 0.01, "iz": 0.0}]


def test_varying_section_records(probe):
    m = probe.Model()
    m.add_section_var_lin({"sx": 1, "iy": 2}, {"sx": 1, "iy": 3}, "y")
    m.add_section_var_lin({"sx": 1.0, "vy": 0.3, "SY": 2.0, "sy": 0.4, "sz": 0.5, "ipol": 6.0},
                          {"ix": 7.0, "iz": 8.0, "exty": 1.0}, "q", name="haunch")
    m.add_section_var_para({"sx": 1.0}, {"sx": 2.0, "iz": 5.0}, {"sx": 3.0}, "arch")
    sections = records(probe, m)["sections"]
    empty = dict.fromkeys(PROPS)
    base = {**empty, "sx": 0.0, "ix": 0.0, "iy": 0.0, "iz": 0.0}
    assert sections[0] == dict(id=1, name=None, kind="var_lin", axis="y", stations=[
        {**base, "sx": 1.0, "iy": 2.0}, {**base, "sx": 1.0, "iy": 3.0}])
    # Only the seven keys are read, case-sensitively; the axis is judged later.
    assert sections[1] == dict(id=2, name="haunch", kind="var_lin", axis="q", stations=[
        {**base, "sx": 1.0, "sy": 0.4, "sz": 0.5, "ipol": 6.0},
        {**base, "ix": 7.0, "iz": 8.0}])
    assert sections[2] == dict(id=3, name="arch", kind="var_para", axis="", stations=[
        {**base, "sx": 1.0}, {**base, "sx": 2.0, "iz": 5.0}, {**base, "sx": 3.0}])


def test_material_and_cable_records(probe):
    m = probe.Model()
    m.add_material(2.1e11)
    m.add_material(3.5e10, 0.15, 2500.0, 10.0, 1e-5, "C35")
    m.add_material(E=1.0, nu=math.inf, rho=None, alpha_temp=None)  # values are judged later
    m.add_cable_element(1, 2, 120.5, 2.0e9)
    m.add_cable_element(n1=3, n2=4, l0=10.0, ea=1.0, w=0.8)
    r = records(probe, m)
    assert r["materials"] == [
        dict(id=1, name=None, e=2.1e11, nu=0.2, rho=None, g_dyn=9.81, alpha_temp=None),
        dict(id=2, name="C35", e=3.5e10, nu=0.15, rho=2500.0, g_dyn=10.0, alpha_temp=1e-5),
        dict(id=3, name=None, e=1.0, nu=math.inf, rho=None, g_dyn=9.81, alpha_temp=None),
    ]
    assert r["cables"] == [(1, 1, 2, 120.5, 2.0e9, 0.0), (2, 3, 4, 10.0, 1.0, 0.8)]
