#!/usr/bin/python3
"""FITS interop: files written by astropy and fpack (every compression method), and every
image unit of astropy's own test files, read by our reader give the pixels astropy reads;
damaged tile-compressed files from them fail fast; files we write are read by astropy with
the same pixels, pass fitsverify without errors, and our tile-compressed files funpack back
to the same pixels.

Usage: fits_interop.py ORLU_FITS_TOOL
Run with Debian's /usr/bin/python3 (it sees python3-astropy and python3-numpy).
"""
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import traceback
import warnings
import zlib

import numpy as np
from astropy.io import fits

warnings.simplefilter("ignore")

TOOL = sys.argv[1] if len(sys.argv) > 1 else "orlu_fits_tool"
TMP = tempfile.mkdtemp(prefix="orlu_fits_interop_")
FAILURES = []


def path(name):
    return os.path.join(TMP, name)


def our_read(fname, hdu=0, *extra, timeout=120):
    """Loads through our reader: (info dict, planes as float32 array [planes, h, w])."""
    raw = path("read.raw")
    r = subprocess.run([TOOL, "read", fname, str(hdu), raw, *extra], capture_output=True,
                       text=True, timeout=timeout)
    info = json.loads(r.stdout)
    if r.returncode != 0:
        return info, None
    data = np.fromfile(raw, dtype="<f4").reshape(info["planes"], info["height"], info["width"])
    return info, data


def our_write(planes, fname, is_float, mode="none", cards=()):
    """planes: float32 array [p, h, w]. Returns the write type."""
    raw = path("write.raw")
    np.ascontiguousarray(planes, dtype="<f4").tofile(raw)
    p, h, w = planes.shape
    r = subprocess.run([TOOL, "write", raw, str(w), str(h), str(p),
                        "float" if is_float else "int", fname, mode, *cards],
                       capture_output=True, text=True)
    out = json.loads(r.stdout)
    assert r.returncode == 0 and out["ok"], f"write failed: {r.stdout} {r.stderr}"
    return out["writetype"]


def fitsverify_ok(fname):
    r = subprocess.run(["fitsverify", fname], capture_output=True, text=True)
    ok = "0 error(s)" in r.stdout and r.returncode == 0
    assert ok, f"fitsverify reports errors for {fname}:\n{r.stdout}{r.stderr}"


def funpack_pixels(fname):
    out = path("funpacked.fits")
    if os.path.exists(out):
        os.remove(out)
    subprocess.run(["funpack", "-O", out, fname], check=True, capture_output=True)
    with fits.open(out) as h:
        return np.asarray(h[0].data, dtype=np.float64)


def case(fn):
    name = fn.__name__
    try:
        fn()
        print(f"PASS {name}")
    except Exception:  # noqa: BLE001 - every failure is reported, then the next case runs
        FAILURES.append(name)
        print(f"FAIL {name}")
        traceback.print_exc()
    return fn


def as_planes(a):
    a = np.asarray(a)
    return a.reshape((1,) + a.shape) if a.ndim == 2 else a


def assert_same(ours, expected, what):
    expected = np.asarray(expected, dtype=np.float64)
    ours = np.asarray(ours, dtype=np.float64)
    assert ours.shape == expected.shape, f"{what}: shape {ours.shape} != {expected.shape}"
    bad = np.argwhere(ours != expected)
    assert bad.size == 0, (f"{what}: {len(bad)} pixels differ, first at {tuple(bad[0])}: "
                           f"ours {ours[tuple(bad[0])]} expected {expected[tuple(bad[0])]}")


RNG = np.random.default_rng(20240607)
H, W = 23, 37

# ------------------------------------------------------------------ astropy writes, we read


@case
def every_bitpix_read():
    arrays = {
        8: RNG.integers(0, 256, (H, W)).astype(np.uint8),
        16: RNG.integers(-32768, 32768, (H, W)).astype(np.int16),
        32: RNG.integers(-2**31, 2**31, (H, W), dtype=np.int64).astype(np.int32),
        64: RNG.integers(-2**62, 2**62, (H, W), dtype=np.int64),
        -32: RNG.normal(0, 1e3, (H, W)).astype(np.float32),
        -64: RNG.normal(0, 1e6, (H, W)),
    }
    for bitpix, a in arrays.items():
        f = path(f"bitpix{bitpix}.fits")
        fits.PrimaryHDU(a).writeto(f, overwrite=True)
        with fits.open(f) as h:
            assert h[0].header["BITPIX"] == bitpix
        info, d = our_read(f)
        assert info["status"] & 0x80, info
        assert info["float"] == (bitpix < 0), info
        # Every sample is converted to the nearest float.
        assert_same(d, as_planes(a.astype(np.float32)), f"BITPIX {bitpix}")


