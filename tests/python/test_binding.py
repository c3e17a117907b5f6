"""The binding rules every Python-facing function follows: registration, class
properties, argument binding, conversions with their notes, access to objects,
result conversion and failure mapping.

Rules that no method of the module uses yet (lists, tuples, dicts of other
shapes, shared access, classes without a constructor, internal failures) are
exercised through the test-only `probe` extension built on the same layer."""

import inspect
import math
import subprocess
import sys
import textwrap
import weakref
from collections import namedtuple

import numpy as np
import pytest

import welv

# The full registry in its fixed order; names enter as they are built.
REGISTRY = """
Model LoadCase Results ResuTable Report Section ReportRow require_citation DuctilityCheck
ResidualCheck jra_note ductility_demand residual_displacement residual_displacement_settled
ductility_check residual_displacement_check TangentState InfluenceLine InfluenceSurface
Carriageway GoverningPlacement Lm3Placement EnLm1Placement en_notional_lanes ModalResult
Spectrum Concrete Tendon PassageProfile Stage PhaseLoads Timeline Phasage CablePhaseState
FormFindingResults ReglageResults UelmResults CamberResults uelm_stage1 solve_yaml
al_magnitude system_a_intensity coef_majoration_dynamique coef_bc coef_bt bc_truck bc_convoy
bc_truck_wheels br_wheel bt_tandem bt_tandem_wheels mc80 mc120 psi_frequent me80 me120
convoi_d convoi_e convoi_type special_vehicle_pattern lm71_pattern sw0 sw2 unloaded_train phi2
phi3 dynamic_factor hslm_a hslm_a_params hslm_b hslm_b_nd hslm_resonance_sweep
LM71_ALPHA_CLASSES EXCEPTIONAL_CONVOY_FACTOR DELTA_CAP_THIRD_CLASS_DECK contrg_coeffs
rayleigh_from_damping line_mass_lumped consistent_line_mass_block eccentric_point_mass
nodal_mass_from_lower strain_energy_damping modal_strain_energy rayleigh_modal_ratio srss cqc
combine_ten_percent combine_double_sum combine_directional_srss combine_directional_30pct
courbon_coefficient ec2_relaxation friction_force anchorage_setback anchorage_setback_bounded
anchorage_setback_double_end elastic_shortening_loss deferred_loss CableEndForces
CableStaticResults NonlinearResults SecondOrderResults RuinLoad ArcTrace MaterialNlResults
cable_catenary cable_tension_control cable_k_comb AmbientLaw fiber_law_ec2_parabola_rectangle
fiber_law_ec3_bilinear fiber_law_tension_softening fiber_resultants fiber_solve_axial
fiber_m_kappa fiber_interaction ThinWallSection ThinWallProperties thinwall_resal
SteelFireMaterial steel_fire_reinforcing steel_fire_prestressing steel_fire_structural
ExposureCurve exposure_curve_standard exposure_curve_hydrocarbon
exposure_curve_modified_hydrocarbon exposure_curve_external exposure_curve_constant
exposure_curve_table protection_layer_resistance BilinearLrb Hdr bilinear_lrb
bilinear_lrb_from_yield hdr_bearing isolation_full_nl_coupling_reject AccuracyWarning
""".split()


def test_registry_order_and_module_doc():
    assert len(REGISTRY) == 138
    assert welv.__doc__.split("\n\n")[0] == "The `welv` Python module."
    assert "Model" in welv.__all__
    positions = [REGISTRY.index(name) for name in welv.__all__]
    assert positions == sorted(positions) and len(set(positions)) == len(positions)
    for name in welv.__all__:
        obj = getattr(welv, name)
        if isinstance(obj, type) or callable(obj):
            assert obj.__name__ == name
    assert not [n for n in dir(welv) if not n.startswith("__") and n not in welv.__all__]


def test_constants_sit_between_solve_yaml_and_contrg_coeffs():
    # The load-model functions come between solve_yaml and the constants.
    names = ["hslm_resonance_sweep", "LM71_ALPHA_CLASSES", "EXCEPTIONAL_CONVOY_FACTOR",
             "DELTA_CAP_THIRD_CLASS_DECK", "contrg_coeffs"]
    at = welv.__all__.index("hslm_resonance_sweep")
    assert welv.__all__[at:at + 5] == names
    assert welv.__all__.index("solve_yaml") < at
    alpha = welv.LM71_ALPHA_CLASSES
    assert type(alpha) is list and all(type(a) is float for a in alpha)
    assert alpha == [0.75, 0.83, 0.91, 1.0, 1.1, 1.21, 1.33, 1.46]
    assert type(welv.EXCEPTIONAL_CONVOY_FACTOR) is float
    assert welv.EXCEPTIONAL_CONVOY_FACTOR == 1.1 and welv.DELTA_CAP_THIRD_CLASS_DECK == 1.4


