"""A bar end release in a plane frame and in a grillage is judged by the axis its bar's roll
gives it, not by its name, and alike by script and by model file: the release about the
rotation the model keeps is a hinge, the others are refused with one text naming the bar,
the release and the roll."""

import json
import math
import os
import tempfile

import pytest

import welv

# A beam 0-4-8 m along X, fixed at x = 0, on a roller at x = 8, 10 down at x = 4 (along y in a
# plane frame, along z in a grillage); bar 1 (0-4 m) carries the release at x = 4.
# E = 2.1e8; the section's inertia about local y is 3e-5 (EI 6300), about local z 1e-5 (2100).
E, IY, IZ, P = 2.1e8, 3e-5, 1e-5, 10.0
FIXED = {"plane": "dx dy rz", "grill": "dz rx ry"}
ROLLER = {"plane": "dy", "grill": "dz"}
LOAD = {"plane": "fy", "grill": "fz"}
DEFLECTION = {"plane": "dy", "grill": "dz"}


def by_call(option, beta, release):
    m = welv.Model(option)
    mat = m.add_material(E, nu=0.3)
    sec = m.add_section(sx=0.01, ix=1e-5, iy=IY, iz=IZ)
    a, b, c = m.add_node(0, 0, 0), m.add_node(4, 0, 0), m.add_node(8, 0, 0)
    m.add_bar(a, b, sec, mat, beta=beta, **{release: True})
    m.add_bar(b, c, sec, mat, beta=beta)
    m.support(a, FIXED[option])
    m.support(c, ROLLER[option])
    m.load_case().nodal_force(b, **{LOAD[option]: -P})
    return lambda: -m.solve().node_disp(b, DEFLECTION[option])


def by_file(option, beta, release):
    doc = {"option": option, "materials": [{"id": 1, "E": E, "nu": 0.3}],
           "sections": [{"id": 1, "kind": "constant",
                         "props": {"sx": 0.01, "ix": 1e-5, "iy": IY, "iz": IZ}}],
           "nodes": [{"id": k + 1, "x": 4.0 * k, "y": 0, "z": 0} for k in range(3)],
           "bars": [{"id": 1, "n1": 1, "n2": 2, "section": 1, "material": 1, "beta": beta,
                     "releases": [release]},
                    {"id": 2, "n1": 2, "n2": 3, "section": 1, "material": 1, "beta": beta}],
           "supports": [{"node": 1, "fixed": FIXED[option].split()},
                        {"node": 3, "fixed": ROLLER[option].split()}],
           "load_cases": [{"id": 1, "name": "P",
                           "loads": [{"type": "nodal_force", "node": 2, LOAD[option]: -P}]}]}

    def solve():
        fd, path = tempfile.mkstemp(suffix=".json")
        try:
            os.write(fd, json.dumps(doc).encode())
            os.close(fd)
            return -welv.solve_yaml(path).node_disp(2, DEFLECTION[option])
        finally:
            os.unlink(path)
    return solve


HALF_PI = math.pi / 2  # the double nearest pi/2: cos gives 6e-17, not 0
# The hinge: bar 2 is a link pinned at both ends, so the cantilever 0-4 m carries the load
# alone, P L^3 / 3 EI with L = 4 and the inertia about the axis the release turns about.
HINGE_IY = P * 4.0 ** 3 / (3 * E * IY)  # 0.0338624
HINGE_IZ = P * 4.0 ** 3 / (3 * E * IZ)  # 0.1015873


def refused(option, release, beta, text):
    dofs = "dx, dy, rz" if option == "plane" else "dz, rx, ry"
    return (f"model error: unsupported feature: bar 1 release {release} at roll {beta} "
            + text.format(option=option.capitalize(), dofs=dofs))


