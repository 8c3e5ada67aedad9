#!/usr/bin/python3
"""The plate fit's reference figure: astropy's fit_wcs_from_points with sip_degree=4.

usage: platefit_astropy.py POINTS.txt OUT.txt [REPEATS]
POINTS.txt holds "x y ra dec" per line (0-based pixels, degrees). Writes the best wall time
in seconds of the fit (TAN about the centre of the points, SIP of degree 4) to OUT.txt, then
the worst sky residual of that fit over the points in arc seconds.
"""
import sys
import time
import warnings

import numpy as np
from astropy import units as u
from astropy.coordinates import SkyCoord
from astropy.wcs.utils import fit_wcs_from_points

warnings.simplefilter("ignore")
path, out = sys.argv[1], sys.argv[2]
repeats = int(sys.argv[3]) if len(sys.argv) > 3 else 3
pts = np.loadtxt(path)
xy = (pts[:, 0], pts[:, 1])
sky = SkyCoord(pts[:, 2] * u.deg, pts[:, 3] * u.deg)
times = []
wcs = None
for _ in range(repeats + 1):
    t0 = time.perf_counter()
    wcs = fit_wcs_from_points(xy, sky, proj_point="center", sip_degree=4)
    times.append(time.perf_counter() - t0)
times = times[1:]  # the first run loads and warms
back = wcs.pixel_to_world(pts[:, 0], pts[:, 1])
worst = back.separation(sky).arcsec.max()
with open(out, "w") as f:
    f.write(f"{min(times):.9f}\n{worst:.6f}\n")