def test_second_module_object_shares_the_types():
    import importlib.util

    spec = importlib.util.find_spec("welv")
    second = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(second)
    assert second is not welv
    assert second.__all__ == welv.__all__ and second.__all__ is not welv.__all__
    assert second.Model is welv.Model
    # Each module object has its own constant list: changing one changes nothing else.
    assert second.LM71_ALPHA_CLASSES == welv.LM71_ALPHA_CLASSES
    assert second.LM71_ALPHA_CLASSES is not welv.LM71_ALPHA_CLASSES


# ---------------------------------------------------------------- classes


def solved():
    m = welv.Model("plane")
    n1, n2 = m.add_node(0, 0, 0), m.add_node(1, 0, 0)
    m.add_bar(n1, n2, m.add_section(sx=1.0, iz=1.0), m.add_material(1.0))
    m.support(n1, "dx dy rz")
    m.load_case()
    return m.solve()


def influence_model():
    m = welv.Model("plane")
    n1, n2 = m.add_node(0, 0, 0), m.add_node(1, 0, 0)
    m.add_bar(n1, n2, m.add_section(sx=1.0, iz=1.0), m.add_material(1.0))
    m.support(n1, "dx dy rz")
    return m


def loaded_cantilever():
    m = welv.Model()
    n1, n2 = m.add_node(0, 0, 0), m.add_node(1, 0, 0)
    m.add_bar(n1, n2, m.add_section(sx=0.01, ix=1e-5, iy=1e-5, iz=1e-5), m.add_material(2e11))
    m.support(n1, "dx dy dz rx ry rz")
    m.load_case().nodal_force(n2, fx=-1.0, fz=-1.0)
    return m


@pytest.fixture(params=["Model", "LoadCase", "PhaseLoads", "Results", "ResuTable", "Report",
                        "Section", "ReportRow", "CableEndForces", "Concrete", "Tendon",
                        "PassageProfile", "InfluenceLine", "InfluenceSurface", "NonlinearResults",
                        "SecondOrderResults", "Counter", "Handle", "Empty"])
def binding_class(request, probe):
    make = {
        "Model": (welv.Model, welv.Model),
        "LoadCase": (welv.LoadCase, lambda: welv.Model().load_case()),
        "PhaseLoads": (welv.PhaseLoads, welv.PhaseLoads),
        "Results": (welv.Results, solved),
        "ResuTable": (welv.ResuTable, lambda: solved().table("depla")),
        "Report": (welv.Report, lambda: welv.Report("r")),
        "Section": (welv.Section, lambda: welv.Section("s")),
        "ReportRow": (welv.ReportRow, lambda: welv.ReportRow("q", 1.0)),
        "CableEndForces": (welv.CableEndForces, lambda: welv.cable_catenary(10.1, 0, 10, 1e6, 0)),
        "Concrete": (welv.Concrete, lambda: welv.Concrete("ec2", 30.0)),
        "Tendon": (welv.Tendon, lambda: welv.Tendon(1, 0.0, -0.5, 0.0, 1000.0)),
        "PassageProfile": (welv.PassageProfile,
                           lambda: welv.PassageProfile([(0, 0), (5, -0.5), (10, 0)])),
        "InfluenceLine": (welv.InfluenceLine, lambda: influence_model().influence_line(
            "reaction", [1, 2], load_comp=1, node=1, comp=1)),
        "InfluenceSurface": (welv.InfluenceSurface, lambda: influence_model().influence_surface(
            "reaction", [[1, 2]], load_comp=1, node=1, comp=1)),
        "NonlinearResults": (welv.NonlinearResults,
                             lambda: loaded_cantilever().solve_nonlinear()),
        "SecondOrderResults": (welv.SecondOrderResults,
                               lambda: loaded_cantilever().solve_second_order()),
        "Counter": (probe.Counter, lambda: probe.Counter([1.0])),
        "Handle": (probe.Handle, lambda: probe.Counter([]).handle()),
        "Empty": (probe.Empty, probe.Empty),
    }[request.param]
    return make


def test_class_properties(binding_class):
    cls, make = binding_class
    assert cls.__name__ == cls.__qualname__ and "." not in cls.__name__
    assert cls.__module__ == "welv"
    with pytest.raises(TypeError, match=f"^type '{cls.__name__}' is not an acceptable base type$"):
        type("Sub", (cls,), {})
    obj = make()
    assert type(obj) is cls
    with pytest.raises(AttributeError):
        obj.foo = 1
    assert not hasattr(obj, "__dict__")
    with pytest.raises(TypeError):
        weakref.ref(obj)
    with pytest.raises(TypeError):
        cls.extra = 1  # the type is shared by every import, hence not changeable
    other = make()
    assert obj == obj and obj != other and hash(obj) != hash(other)
    assert repr(obj).startswith(f"<welv.{cls.__name__} object at 0x")
    with pytest.raises(TypeError):
        obj < other


def test_model_subclass_statement_is_refused():
    with pytest.raises(TypeError, match="^type 'Model' is not an acceptable base type$"):
        class M(welv.Model):  # noqa: F841
            pass
    with pytest.raises(AttributeError):
        welv.Model().foo = 1