ROWS = [
    # (option, release, roll, its roll as the texts write it, the hinge's deflection or the text)
    ("plane", "rz_ex", 0.0, "0", HINGE_IZ),
    ("plane", "ry_ex", HALF_PI, "1.5707963267948966", HINGE_IY),
    ("plane", "ry_ex", -HALF_PI, "-1.5707963267948966", HINGE_IY),
    ("plane", "ry_ex", 0.0, "0",
     "turns about local y: ry is inactive under {option} (its DOFs are {dofs}); at this roll "
     "that end's release about rz is rz_ex"),
    ("plane", "rz_ex", HALF_PI, "1.5707963267948966",
     "turns about local z: ry is inactive under {option} (its DOFs are {dofs}); at this roll "
     "that end's release about rz is ry_ex"),
    ("plane", "ry_ex", 0.3, "0.3",
     "turns about local y, partly about ry (0.955 of the axis): ry is inactive under {option} "
     "(its DOFs are {dofs}); a release must turn wholly about rz: give the bar a roll that sets "
     "local y or z about it"),
    ("plane", "rz_ex", 0.3, "0.3",
     "turns about local z, partly about ry (0.296 of the axis): ry is inactive under {option} "
     "(its DOFs are {dofs}); a release must turn wholly about rz: give the bar a roll that sets "
     "local y or z about it"),
    # A roll of pi/2 written to 7 decimals leaves local y 2.7e-8 off the plane's normal: more
    # than the rounding of a direction, so a release partly about ry, and refused as one.
    ("plane", "ry_ex", 1.5707963, "1.5707963",
     "turns about local y, partly about ry (2.68e-8 of the axis): ry is inactive under {option} "
     "(its DOFs are {dofs}); a release must turn wholly about rz: give the bar a roll that sets "
     "local y or z about it"),
    ("grill", "ry_ex", 0.0, "0", HINGE_IY),
    ("grill", "rz_ex", HALF_PI, "1.5707963267948966", HINGE_IZ),
    ("grill", "rz_ex", 0.0, "0",
     "turns about local z: rz is inactive under {option} (its DOFs are {dofs}); at this roll "
     "that end's release about rx and ry is ry_ex"),
    ("grill", "ry_ex", 0.3, "0.3",
     "turns about local y, partly about rz (0.296 of the axis): rz is inactive under {option} "
     "(its DOFs are {dofs}); a release must turn wholly about rx and ry: give the bar a roll "
     "that sets local y or z about them"),
]


@pytest.mark.parametrize("option,release,beta,beta_text,expected", ROWS,
                         ids=[f"{r[0]}-{r[1]}-{r[3]}" for r in ROWS])
def test_a_release_is_judged_by_its_axis_alike_by_call_and_by_file(
        option, release, beta, beta_text, expected):
    for build in (by_call, by_file):
        solve = build(option, beta, release)
        if isinstance(expected, float):
            assert solve() == pytest.approx(expected, rel=1e-12), build.__name__
            continue
        with pytest.raises(ValueError) as err:
            solve()
        # One text by call and by file.
        assert str(err.value) == "analysis failed: " + refused(option, release, beta_text,
                                                               expected), build.__name__


@pytest.mark.parametrize("beta,ry,rz,expected", [
    (0.0, False, True, 500.0 * 5.0 ** 3 / (3 * 3e10 * 0.02)),
    (HALF_PI, True, False, 500.0 * 5.0 ** 3 / (3 * 3e10 * 0.03)),
    (0.0, True, False,
     "phasage failed: model error: unsupported feature: bar 1 release ry_ex at roll 0 turns "
     "about local y: ry is inactive under Plane (its DOFs are dx, dy, rz); at this roll that "
     "end's release about rz is rz_ex"),
])
def test_a_phase_hinge_in_a_plane_frame_is_judged_as_a_release(beta, ry, rz, expected):
    """A hinge placed during construction is a release of the working structure, judged alike:
    at mid-span of a 10 m span fixed at both ends under 1 kN there, two 5 m cantilevers each
    carry half of it, (P/2) L^3 / 3 EI with the inertia about the plane's normal."""
    m = welv.Model("plane")
    mat = m.add_material(3e10, nu=0.2)
    sec = m.add_section(sx=0.5, ix=0.01, iy=0.03, iz=0.02)
    a, b, c = (m.add_node(x, 0, 0) for x in (0.0, 5.0, 10.0))
    b1, b2 = m.add_bar(a, b, sec, mat, beta=beta), m.add_bar(b, c, sec, mat, beta=beta)
    m.support(a, "dx dy rz")
    m.support(c, "dx dy rz")
    t = welv.Timeline()
    t.activate(bars=[b1, b2], supports=[a, c])
    t.place_hinge(b1, "extremity", ry=ry, rz=rz)
    load = welv.PhaseLoads()
    load.nodal_force(b, fy=-1e3)
    t.charg(load)
    run = lambda: m.solve_phasage(welv.Concrete("ec2", 30), 28.0, t).results()
    if isinstance(expected, float):
        assert -run().node_disp(b, "dy", 0) == pytest.approx(expected, rel=1e-12)
    else:
        with pytest.raises(ValueError) as err:
            run()
        assert str(err.value) == expected
