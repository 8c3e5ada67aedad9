#!/usr/bin/python3
"""The star matcher's peer: astroalign's triangle matching on the same star lists.

usage: astroalign_match.py LISTS.txt OUT.txt
LISTS.txt is written by bench_match: per case the truth x' = c x + s y + tx,
y' = -s x + c y + ty, then list A (source) and list B (target), brightest first.
Each case runs astroalign.find_transform(A, B) on the positions (its own limit of control
points applies). A case succeeds when the transform found carries the corners of the
2000 x 2000 frame within 1 px of the truth; a MaxIterError or any other failure counts as
no match. Writes the mean wall time per case (seconds) and the number of successes.
"""
import sys
import time

import numpy as np
import astroalign

FRAME = 2000.0


def read_cases(path):
    cases = []
    with open(path) as f:
        lines = iter(f.read().split("\n"))
        for line in lines:
            words = line.split()
            if not words or words[0] != "case":
                continue
            c, s, tx, ty = map(float, words[1:5])
            lists = []
            for _ in range(2):
                n = int(next(lines).split()[1])
                lists.append(np.array([[float(v) for v in next(lines).split()] for _ in range(n)]))
            cases.append(((c, s, tx, ty), lists[0], lists[1]))
    return cases


def correct(params, truth):
    """params: 3 x 3 matrix of astroalign (x' = A [x, y, 1])."""
    c, s, tx, ty = truth
    for x, y in [(0, 0), (FRAME, 0), (0, FRAME), (FRAME, FRAME)]:
        px = params[0, 0] * x + params[0, 1] * y + params[0, 2]
        py = params[1, 0] * x + params[1, 1] * y + params[1, 2]
        if np.hypot(px - (c * x + s * y + tx), py - (-s * x + c * y + ty)) > 1:
            return False
    return True


def main():
    cases = read_cases(sys.argv[1])
    ok = 0
    total = 0.0
    for truth, a, b in cases:
        t0 = time.perf_counter()
        try:
            transform, _ = astroalign.find_transform(a, b)
            found = transform.params
        except Exception:  # MaxIterError, too few stars: no match
            found = None
        total += time.perf_counter() - t0
        if found is not None and correct(found, truth):
            ok += 1
    with open(sys.argv[2], "w") as f:
        f.write(f"{total / max(len(cases), 1):.6f}\n{ok}\n{len(cases)}\n")


if __name__ == "__main__":
    main()