def test_class_without_constructor(probe):
    cls = probe.Handle
    with pytest.raises(TypeError) as info:
        cls()
    assert str(info.value) == f"cannot create '{cls.__module__}.{cls.__qualname__}' instances"
    assert str(info.value) == "cannot create 'welv.Handle' instances"
    handle = probe.Counter([1.0, 2.0]).handle()
    assert handle.size == 2
    with pytest.raises(AttributeError):
        handle.size = 3
    assert probe.Handle.size.__doc__ == "Number of values when the handle was made."


# ---------------------------------------------------------------- binding


def binding_cases(probe):
    M = welv.Model
    return [
        (lambda: M().add_node(1.0, 2.0),
         "Model.add_node() missing 1 required positional argument: 'z'"),
        (lambda: M().add_node(1.0),
         "Model.add_node() missing 2 required positional arguments: 'y' and 'z'"),
        (lambda: M().add_node(),
         "Model.add_node() missing 3 required positional arguments: 'x', 'y', and 'z'"),
        (lambda: M().add_bar(),
         "Model.add_bar() missing 4 required positional arguments: "
         "'n1', 'n2', 'section', and 'material'"),
        (lambda: M().add_bar(1, section=3),
         "Model.add_bar() missing 2 required positional arguments: 'n2' and 'material'"),
        (lambda: M().add_node(1, 2, 3, 4),
         "Model.add_node() takes 3 positional arguments but 4 were given"),
        (lambda: M("plane", 1),
         "Model.__new__() takes from 0 to 1 positional arguments but 2 were given"),
        (lambda: M().add_bar(*range(12)),
         "Model.add_bar() takes from 4 to 11 positional arguments but 12 were given"),
        (lambda: probe.Empty(1), "Empty.__new__() takes 0 positional arguments but 1 was given"),
        (lambda: probe.Counter.make(1, 2),
         "Counter.make() takes from 0 to 1 positional arguments but 2 were given"),
        (lambda: probe.triple([1, 2, 3], 4), "triple() takes 1 positional arguments but 2 were given"),
        (lambda: probe.triple(), "triple() missing 1 required positional argument: 'v'"),
        (lambda: M().add_node(1, 2, 3, x=1),
         "Model.add_node() got multiple values for argument 'x'"),
        (lambda: M().add_bar(1, 2, section=3, material=4, n2=5),
         "Model.add_bar() got multiple values for argument 'n2'"),
        # Unknown keywords are reported before missing parameters, and
        # keywords are matched exactly.
        (lambda: M().add_node(1, 2, w=3),
         "Model.add_node() got an unexpected keyword argument 'w'"),
        (lambda: M().add_node(1, 2, Z=3),
         "Model.add_node() got an unexpected keyword argument 'Z'"),
        (lambda: M().add_material(e=1.0),
         "Model.add_material() got an unexpected keyword argument 'e'"),
        (lambda: M(options="plane"), "Model.__new__() got an unexpected keyword argument 'options'"),
        (lambda: probe.Empty(x=1), "Empty.__new__() got an unexpected keyword argument 'x'"),
        (lambda: M().add_node(1, 2, **{"é": 3}),
         "Model.add_node() got an unexpected keyword argument 'é'"),
    ]


def test_binding_errors(probe):
    for call, text in binding_cases(probe):
        with pytest.raises(TypeError) as info:
            call()
        assert str(info.value) == text
        assert not getattr(info.value, "__notes__", None), text


def test_keyword_and_positional_forms_bind_alike(probe):
    m = probe.Model()
    m.add_bar(1, 2, 3, 4, 0.5, True, False, True, False, (1, 2, 3), None)
    m.add_bar(ecc_ex=None, ecc_or=(1, 2, 3), rz_ex=False, ry_ex=True, rz_or=False, ry_or=True,
              beta=0.5, material=4, section=3, n2=2, n1=1)
    bars = probe.records(m)[2]
    assert bars[0][1:] == bars[1][1:]


def test_functions_without_parameters_use_the_interpreter_check(probe):
    assert probe.nothing() is None
    with pytest.raises(TypeError, match=r"takes no arguments \(1 given\)"):
        probe.nothing(1)
    assert probe.Empty() is not None


# ---------------------------------------------------------------- conversions


class Float:
    def __float__(self):
        return 2.5


class Index:
    def __index__(self):
        return 7


class Seq:
    """A sequence that is not a list or tuple."""

    def __init__(self, *items):
        self.items = items

    def __len__(self):
        return len(self.items)

    def __getitem__(self, i):
        return self.items[i]


class BadLength(Seq):
    """A sequence whose len() is not the count of its items."""

    def __init__(self, length, *items):
        super().__init__(*items)
        self.length = length

    def __len__(self):
        return self.length


class Named(str):
    pass


Row = namedtuple("Row", "y z area law")


