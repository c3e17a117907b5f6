"""Model.load_case, the LoadCase handle and PhaseLoads: case ids, the load
record of every kind with its frame, failed calls, access between a handle and
its model, and the PhaseLoads list as its consumers read it.

Records are read back through the probe, whose Model, LoadCase and PhaseLoads
are the module's own classes."""

import gc
import math

import pytest

import welv

GLOBAL, LOCAL, PROJECTED = 0, 1, 2

SIGNATURES = {
    "nodal_force": "nodal_force($self, node, fx=0.0, fy=0.0, fz=0.0, mx=0.0, my=0.0, mz=0.0)",
    "bar_uniform": "bar_uniform($self, bar, wx=0.0, wy=0.0, wz=0.0, local=False, projected=False)",
    "bar_linear": "bar_linear($self, bar, wx1=0.0, wy1=0.0, wz1=0.0, wx2=0.0, wy2=0.0, wz2=0.0, "
                  "local=False, projected=False)",
    "bar_parabolic": "bar_parabolic($self, bar, wx0=0.0, wy0=0.0, wz0=0.0, wxm=0.0, wym=0.0, "
                     "wzm=0.0, wx1=0.0, wy1=0.0, wz1=0.0, local=False, projected=False)",
    "bar_concentrated": "bar_concentrated($self, bar, at, fx=0.0, fy=0.0, fz=0.0, local=False, "
                        "projected=False)",
    "thermal": "thermal($self, bar, dt=0.0, gy=0.0, gz=0.0)",
    "self_weight": "self_weight($self, gx=0.0, gy=0.0, gz=-9.81)",
    "support_disp": "support_disp($self, node, dx=None, dy=None, dz=None, rx=None, ry=None, "
                    "rz=None)",
    "imposed_strain": "imposed_strain($self, bar, eps_x=0.0, kappa_x=0.0, kappa_y=0.0, "
                      "kappa_z=0.0)",
    "imposed_strain_linear": "imposed_strain_linear($self, bar, x1, x2, e1, e2)",
    "imposed_strain_parabolic": "imposed_strain_parabolic($self, bar, e0, emid, e1)",
    "dislocation": "dislocation($self, bar, at, jump)",
    "shear_dislocation": "shear_dislocation($self, bar, at, vy=0.0, vz=0.0)",
}

PHASE_DOCS = {
    "nodal_force": "Nodal force/moment (global frame).",
    "bar_uniform": "Uniformly distributed bar load.",
    "self_weight": "Self-weight of the active bars (needs `rho` on the materials).",
    "bar_concentrated": "Concentrated force at relative abscissa `at` on a bar.",
}


def public(cls):
    return sorted(n for n in dir(cls) if not n.startswith("_"))


def test_signatures_and_docstrings():
    assert welv.Model.load_case.__text_signature__ == "($self, name=None)"
    assert welv.Model.load_case.__doc__
    assert public(welv.LoadCase) == sorted([*SIGNATURES, "id"])
    for name, line in SIGNATURES.items():
        method = getattr(welv.LoadCase, name)
        assert name + method.__text_signature__ == line
        assert method.__doc__.startswith("Add ")
    assert (welv.LoadCase.nodal_force.__doc__
            == "Add a nodal force/moment (global frame) to this case.")
    assert welv.LoadCase.bar_uniform.__doc__ == (
        "Add a uniformly-distributed load (force per unit length) on a bar. `local` ⇒ local bar "
        "frame;\n`projected` ⇒ projected global density (resultant = density × "
        "projected length). A span load\nacts on the bar between its ends: a bar with rigid end "
        "offsets carries it over the length\nbetween its offset ends, not between its nodes.")
    assert welv.LoadCase.dislocation.__doc__.endswith(
        "Müller–Breslau generator of the bending-moment influence line at that section.")
    assert (welv.LoadCase.__doc__.split("\n\n")[0]
            == "A handle to a load case (`welv.LoadCase`), used to attach loads.")
    assert welv.LoadCase.__text_signature__ is None
    assert welv.LoadCase.id.__doc__ == (
        'User id of this case (referenced by reglage `("case", id, ...)` unknowns,\n'
        "phasing events, ...).")
    # PhaseLoads: the same signature lines, its own texts, nothing else exposed.
    assert public(welv.PhaseLoads) == sorted(PHASE_DOCS)
    for name, text in PHASE_DOCS.items():
        method = getattr(welv.PhaseLoads, name)
        assert name + method.__text_signature__ == SIGNATURES[name]
        assert method.__doc__ == text
    assert welv.PhaseLoads.__text_signature__ == "()"
    assert welv.PhaseLoads.__doc__ == (
        "A load list for ONE `charg` increment (the staged counterpart of a `Stage`'s "
        "loads):\nevery load added here is applied SIMULTANEOUSLY as a single increment, which "
        "matters for the\nK = 1 elastic redistribution onto live tendons.")


