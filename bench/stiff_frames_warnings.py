"""Random 3-D frames with very stiff bars, solved in four systems of units against a 50-digit
solve of the numbers the engine is given in each (tests/python/stiff_frames.py and
exact_frame.py): how far each answer is off, and whether what its warning says, or the absence
of one, holds of the answer returned.

An answer is off by the worst translation difference over the largest translation. It is
contradicted when unwarned, or warned that its displacements "were refined ... until their
corrections reached rounding level", and off by more than 1e-9; when warned that their
corrections "stopped shrinking at X of the answer", or that the plain solve's displacements "are
returned" (its plain solve "off by X"), and off by more than 100 X (and 1e-9); and for any other
text. Frames the 50-digit solve finds singular (mechanisms) are drawn again.

Run by hand: .venv/bin/python bench/stiff_frames_warnings.py [COUNT] [SEED]
(default 2,000 frames, seed 1). Prints one line per contradiction and the figures per kind of
answer: how many, and the worst off.
"""

import random
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "python"))

import stiff_frames  # noqa: E402


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 2000
    rng = random.Random(int(sys.argv[2]) if len(sys.argv) > 2 else 1)
    tally, worst = {}, {}
    bad = 0
    start = time.time()
    done = 0
    while done < count:
        frame = stiff_frames.random_frame(rng)
        if stiff_frames.reference(frame) is None:
            continue
        done += 1
        for name, lf, ff in stiff_frames.SYSTEMS:
            given = stiff_frames.in_units(frame, lf, ff)
            ref = stiff_frames.reference(given)
            answer, text = stiff_frames.solve(given)
            if answer is None:
                tally["refused"] = tally.get("refused", 0) + 1
                continue
            off = stiff_frames.off_by(answer, ref)
            kind, figure = stiff_frames.claim(text)
            tally[kind] = tally.get(kind, 0) + 1
            worst[kind] = max(worst.get(kind, 0.0), off)
            if stiff_frames.contradicted(kind, figure, off):
                bad += 1
                print(f"frame {done} {name}: {kind} {figure:.1e}, off by {off:.1e}: {frame}")
    answers = sum(v for k, v in tally.items() if k != "refused")
    print(f"{done} frames, {answers} answers and {tally.get('refused', 0)} refusals in four "
          f"systems ({time.time() - start:.0f} s)")
    for kind in sorted(tally):
        print(f"  {kind}: {tally[kind]}" + (f", worst {worst[kind]:.1e} off" if kind in worst
                                            else ""))
    print(f"contradicted: {bad}")


if __name__ == "__main__":
    main()