def accepted_cases(probe):
    M = welv.Model
    return [
        # float: float, int, bool, __float__, __index__, numpy scalars
        (lambda: probe.scalars(x=3), 3.0, lambda r: r[4]),
        (lambda: probe.scalars(x=True), 1.0, lambda r: r[4]),
        (lambda: probe.scalars(x=Float()), 2.5, lambda r: r[4]),
        (lambda: probe.scalars(x=Index()), 7.0, lambda r: r[4]),
        (lambda: probe.scalars(x=np.float32(0.5)), 0.5, lambda r: r[4]),
        # integers: int (bool included), __index__, numpy ints
        (lambda: probe.scalars(i=True), 1, lambda r: r[0]),
        (lambda: probe.scalars(i=Index()), 7, lambda r: r[0]),
        (lambda: probe.scalars(i=np.int64(-3)), -3, lambda r: r[0]),
        (lambda: probe.scalars(i=-(2**63)), -(2**63), lambda r: r[0]),
        (lambda: probe.scalars(u=2**64 - 1), 2**64 - 1, lambda r: r[1]),
        (lambda: probe.scalars(b=255), 255, lambda r: r[2]),
        # bool: True, False, numpy booleans
        (lambda: probe.scalars(flag=False), False, lambda r: r[3]),
        (lambda: probe.scalars(flag=np.bool_(False)), False, lambda r: r[3]),
        (lambda: probe.scalars(flag=np.bool_(True)), True, lambda r: r[3]),
        # str and single characters, subclasses included
        (lambda: probe.scalars(s=Named("été")), "été", lambda r: r[5]),
        (lambda: probe.scalars(c="é"), "é", lambda r: r[6]),
        # lists: any sequence but str
        (lambda: probe.floats((1, 2.5)), [1.0, 2.5], None),
        (lambda: probe.floats(range(3)), [0.0, 1.0, 2.0], None),
        (lambda: probe.floats(Seq(1, 2)), [1.0, 2.0], None),
        # a len() within the bound only sizes the list: the items tell
        (lambda: probe.floats(BadLength(5, 1, 2)), [1.0, 2.0], None),
        (lambda: probe.floats(BadLength(1, 1, 2)), [1.0, 2.0], None),
        (lambda: probe.floats([]), [], None),
        # fixed lengths: any sequence of that length
        (lambda: probe.triple(Seq(1, 2, 3)), (1.0, 2.0, 3.0), None),
        (lambda: probe.opt6([None, 1, None, 2, None, 3]), (None, 1.0, None, 2.0, None, 3.0), None),
        (lambda: probe.zones([(0, 0, 2e4, 0, 3.0), Seq(1, 2, 3, 4, 5)]),
         [(0.0, 0.0, 2e4, 0.0, 3.0), (1.0, 2.0, 3.0, 4.0, 5.0)], None),
        # tuples: tuple instances, subclasses included
        (lambda: probe.rows([(0.0, 0.1, 0.01, 0), Row(1, 2, 3, 4)]),
         [(0.0, 0.1, 0.01, 0), (1.0, 2.0, 3.0, 4)], None),
        # dicts
        (lambda: probe.mapping({"b": 1, "a": 2.5}), [("a", 2.5), ("b", 1.0)], None),
        # optional
        (lambda: probe.maybe(), (None, math.inf), None),
        (lambda: probe.maybe(None, 2), (None, 2.0), None),
        (lambda: probe.maybe(x=1), (1.0, math.inf), None),
        # real methods
        (lambda: M().add_bar(True, Index(), np.int64(3), 4, ry_or=np.bool_(True),
                             ecc_or=Seq(0, 0, 1)), 1, None),
        (lambda: M(Named("Grill")), None, lambda r: None),
    ]


def test_accepted_conversions(probe):
    for i, (call, expected, pick) in enumerate(accepted_cases(probe)):
        result = call()
        got = pick(result) if pick else result
        assert got == expected and type(got) is type(expected), (i, got)