def test_case_ids_and_names(probe):
    m = probe.Model()
    m.add_node(0, 0, 0)                    # other counters do not move the case ids
    g1, g2 = m.load_case("G"), m.load_case(name="G")
    q = m.load_case()
    with pytest.raises(TypeError) as info:
        m.load_case(5)                     # a failed call consumes no id
    assert info.value.__notes__ == ["while processing 'name'"]
    w = m.load_case(None)
    assert [c.id for c in (g1, g2, q, w)] == [1, 2, 3, 4]
    assert [(i, name) for i, name, _ in probe.cases(m)] == [(1, "G"), (2, "G"), (3, None),
                                                           (4, None)]
    assert welv.Model().load_case().id == 1  # each model counts on its own
    with pytest.raises(TypeError) as info:
        welv.LoadCase()
    assert str(info.value) == "cannot create 'welv.LoadCase' instances"


def test_handles_address_their_own_case_and_keep_the_model_alive(probe):
    m = probe.Model()
    a, b = m.load_case("A"), m.load_case("B")
    b.nodal_force(2, fz=-1.0)
    a.nodal_force(1, fx=1.0)
    m.load_case("C")
    again = probe.cases(m)
    assert [len(loads) for _, _, loads in again] == [1, 1, 0]
    assert again[0][2][0][2] == 1 and again[1][2][0][2] == 2
    del a, b
    gc.collect()
    assert len(probe.cases(m)) == 3         # dropping a handle removes nothing
    handle = probe.Model().load_case()      # the handle alone keeps its model
    gc.collect()
    handle.self_weight()
    assert handle.id == 1


