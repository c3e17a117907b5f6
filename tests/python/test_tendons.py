"""Tendon and PassageProfile: values at the worked cases, guards, the profile
refusals and the order of argument conversion."""

import math

import pytest

import welv

REL = 1e-12


def close(got, want):
    if isinstance(want, tuple):
        assert len(got) == len(want)
        return all(close(g, w) for g, w in zip(got, want))
    assert got == pytest.approx(want, rel=REL, abs=1e-15), (got, want)
    return True


def test_signatures():
    assert welv.Tendon.__text_signature__ == "(bar, e_start, e_mid, e_end, force)"
    assert welv.Tendon.from_passage_points.__text_signature__ == "(bar, points, force)"
    assert welv.Tendon.e_at.__text_signature__ == "($self, xi)"
    assert welv.PassageProfile.__text_signature__ == "(points)"
    assert welv.PassageProfile.to_tendon.__text_signature__ == "($self, bar, force)"
    assert sorted(n for n in dir(welv.Tendon) if not n.startswith("_")) == [
        "anchor_tangents", "axial_force", "balancing_udl", "e_at", "end_moments",
        "from_passage_points", "sag"]
    assert sorted(n for n in dir(welv.PassageProfile) if not n.startswith("_")) == [
        "alpha", "e", "slope", "to_tendon", "x_range"]


@pytest.mark.parametrize("values,calls", [
    ((1, 0.1, -0.4, 0.2, 2500.0), [
        ("sag", (), -0.55), ("balancing_udl", (20,), 27.5),
        ("anchor_tangents", (20,), (-0.105, 0.115)), ("e_at", (0.3,), -0.332),
        ("end_moments", (), (250.0, 500.0)), ("axial_force", (), 2500.0)]),
    ((1, 0.0, -0.5, 0.0, 1000.0), [
        ("sag", (), -0.5), ("balancing_udl", (10.0,), 40.0),
        ("anchor_tangents", (10.0,), (-0.2, 0.2)), ("e_at", (0.25,), -0.375),
        ("end_moments", (), (0.0, 0.0)), ("e_at", (2.0,), 4.0),
        ("balancing_udl", (0.0,), 0.0), ("balancing_udl", (-1.0,), 0.0),
        ("anchor_tangents", (0.0,), (0.0, 0.0))]),
])
def test_tendon_values(values, calls):
    t = welv.Tendon(*values)
    for name, args, want in calls:
        close(getattr(t, name)(*args), want)
    assert t.e_at(0.0) == values[1]


def test_tendon_stores_finite_values():
    t = welv.Tendon(-(2 ** 63), 0.1, -0.0, 0.2, 0)
    assert t.axial_force() == 0.0 and t.e_at(0.0) == 0.1
    with pytest.raises(TypeError):
        welv.Tendon(1.0, 0, 0, 0, 0)


POINTS = [(0, 0), (10, -1), (20, 0)]


@pytest.mark.parametrize("call, text", [
    (lambda: welv.Tendon(1, math.nan, 0, 0, 1e6), "e_start must be finite (got NaN)"),
    (lambda: welv.Tendon(1, 0, math.inf, 0, 1e6), "e_mid must be finite (got inf)"),
    (lambda: welv.Tendon(1, 0, 0, -math.inf, 1e6), "e_end must be finite (got -inf)"),
    (lambda: welv.Tendon(1, 0, 0, 0, math.nan), "force must be finite (got NaN)"),
    (lambda: welv.PassageProfile([(0, 0), (math.nan, -1), (20, 0)]),
     "points[1] x must be finite (got NaN)"),
    (lambda: welv.PassageProfile([(0, 0), (10, -1), (20, math.inf)]),
     "points[2] e must be finite (got inf)"),
    (lambda: welv.PassageProfile(POINTS).to_tendon(1, math.inf), "force must be finite (got inf)"),
    (lambda: welv.Tendon.from_passage_points(1, POINTS, math.nan),
     "force must be finite (got NaN)"),
])
def test_non_finite_values_are_refused(call, text):
    with pytest.raises(ValueError) as info:
        call()
    assert str(info.value) == text