def conversion_failures(probe):
    M = welv.Model
    return [
        # (call, exception type, text or None for the interpreter's own, parameter)
        (lambda: M().add_node("a", 0, 0), TypeError, "must be real number, not str", "x"),
        (lambda: M().add_node(0, 0, None), TypeError, "must be real number, not NoneType", "z"),
        (lambda: M().add_material(2e11, nu=None), TypeError, "must be real number, not NoneType",
         "nu"),
        (lambda: M().add_bar(1.0, 2, 1, 1), TypeError,
         "'float' object cannot be interpreted as an integer", "n1"),
        (lambda: M().add_bar(1, 2, "3", 1), TypeError,
         "'str' object cannot be interpreted as an integer", "section"),
        (lambda: M().add_bar(1, 2, 1, 2**63), OverflowError, None, "material"),
        (lambda: M().add_bar(1, 2, 1, 1, ry_or=1), TypeError,
         "'int' object is not an instance of 'bool'", "ry_or"),
        (lambda: M().add_bar(1, 2, 1, 1, rz_ex=None), TypeError,
         "'None' is not an instance of 'bool'", "rz_ex"),
        (lambda: M().add_bar(1, 2, 1, 1, ry_ex=np.float64(1)), TypeError,
         "'float64' object is not an instance of 'bool'", "ry_ex"),
        # A wrong length or type names the offset and the bar it would belong to.
        (lambda: M().add_bar(1, 2, 1, 1, ecc_or=[0.0, 0.1]), ValueError,
         "bar 1: ecc_or must be three numbers, the offset's global x, y, z: expected a sequence "
         "of length 3 (got 2)", "ecc_or"),
        (lambda: M().add_bar(1, 2, 1, 1, ecc_ex=5), TypeError,
         "bar 1: ecc_ex must be three numbers, the offset's global x, y, z: 'int' object is not "
         "an instance of 'Sequence'", "ecc_ex"),
        (lambda: M().add_bar(1, 2, 1, 1, ecc_or=(0, "a", 0)), TypeError,
         "bar 1: ecc_or must be three numbers, the offset's global x, y, z: must be real number, "
         "not str", "ecc_or"),
        (lambda: M(None), TypeError, "'None' is not an instance of 'str'", "option"),
        (lambda: M(b"plane"), TypeError, "'bytes' object is not an instance of 'str'", "option"),
        (lambda: M("pl\udcffane"), UnicodeEncodeError, None, "option"),
        (lambda: M().add_section(name=1.5), TypeError,
         "'float' object is not an instance of 'str'", "name"),
        (lambda: M().add_section_var_lin({}, {}, "yz"), ValueError,
         "expected a string of length 1", "axis"),
        (lambda: M().add_section_var_lin({}, {}, ""), ValueError,
         "expected a string of length 1", "axis"),
        (lambda: M().add_section_var_lin({}, {}, 1), TypeError,
         "'int' object is not an instance of 'str'", "axis"),
        (lambda: M().add_section_var_lin([], {}, "y"), TypeError,
         "'list' object is not an instance of 'dict'", "origin"),
        (lambda: M().add_section_var_lin({1: 1.0}, {}, "y"), TypeError,
         "'int' object is not an instance of 'str'", "origin"),
        (lambda: M().add_section_var_para({}, {"sx": "a"}, {}), TypeError,
         "must be real number, not str", "mid"),
        # lists, fixed lengths, tuples, narrow integers, objects
        (lambda: probe.floats("abc"), TypeError,
         "a str is not accepted as a list: pass a list of items", "values"),
        (lambda: probe.floats(3), TypeError, "'int' object is not an instance of 'Sequence'",
         "values"),
        (lambda: probe.floats(x for x in [1.0]), TypeError,
         "'generator' object is not an instance of 'Sequence'", "values"),
        (lambda: probe.floats([1.0, "x"]), TypeError, "must be real number, not str", "values"),
        (lambda: probe.floats(range(10**9)), ValueError,
         "a list holds at most 100000000 items (got 1000000000)", "values"),
        (lambda: probe.floats(BadLength(2**62, 1, 2)), ValueError,
         "a list holds at most 100000000 items (got 4611686018427387904)", "values"),
        (lambda: probe.floats(BadLength(2**63, 1, 2)), OverflowError, None, "values"),
        (lambda: probe.rows([[0.0, 0.0, 1.0, 0]]), TypeError,
         "'list' object is not an instance of 'tuple'", "rows"),
        (lambda: probe.rows([(0.0, 0.0, 1.0)]), ValueError,
         "expected tuple of length 4, but got tuple of length 3", "rows"),
        (lambda: probe.rows([(0.0, 0.0, 1.0, -1)]), OverflowError,
         "can't convert negative int to unsigned", "rows"),
        (lambda: probe.triple("ab"), ValueError, "expected a sequence of length 3 (got 2)", "v"),
        (lambda: probe.triple("abc"), TypeError, "must be real number, not str", "v"),
        (lambda: probe.zones([[1, 2, 3, 4]]), ValueError,
         "expected a sequence of length 5 (got 4)", "zones"),
        (lambda: probe.opt6({}), TypeError, "'dict' object is not an instance of 'Sequence'", "v"),
        (lambda: probe.scalars(b=256), OverflowError,
         "Python int too large to convert to C unsigned char", "b"),
        (lambda: probe.scalars(u=-1), OverflowError, "can't convert negative int to unsigned", "u"),
        (lambda: probe.scalars(flag=0), TypeError, "'int' object is not an instance of 'bool'",
         "flag"),
        (lambda: probe.Counter([]).total_with(3), TypeError,
         "'int' object is not an instance of 'Counter'", "other"),
        (lambda: probe.records(None), TypeError, "'None' is not an instance of 'Model'", "model"),
    ]


def test_conversion_failures_carry_the_parameter_note(probe):
    for call, exc, text, param in conversion_failures(probe):
        with pytest.raises(exc) as info:
            call()
        if text is not None:
            assert str(info.value) == text
        assert info.value.__notes__ == [f"while processing '{param}'"], text