# Each row: method, positional arguments, keyword arguments, and the record as
# (tag, frame or None, node or bar id or None, the numbers in record order).
LOADS = [
    ("nodal_force", (3,), {}, (0, None, 3, [0.0] * 6)),
    ("nodal_force", (3, 1, 2, 3, 4, 5, 6), {}, (0, None, 3, [1.0, 2.0, 3.0, 4.0, 5.0, 6.0])),
    ("nodal_force", (), {"node": 4, "mz": -2.5}, (0, None, 4, [0, 0, 0, 0, 0, -2.5])),
    ("bar_uniform", (1, 0, 0, -10), {}, (1, GLOBAL, 1, [0.0, 0.0, -10.0])),
    ("bar_uniform", (1,), {"wz": -10, "local": True}, (1, LOCAL, 1, [0.0, 0.0, -10.0])),
    ("bar_uniform", (1,), {"wz": -10, "projected": True}, (1, PROJECTED, 1, [0.0, 0.0, -10.0])),
    ("bar_uniform", (1, 0, 0, -10, True, True), {}, (1, PROJECTED, 1, [0.0, 0.0, -10.0])),
    ("bar_linear", (2, 1, 2, 3, 4, 5, 6), {}, (2, GLOBAL, 2, [1, 2, 3, 4, 5, 6])),
    ("bar_linear", (2,), {"wz2": -4.0, "local": True}, (2, LOCAL, 2, [0, 0, 0, 0, 0, -4.0])),
    ("bar_parabolic", (5, 1, 2, 3, 4, 5, 6, 7, 8, 9, False, True), {},
     (3, PROJECTED, 5, [1, 2, 3, 4, 5, 6, 7, 8, 9])),
    ("bar_parabolic", (5,), {"wym": 2.0, "local": True},
     (3, LOCAL, 5, [0, 0, 0, 0, 2.0, 0, 0, 0, 0])),
    ("imposed_strain", (6, 1e-4), {"kappa_z": 2e-3}, (4, None, 6, [1e-4, 0.0, 0.0, 2e-3])),
    ("imposed_strain_linear", (6, 0.2, 0.8, (1, 2, 3, 4), [5, 6, 7, 8]), {},
     (5, None, 6, [0.2, 0.8, 1, 2, 3, 4, 5, 6, 7, 8])),
    ("imposed_strain_parabolic", (6,), {"e0": [1, 0, 0, 0], "emid": range(4), "e1": (0, 0, 0, 9)},
     (6, None, 6, [1, 0, 0, 0, 0, 1, 2, 3, 0, 0, 0, 9])),
    ("dislocation", (7, 0.5, [0, 0, 1, 0]), {}, (7, None, 7, [0.5, 0, 0, 1, 0])),
    ("shear_dislocation", (7, 0.25), {"vz": 1.0}, (8, None, 7, [0.25, 0.0, 1.0])),
    ("support_disp", (7,), {"dz": -0.01}, (9, None, 7, [None, None, -0.01, None, None, None])),
    ("support_disp", (7, None, 0.0), {}, (9, None, 7, [None, 0.0, None, None, None, None])),
    ("support_disp", (7,), {}, (9, None, 7, [None] * 6)),
    ("thermal", (8, 20.0), {"gz": 5.0}, (10, None, 8, [20.0, 0.0, 5.0])),
    ("self_weight", (), {}, (11, None, None, [0.0, 0.0, -9.81])),
    ("self_weight", (), {"gz": -10.0}, (11, None, None, [0.0, 0.0, -10.0])),
    ("self_weight", (1, 2), {}, (11, None, None, [1.0, 2.0, -9.81])),
    ("bar_concentrated", (9, 0.5), {"fz": -100.0}, (12, GLOBAL, 9, [0.5, 0.0, 0.0, -100.0])),
    ("bar_concentrated", (9, 0.5, 1, 2, 3, True), {}, (12, LOCAL, 9, [0.5, 1.0, 2.0, 3.0])),
    ("bar_concentrated", (9, 0.5), {"local": True, "projected": True},
     (12, PROJECTED, 9, [0.5, 0.0, 0.0, 0.0])),
    # Nothing is validated here: a missing bar, an abscissa outside [0, 1] and
    # a non-finite value are judged when the case is solved.
    ("bar_concentrated", (99, 1.7, math.inf), {}, (12, GLOBAL, 99, [1.7, math.inf, 0.0, 0.0])),
    ("imposed_strain_linear", (6, 0.9, 0.1, [0] * 4, [0] * 4), {},
     (5, None, 6, [0.9, 0.1] + [0.0] * 8)),
]


def test_every_load_kind_is_recorded_in_order(probe):
    m = probe.Model()
    case = m.load_case()
    phase = probe.PhaseLoads()
    for name, args, kwargs, _ in LOADS:
        assert getattr(case, name)(*args, **kwargs) is None
        if hasattr(phase, name):
            getattr(phase, name)(*args, **kwargs)
    expected = [row for *_, row in LOADS]
    assert probe.cases(m)[0][2] == expected
    # The same arguments give the same records in a PhaseLoads.
    assert probe.phase_loads(phase) == [row for name, *_, row in LOADS if hasattr(phase, name)]


def failing_calls(target):
    """(call, exception type, text or None) against a case or a PhaseLoads."""
    calls = [
        (lambda: target.bar_uniform(1, 0, 0, -10, False, "yes"), TypeError,
         "'str' object is not an instance of 'bool'"),
        (lambda: target.bar_concentrated(1, 0.5, local=1), TypeError,
         "'int' object is not an instance of 'bool'"),
        (lambda: target.nodal_force(1.5), TypeError, None),
        (lambda: target.nodal_force(1, mz="x"), TypeError, None),
        (lambda: target.self_weight(gz=None), TypeError, None),
        (lambda: target.bar_concentrated(1), TypeError,
         f"{type(target).__name__}.bar_concentrated() missing 1 required positional argument: "
         "'at'"),
    ]
    if type(target).__name__ == "LoadCase":
        calls += [
            (lambda: target.support_disp(7, rz="x"), TypeError, None),
            (lambda: target.dislocation(1, 0.5, [0, 0, 1]), ValueError,
             "expected a sequence of length 4 (got 3)"),
            (lambda: target.imposed_strain_linear(1, 0, 1, [0] * 4, [0] * 5), ValueError,
             "expected a sequence of length 4 (got 5)"),
            (lambda: target.imposed_strain_parabolic(1, [0] * 4, "abcd", [0] * 4), TypeError, None),
            (lambda: target.imposed_strain_parabolic(1, [0] * 4, [0] * 4, 3), TypeError,
             "'int' object is not an instance of 'Sequence'"),
        ]
    return calls