def test_profile_values():
    p = welv.PassageProfile([(0, 0), (10, -1), (20, 0), (30, 1)])
    close(p.e(25), 0.75)
    close(p.slope(20), 0.2)  # a joint belongs to the piece that ends there
    close(p.slope(25), 0.1)
    close(p.alpha(25), 0.5)
    assert p.alpha(30) == p.alpha(40)
    close(p.alpha(30), 0.6)
    assert p.alpha(0) == 0.0
    assert p.x_range() == (0.0, 30.0)
    assert math.isnan(p.e(float("nan")))
    t = p.to_tendon(1, 1000)
    close((t.e_at(0), t.e_at(0.5), t.e_at(1), t.axial_force()), (0.0, -0.75, 1.0, 1000.0))
    # One piece through three points; its slope grows again before the start.
    q = welv.PassageProfile([(0, 0), (5, -0.5), (10, 0)])
    close((q.e(5), q.slope(0), q.alpha(5), q.alpha(10), q.alpha(15)), (-0.5, -0.2, 0.2, 0.4, 0.4))
    close(q.e(-5), 0.02 * 25 + 1.0)
    close(q.alpha(-5), 0.2)
    close(q.to_tendon(1, 1000.0).sag(), -0.5)
    # Points are taken in the order given, and any sequence of tuples serves.
    from_class = welv.Tendon.from_passage_points(7, ((0, 0), (10, -1), (20, 0), (30, 1)), 1000)
    for xi in (0.0, 0.5, 1.0, 0.3):
        assert from_class.e_at(xi) == t.e_at(xi)
    assert welv.PassageProfile([(0, 0), (1, 0.2), (2, 0)]).slope(0) == pytest.approx(0.4)


SLOPE = ("passage-point profile slope |e'| = {} exceeds the small-slope limit (0.4); use a full "
         "curvilinear CableTrace for a steep duct")


@pytest.mark.parametrize("points,text", [
    ([(0, 0), (1, 0)], "a passage-point profile needs at least 3 points (a parabola)"),
    ([(1, 0), (0, 0)], "a passage-point profile needs at least 3 points (a parabola)"),
    ([], "a passage-point profile needs at least 3 points (a parabola)"),
    ([(0, 0), (5, 0), (5, 1)], "passage-point abscissae must be strictly increasing along the bar"),
    ([(10, 0), (5, 0), (0, 1)], "passage-point abscissae must be strictly increasing along the bar"),
    ([(0, 0), (1, 0.5), (2, 0)], SLOPE.format(1)),
])
def test_profile_refusals(points, text):
    for build in (lambda: welv.PassageProfile(points),
                  lambda: welv.Tendon.from_passage_points(1, points, 1.0)):
        with pytest.raises(ValueError) as info:
            build()
        assert str(info.value) == text


def test_conversion_order():
    with pytest.raises(TypeError) as info:
        welv.Tendon.from_passage_points("1", "points", "force")
    assert info.value.__notes__ == ["while processing 'bar'"]
    with pytest.raises(TypeError) as info:
        welv.Tendon.from_passage_points(1, "points", "force")
    assert info.value.__notes__ == ["while processing 'points'"]
    # The points are all converted before the profile is judged.
    with pytest.raises(TypeError) as info:
        welv.Tendon.from_passage_points(1, [(0, 0)], "force")
    assert info.value.__notes__ == ["while processing 'force'"]
    with pytest.raises(ValueError, match="expected tuple of length 2, but got tuple of length 3"):
        welv.PassageProfile([(0, 0, 0), (1, 0), (2, 0)])
    p = welv.PassageProfile([(0, 0), (5, -0.5), (10, 0)])
    with pytest.raises(TypeError) as info:
        p.to_tendon(1.5, "f")
    assert info.value.__notes__ == ["while processing 'bar'"]
