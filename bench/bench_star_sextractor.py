#!/usr/bin/python3
"""The star finder's second peer: SExtractor (`source-extractor`) on a FITS file, timed.

usage: bench_star_sextractor.py FILE.fits OUT.txt [REPEATS]
Writes OUT.txt as bench_star_sep.py does: the best wall time in seconds on the first line,
then "x y" per object, 0-based pixel centres (SExtractor counts from 1). Each run is the
whole program on the file (reading included: it has no other way in), on one thread.

The configuration is written here, in a temporary folder, and matches what the sep script
asks of sep's defaults, so that the two peers differ in code rather than in settings:
background meshes of 64 px filtered over 3 × 3 meshes, detection at 1.5 × the local rms on
the image filtered by the 3 × 3 "1 2 1" kernel, at least 5 pixels, 32 deblending levels at
a contrast of 0.005, cleaning on. The catalogue holds the barycentres (X_IMAGE, Y_IMAGE,
what sep reports as x, y), the auto and 6 px aperture fluxes and the flags.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

CONFIG = """\
CATALOG_NAME     {catalog}
CATALOG_TYPE     ASCII
PARAMETERS_NAME  {param}
DETECT_TYPE      CCD
DETECT_MINAREA   5
THRESH_TYPE      RELATIVE
DETECT_THRESH    1.5
ANALYSIS_THRESH  1.5
FILTER           Y
FILTER_NAME      {conv}
DEBLEND_NTHRESH  32
DEBLEND_MINCONT  0.005
CLEAN            Y
CLEAN_PARAM      1.0
MASK_TYPE        CORRECT
WEIGHT_TYPE      NONE
PHOT_APERTURES   6
PHOT_AUTOPARAMS  2.5,3.5
SATUR_LEVEL      65535.0
GAIN             0.0
BACK_TYPE        AUTO
BACK_SIZE        64
BACK_FILTERSIZE  3
BACKPHOTO_TYPE   GLOBAL
CHECKIMAGE_TYPE  NONE
MEMORY_OBJSTACK  30000
MEMORY_PIXSTACK  5000000
MEMORY_BUFSIZE   1024
VERBOSE_TYPE     QUIET
WRITE_XML        N
NTHREADS         1
"""

PARAMS = "X_IMAGE\nY_IMAGE\nFLUX_AUTO\nFLUX_APER\nFLAGS\n"
KERNEL = "CONV NORM\n1 2 1\n2 4 2\n1 2 1\n"


def main():
    if len(sys.argv) < 3:
        sys.exit("usage: bench_star_sextractor.py FILE.fits OUT.txt [REPEATS]")
    path, out = os.path.abspath(sys.argv[1]), sys.argv[2]
    repeats = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    exe = shutil.which("source-extractor") or shutil.which("sex")
    if exe is None:
        sys.exit("bench_star_sextractor: source-extractor is not installed")
    with tempfile.TemporaryDirectory(prefix="orlu_sex_") as tmp:
        catalog = os.path.join(tmp, "out.cat")
        param = os.path.join(tmp, "default.param")
        conv = os.path.join(tmp, "default.conv")
        config = os.path.join(tmp, "default.sex")
        with open(param, "w") as f:
            f.write(PARAMS)
        with open(conv, "w") as f:
            f.write(KERNEL)
        with open(config, "w") as f:
            f.write(CONFIG.format(catalog=catalog, param=param, conv=conv))
        times = []
        for _ in range(max(repeats, 1)):
            if os.path.exists(catalog):
                os.remove(catalog)
            t0 = time.perf_counter()
            run = subprocess.run([exe, path, "-c", config], cwd=tmp, capture_output=True,
                                 text=True)
            times.append(time.perf_counter() - t0)
            if run.returncode != 0 or not os.path.exists(catalog):
                sys.exit(f"bench_star_sextractor: source-extractor failed ({run.returncode}): "
                         f"{run.stderr.strip()[-500:]}")
        rows = []
        with open(catalog) as f:
            for line in f:
                if line.startswith("#") or not line.strip():
                    continue
                cols = line.split()
                rows.append((float(cols[0]) - 1, float(cols[1]) - 1))
    with open(out, "w") as f:
        f.write(f"{min(times):.6f}\n")
        for x, y in rows:
            f.write(f"{x:.4f} {y:.4f}\n")


if __name__ == "__main__":
    main()
