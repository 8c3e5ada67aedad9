"""One processing step through `orlu-cli run`: the image written by astropy as a float FITS
file, the step as a one-line history file, the result read back by astropy. Shared by the
filter interop scripts."""
import os
import subprocess

import numpy as np
from astropy.io import fits


def record(body, code):
    """A history line: the step's text padded to 68 characters, then its code."""
    return body.ljust(68) + "A%03d" % code


def processed(cli, folder, image, body, code, dtype=np.float32):
    his = os.path.join(folder, "step.his")
    with open(his, "w", encoding="utf-8", newline="") as f:
        f.write("\ufeff" + "\r\n".join(["# Quorvane 8 Processing history", "#",
                                         record(body, code)]) + "\r\n")
    src = os.path.join(folder, "in.fits")
    fits.PrimaryHDU(image.astype(np.float32)).writeto(src, overwrite=True)
    out = os.path.join(folder, "out")
    os.makedirs(out, exist_ok=True)
    r = subprocess.run([cli, "run", his, src, "--out", out], capture_output=True, text=True)
    if r.returncode != 0:
        raise RuntimeError(f"{body}: {r.stderr}")
    with fits.open(os.path.join(out, "in_run.fits")) as hdul:
        return hdul[0].data.astype(dtype)