def test_failed_calls_append_nothing(probe):
    m = probe.Model()
    case = m.load_case()
    case.nodal_force(1)
    phase = probe.PhaseLoads()
    phase.nodal_force(1)
    for target, read in ((case, lambda: probe.cases(m)), (phase, lambda: probe.phase_loads(phase))):
        before = read()
        for call, kind, text in failing_calls(target):
            with pytest.raises(kind) as info:
                call()
            if text is not None:
                assert str(info.value) == text
            assert read() == before, text


def test_sequence_length_error_names_the_parameter():
    case = welv.Model().load_case()
    with pytest.raises(ValueError) as info:
        case.dislocation(1, 0.5, (0, 0, 1))
    assert str(info.value) == "expected a sequence of length 4 (got 3)"
    assert info.value.__notes__ == ["while processing 'jump'"]


class Hook:
    """A number whose conversion runs Python code first."""

    def __init__(self, action):
        self.action = action

    def __float__(self):
        self.action()
        return 1.0

    def __index__(self):
        self.action()
        return 1


def test_access_between_a_handle_and_its_model(probe):
    m = probe.Model()
    case = m.load_case()
    # A handle converts its arguments before it takes the model: a builder run
    # by a conversion goes through, and the load is appended after it.
    case.nodal_force(1, fx=Hook(lambda: m.add_node(0, 0, 0)))
    assert len(probe.records(m)[1]) == 1 and len(probe.cases(m)[0][2]) == 1
    # While a builder changes the model, a handle can neither append to it nor
    # read its case id.
    for action, text in [(lambda: case.nodal_force(1), "Already borrowed"),
                         (lambda: case.id, "Already mutably borrowed"),
                         (lambda: m.load_case(), "Already borrowed")]:
        with pytest.raises(RuntimeError) as info:
            m.add_node(Hook(action), 0, 0)
        assert str(info.value) == text
        assert info.value.__notes__ == ["while processing 'x'"]
    assert len(probe.records(m)[1]) == 1 and len(probe.cases(m)) == 1
    assert len(probe.cases(m)[0][2]) == 1
    # A handle method reads its handle: other handle calls may run inside it.
    case.nodal_force(Hook(lambda: case.self_weight()))
    assert [row[0] for row in probe.cases(m)[0][2]] == [0, 11, 0]


def test_phase_loads_list(probe):
    phase = probe.PhaseLoads()
    assert probe.phase_loads(phase) == []
    phase.self_weight()
    # A consumer copies the list at its call: later loads reach only later reads.
    recorded = probe.phase_loads(phase)
    phase.bar_uniform(3, wz=-5.0, local=True)
    assert recorded == [(11, None, None, [0.0, 0.0, -9.81])]
    assert probe.phase_loads(phase) == recorded + [(1, LOCAL, 3, [0.0, 0.0, -5.0])]
    assert probe.phase_loads(phase) == probe.phase_loads(phase)  # reading consumes nothing
    # While a method changes the list, a consumer cannot read it.
    with pytest.raises(RuntimeError) as info:
        phase.nodal_force(1, fx=Hook(lambda: probe.phase_loads(phase)))
    assert str(info.value) == "Already mutably borrowed"
    assert len(probe.phase_loads(phase)) == 2
    with pytest.raises(TypeError) as info:
        welv.PhaseLoads(1)
    assert str(info.value) == "PhaseLoads.__new__() takes 0 positional arguments but 1 was given"
    with pytest.raises(TypeError):
        len(phase)
    with pytest.raises(TypeError):
        iter(phase)