def test_failed_item_conversion_leaves_nothing_behind(probe):
    # A failure inside a dict stops the call before any record is made.
    m = probe.Model()
    with pytest.raises(TypeError):
        m.add_section_var_lin({"sx": 1.0}, {"sx": object()}, "y")
    assert m.add_section() == 1
    assert len(probe.records(m)[3]) == 1


# ---------------------------------------------------------------- access


def test_reentrant_float_is_refused_and_changes_nothing(probe):
    for Model in (welv.Model, probe.Model):
        m = Model()

        class Reenter:
            def __float__(self):
                m.add_node(0, 0, 0)
                return 1.0

        class ReenterIndex:
            def __index__(self):
                m.add_bar(1, 2, 3, 4)
                return 1

        with pytest.raises(RuntimeError) as info:
            m.add_node(Reenter(), 0, 0)
        assert str(info.value) == "Already borrowed"
        assert info.value.__notes__ == ["while processing 'x'"]
        with pytest.raises(RuntimeError) as info:
            m.add_bar(1, 2, 3, ReenterIndex())
        assert str(info.value) == "Already borrowed"
        assert info.value.__notes__ == ["while processing 'material'"]
        # Nothing appended, no id consumed, access released.
        assert m.add_node(0, 0, 0) == 1
        assert m.add_bar(1, 2, 3, 4) == 1
        if Model is probe.Model:
            records = probe.records(m)
            assert len(records[1]) == 1 and len(records[2]) == 1


def test_shared_and_exclusive_access(probe):
    c = probe.Counter([1.0])
    d = probe.Counter([10.0])

    class ReadSelf:
        def __float__(self):
            return c.total()

    class ReadAsArgument:
        def __float__(self):
            return d.total_with(c)

    class WriteLate:
        def __float__(self):
            c.push_late(5.0)
            return 1.0

    with pytest.raises(RuntimeError) as info:
        c.push(ReadSelf())
    assert str(info.value) == "Already mutably borrowed"
    assert info.value.__notes__ == ["while processing 'value'"]
    with pytest.raises(RuntimeError) as info:
        c.push(ReadAsArgument())
    assert str(info.value) == "Already mutably borrowed"
    assert info.value.__notes__ == ["while processing 'other'", "while processing 'value'"]
    # A body taking exclusive access itself is refused in the same way.
    with pytest.raises(RuntimeError) as info:
        c.push(WriteLate())
    assert str(info.value) == "Already borrowed"
    assert c.values() == [1.0]

    # Shared accesses coexist, also on the same object.
    assert c.total_with(c) == 2.0
    # push_late converts before it takes access: reading during the conversion is allowed.
    c.push_late(ReadSelf())
    assert c.values() == [1.0, 1.0]
    # Every path released its access.
    c.push(2.0)
    assert c.values() == [1.0, 1.0, 2.0]


# ---------------------------------------------------------------- results and failures


def test_result_conversion(probe):
    values = probe.floats([1, 2])
    assert type(values) is list and values == [1.0, 2.0]
    assert probe.triple([1, 2, 3]) == (1.0, 2.0, 3.0)
    assert probe.scalars() == (-1, 5, 0, True, 1e-07, "dz", "y")
    assert probe.nothing() is None
    c = probe.Counter([1.0])
    h1, h2 = c.handle(), c.handle()
    assert type(h1) is probe.Handle and h1 is not h2
    assert probe.Counter.make(3).values() == [0.0, 0.0, 0.0]
    assert str(c) == "Counter of 1" and len(c) == 1


def test_special_methods_take_access_like_methods(probe):
    c = probe.Counter([])

    class Measure:
        def __float__(self):
            return float(len(c))

    with pytest.raises(RuntimeError) as info:
        c.push(Measure())
    assert str(info.value) == "Already mutably borrowed"
    assert len(c) == 0


def test_engine_errors_become_value_errors(probe):
    with pytest.raises(ValueError) as info:
        probe.fail("value")
    assert str(info.value) == "bad value 1.5"
    with pytest.raises(ValueError) as info:
        probe.fail("expected")
    assert str(info.value) == "analysis failed: model error: duplicate node id 3"
    # An allocation that fails is Python's MemoryError, not an internal failure.
    with pytest.raises(MemoryError):
        probe.fail("memory")


@pytest.mark.parametrize("kind, text", [
    ("internal", "broken invariant: index 7 of 3"),
    ("unknown", "unknown internal failure"),
])
def test_internal_failure_is_raised_and_the_interpreter_survives(probe, kind, text):
    with pytest.raises(BaseException) as info:
        probe.fail(kind)
    failure = type(info.value)
    assert failure.__name__ == "InternalFailure"
    assert failure.__bases__ == (BaseException,)
    assert not isinstance(info.value, Exception)
    assert str(info.value) == text
    assert "InternalFailure" not in welv.__all__ and not hasattr(welv, "InternalFailure")
    assert probe.fail("none") == 0
    assert welv.Model().add_node(0, 0, 0) == 1