@case
def unsigned_and_scaled_read():
    u16 = RNG.integers(0, 65536, (H, W)).astype(np.uint16)
    u32 = RNG.integers(0, 2**32, (H, W), dtype=np.int64).astype(np.uint32)
    for name, a in (("u16", u16), ("u32", u32)):
        f = path(f"{name}.fits")
        fits.PrimaryHDU(a).writeto(f, overwrite=True)
        info, d = our_read(f)
        assert info["status"] & 0x80 and not info["float"], info
        assert_same(d, as_planes(a.astype(np.float64).astype(np.float32)), name)
    # BSCALE 0.5, BZERO 10: fractions survive and the image is floating point.
    raw = RNG.integers(-3000, 3000, (H, W)).astype(np.int16)
    phys = 10.0 + 0.5 * raw.astype(np.float64)
    hdu = fits.PrimaryHDU(phys.copy())  # scale() converts the array in place
    hdu.scale("int16", bscale=0.5, bzero=10.0)
    f = path("scaled.fits")
    hdu.writeto(f, overwrite=True)
    with fits.open(f, do_not_scale_image_data=True) as h:
        assert h[0].header["BSCALE"] == 0.5 and h[0].header["BZERO"] == 10.0
        assert np.array_equal(h[0].data, raw)
    info, d = our_read(f)
    assert info["float"], info
    assert_same(d, as_planes(phys.astype(np.float32)), "scaled")


@case
def colour_read():
    for depth in (3, 4):
        a = RNG.integers(0, 60000, (depth, H, W)).astype(np.uint16)
        f = path(f"cube{depth}.fits")
        fits.PrimaryHDU(a).writeto(f, overwrite=True)
        info, d = our_read(f)
        assert info["planes"] == 3, info
        assert_same(d, a[:3].astype(np.float32), f"NAXIS3={depth}")
    a = RNG.integers(0, 200, (2, H, W)).astype(np.uint8)
    f = path("cube2.fits")
    fits.PrimaryHDU(a).writeto(f, overwrite=True)
    info, d = our_read(f)
    assert info["planes"] == 1, info
    assert_same(d, a[:1].astype(np.float32), "NAXIS3=2")


@case
def multi_extension_read():
    a1 = RNG.integers(0, 1000, (H, W)).astype(np.int16)
    a2 = RNG.normal(0, 1, (W, H)).astype(np.float32)
    table = fits.BinTableHDU.from_columns([fits.Column(name="x", format="E",
                                                       array=np.arange(100, dtype=np.float32))])
    f = path("mef.fits")
    fits.HDUList([fits.PrimaryHDU(), fits.ImageHDU(a1), table, fits.ImageHDU(a2)]).writeto(
        f, overwrite=True)
    info, d = our_read(f, 1)
    assert_same(d, as_planes(a1.astype(np.float32)), "first extension")
    info, d = our_read(f, 2)
    assert info["width"] == H and info["height"] == W, info
    assert_same(d, as_planes(a2), "second image extension behind a table")


