#!/usr/bin/python3
"""The star finder's peer: sep background + extract on a FITS file, timed in-process.

usage: bench_star_sep.py FILE.fits OUT.txt [REPEATS]
Writes to OUT.txt the best wall time in seconds on the first line, then "x y" per object
(0-based pixel centres, barycentres). The pixels are converted to float32 once before
timing; each repeat runs Background, the subtraction and extract (threshold 1.5 x the
global rms), as a caller would for a new frame.
"""
import sys
import time

import numpy as np
import sep
from astropy.io import fits

path, out = sys.argv[1], sys.argv[2]
repeats = int(sys.argv[3]) if len(sys.argv) > 3 else 3
data = np.ascontiguousarray(fits.getdata(path).astype(np.float32))
sep.set_extract_pixstack(5_000_000)
sep.set_sub_object_limit(4096)
times = []
objects = None
for _ in range(repeats + 1):
    t0 = time.perf_counter()
    bkg = sep.Background(data)
    sub = data - bkg
    objects = sep.extract(sub, 1.5, err=bkg.globalrms)
    times.append(time.perf_counter() - t0)
times = times[1:]  # the first run warms caches
with open(out, "w") as f:
    f.write(f"{min(times):.6f}\n")
    for x, y in zip(objects["x"], objects["y"]):
        f.write(f"{x:.4f} {y:.4f}\n")
