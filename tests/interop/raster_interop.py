#!/usr/bin/python3
"""Raster interop: PNG, TIFF, JPEG and BMP files written by ImageMagick, libtiff's tiffcp, PIL,
ffmpeg and exiftool open in orlu-cli with the same pixels and metadata cards, and the PNG and TIFF files orlu-cli writes are read by
ImageMagick with the same pixels (and our FITS header chunk is a well-formed tEXt chunk).
A second, independent PNG decoder (zlib + unfilter, written here) reads our PNG files too.

Usage: raster_interop.py ORLU_CLI
Run with Debian's /usr/bin/python3 (python3-astropy and python3-numpy).
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import traceback
import warnings
import zlib

import numpy as np
from astropy.io import fits

warnings.simplefilter("ignore")

CLI = sys.argv[1] if len(sys.argv) > 1 else "orlu-cli"
TMP = tempfile.mkdtemp(prefix="orlu_raster_interop_")
FAILURES = []
RNG = np.random.default_rng(7)


def path(name):
    return os.path.join(TMP, name)


def run(*args):
    r = subprocess.run(list(args), capture_output=True)
    if r.returncode != 0:
        raise RuntimeError(" ".join(args) + ": " + r.stderr.decode(errors="replace"))
    return r.stdout


def ours_to_array(fname):
    """Opens through orlu-cli (convert to FITS) and returns [planes, h, w] top row first."""
    out = path("ours.fits")
    run(CLI, "convert", fname, out)
    data = fits.getdata(out).astype(np.float64)
    if data.ndim == 2:
        data = data[None]
    # Image row 0 is the bottom row; pictures start at the top.
    return data[:, ::-1, :]


def magick_to_array(fname, planes, depth=16):
    """Decodes with ImageMagick to raw samples, [planes, h, w] top row first."""
    w, h = [int(v) for v in run("identify", "-format", "%w %h", fname + "[0]").split()]
    kind = "rgb" if planes == 3 else "gray"
    raw = run("convert", fname + "[0]", "-depth", str(depth), "-endian", "MSB", f"{kind}:-")
    dt = ">u2" if depth == 16 else "u1"
    a = np.frombuffer(raw, dtype=dt).astype(np.float64).reshape(h, w, planes)
    return np.moveaxis(a, 2, 0)


def write_pnm(a, fname):
    """Writes a [planes, h, w] array of 8- or 16-bit samples as PGM/PPM (the peers' input)."""
    planes, h, w = a.shape
    maxval = 65535 if a.max() > 255 else 255
    magic = b"P6" if planes == 3 else b"P5"
    body = np.moveaxis(a, 0, 2).astype(">u2" if maxval > 255 else "u1").tobytes()
    with open(fname, "wb") as f:
        f.write(magic + b"\n%d %d\n%d\n" % (w, h, maxval) + body)


def check(name, fn):
    try:
        fn()
        print("ok   ", name)
    except Exception:
        FAILURES.append(name)
        print("FAIL ", name)
        traceback.print_exc()


def same(a, b, tol=0.0):
    assert a.shape == b.shape, (a.shape, b.shape)
    d = np.abs(a - b).max()
    assert d <= tol, f"max difference {d} above {tol}"


# ------------------------------------------------------------------------ their files, our reader

def sample(planes, depth, h=37, w=53):
    top = (1 << depth) - 1
    a = RNG.integers(0, top + 1, size=(planes, h, w)).astype(np.float64)
    a[:, 0, 0] = top
    a[:, -1, -1] = 0
    return a


def png_variants():
    cases = [
        ("gray 8", 1, 8, []),
        ("gray 16", 1, 16, []),
        ("rgb 8", 3, 8, []),
        ("rgb 16", 3, 16, []),
        ("rgb 16 interlaced", 3, 16, ["-interlace", "PNG"]),
        ("gray 8 interlaced", 1, 8, ["-interlace", "PNG"]),
    ]
    for name, planes, depth, opts in cases:
        def t(planes=planes, depth=depth, opts=opts, name=name):
            a = sample(planes, depth)
            src = path("src.pnm")
            write_pnm(a, src)
            png = path("m.png")
            kind = "Grayscale" if planes == 1 else "TrueColor"
            run("convert", src, *opts, "-type", kind, "-depth", str(depth),
                "-define", f"png:bit-depth={depth}", png)
            same(ours_to_array(png), a)
        check("png " + name, t)

    def palette():
        # A few colours: ImageMagick stores an indexed PNG.
        cols = np.array([[10, 200, 30], [250, 0, 5], [0, 0, 255], [90, 90, 90]], float)
        idx = RNG.integers(0, 4, size=(21, 33))
        a = np.moveaxis(cols[idx], 2, 0)
        src = path("pal.ppm")
        write_pnm(a, src)
        png = path("pal.png")
        run("convert", src, "-type", "Palette", "png8:" + png)
        assert open(png, "rb").read(26)[25] == 3, "not a palette PNG"
        same(ours_to_array(png), a)
    check("png palette", palette)

    def gray1():
        a = (RNG.integers(0, 2, size=(1, 19, 29)) * 255).astype(np.float64)
        src = path("bw.pgm")
        write_pnm(a, src)
        png = path("bw.png")
        run("convert", src, "-type", "Bilevel", "-depth", "1", png)
        assert open(png, "rb").read(25)[24] == 1, "not a 1-bit PNG"
        same(ours_to_array(png), a)
    check("png gray 1-bit", gray1)


def tiff_variants():
    cases = [
        ("strips 8 gray", 1, 8, ["-compress", "none"]),
        ("strips 16 rgb", 3, 16, ["-compress", "none"]),
        ("lzw 16 gray", 1, 16, ["-compress", "lzw"]),
        ("zip 8 rgb", 3, 8, ["-compress", "zip"]),
        ("tiles 16 rgb", 3, 16, ["-compress", "none", "-define", "tiff:tile-geometry=16x16"]),
        ("planar 16 rgb", 3, 16, ["-compress", "none", "-interlace", "plane"]),
    ]
    for name, planes, depth, opts in cases:
        def t(planes=planes, depth=depth, opts=opts):
            a = sample(planes, depth)
            src = path("src.pnm")
            write_pnm(a, src)
            tif = path("m.tif")
            run("convert", src, *opts, "-depth", str(depth), tif)
            same(ours_to_array(tif), a)
        check("tiff " + name, t)

    # tiffcp changes the planar layout of 8-bit files only.
    for name, depth, opts in [("tiffcp lzw", 16, ["-c", "lzw"]), ("tiffcp tiles", 16, ["-t"]),
                              ("tiffcp separate planes", 8, ["-p", "separate"]),
                              ("tiffcp one row per strip", 16, ["-r", "1"])]:
        def t(depth=depth, opts=opts):
            a = sample(3, depth)
            src = path("src.ppm")
            write_pnm(a, src)
            plain = path("plain.tif")
            run("convert", src, "-compress", "none", "-depth", str(depth), plain)
            tif = path("cp.tif")
            run("tiffcp", *opts, plain, tif)
            same(ours_to_array(tif), a)
        check(name, t)

    def floats():
        # Written here with struct (big-endian, 96-bit float RGB), as another encoder would.
        a = RNG.normal(0, 1000, size=(3, 17, 23)).astype(np.float32)
        h, w = a.shape[1:]
        data = np.moveaxis(a, 0, 2).astype(">f4").tobytes()
        entries = [(256, 4, 1, w), (257, 4, 1, h), (258, 3, 3, 8 + 2 + 12 * 10 + 4),
                   (259, 3, 1, 1), (262, 3, 1, 2), (273, 4, 1, 8 + 2 + 12 * 10 + 4 + 6),
                   (277, 3, 1, 3), (278, 4, 1, h), (279, 4, 1, len(data)), (339, 3, 1, 3)]
        ifd = struct.pack(">H", len(entries))
        for tag, typ, count, value in entries:
            v = struct.pack(">HH", value, 0) if typ == 3 and count == 1 else struct.pack(">I", value)
            ifd += struct.pack(">HHI", tag, typ, count) + v
        tif = path("f.tif")
        with open(tif, "wb") as f:
            f.write(b"MM\0\x2a" + struct.pack(">I", 8) + ifd + struct.pack(">I", 0) +
                    struct.pack(">HHH", 32, 32, 32) + data)
        same(ours_to_array(tif), a.astype(np.float64))
    check("tiff float 96-bit rgb", floats)


def info(fname):
    """orlu-cli info as a dict, and what it printed on stderr."""
    import json
    r = subprocess.run([CLI, "info", fname], capture_output=True)
    if r.returncode != 0:
        raise RuntimeError(f"info {fname}: " + r.stderr.decode(errors="replace"))
    return json.loads(r.stdout), r.stderr.decode(errors="replace")


def tiff_extra_samples():
    """Gray or RGB with an alpha, written by ImageMagick: one or three planes at the file's
    depth, the samples the peer decodes with the alpha left out."""
    cases = [
        ("gray+alpha 16 plain", 1, 16, ["-compress", "none"]),
        ("gray+alpha 16 lzw", 1, 16, ["-compress", "lzw"]),
        ("gray+alpha 16 zip tiles", 1, 16, ["-compress", "zip", "-define", "tiff:tile-geometry=16x16"]),
        # tiffcp changes the planar layout of 8-bit files only.
        ("gray+alpha 8 separate planes (tiffcp)", 1, 8, ["-compress", "none"]),
        ("rgb+alpha 8 separate planes (tiffcp)", 3, 8, ["-compress", "none"]),
        ("gray+alpha 8 plain", 1, 8, ["-compress", "none"]),
        ("gray+alpha 8 lzw", 1, 8, ["-compress", "lzw"]),
        ("rgb+alpha 16 plain", 3, 16, ["-compress", "none"]),
        ("rgb+alpha 16 lzw", 3, 16, ["-compress", "lzw"]),
        ("rgb+alpha 8 plain", 3, 8, ["-compress", "none"]),
    ]
    for name, planes, depth, opts in cases:
        def t(planes=planes, depth=depth, opts=opts, name=name):
            a = sample(planes, depth)
            alpha = sample(1, depth)
            src, asrc = path("c.pnm"), path("a.pgm")
            write_pnm(a, src)
            write_pnm(alpha, asrc)
            tif = path("ga.tif")
            run("convert", src, asrc, "-alpha", "off", "-compose", "copy_opacity", "-composite",
                "-depth", str(depth), *opts, tif)
            if "separate" in name:
                run("tiffcp", "-p", "separate", tif, path("sep.tif"))
                tif = path("sep.tif")
            layout = subprocess.run(["tiffinfo", tif], capture_output=True, text=True).stdout
            assert f"Samples/Pixel: {planes + 1}" in layout, layout
            assert "separate" not in name or "separate image planes" in layout, layout
            peer_file = tif
            if "separate" in name:
                # ImageMagick 6 misreads separate planes with an alpha: libtiff's tiffcp
                # interleaves them again for it.
                peer_file = path("contig.tif")
                run("tiffcp", "-p", "contig", tif, peer_file)
            same(magick_to_array(peer_file, planes, depth), a)  # the peers see what was written
            same(ours_to_array(tif), a)
            d, _ = info(tif)
            assert d["planes"] == planes, d
            # The file's depth: 8-bit samples only give the 8-bit status bits (0x0005).
            assert (d["status"] & 0x85) == (0x85 if depth == 8 else 0x80), d
        check("tiff " + name, t)


def tiff_metadata_and_quiet():
    """EXIF set by exiftool becomes DATE-OBS, EXPOSURE and a COMMENT card; the image
    library's libtiff prints nothing while reading such files."""
    tags = ["-DateTimeOriginal=2024:03:05 21:14:07", "-ExposureTime=1/250", "-Artist=Jane Doe"]
    for name, opts in [("plain", ["-compress", "none"]), ("lzw", ["-compress", "lzw"]),
                       ("gray+alpha lzw", ["-compress", "lzw", "-alpha", "on"])]:
        def t(opts=opts):
            src = path("m.pgm")
            write_pnm(sample(1, 16), src)
            tif = path("meta.tif")
            run("convert", src, "-depth", "16", *opts, tif)
            run("exiftool", "-q", "-overwrite_original", *tags, tif)
            cards = run(CLI, "header", tif).decode()
            assert "DATE-OBS= '2024-03-05T21:14:07'" in cards, cards
            assert "EXPOSURE=                0.004" in cards, cards
            assert "COMMENT Jane Doe" in cards, cards
            _, err = info(tif)
            assert err == "", err
        check("tiff exif metadata " + name, t)

    def jpegs():
        for kind in ("sRGB", "CMYK"):
            src = path("j.ppm")
            write_pnm(sample(3, 8, 24, 32), src)
            jpg = path("meta.jpg")
            run("convert", src, "-colorspace", kind, jpg)
            run("exiftool", "-q", "-overwrite_original", *tags, jpg)
            assert "COMMENT Jane Doe" in run(CLI, "header", jpg).decode()
            _, err = info(jpg)
            assert err == "", (kind, err)
    check("jpeg exif read without library messages", jpegs)


def linear_dng(fname, a):
    """Writes [3, h, w] 16-bit samples (top row first) as a little-endian linear DNG: one
    uncompressed strip, Photometric 34892, the DNG tags a raw decoder asks for."""
    _, h, w = a.shape
    data = np.moveaxis(a, 0, 2).astype("<u2").tobytes()
    model = b"Orlu Interop Linear\0"
    cm = [3240, -1537, -499, -969, 1876, 42, 56, -204, 1057]  # XYZ to camera, / 10000
    entries = [
        (254, 4, 1, struct.pack("<I", 0)), (256, 4, 1, struct.pack("<I", w)),
        (257, 4, 1, struct.pack("<I", h)), (258, 3, 3, struct.pack("<HHH", 16, 16, 16)),
        (259, 3, 1, struct.pack("<H", 1)), (262, 3, 1, struct.pack("<H", 34892)),
        (271, 2, 5, b"Orlu\0"), (272, 2, 5, b"Test\0"), (273, 4, 1, None),
        (274, 3, 1, struct.pack("<H", 1)), (277, 3, 1, struct.pack("<H", 3)),
        (278, 4, 1, struct.pack("<I", h)), (279, 4, 1, struct.pack("<I", len(data))),
        (284, 3, 1, struct.pack("<H", 1)), (50706, 1, 4, bytes([1, 4, 0, 0])),
        (50708, 2, len(model), model), (50717, 4, 3, struct.pack("<III", 65535, 65535, 65535)),
        (50721, 10, 9, b"".join(struct.pack("<ii", v, 10000) for v in cm)),
        (50728, 5, 3, b"".join(struct.pack("<II", n, d) for n, d in [(1, 2), (1, 1), (2, 3)])),
        (50778, 3, 1, struct.pack("<H", 21)),
    ]
    at = 8 + 2 + 12 * len(entries) + 4
    ifd, blobs = struct.pack("<H", len(entries)), b""
    for tag, typ, count, payload in entries:
        if payload is None:  # the strip follows every other value
            strip_entry = len(ifd)
            ifd += struct.pack("<HHII", tag, typ, count, 0)
        elif len(payload) <= 4:
            ifd += struct.pack("<HHI", tag, typ, count) + payload.ljust(4, b"\0")
        else:
            ifd += struct.pack("<HHII", tag, typ, count, at + len(blobs))
            blobs += payload + b"\0" * (len(payload) % 2)
    ifd = ifd[:strip_entry + 8] + struct.pack("<I", at + len(blobs)) + ifd[strip_entry + 12:]
    with open(fname, "wb") as f:
        f.write(b"II*\0" + struct.pack("<I", 8) + ifd + struct.pack("<I", 0) + blobs + data)


def libraw_accepts(fname):
    """LibRaw itself opens, unpacks and processes the file (through its C interface)."""
    import ctypes
    lib = ctypes.CDLL("libraw.so.20")
    lib.libraw_init.restype = ctypes.c_void_p
    for f in ("libraw_open_file", "libraw_unpack", "libraw_dcraw_process", "libraw_close"):
        getattr(lib, f).argtypes = [ctypes.c_void_p] + ([ctypes.c_char_p] if f == "libraw_open_file" else [])
    ctx = lib.libraw_init(0)
    try:
        return (lib.libraw_open_file(ctx, fname.encode()) == 0 and lib.libraw_unpack(ctx) == 0
                and lib.libraw_dcraw_process(ctx) == 0)
    finally:
        lib.libraw_close(ctx)


def dng_linear():
    def t():
        a = sample(3, 16, 120, 160)  # LibRaw takes visible sizes above 100 only
        dng = path("linear.dng")
        linear_dng(dng, a)
        tags = run("exiftool", "-s3", "-DNGVersion", "-PhotometricInterpretation", dng).decode()
        assert tags.split("\n")[:2] == ["1.4.0.0", "Linear Raw"], tags
        assert libraw_accepts(dng), "LibRaw refuses the linear DNG"
        d, err = info(dng)
        assert d["planes"] == 3 and err == "", (d, err)
        # Undemosaiced data of a linear file are its samples, as written.
        same(ours_to_array(dng), a)
    check("dng linear opens as colour", t)


def jpeg_variants():
    for planes in (1, 3):
        def t(planes=planes):
            a = sample(planes, 8, 48, 64)
            src = path("src.pnm")
            write_pnm(a, src)
            jpg = path("m.jpg")
            run("convert", src, "-quality", "92", jpg)
            peer = magick_to_array(jpg, planes, 8)
            ours = ours_to_array(jpg)
            # Both use libjpeg-turbo; DCT and upsampling choices may differ by a level or two.
            same(ours, peer, 3.0)
        check(f"jpeg {'gray' if planes == 1 else 'rgb'}", t)


# ------------------------------------------------------------------------ BMP

def bmp_layout(fname):
    """(header size, bits per pixel, compression) of a BMP file."""
    b = open(fname, "rb").read(64)
    hs = struct.unpack("<I", b[14:18])[0]
    if hs == 12:
        return hs, struct.unpack("<H", b[24:26])[0], 0
    return hs, struct.unpack("<H", b[28:30])[0], struct.unpack("<I", b[30:34])[0]


def peer_bmp(fname, peer="pil"):
    """RGB [3, h, w] as PIL decodes it (ffmpeg for the bit fields PIL refuses), or as
    ImageMagick does."""
    from PIL import Image
    w, h = [int(v) for v in run("identify", "-format", "%w %h", fname).split()]
    if peer == "magick":
        raw = run("convert", fname, "-depth", "8", "rgb:-")
        return np.moveaxis(np.frombuffer(raw, dtype="u1").astype(np.float64).reshape(h, w, 3), 2, 0)
    try:
        with Image.open(fname) as im:
            a = np.asarray(im.convert("RGB")).astype(np.float64)
    except (OSError, ValueError):
        raw = run("ffmpeg", "-loglevel", "error", "-i", fname, "-f", "rawvideo",
                  "-pix_fmt", "rgb24", "-")
        a = np.frombuffer(raw, dtype="u1").astype(np.float64).reshape(h, w, 3)
    return np.moveaxis(a, 2, 0)


def same_bmp(fname, channel_bits=8, peer="pil"):
    """Our pixels against the peer's. Channels narrower than 8 bits are compared as codes:
    the peers widen a 5-bit code differently (PIL truncates v·255/31, ImageMagick and ffmpeg
    repeat or shift the bits) while we round v·255/max, so only the code is common ground."""
    ours = ours_to_array(fname)
    if ours.shape[0] == 1:
        ours = np.repeat(ours, 3, axis=0)
    peer = peer_bmp(fname, peer)
    assert ours.shape == peer.shape, (ours.shape, peer.shape)
    if channel_bits < 8:
        top = (1 << channel_bits) - 1
        ours = np.round(ours * top / 255)
        peer = np.floor(peer / (1 << (8 - channel_bits)))
    same(ours, peer)


def bmp_source():
    """A picture with flat runs (RLE compresses them) and noisy stretches (literal runs)."""
    h, w = 23, 37
    a = np.zeros((3, h, w))
    for c in range(3):
        a[c] = (np.arange(w)[None, :] // 6 * 40 + np.arange(h)[:, None] // 5 * 30 + c * 70) % 256
    a[:, 8:14, 10:30] = RNG.integers(0, 256, size=(3, 6, 20))
    return a


def bmp_variants():
    src = path("bmpsrc.ppm")
    write_pnm(bmp_source(), src)
    # (name, writer prefix, options, expected header size, bits, compression, channel bits)
    magick = [
        ("os2 1-bit", "BMP2:", ["-colors", "2", "-type", "palette"], 12, 1, 0, 8),
        ("os2 4-bit", "BMP2:", ["-colors", "16", "-type", "palette"], 12, 4, 0, 8),
        ("os2 8-bit", "BMP2:", ["-colors", "200", "-type", "palette"], 12, 8, 0, 8),
        ("os2 24-bit", "BMP2:", ["-type", "truecolor"], 12, 24, 0, 8),
        ("v3 1-bit", "BMP3:", ["-colors", "2", "-type", "palette"], 40, 1, 0, 8),
        ("v3 4-bit", "BMP3:", ["-colors", "16", "-type", "palette"], 40, 4, 0, 8),
        ("v3 rle8", "BMP3:", ["-colors", "100", "-type", "palette", "-compress", "RLE"], 40, 8, 1, 8),
        ("v3 24-bit", "BMP3:", ["-type", "truecolor"], 40, 24, 0, 8),
        ("v3 32-bit", "BMP3:", ["-alpha", "on", "-define", "bmp3:alpha=true"], 40, 32, 0, 8),
        ("v4 1-bit", "BMP:", ["-type", "bilevel"], 108, 1, 0, 8),
        ("v4 gray", "BMP:", ["-type", "grayscale"], 108, 24, 0, 8),
        ("v5 4-bit", "BMP:", ["-colors", "16", "-type", "palette"], 124, 4, 0, 8),
        ("v5 rle8", "BMP:", ["-colors", "100", "-type", "palette", "-compress", "RLE"], 124, 8, 1, 8),
        ("v5 rle8 of 16 colours", "BMP:", ["-colors", "16", "-type", "palette", "-compress", "RLE"],
         124, 8, 1, 8),
        ("v5 rgb555", "BMP:", ["-define", "bmp:subtype=RGB555"], 124, 16, 3, 5),
        ("v5 24-bit", "BMP:", ["-type", "truecolor"], 124, 24, 0, 8),
        ("v5 32-bit alpha", "BMP:", ["-alpha", "set", "-channel", "A", "-evaluate", "set", "50%",
                                     "+channel"], 124, 32, 3, 8),
    ]
    for name, prefix, opts, hs, bits, comp, cbits in magick:
        def t(prefix=prefix, opts=opts, hs=hs, bits=bits, comp=comp, cbits=cbits):
            f = path("m.bmp")
            run("convert", src, *opts, prefix + f)
            assert bmp_layout(f) == (hs, bits, comp), bmp_layout(f)
            same_bmp(f, cbits)
        check("bmp imagemagick " + name, t)

    def rgb565():
        f = path("m565.bmp")
        run("convert", src, "-define", "bmp:subtype=RGB565", "BMP:" + f)
        assert bmp_layout(f) == (124, 16, 3)
        # Green has six bits: compare each channel in its own code width.
        ours = ours_to_array(f)
        peer = peer_bmp(f)
        for c, cb in enumerate((5, 6, 5)):
            top = (1 << cb) - 1
            same(np.round(ours[c] * top / 255), np.floor(peer[c] / (1 << (8 - cb))))
    check("bmp imagemagick v5 rgb565", rgb565)

    from PIL import Image
    rgb = np.moveaxis(bmp_source(), 0, 2).astype(np.uint8)
    for mode, bits in [("1", 1), ("L", 8), ("P", 8), ("RGB", 24), ("RGBA", 32)]:
        def t(mode=mode, bits=bits):
            im = Image.fromarray(rgb, "RGB")
            im = im.convert("RGBA") if mode == "RGBA" else (
                im.quantize(50) if mode == "P" else im.convert(mode))
            f = path("pil.bmp")
            im.save(f)
            assert bmp_layout(f)[1] == bits, bmp_layout(f)
            same_bmp(f)
        check(f"bmp pil {mode}", t)

    for fmt, cbits in [("bgr24", 8), ("bgra", 8), ("pal8", 8), ("gray", 8), ("monob", 8),
                       ("rgb555le", 5), ("rgb444le", 4)]:
        def t(fmt=fmt, cbits=cbits):
            f = path("ff.bmp")
            run("ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=37x23",
                "-frames:v", "1", "-pix_fmt", fmt, f)
            same_bmp(f, cbits)
        check(f"bmp ffmpeg {fmt}", t)

    def top_down():
        # PIL writes bottom-up; the same rows stored top first with a negative height, as
        # some writers store them, must give the same picture (PIL reads both ways).
        for mode in ("RGB", "P", "RGBA"):
            im = Image.fromarray(rgb, "RGB")
            im = im.quantize(50) if mode == "P" else im.convert(mode)
            f = path("bu.bmp")
            im.save(f)
            b = bytearray(open(f, "rb").read())
            off = struct.unpack("<I", b[10:14])[0]
            w, h = struct.unpack("<ii", b[18:26])
            bits = struct.unpack("<H", b[28:30])[0]
            stride = (w * bits + 31) // 32 * 4
            rows = [b[off + i * stride:off + (i + 1) * stride] for i in range(h)]
            b[22:26] = struct.pack("<i", -h)
            b[off:off + h * stride] = b"".join(reversed(rows))
            td = path("td.bmp")
            open(td, "wb").write(bytes(b))
            same(ours_to_array(td), ours_to_array(f))
            same_bmp(td)
    check("bmp top-down rows", top_down)

    def rle4():
        # No peer writes RLE4; this encoder (runs, literal runs, end of line, end of bitmap)
        # follows the format, and ImageMagick decodes the result (PIL 9.4 misreads RLE4).
        pal = [(i * 16, 255 - i * 16, (i * 40) % 256) for i in range(16)]
        idx = (bmp_source()[0] // 16).astype(int)  # top row first
        h, w = idx.shape
        data = bytearray()
        for row in idx[::-1]:
            x = 0
            while x < w:
                n = 1
                while x + n < w and n < 255 and row[x + n] == row[x]:
                    n += 1
                if n >= 2 or w - x < 3:
                    data += bytes([n, row[x] << 4 | row[x]])
                else:
                    n = min(w - x, 9)
                    nib = list(row[x:x + n]) + [0]
                    lit = bytes(nib[i] << 4 | nib[i + 1] for i in range(0, n, 2))
                    data += bytes([0, n]) + lit + (b"\0" if len(lit) % 2 else b"")
                x += n
            data += b"\0\0"
        data += b"\0\1"
        off = 14 + 40 + 64
        head = b"BM" + struct.pack("<IHHI", off + len(data), 0, 0, off)
        info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 4, 2, len(data), 2835, 2835, 16, 0)
        table = b"".join(bytes([b_, g, r, 0]) for r, g, b_ in pal)
        f = path("rle4.bmp")
        open(f, "wb").write(head + info + table + bytes(data))
        same_bmp(f, peer="magick")
    check("bmp rle4", rle4)


# ------------------------------------------------------------------------ our files, their reader

def png_chunks(data):
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    at, out = 8, []
    while at < len(data):
        n, t = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + n]
        crc = struct.unpack(">I", data[at + 8 + n:at + 12 + n])[0]
        assert crc == zlib.crc32(t + body), f"bad CRC on {t}"
        out.append((t, body))
        at += 12 + n
    return out


def decode_png(fname):
    """An independent decoder for the 8/16-bit gray and RGB files we write."""
    chunks = png_chunks(open(fname, "rb").read())
    w, h, depth, ct, _, _, lace = struct.unpack(">IIBBBBB", chunks[0][1])
    assert lace == 0
    spp = {0: 1, 2: 3, 4: 2, 6: 4}[ct]
    bpp = spp * depth // 8
    raw = zlib.decompress(b"".join(b for t, b in chunks if t == b"IDAT"))
    stride = w * bpp
    out = bytearray()
    prev = bytearray(stride)
    for y in range(h):
        f = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if f == 1:
                p = a
            elif f == 2:
                p = b
            elif f == 3:
                p = (a + b) // 2
            elif f == 4:
                q = a + b - c
                pa, pb, pc = abs(q - a), abs(q - b), abs(q - c)
                p = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
            else:
                p = 0
            line[i] = (line[i] + p) & 255
        out += line
        prev = line
    a = np.frombuffer(bytes(out), dtype=">u2" if depth == 16 else "u1").astype(np.float64)
    a = a.reshape(h, w, spp)
    text = [b for t, b in chunks if t == b"tEXt"]
    return np.moveaxis(a, 2, 0)[:3 if spp >= 3 else 1], text


def ours_written():
    for planes in (1, 3):
        for depth in (8, 16):
            def t(planes=planes, depth=depth):
                a = sample(planes, depth, 29, 41)
                src = path("in.fits")
                hdu = fits.PrimaryHDU((a[:, ::-1, :] if planes == 3 else a[0, ::-1, :]).astype(
                    np.int32))
                hdu.header["OBJECT"] = "M 42"
                hdu.header["EXPTIME"] = 12.5
                hdu.writeto(src, overwrite=True)
                png = path("ours.png")
                run(CLI, "convert", src, png)
                same(magick_to_array(png, planes, depth), a)
                mine, text = decode_png(png)
                same(mine, a)
                assert len(text) == 1 and text[0].startswith(b"FITS_HEADER\0"), text
                assert b"OBJECT  = 'M 42" in text[0] and b"EXPTIME =" in text[0], text
                tif = path("ours.tif")
                run(CLI, "convert", src, tif)
                same(magick_to_array(tif, planes, depth), a)
                run("tiffinfo", tif)  # libtiff parses the directory without complaint
            check(f"ours {'gray' if planes == 1 else 'rgb'} {depth}-bit read by peers", t)

    def big_png():
        # More than one IDAT chunk.
        a = sample(3, 16, 400, 700)
        src = path("big.fits")
        fits.writeto(src, a[:, ::-1, :].astype(np.int32), overwrite=True)
        png = path("big.png")
        run(CLI, "convert", src, png)
        assert sum(1 for t, _ in png_chunks(open(png, "rb").read()) if t == b"IDAT") > 1
        same(magick_to_array(png, 3, 16), a)
    check("ours large png read by peers", big_png)


def main():
    if not all(shutil.which(t) for t in ("convert", "tiffcp", "exiftool", "ffmpeg")):
        print("ImageMagick, libtiff-tools, exiftool and ffmpeg are needed")
        return 1
    try:
        png_variants()
        tiff_variants()
        jpeg_variants()
        bmp_variants()
        tiff_extra_samples()
        tiff_metadata_and_quiet()
        dng_linear()
        ours_written()
    finally:
        shutil.rmtree(TMP, ignore_errors=True)
    if FAILURES:
        print("failed:", ", ".join(FAILURES))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