@case
def tile_compressed_read():
    table = fits.BinTableHDU.from_columns([fits.Column(name="x", format="J",
                                                       array=np.arange(10, dtype=np.int32))])
    i16 = RNG.integers(-2000, 2000, (H, W)).astype(np.int16)
    u16 = RNG.integers(0, 65536, (H, W)).astype(np.uint16)
    i32 = RNG.integers(-2**30, 2**30, (H, W)).astype(np.int32)
    f32 = RNG.normal(100, 10, (H, W)).astype(np.float32)
    rgb = RNG.integers(0, 4000, (3, H, W)).astype(np.int16)
    hdus = [
        fits.CompImageHDU(i16, compression_type="RICE_1"),
        fits.CompImageHDU(u16, compression_type="RICE_1"),
        fits.CompImageHDU(i32, compression_type="GZIP_2"),
        fits.CompImageHDU(f32, compression_type="GZIP_2"),
        fits.CompImageHDU(rgb, compression_type="RICE_1", tile_size=(1, 7, W)),
    ]
    f = path("compressed.fits")
    fits.HDUList([fits.PrimaryHDU(), hdus[0], table] + hdus[1:]).writeto(f, overwrite=True)
    with fits.open(f) as h:
        expected = [np.asarray(h[k].data, dtype=np.float32) for k in (1, 3, 4, 5, 6)]
    for k, exp in enumerate(expected, start=1):
        info, d = our_read(f, k)
        assert info["status"] & 0x80, (k, info)
        # Quantized floats: CFITSIO and astropy undo the same dithering exactly.
        assert_same(d, as_planes(exp) if exp.ndim == 2 else exp, f"compressed HDU {k}")


# ------------------------------------------------------------------ astropy's own test files

ASTROPY_DATA = os.path.join(os.path.dirname(fits.__file__), "tests", "data")
ASTROPY_FILES = ("test0.fits", "test1.fits", "o4sp040b0_raw.fits", "comp.fits",
                 "compressed_image.fits", "compressed_float_bzero.fits", "double_ext.fits",
                 "scale.fits", "blank.fits", "arange.fits", "fixed-1890.fits", "checksum.fits",
                 "stddata.fits", "memtest.fits", "zerowidth.fits", "group.fits")


def image_units(hdul):
    """(our image index, astropy HDU index) of every image unit we can be asked for: the
    primary when it announces data, else every image extension (plain or tile-compressed)
    that has data, counted from 1 in file order; empty ones take no index."""
    primary = hdul[0].header
    if primary.get("NAXIS", 0) != 0 and primary.get("NAXIS1", 0) != 0:
        return [(0, 0)]
    units = []
    for i, hdu in enumerate(hdul):
        if i > 0 and isinstance(hdu, (fits.ImageHDU, fits.CompImageHDU)) \
                and hdu.header.get("NAXIS", 0) > 0 and hdu.data is not None:
            units.append((len(units) + 1, i))
    return units


def header_cards(fname, index):
    r = subprocess.run([TOOL, "header", fname, str(index)], capture_output=True, text=True)
    return {c[:8].strip(): c[10:].split("/")[0].strip() for c in r.stdout.splitlines()
            if len(c) > 10 and c[8] == "="}


def expected_planes(fname, index):
    """What our reader must give for image unit `index` of an astropy-read file: None for no
    image (fewer than two axes or an empty side), else float32 planes [p, h, w]: the first
    plane, or the first three when the third axis has three or more.
    Scaled integers are BZERO + BSCALE * stored value rounded once to float32 (astropy scales
    in float32 and may differ by an ulp: checked to be that close). A BLANK sample of integer
    data is not turned into NaN: it reads as BZERO + BSCALE * BLANK, like every other one."""
    with fits.open(fname) as hdul:
        hdu = hdul[index]
        data = hdu.data
        if data is None or data.ndim < 2 or 0 in data.shape:
            return None
        data = np.asarray(data, dtype=np.float64)
        compressed = isinstance(hdu, fits.CompImageHDU)
    with fits.open(fname, do_not_scale_image_data=True) as raw:
        hdr = raw[index].header  # as stored: scaling makes astropy rewrite BITPIX
        plain_int = not compressed and hdr["BITPIX"] > 0
        stored = np.asarray(raw[index].data, dtype=np.float64) if plain_int else None
    if plain_int:
        phys = hdr.get("BZERO", 0.0) + hdr.get("BSCALE", 1.0) * stored
        valid = ~np.isnan(data)
        assert not ("BLANK" not in hdr and (~valid).any()), f"{fname}: NaN without BLANK"
        if "BLANK" in hdr:
            assert np.array_equal(~valid, stored == hdr["BLANK"]), f"{fname}: NaN not at BLANK"
        assert np.allclose(phys[valid], data[valid], rtol=2e-7, atol=0), f"{fname}: scaling"
        data = phys
    if data.ndim == 2:
        data = data[None]
    else:
        data = data.reshape((-1,) + data.shape[-2:])
        data = data[:3] if data.shape[0] >= 3 else data[:1]
    return data.astype(np.float32)