# Calls on many threads whose arguments give the interpreter to other threads while the call is
# open (a __float__ that sleeps), so that calls open and close in every order. Each call notes
# its own accuracy from the worker pool (or none) and must warn with its own note, once, on its
# own thread. With one record of the current call for the process, a note went to whichever call
# opened last, and a call that closed left the record pointing into its ended frame: warnings
# came with other threads' calls, and the process died (SIGSEGV, "free(): invalid pointer"). It
# runs in a child, which such a crash ends alone.
CALLS_ON_THREADS = textwrap.dedent("""
    import importlib.util, random, sys, threading, time, warnings
    spec = importlib.util.spec_from_file_location("welv_probe", sys.argv[1])
    probe = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(probe)
    warnings.simplefilter("error")  # a call's warning is raised by that call

    class Wait:
        def __init__(self, seconds):
            self.seconds = seconds
        def __float__(self):
            time.sleep(self.seconds)
            return 0.0

    THREADS, ROUNDS = 12, 150
    faults = []

    def calls(t):
        rnd = random.Random(t)
        for r in range(ROUNDS):
            estimate = 0.0 if r % 4 == 0 else 1e-3 * (1 + t + THREADS * r)
            try:
                probe.noted(estimate, Wait(rnd.random() * 2e-3))
                warned = None
            except RuntimeWarning as w:
                warned = str(w)
            if warned != (f"noted {estimate:g}" if estimate else None):
                faults.append((t, r, estimate, warned))

    threads = [threading.Thread(target=calls, args=(t,)) for t in range(THREADS)]
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    print(len(faults), faults[:3])
""")


