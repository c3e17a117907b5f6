"""A very stiff bar released at either end is answered as one that is not: within 1e-9 of an
exact solve of the same numbers (the release condensed in exact rational arithmetic,
exact_frame.py), or refused naming the bar; and what a warning says of an answer holds of the
answer returned, on random frames with very stiff bars against a 50-digit solve."""

import random

import pytest

import exact_frame
import stiff_frames

UNITS = {name: (lf, ff) for name, lf, ff in stiff_frames.SYSTEMS}
SECTION = (1e-2, 2e-5, 1e-4, 1e-4)
BEAM = (1e-2, 2e-5, 3e-4, 1e-4)


def column_and_stiff_bar(stiffer, releases):
    """A 10 m steel column fixed at its foot (node 0); from its head (node 1) a 3 m bar along X
    `stiffer` times stiffer with the end-moment releases given; from its far end (node 2) a 5 m
    beam to a fixed node. Loads in every direction at nodes 1 and 2. A structure whatever the
    releases: the beam holds node 2 in every direction."""
    return dict(
        nodes=[(0.0, 0.0, 0.0), (0.0, 0.0, 10.0), (3.0, 0.0, 10.0), (8.0, 0.0, 10.0)],
        bars=[(0, 1, 2.1e11, 0.25, SECTION, set()),
              (1, 2, 2.1e11 * stiffer, 0.25, SECTION, set(releases)),
              (2, 3, 2.1e11, 0.25, BEAM, set())],
        supports={0: "dx dy dz rx ry rz", 3: "dx dy dz rx ry rz"},
        loads={1: (3e3, 1e4, -2e3, 100.0, 200.0, 300.0),
               2: (1e3, -2e3, -5e3, 10.0, 20.0, 30.0)})


@pytest.mark.parametrize("releases", [("rz_or",), ("ry_or",), ("ry_or", "rz_or"), ("rz_ex",),
                                      ("ry_ex",), ()])
@pytest.mark.parametrize("stiffer", [1e8, 1e10, 1e12])
def test_a_stiff_bar_released_at_either_end_keeps_nine_digits(stiffer, releases):
    """Released at its origin (beside the column head, which turns far more than the bar bends)
    it was 5e-8 off at 1e8 and 3e-4 to 2e-3 off at 1e12, differently in each system, under a
    warning that said its answer was refined to rounding level; at its extremity, or not at all,
    within 1e-13. Every translation and rotation against the largest of its kind, in the four
    systems, against the exact solve of the numbers each system gives."""
    frame = column_and_stiff_bar(stiffer, releases)
    for units, (lf, ff) in UNITS.items():
        given = stiff_frames.in_units(frame, lf, ff)
        exact = exact_frame.solve(given)
        answer, text = stiff_frames.solve(given)
        if answer is None:
            assert "bar 2" in text, (units, text)
            continue
        ref = [[float(v) for v in row[:3]] for row in exact]
        assert stiff_frames.off_by(answer, ref) <= 1e-9, (units, text)
        kind, _ = stiff_frames.claim(text)
        assert kind in ("unwarned", "rounding"), (units, text)


def test_no_warning_is_contradicted_by_the_answer_it_comes_with():
    """Forty random frames with bars 1e8 to 1e14 times stiffer than steel, often released, in the
    four systems: an answer unwarned or said refined to rounding level keeps nine digits; one
    whose refinement is said to have stopped short, or whose plain solve is said to be returned,
    is off by no more than the warning's figure allows (stiff_frames.contradicted). Over 2,000
    such frames (bench/stiff_frames_warnings.py) 328 answers were contradicted before refinement
    took the bars' deformations against the rotation their released ends follow, most of them
    said refined to rounding level while up to 0.17 off."""
    rng = random.Random(8)
    checked = 0
    while checked < 40:
        frame = stiff_frames.random_frame(rng)
        if stiff_frames.reference(frame) is None:
            continue
        checked += 1
        for units, (lf, ff) in UNITS.items():
            given = stiff_frames.in_units(frame, lf, ff)
            answer, text = stiff_frames.solve(given)
            if answer is None:
                continue
            off = stiff_frames.off_by(answer, stiff_frames.reference(given))
            kind, figure = stiff_frames.claim(text)
            assert not stiff_frames.contradicted(kind, figure, off), (units, off, text, frame)