@case
def astropy_test_files_read():
    for name in ASTROPY_FILES:
        f = os.path.join(ASTROPY_DATA, name)
        with fits.open(f) as hdul:
            units = image_units(hdul)
            compressed = {i for _, i in units if isinstance(hdul[i], fits.CompImageHDU)}
        if not units:
            # Tables only, or a primary with an empty side: nothing to open.
            info, d = our_read(f, 1)
            assert not info["status"] & 0x80, (name, info)
        for k, index in units:
            what = f"{name} image {k} (HDU {index})"
            exp = expected_planes(f, index)
            info, d = our_read(f, k)
            if exp is None:
                assert not info["status"] & 0x80, (what, info)
                continue
            assert info["status"] & 0x80, (what, info)
            assert_same(d, exp, what)
        if units and units[0][1] > 0:
            # The count the viewer opens the further images by, and each image's index.
            first = header_cards(f, 1)
            count = int(first["QVIM_CNT"]) if "QVIM_CNT" in first else 1
            assert count == len(units), (name, count, units)
            for k, index in units:
                if index in compressed:
                    continue  # the compressed form is rebuilt without the index card
                cards = header_cards(f, k)
                assert int(cards.get("QVIM_IDX", 0)) == k, (name, k, cards)


@case
def primary_scaling_stays_with_the_primary():
    # The primary announces no data but carries BZERO 32768 (like an HST frame); the
    # extensions, tile-compressed and plain, have no scaling of their own.
    primary = fits.PrimaryHDU()
    primary.header["BZERO"] = 32768
    primary.header["BSCALE"] = 1
    primary.header["BLANK"] = -1
    a = (RNG.integers(-3000, 3000, (H, W))).astype(np.int16)
    f = path("primary_bzero.fits")
    fits.HDUList([primary, fits.CompImageHDU(a, compression_type="RICE_1"),
                  fits.ImageHDU(a)]).writeto(f, overwrite=True)
    with fits.open(f) as h:
        assert h[0].header["BZERO"] == 32768
        for k in (1, 2):
            assert_same(as_planes(h[k].data), as_planes(a), f"astropy HDU {k}")
    for k in (1, 2):
        info, d = our_read(f, k)
        assert info["status"] & 0x80 and not info["float"], (k, info)
        assert_same(d, as_planes(a), f"image {k}")
        cards = subprocess.run([TOOL, "header", f, str(k)], capture_output=True, text=True,
                               check=True).stdout.splitlines()
        keys = {c[:8].strip() for c in cards}
        assert not keys & {"BZERO", "BSCALE", "BLANK"}, (k, cards)


FPACK_METHODS = (("RICE_1", ["-r"]), ("GZIP_1", ["-g1"]), ("GZIP_2", ["-g2"]),
                 ("PLIO_1", ["-p"]), ("HCOMPRESS_1", ["-h"]), ("NOCOMPRESS", ["-d"]))