def test_calls_on_threads_whose_arguments_wait_warn_their_own_notes(probe):
    run = subprocess.run([sys.executable, "-c", CALLS_ON_THREADS, probe.__file__],
                         capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stderr[-2000:]
    assert run.stdout == "0 []\n"


# ---------------------------------------------------------------- documentation


def test_text_signatures_of_functions_and_constructors(probe):
    assert probe.scalars.__text_signature__ == '(i=-1, u=5, b=0, flag=True, x=1e-07, s="dz", c="y")'
    assert str(inspect.signature(probe.maybe)) == "(x=None, hi=Ellipsis)"
    assert probe.maybe.__text_signature__ == "(x=None, hi=...)"
    assert probe.maybe.__doc__ == "an optional float and a default shown as an ellipsis"
    assert probe.Counter.make.__text_signature__ == "(n=1)"
    assert str(inspect.signature(probe.Counter)) == "(start)"
    assert str(inspect.signature(probe.Empty)) == "()"
    assert probe.Counter.__doc__ == "A list of numbers."
    assert probe.Counter.total.__text_signature__ == "($self)"
    assert probe.triple.__module__ == probe.__name__


def test_a_result_object_says_which_results_are_read_and_which_are_called():
    """Every class a script cannot construct (a result an analysis hands back) lists, in its
    help, its properties (read as `r.values`) apart from its methods (called as
    `r.frequencies()`), each exactly once and under the right heading."""
    results = []
    for name in dir(welv):
        cls = getattr(welv, name)
        if not isinstance(cls, type) or issubclass(cls, BaseException):
            continue
        try:
            cls()
            continue
        except TypeError as e:
            if not str(e).startswith("cannot create"):
                continue
        results.append(cls)
    assert {welv.ModalResult, welv.InfluenceLine, welv.Results, welv.ThinWallProperties} <= set(
        results)
    for cls in results:
        doc = " ".join(cls.__doc__.split())
        listed = {}
        for heading in ("Properties (read without a call, `obj.name`): ",
                        "Methods (called, `obj.name(...)`): "):
            if heading in doc:
                names = doc.split(heading, 1)[1].split(".", 1)[0].split(", ")
                listed[heading[0]] = [n.removesuffix("()") for n in names]
        own = {k: v for k, v in vars(cls).items() if not k.startswith("_")}
        properties = sorted(k for k, v in own.items() if inspect.isdatadescriptor(v))
        methods = sorted(k for k, v in own.items() if callable(v))
        assert sorted(listed.get("P", [])) == properties, cls.__name__
        assert sorted(listed.get("M", [])) == methods, cls.__name__
    influence = " ".join(welv.InfluenceLine.__doc__.split())
    assert "Properties (read without a call, `obj.name`): x, values" in influence
    assert "frequencies()" in welv.ModalResult.__doc__


# ---------------------------------------------------------------- parse helpers


@pytest.mark.parametrize("name, index", [
    ("dx", 0), ("DY", 1), ("dZ", 2), ("Rx", 3), ("ry", 4), ("RZ", 5),
])
def test_dof_index(probe, name, index):
    assert probe.dof_index(name) == index


@pytest.mark.parametrize("name, text", [
    (" dz", "unknown DOF ' dz'"),
    ("DQ", "unknown DOF 'dq'"),
    ("", "unknown DOF ''"),
    ("dx,dy", "unknown DOF 'dx,dy'"),
    ("DÉ", "unknown DOF 'dÉ'"),  # only ASCII letters are lowered
])
def test_dof_index_refusals(probe, name, text):
    with pytest.raises(ValueError) as info:
        probe.dof_index(name)
    assert str(info.value) == text


@pytest.mark.parametrize("existing, node, angle, conflict", [
    ([(7, 0.5)], 7, 0.25, "(0.5 vs 0.25)"),
    ([(7, None), (7, 2.0)], 7, 1e-7, "(2 vs 1e-7)"),
    ([(7, math.nan)], 7, 0.3, "(NaN vs 0.3)"),
    ([(7, 0.5)], 7, math.nan, "(0.5 vs NaN)"),
    ([(7, math.nan)], 7, math.nan, "(NaN vs NaN)"),
    ([(7, 0.5)], 7, 0.5, None),
    ([(7, 0.5)], 7, None, None),
    ([(7, 0.5)], 7, 0.0, None),
    ([(7, None), (7, 0.0)], 7, 0.3, None),
    ([(8, 0.5)], 7, 0.3, None),
])
def test_reject_conflicting_rot_alpha(probe, existing, node, angle, conflict):
    if conflict is None:
        assert probe.reject_conflicting_rot_alpha(existing, node, angle) is None
        return
    with pytest.raises(ValueError) as info:
        probe.reject_conflicting_rot_alpha(existing, node, angle)
    assert str(info.value) == (
        f"node {node}: conflicting support rot_alpha {conflict}; a node has a single support frame")


# ---------------------------------------------------------------- list bound


@pytest.fixture(scope="module")
def swaying_frame():
    """A 3-D portal of 3 bars with mass, clamped at both feet: 12 free DOFs."""
    m = welv.Model()
    mat = m.add_material(2.1e11, nu=0.3, rho=7850.0)
    sec = m.add_section(sx=0.01, ix=2e-6, iy=1e-5, iz=1e-5)
    for x, z in ((0, 0), (0, 4), (6, 4), (6, 0)):
        m.add_node(x, 0, z)
    for a in (1, 2, 3):
        m.add_bar(a, a + 1, sec, mat)
    m.support(1, "dx dy dz rx ry rz")
    m.support(4, "dx dy dz rx ry rz")
    return m, m.modal_analysis()


BIG = range(10**9)
BOUND = "a list holds at most 100000000 items (got 1000000000)"
FREE = ("time history failed: time_integrate: {} has 1000000000 "
        "entries, expected 12 free DOFs")


def bounded_lists(m, modes):
    rest = [[0.0] * 12] * 3
    return [
        # (call on a list, a list it answers with, parameter, text of the billion)
        (lambda x: welv.srss(x), [3.0, 4.0], "vals", BOUND),
        (lambda x: welv.combine_directional_srss(x), [3.0, 4.0], "per_direction", BOUND),
        (lambda x: welv.combine_directional_30pct(x), [1.0, 2.0], "per_direction", BOUND),
        (lambda x: welv.cqc(x, [1.0], 0.05), [2.0], "vals", BOUND),
        (lambda x: welv.cqc([2.0], x, 0.05), [1.0], "omegas", BOUND),
        (lambda x: welv.combine_ten_percent([1.0], x), [1.0], "omegas", BOUND),
        (lambda x: welv.combine_double_sum([1.0], [1.0], x, 1.0), [0.05], "xis", BOUND),
        (lambda x: m.seismic_force(0, x), [0.0, 1.0], "accel", BOUND),
        (lambda x: m.influence_line("reaction", x, node=1), [2, 3], "load_nodes", BOUND),
        (lambda x: welv.Timeline().activate(bars=x), [1, 2], "bars", BOUND),
        (lambda x: welv.Timeline().activate(supports=x), [1], "supports", BOUND),
        (lambda x: welv.Stage().activate_bars(x), [1, 1], "bars", BOUND),
        (lambda x: modes.select_modes_by_ratio(0.9, x), [0, 2], "directions", BOUND),
        (lambda x: modes.select_modes_each_direction(0.9, x), [0], "directions", BOUND),
        (lambda x: m.solve_uelm(0.0, 0.0, 100.0, 0.0, x, [1.0], 1, 10.0, 1e7, 0.0, [], []),
         None, "hanger_x", BOUND),
        # Lengths the model knows are judged against it: one value per free DOF.
        (lambda x: m.time_history(1e-3, rest, u0=x), [0.0] * 12, None, FREE.format("u0")),
        (lambda x: m.time_history(1e-3, rest, v0=x), [], None, FREE.format("v0")),
        (lambda x: m.time_history(1e-3, [[0.0] * 12, x]), [0.0] * 12, None,
         FREE.format("force row 1")),
    ]


def test_long_lists_are_refused_by_their_len(swaying_frame):
    for call, fine, parameter, text in bounded_lists(*swaying_frame):
        with pytest.raises(ValueError) as info:
            call(BIG)
        assert str(info.value) == text
        notes = getattr(info.value, "__notes__", [])
        assert notes == ([f"while processing '{parameter}'"] if parameter else []), text
        if fine is not None:
            call(fine)