@case
def fpack_every_method_read():
    """Files packed by fpack with every method it offers for 8-, 16- and 32-bit integers and
    floats (quantized, and lossless with GZIP) read as astropy (NOCOMPRESS, which astropy
    does not read: as funpack) reads them."""
    y, x = np.mgrid[0:H, 0:W]
    smooth = 40 + 3 * x + 2 * y
    sources = {
        "u8": (smooth + RNG.integers(0, 4, (H, W))).astype(np.uint8),
        "i16": (smooth * 30 - 500 + RNG.integers(0, 50, (H, W))).astype(np.int16),
        "i32": (smooth * 100000 - 10**6 + RNG.integers(0, 5000, (H, W))).astype(np.int32),
        "f32": (smooth + RNG.normal(0, 2, (H, W))).astype(np.float32),
    }
    done = []
    for kind, a in sources.items():
        src = path(f"fpack_src_{kind}.fits")
        fits.PrimaryHDU(a).writeto(src, overwrite=True)
        for method, flags in FPACK_METHODS:
            for extra in ([], ["-q", "0"]) if kind == "f32" else ([],):
                if extra and not method.startswith("GZIP"):
                    continue  # lossless floats: GZIP only
                out = path(f"fpack_{method}_{kind}{'_lossless' if extra else ''}.fits.fz")
                if os.path.exists(out):
                    os.remove(out)
                r = subprocess.run(["fpack", *flags, *extra, "-O", out, src], capture_output=True)
                if r.returncode != 0:
                    # fpack codes no float PLIO, no 32-bit PLIO, no 8-bit NOCOMPRESS.
                    assert (method, kind) in (("PLIO_1", "f32"), ("PLIO_1", "i32"),
                                              ("NOCOMPRESS", "u8")), (method, kind, r.stderr)
                    continue
                with fits.open(out) as h:
                    assert h[1]._header["ZCMPTYPE"] == method
                    if method != "NOCOMPRESS":
                        expected = np.asarray(h[1].data, dtype=np.float32)
                if method == "NOCOMPRESS":
                    expected = funpack_pixels(out).astype(np.float32)
                if kind != "f32" or extra:
                    assert_same(expected, a.astype(np.float32), f"{out}: lossless")
                info, d = our_read(out, 1)
                assert info["status"] & 0x80, (out, info)
                assert_same(d, as_planes(expected), out)
                done.append(f"{method}/{kind}{'/lossless' if extra else ''}")
    assert len(done) == 23, done
    # Tiles of several rows that do not divide the image: partial tiles at both edges.
    for method, flags in FPACK_METHODS[:5]:
        out = path(f"fpack_tiles_{method}.fits.fz")
        if os.path.exists(out):
            os.remove(out)
        subprocess.run(["fpack", *flags, "-t", "10,5", "-O", out, path("fpack_src_i16.fits")],
                       check=True, capture_output=True)
        with fits.open(out) as h:
            # (HCOMPRESS makes its tiles 6 rows high: it avoids a last tile of 2 rows.)
            assert h[1]._header["ZTILE1"] == 10 and h[1]._header["ZTILE2"] in (5, 6), method
            expected = np.asarray(h[1].data, dtype=np.float32)
        assert_same(expected, sources["i16"].astype(np.float32), f"{out}: lossless")
        info, d = our_read(out, 1)
        assert info["status"] & 0x80, (out, info)
        assert_same(d, as_planes(expected), out)


@case
def compressed_without_index_is_one_image():
    """A tile-compressed image alone in its file, written by astropy or packed by fpack: no
    image index card, so the viewer must learn from the count that there is one image (no
    QVIM_CNT above 1) and find no second one; the pixels are astropy's."""
    a = (RNG.integers(-3000, 3000, (H, W))).astype(np.int16)
    src = path("single_src.fits")
    fits.PrimaryHDU(a).writeto(src, overwrite=True)
    made = path("single_astropy.fits")
    fits.HDUList([fits.PrimaryHDU(), fits.CompImageHDU(a, compression_type="RICE_1")]).writeto(
        made, overwrite=True)
    packed = path("single_fpack.fits.fz")
    if os.path.exists(packed):
        os.remove(packed)
    subprocess.run(["fpack", "-O", packed, src], check=True, capture_output=True)
    for f in (made, packed):
        with open(f, "rb") as h:
            assert b"QVIM_IDX" not in h.read(), f
        with fits.open(f) as h:
            expected = as_planes(np.asarray(h[1].data, dtype=np.float32))
        info, d = our_read(f, 1)
        assert info["status"] & 0x80, (f, info)
        assert_same(d, expected, f)
        cards = header_cards(f, 1)
        assert int(cards.get("QVIM_CNT", 1)) == 1 and "QVIM_IDX" not in cards, (f, cards)
        info, _ = our_read(f, 2)
        assert not info["status"] & 0x80, (f, "a second image", info)


def tile_runs_out(tile):
    """The deflate stream of a tile ends early: no error, but no end either."""
    d = zlib.decompressobj(15 + 32)
    try:
        d.decompress(tile)
    except zlib.error:
        return False
    return not d.eof


@case
def damaged_gzip_tiles_fail_fast():
    """A GZIP_2 file made by astropy (50 x 40, 16-bit, one row per tile) with a few hundred
    bytes of its heap duplicated in place: a tile whose stream now runs out made CFITSIO grow
    its output buffer for minutes. The load fails at once."""
    y, x = np.mgrid[0:40, 0:50]
    a = (1000 + 10 * x + 5 * y + RNG.integers(0, 8, (40, 50))).astype(np.int16)
    f = path("gzip2.fits")
    fits.HDUList([fits.PrimaryHDU(), fits.CompImageHDU(a, compression_type="GZIP_2")]).writeto(
        f, overwrite=True)
    with fits.open(f) as h:
        loc = h[1].fileinfo()["datLoc"]
        assert h[1]._header["ZTILE2"] == 1 and h[1]._header["NAXIS1"] == 8
    info, d = our_read(f, 1)
    assert_same(d, as_planes(a), "undamaged")
    good = open(f, "rb").read()
    heap = loc + 40 * 8
    tiles = [struct.unpack(">ii", good[loc + 8 * r:loc + 8 * r + 8]) for r in range(40)]
    # The start of a longer tile copied over a shorter one: 300 bytes from tile j onto tile i.
    i = min(range(40), key=lambda r: (tiles[r][0], r))
    j = max(range(40), key=lambda r: (tiles[r][0], -r))
    assert tiles[j][0] > tiles[i][0], tiles
    n = 300
    src, dst = heap + tiles[j][1], heap + tiles[i][1]
    n = min(n, len(good) - max(src, dst))
    bad = bytearray(good)
    bad[dst:dst + n] = good[src:src + n]
    size, offset = tiles[i]
    assert tile_runs_out(bytes(bad[heap + offset:heap + offset + size])), "damage not as meant"
    damaged = path("gzip2_damaged.fits")
    with open(damaged, "wb") as out:
        out.write(bad)
    start = time.monotonic()
    info, d = our_read(damaged, 1, timeout=30)
    elapsed = time.monotonic() - start
    assert info["status"] == 0x500, info
    assert elapsed < 2.0, f"took {elapsed:.2f} s"


@case
def hcompress_tile_sides_checked():
    """An fpack HCOMPRESS_1 file whose tile announces more rows than the tile has: CFITSIO's
    decoder cleared that many rows in the tile's buffer (megabytes past its end). Refused."""
    a = RNG.integers(0, 3000, (H, W)).astype(np.int16)
    src = path("hc_src.fits")
    fits.PrimaryHDU(a).writeto(src, overwrite=True)
    out = path("hc.fits.fz")
    if os.path.exists(out):
        os.remove(out)
    subprocess.run(["fpack", "-h", "-O", out, src], check=True, capture_output=True)
    with fits.open(out) as h:
        loc = h[1].fileinfo()["datLoc"]
        rows, row_bytes = h[1]._header["NAXIS2"], h[1]._header["NAXIS1"]
        assert rows == 1 and h[1]._header["ZTILE2"] == H
    info, d = our_read(out, 1)
    assert_same(d, as_planes(a), "undamaged")
    good = open(out, "rb").read()
    size, offset = struct.unpack(">ii", good[loc:loc + 8])
    tile = loc + rows * row_bytes + offset
    assert good[tile:tile + 2] == b"\xdd\x99"
    assert struct.unpack(">ii", good[tile + 2:tile + 10]) == (H, W)
    for sides in ((H * 400, W), (H, W + 1), (W, H)):
        bad = bytearray(good)
        bad[tile + 2:tile + 10] = struct.pack(">ii", *sides)
        damaged = path("hc_damaged.fits")
        with open(damaged, "wb") as f:
            f.write(bad)
        info, d = our_read(damaged, 1)
        assert info["status"] == 0x500, (sides, info)


# ------------------------------------------------------------------ we write, peers read


def check_written(planes, is_float, mode, expected_type, name, cards=()):
    f = path(name)
    t = our_write(planes, f, is_float, mode, cards)
    assert t == expected_type, f"{name}: write type {t}, expected {expected_type}"
    assert os.path.getsize(f) % 2880 == 0, f"{name}: size not a multiple of 2880"
    expected = planes.astype(np.float64) if is_float else np.round(planes.astype(np.float64))
    with fits.open(f) as h:
        hdu = h[1] if mode != "none" else h[0]
        data = as_planes(np.asarray(hdu.data, dtype=np.float64))
    assert_same(data, expected, f"{name} read by astropy")
    fitsverify_ok(f)
    if mode != "none":
        assert_same(as_planes(funpack_pixels(f)), expected, f"{name} after funpack")
    info, ours = our_read(f)
    assert_same(ours, expected, f"{name} read back by us")
    return f


@case
def every_write_type():
    base = RNG.integers(0, 256, (1, H, W)).astype(np.float32)
    halves = base.copy()
    halves[0, 0, :6] = [0.5, 1.5, 2.5, 3.5, 254.5, 253.5]  # ties go to the even neighbour
    sets = [
        (halves, False, 8),
        (base - 300, False, 16),                                # -300 .. -45
        (base * 250, False, 17),                                # 0 .. 63750
        (base * 1e6 - 1e8, False, 32),
        (RNG.normal(0, 1, (1, H, W)).astype(np.float32), True, 33),
    ]
    for k, (planes, is_float, t) in enumerate(sets):
        for mode in ("none", "compressed"):
            check_written(planes, is_float, mode, t, f"w{t}_{k}_{mode}.fits")


@case
def colour_write():
    rgb = RNG.integers(0, 65536, (3, H, W)).astype(np.float32)
    for mode in ("none", "compressed"):
        f = check_written(rgb, False, mode, 17, f"rgb_{mode}.fits")
        with fits.open(f) as h:
            hdu = h[1] if mode != "none" else h[0]
            assert hdu.header["NAXIS"] == 3 and hdu.header["NAXIS3"] == 3
            if mode != "none":
                assert hdu._header["ZCMPTYPE"] == "RICE_1"  # colour integers always RICE


@case
def gzip_and_rice_methods():
    # A strong checkerboard selects GZIP_2 for integers; noise selects RICE_1.
    y, x = np.mgrid[0:H, 0:W]
    checker = np.where((x + y) % 2 == 0, 1000, 20).astype(np.float32)[None]
    checker += RNG.integers(0, 3, (1, H, W)).astype(np.float32)
    noise = RNG.integers(0, 60000, (1, H, W)).astype(np.float32)
    floats = RNG.normal(0, 1, (1, H, W)).astype(np.float32)
    for planes, is_float, method, name in ((checker, False, "GZIP_2", "checker"),
                                           (noise, False, "RICE_1", "noise"),
                                           (floats, True, "GZIP_2", "floats")):
        t = 33 if is_float else (16 if name == "checker" else 17)
        f = check_written(planes, is_float, "compressed", t, f"method_{name}.fits")
        with fits.open(f) as h:
            assert h[1]._header["ZCMPTYPE"] == method, (name, h[1]._header["ZCMPTYPE"])


@case
def wide_descriptors_write():
    planes = RNG.integers(-30000, 30000, (1, H, W)).astype(np.float32)
    f = check_written(planes, False, "wide", 16, "wide.fits")
    with fits.open(f) as h:
        assert h[1]._header["TFORM1"].startswith("1QB"), h[1]._header["TFORM1"]


@case
def stale_cards_removed():
    planes = RNG.normal(0, 1, (1, H, W)).astype(np.float32)
    cards = ("CHECKSUM = 'ABCDEFGHIJKLMNOP'", "DATASUM = '12345'", "BLANK = -32768",
             "ZQUANTIZ = 'SUBTRACTIVE_DITHER_1'")
    for mode in ("none", "compressed"):
        f = check_written(planes, True, mode, 33, f"stale_{mode}.fits", cards)
        with fits.open(f) as h:
            hdr = h[1]._header if mode != "none" else h[0].header
            for k in ("CHECKSUM", "DATASUM", "BLANK"):
                assert k not in hdr, (mode, k)
            if mode != "none":
                assert hdr["ZQUANTIZ"] == "NONE"


@case
def big_rows_write():
    # Rows wider than one RICE block and more rows than one batch of tiles.
    planes = RNG.integers(0, 65536, (1, 1100, 1037)).astype(np.float32)
    check_written(planes, False, "compressed", 17, "big.fits")


if __name__ == "__main__":
    try:
        if FAILURES:
            print(f"{len(FAILURES)} failed: {', '.join(FAILURES)}")
            sys.exit(1)
        print("all interop checks passed")
    finally:
        shutil.rmtree(TMP, ignore_errors=True)
