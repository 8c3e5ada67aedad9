#!/usr/bin/python3
"""End-to-end checks of orlu-cli as a script would use it: exit codes, exact JSON keys and
values, one-line failure messages. Usage: check_cli.py CASE CLI DATA_DIR WORK_DIR"""
import json
import math
import os
import subprocess
import sys

CASE, CLI, DATA, WORK = sys.argv[1:5]
os.makedirs(WORK, exist_ok=True)

INFO_KEYS = ["width", "height", "planes", "float", "status", "min", "max", "background", "cards"]
WCS_KEYS = ["solved", "centre", "scale_arcsec", "rotation_deg", "fov_deg", "pix2sky", "sky2pix"]
PLANE_KEYS = ["background", "noise", "quantiles", "min", "max", "mean", "stddev"]


def data(name):
    return os.path.join(DATA, name)


def work(name):
    return os.path.join(WORK, name)


def run(*args):
    return subprocess.run([CLI, *args], capture_output=True, text=True, timeout=120)


def ok(*args):
    r = run(*args)
    check(r.returncode == 0, f"{args}: exit {r.returncode}, stderr {r.stderr!r}")
    check(r.stderr == "", f"{args}: unexpected stderr {r.stderr!r}")
    return r.stdout


def json_of(*args):
    out = ok(*args)
    check(out.count("\n") == 1, f"{args}: expected one line of JSON, got {out!r}")
    return json.loads(out, object_pairs_hook=lambda pairs: pairs)


def check(cond, text):
    if not cond:
        print("FAIL:", text)
        sys.exit(1)


def fails_with(message, *args, code=1):
    r = run(*args)
    check(r.returncode == code, f"{args}: exit {r.returncode}, wanted {code}")
    check(r.stdout == "", f"{args}: stdout should be empty, got {r.stdout!r}")
    lines = r.stderr.splitlines()
    check(len(lines) == 1 and message in lines[0], f"{args}: stderr {r.stderr!r} lacks {message!r}")


def keys_and_dict(pairs, want_keys, what):
    check([k for k, _ in pairs] == want_keys, f"{what}: keys {[k for k, _ in pairs]}")
    return dict(pairs)


def info(path, *extra):
    return keys_and_dict(json_of("info", path, *extra), INFO_KEYS, "info " + path)


def close(a, b):
    return a is not None and math.isclose(a, b, rel_tol=0, abs_tol=1e-9)


if CASE == "info":
    d = info(data("tiny16.fits"))
    check(d["width"] == 3 and d["height"] == 2 and d["planes"] == 1, f"size {d}")
    check(d["float"] is False, "float")
    check(d["status"] == 0x82, f"status {d['status']}")  # loaded + FITS header
    check(d["min"] == 1 and d["max"] == 6, f"range {d}")
    cards = ok("header", data("tiny16.fits")).splitlines()
    check(d["cards"] == len(cards), f"cards {d['cards']} vs {len(cards)} header lines")
    c = info(data("rgbfloat.fits"))
    check(c["planes"] == 3 and c["float"] is True and c["min"] == 1 and c["max"] == 130, f"{c}")
    # The first image of a single-image file answers to --hdu 0 and 1.
    check(info(data("tiny16.fits"), "--hdu", "1") == d, "--hdu 1")

elif CASE == "header":
    lines = ok("header", data("tiny16.fits")).splitlines()
    check(lines[0].startswith("SIMPLE  =") and lines[1].startswith("BITPIX  ="), f"{lines[:2]}")
    check(any(l.startswith("OBJECT  =") and l.endswith("'tiny'") for l in lines), "OBJECT card")
    check(lines[-1].strip() == "END", f"last card {lines[-1]!r}")

elif CASE == "stats":
    pairs = json_of("stats", data("rgbfloat.fits"))
    check([k for k, _ in pairs] == ["planes"], f"top keys {pairs}")
    planes = [keys_and_dict(p, PLANE_KEYS, "plane") for p in dict(pairs)["planes"]]
    check(len(planes) == 3, f"{len(planes)} planes")
    # main (green), red, blue: range, population mean and standard deviation by hand
    want = [([1, 2, 3, 4], 1, 4), ([10.5, 20, 30, 40], 10.5, 40), ([100, 110, 120, 130], 100, 130)]
    for p, (vals, lo, hi) in zip(planes, want):
        mean = sum(vals) / 4
        sd = math.sqrt(sum((v - mean) ** 2 for v in vals) / 4)
        check(p["min"] == lo and p["max"] == hi, f"range {p}")
        check(close(p["mean"], mean), f"mean {p['mean']} vs {mean}")
        check(math.isclose(p["stddev"], sd, rel_tol=1e-6), f"stddev {p['stddev']} vs {sd}")
        check(len(p["quantiles"]) == 3 and all(lo <= q <= hi for q in p["quantiles"]),
              f"quantiles {p['quantiles']}")
        for k in ("background", "noise"):
            check(isinstance(p[k], (int, float)), f"{k} {p[k]}")
    mono = dict(json_of("stats", data("tiny16.fits")))["planes"]
    check(len(mono) == 1, "one plane for monochrome")

elif CASE == "convert":
    src = data("tiny16.fits")
    base = info(src)
    for name, extra in (("plain.fits", []), ("rice.fits", ["--compress", "rice"]),
                        ("gzip.fit", ["--compress", "gzip"])):
        out = work(name)
        check(ok("convert", src, out, *extra) == "", "convert prints nothing")
        back = info(out)
        for k in ("width", "height", "planes", "float", "min", "max"):
            check(back[k] == base[k], f"{name}: {k} {back[k]} vs {base[k]}")
    # The tile coder follows --compress; floating-point data always get GZIP_2.
    for name, method in (("rice.fits", "RICE_1"), ("gzip.fit", "GZIP_2")):
        cards = ok("header", work(name)).splitlines()
        check(any(c.startswith("ORIG_CMP= '" + method) for c in cards), f"{name}: {method}")
    ok("convert", data("rgbfloat.fits"), work("rgbrice.fits"), "--compress", "rice")
    cards = ok("header", work("rgbrice.fits")).splitlines()
    check(any(c.startswith("ORIG_CMP= 'GZIP_2") for c in cards), "float data get GZIP_2")
    # Saved through a document: the save-time cards of the default options are there.
    cards = ok("header", work("plain.fits")).splitlines()
    keys = [c[:8].rstrip() for c in cards]
    for k in ("CREATOR", "ROWORDER", "ORLUUMIN", "ORLUUMAX", "ORLUUTYP"):
        check(k in keys, f"saved header lacks {k}")
    check(any(c.startswith("ROWORDER= 'BOTTOM-UP'") for c in cards), "ROWORDER value")
    # A colour float image survives FITS both ways.
    ok("convert", data("rgbfloat.fits"), work("rgb.fts"))
    check(info(work("rgb.fts"))["planes"] == 3, "colour kept")
    # Text image: width, height, kind, then one value per pixel.
    ok("convert", src, work("tiny.txt"))
    with open(work("tiny.txt"), "rb") as f:
        text = f.read().decode("ascii").split("\r\n")
    check(text[:5] == ["3", "2", "MONO", "1", "2"], f"text {text[:5]}")
    ok("convert", src, work("tiny.raw"))
    check(os.path.getsize(work("tiny.raw")) == 3 * 2 * 4, "raw floats")
    # PNG data keeps the pixels and carries the FITS header in its text chunk.
    ok("convert", src, work("tiny.png"))
    back = info(work("tiny.png"))
    for k in ("width", "height", "planes", "min", "max"):
        check(back[k] == base[k], f"png: {k} {back[k]} vs {base[k]}")
    check(any(c.startswith("CREATOR") for c in ok("header", work("tiny.png")).splitlines()),
          "PNG reopens with its FITS cards")

elif CASE == "failures":
    missing = work("missing.fits")
    fails_with("Incompatible file format", "info", missing)
    fails_with("Incompatible file format", "stats", missing)
    fails_with("Incompatible file format", "header", missing)
    # A document that cannot open names the file once, before the message.
    r = run("convert", missing, work("m.fits"))
    check(r.stderr == f"orlu-cli: {missing}: Incompatible file format\n",
          f"convert of a missing file: stderr {r.stderr!r}")
    dat = work("tiny.dat")
    with open(data("tiny16.fits"), "rb") as f, open(dat, "wb") as g:
        g.write(f.read())
    fails_with("Incompatible file format", "info", dat)
    fails_with("Max size is : 30000 x 30000", "info", data("wide30001.fits"))
    fails_with("Max size is : 30000 x 30000", "convert", data("wide30001.fits"), work("w.fits"))
    # A folder that does not exist: a clear failure, and no file.
    fails_with("Cannot write file to disk", "convert", data("tiny16.fits"),
               work(os.path.join("no-such-folder", "x.png")))
    check(not os.path.exists(work(os.path.join("no-such-folder", "x.png"))), "no PNG written")
    fails_with("--compress", "convert", data("tiny16.fits"), work("x.txt"), "--compress", "rice",
               code=2)
    fails_with("rice or gzip", "convert", data("tiny16.fits"), work("x.fits"), "--compress", "lzw",
               code=2)
    fails_with("--hdu", "info", data("tiny16.fits"), "--hdu", "x", code=2)
    fails_with("unknown option", "info", data("tiny16.fits"), "--frobnicate", code=2)
    fails_with("one FILE", "info", code=2)

elif CASE == "wcs":
    # A 64 × 48 image, 3.6"/pixel, east left, north up, reference pixel in the middle.
    cards = ["SIMPLE  =                    T", "BITPIX  =                   16",
             "NAXIS   =                    2", "NAXIS1  =                   64",
             "NAXIS2  =                   48", "CTYPE1  = 'RA---TAN'", "CTYPE2  = 'DEC--TAN'",
             "CRPIX1  =                 32.5", "CRPIX2  =                 24.5",
             "CRVAL1  =                150.0", "CRVAL2  =                 30.0",
             "CD1_1   =               -0.001", "CD1_2   =                  0.0",
             "CD2_1   =                  0.0", "CD2_2   =                0.001", "END"]
    path = work("solved.fits")
    with open(path, "wb") as f:
        head = "".join(c.ljust(80) for c in cards)
        f.write(head.ljust(2880).encode("ascii"))
        f.write(bytes(2880 * 3))  # 64 × 48 × 2 bytes of zeros, padded

    def pix2sky(x, y):  # the gnomonic projection, written out
        d0 = math.radians(30.0)
        xi, eta = math.radians(-0.001 * (x - 31.5)), math.radians(0.001 * (y - 23.5))
        f = math.cos(d0) - eta * math.sin(d0)
        ra = (150.0 + math.degrees(math.atan2(xi, f))) % 360
        return ra, math.degrees(math.atan2(math.sin(d0) + eta * math.cos(d0), math.hypot(xi, f)))

    def sep(a, b):
        (r1, d1), (r2, d2) = [(math.radians(r), math.radians(d)) for r, d in (a, b)]
        h = math.sin((d2 - d1) / 2) ** 2 + math.cos(d1) * math.cos(d2) * math.sin((r2 - r1) / 2) ** 2
        return math.degrees(2 * math.asin(math.sqrt(h)))

    ra0, dec0 = pix2sky(0, 0)
    pairs = json_of("wcs", path, "--pix", "0,0", "--pix", "31.5,23.5", "--sky", f"{ra0!r},{dec0!r}",
                    "--sky", "330,-30")
    d = keys_and_dict(pairs, WCS_KEYS, "wcs")
    check(d["solved"] is True, "solved")
    check(close(d["centre"][0], 150) and close(d["centre"][1], 30), f"centre {d['centre']}")
    # Measured half a pixel east of the reference: the meridian there leans by 0.0003°.
    check(abs(d["rotation_deg"]) < 1e-3, f"rotation {d['rotation_deg']}")
    fx = sep(pix2sky(0, 24), pix2sky(63, 24)) * 65 / 64
    fy = sep(pix2sky(32, 0), pix2sky(32, 47)) * 49 / 48
    check(close(d["fov_deg"][0], fx) and close(d["fov_deg"][1], fy), f"fov {d['fov_deg']}")
    check(close(d["scale_arcsec"], fx * 3600 / 64), f"scale {d['scale_arcsec']}")
    (x, y, r, dd), (x2, y2, r2, d2) = d["pix2sky"]
    check((x, y) == (0, 0) and close(r, ra0) and close(dd, dec0), f"pix2sky {d['pix2sky'][0]}")
    check(close(r2, 150) and close(d2, 30), f"pix2sky {d['pix2sky'][1]}")
    (a, b, px, py), far = d["sky2pix"]
    check(abs(px) < 1e-6 and abs(py) < 1e-6, f"sky2pix {d['sky2pix'][0]}")
    check(far == [330, -30, None, None], f"antipode {far}")
    # No solution: nulls, no failure.
    u = keys_and_dict(json_of("wcs", data("tiny16.fits"), "--pix", "1,1", "--sky", "10,10"),
                      WCS_KEYS, "wcs unsolved")
    check(u["solved"] is False and u["centre"] == [None, None], f"unsolved {u}")
    check(u["pix2sky"] == [[1, 1, None, None]] and u["sky2pix"] == [[10, 10, None, None]], f"{u}")
    fails_with("--pix", "wcs", path, "--pix", "1", code=2)
    fails_with("--sky", "wcs", path, "--sky", "a,b", code=2)
    fails_with("one FILE", "wcs", code=2)

elif CASE == "render":
    src = data("tiny16.fits")  # 3 x 2, values 1…6
    # Linear view 2…5: 1 and 2 black, 5 and 6 white, 3 and 4 a third and two thirds.
    d = keys_and_dict(json_of("render", src, work("v.png"), "--range", "2,5"), ["low", "high"],
                      "render")
    check(d == {"low": 2, "high": 5}, f"range {d}")

    def levels(png):
        ok("convert", png, work("v.txt"))
        with open(work("v.txt"), "rb") as f:
            return f.read().decode("ascii").split("\r\n")[2:-1]

    check(levels(work("v.png")) == ["MONO", "0", "0", "85", "170", "255", "255"],
          f"gray levels {levels(work('v.png'))}")
    json_of("render", src, work("n.png"), "--range", "2,5", "--palette", "negative")
    check(levels(work("n.png"))[1:] == ["255 255 255", "255 255 255", "170 170 170",
                                         "85 85 85", "0 0 0", "0 0 0"],
          f"negative {levels(work('n.png'))}")
    # Without --range: the automatic view, a proper range inside the data.
    a = dict(json_of("render", src, work("a.png")))
    check(1 <= a["low"] < a["high"] <= 6, f"auto {a}")
    fails_with("transfer", "render", src, work("x.png"), "--transfer", "sideways", code=2)
    fails_with(".png", "render", src, work("x.jpg"), code=2)
    fails_with("--range", "render", src, work("x.png"), "--range", "low", code=2)
    fails_with("Incompatible file format", "render", work("missing.fits"), work("x.png"))
    check(not os.path.exists(work("x.png")), "nothing written on failure")
elif CASE == "run":
    import shutil

    def record(body, code):
        return body.ljust(68) + "A%03d" % code

    def write(name, lines, bom=True, eol="\r\n"):
        text = ("\ufeff" if bom else "") + eol.join(lines) + eol
        with open(work(name), "w", encoding="utf-8", newline="") as f:
            f.write(text)
        return work(name)

    def plane(path):
        return keys_and_dict(json_of("stats", path)[0][1][0], PLANE_KEYS, "stats " + path)

    his = write("steps.his", ["# Quorvane 8 Processing history", "#",
                              record("Add constant: 100", 0), record("Flip horizontal", 31)])
    src = work("tiny16.fits")
    shutil.copy(data("tiny16.fits"), src)
    check(ok("run", his, src) == "", "run prints nothing")
    out = work("tiny16_run.fits")  # default: beside the input with the suffix
    p = plane(out)
    check(p["min"] == 101 and p["max"] == 106, f"run result {p}")
    cards = ok("header", out).splitlines()
    hist = [c for c in cards if c.startswith("HISTORY ")]
    check(len(hist) == 2 and hist[0].endswith("A000") and hist[1].endswith("A031"), f"{hist}")
    # Macro file, --out and --suffix, LF lines without BOM; a colour float image.
    mac = write("double.mac", ["# Quorvane 8 Macro", "name=x", "step=2;;2;"], bom=False, eol="\n")
    os.makedirs(work("out"), exist_ok=True)
    ok("run", mac, data("rgbfloat.fits"), "--out", work("out"), "--suffix", "-x2")
    d = info(work("out/rgbfloat-x2.fits"))
    check(d["planes"] == 3 and d["min"] == 2 and d["max"] == 260, f"macro result {d}")
    # A two-image step opens the stored second image.
    dual = write("dual.his", [record('Add image "%s"' % data("tiny16.fits"), 61)])
    ok("run", dual, data("tiny16.fits"), "--out", work("out"))
    p = plane(work("out/tiny16_run.fits"))
    check(p["min"] == 2 and p["max"] == 12, f"dual result {p}")
    # A failing step stops its file (nothing written) and the run exits 1; others still run.
    bad = write("bad.his", [record("Divide constant: 0", 3)])
    for f in ("tiny16_run.fits", "rgbfloat_run.fits"):
        if os.path.exists(work("out/" + f)):
            os.remove(work("out/" + f))
    r = run("run", bad, data("tiny16.fits"), "--out", work("out"))
    check(r.returncode == 1 and "Divide constant" in r.stderr, f"bad step {r}")
    check(not os.path.exists(work("out/tiny16_run.fits")), "failed file was written")
    absent = write("absent.his", [record('Defect map "%s"' % data("tiny16.fits"), 71)])
    fails_with("Defect map", "run", absent, data("tiny16.fits"), "--out", work("out"))
    # A median step replays from a history: on a flat 9 × 7 float image a hot and a cold
    # pixel (one of them on the edge) are both gone, and the image stays float.
    import struct
    flat = [10.0] * 63
    flat[4 + 3 * 9], flat[0 + 6 * 9] = 1000.0, -50.0
    cards = ["SIMPLE  =                    T", "BITPIX  =                  -32",
             "NAXIS   =                    2", "NAXIS1  =                    9",
             "NAXIS2  =                    7", "END"]
    with open(work("spots.fits"), "wb") as f:
        f.write("".join(c.ljust(80) for c in cards).ljust(2880).encode("ascii"))
        f.write(struct.pack(">63f", *flat).ljust(2880, b"\0"))
    median = write("median.his", [record("Median square: 3", 19)])
    ok("run", median, work("spots.fits"), "--out", work("out"))
    d = info(work("out/spots_run.fits"))
    check(d["float"] and d["min"] == 10 and d["max"] == 10, f"median result {d}")
    hist = [c for c in ok("header", work("out/spots_run.fits")).splitlines()
            if c.startswith("HISTORY ")]
    check(len(hist) == 1 and hist[0].endswith("A019"), f"median history {hist}")
    # Cosmetic steps replay from a history: the hot-pixel step takes the hot pixel and leaves
    # the cold one; the adaptive median then takes the cold one, and denoise keeps the flat.
    hot = write("hot.his", [record("Hot pixels, singles: 30", 10)])
    ok("run", hot, work("spots.fits"), "--out", work("out"), "--suffix", "-hot")
    d = info(work("out/spots-hot.fits"))
    check(d["float"] and d["min"] == -50 and d["max"] == 10, f"hot pixel result {d}")
    cosmetic = write("cosmetic.his", [record("Median adaptive: 100", 7),
                                      record("Denoise: 2  100  2", 53)])
    ok("run", cosmetic, work("out/spots-hot.fits"), "--out", work("out"), "--suffix", "-rep")
    d = info(work("out/spots-hot-rep.fits"))
    check(d["float"] and d["min"] == 10 and d["max"] == 10, f"cosmetic result {d}")
    hist = [c for c in ok("header", work("out/spots-hot-rep.fits")).splitlines()
            if c.startswith("HISTORY ")]
    check([h[-4:] for h in hist] == ["A010", "A007", "A053"], f"cosmetic history {hist}")
    # A repair step replays from a history: the bad row 3 of a 9 × 7 float ramp (row y holds
    # 10·y) takes the mean of rows 2 and 4, and nothing else changes.
    ramp = [10.0 * (i // 9) for i in range(63)]
    ramp[27:36] = [5000.0] * 9
    with open(work("badrow.fits"), "wb") as f:
        f.write("".join(c.ljust(80) for c in cards).ljust(2880).encode("ascii"))
        f.write(struct.pack(">63f", *ramp).ljust(2880, b"\0"))
    repair = write("repair.his", [record("Repair row: 3", 8)])
    ok("run", repair, work("badrow.fits"), "--out", work("out"))
    d = info(work("out/badrow_run.fits"))
    p = plane(work("out/badrow_run.fits"))
    check(d["float"] and d["min"] == 0 and d["max"] == 60 and abs(p["mean"] - 30) < 1e-9,
          f"repair result {d} {p}")
    hist = [c for c in ok("header", work("out/badrow_run.fits")).splitlines()
            if c.startswith("HISTORY ")]
    check(len(hist) == 1 and hist[0].endswith("A008"), f"repair history {hist}")
    # A row outside the image is refused and nothing is written.
    outside = write("outside.his", [record("Repair row: 7", 8)])
    os.remove(work("out/badrow_run.fits"))
    fails_with("outside", "run", outside, work("badrow.fits"), "--out", work("out"))
    check(not os.path.exists(work("out/badrow_run.fits")), "refused repair was written")
    # A smoothing step replays from a history: every plane of the float image is blurred
    # (its extremes pulled in) and stays float.
    gauss = write("gauss.his", [record("Gauss: 2  100", 18)])
    ok("run", gauss, data("rgbfloat.fits"), "--out", work("out"))
    orig = plane(data("rgbfloat.fits"))
    d = info(work("out/rgbfloat_run.fits"))
    p = plane(work("out/rgbfloat_run.fits"))
    check(d["planes"] == 3 and d["float"] and orig["min"] < p["min"] and p["max"] < orig["max"],
          f"gauss result {d} {p} from {orig}")
    # A colour step replays from a macro: white balance with user gains 1 and biases 100,
    # 200, 300 lifts red by 100 and lowers blue by 100 (planes: green, red, blue).
    wb = write("wb.mac", ["# Quorvane 8 Macro", "name=wb", "step=51;;6,1,1,1,6,100,200,300;"],
               bom=False, eol="\n")
    ok("run", wb, data("rgbfloat.fits"), "--out", work("out"), "--suffix", "-wb")
    b = [plane(data("rgbfloat.fits"))] + [keys_and_dict(q, PLANE_KEYS, "stats") for q in
                                          json_of("stats", data("rgbfloat.fits"))[0][1][1:]]
    a = [keys_and_dict(q, PLANE_KEYS, "stats") for q in
         json_of("stats", work("out/rgbfloat-wb.fits"))[0][1]]
    check(len(a) == 3 and [a[k]["min"] - b[k]["min"] for k in range(3)] == [0, 100, -100]
          and [a[k]["max"] - b[k]["max"] for k in range(3)] == [0, 100, -100],
          f"white balance {b} -> {a}")
    # An edge step replays from a history: Sobel of width 1 on a vertical step from 0 to 10
    # gives 20 on the two columns beside it and 0 elsewhere; a shifted gradient follows.
    step = [0.0 if i % 9 < 5 else 10.0 for i in range(63)]
    with open(work("step.fits"), "wb") as f:
        f.write("".join(c.ljust(80) for c in cards).ljust(2880).encode("ascii"))
        f.write(struct.pack(">63f", *step).ljust(2880, b"\0"))
    edges = write("edges.his", [record("Sobel: 1", 34)])
    ok("run", edges, work("step.fits"), "--out", work("out"))
    p = plane(work("out/step_run.fits"))
    check(p["min"] == 0 and p["max"] == 20 and abs(p["mean"] - 40 / 9) < 1e-4, f"sobel result {p}")
    hist = [c for c in ok("header", work("out/step_run.fits")).splitlines()
            if c.startswith("HISTORY ")]
    check(len(hist) == 1 and hist[0].endswith("A034"), f"sobel history {hist}")
    shifted = write("shifted.mac", ["# Quorvane 8 Macro", "name=g", "step=48;;0,1,0,0;"],
                    bom=False, eol="\n")
    ok("run", shifted, work("step.fits"), "--out", work("out"), "--suffix", "-g")
    p = plane(work("out/step-g.fits"))
    check(p["min"] == 0 and p["max"] == 10 and abs(p["mean"] - 10 / 9) < 1e-4,
          f"gradient result {p}")
    # A contrast step replays from a macro: isophotes every 20 on a 9 × 12 float ramp (row y
    # holds 10·y) mark the even rows 2..10 with their level and clear the rest; a step of 0
    # is refused and nothing is written.
    vramp = [10.0 * (i // 9) for i in range(108)]
    iso_cards = [c.replace("=                    7", "=                   12")
                 if c.startswith("NAXIS2") else c for c in cards]
    with open(work("vramp.fits"), "wb") as f:
        f.write("".join(c.ljust(80) for c in iso_cards).ljust(2880).encode("ascii"))
        f.write(struct.pack(">108f", *vramp).ljust(2880, b"\0"))
    iso = write("iso.mac", ["# Quorvane 8 Macro", "name=iso", "step=57;;0,1000,20,0;"],
                bom=False, eol="\n")
    ok("run", iso, work("vramp.fits"), "--out", work("out"))
    p = plane(work("out/vramp_run.fits"))
    d = info(work("out/vramp_run.fits"))
    check(d["float"] and p["min"] == 0 and p["max"] == 100 and abs(p["mean"] - 300 / 12) < 1e-6,
          f"isophotes result {d} {p}")
    hist = [c for c in ok("header", work("out/vramp_run.fits")).splitlines()
            if c.startswith("HISTORY ")]
    check(len(hist) == 1 and hist[0].endswith("A057"), f"isophotes history {hist}")
    os.remove(work("out/vramp_run.fits"))
    flat_step = write("iso0.mac", ["# Quorvane 8 Macro", "name=iso", "step=57;;0,1000,0,0;"],
                      bom=False, eol="\n")
    fails_with("step", "run", flat_step, work("vramp.fits"), "--out", work("out"))
    check(not os.path.exists(work("out/vramp_run.fits")), "refused isophotes were written")
    r = run("run", his, work("missing.fits"), data("rgbfloat.fits"), "--out", work("out"))
    check(r.returncode == 1 and os.path.exists(work("out/rgbfloat_run.fits")), f"{r}")
    fails_with("no processing steps", "run", write("empty.his", ["#"]), data("tiny16.fits"))
    fails_with("would replace", "run", his, src, "--suffix", "", code=2)
    fails_with("--out", "run", his, src, "--out", work("nowhere"), code=2)
    fails_with("FILE", "run", his, code=2)
    # Star steps replay from a history, each with its own star search: on a 160 × 120 float
    # field (sky 1000, noise 10, five Gaussian stars) removal leaves no star above the noise,
    # compression takes light out of the stars.
    import random
    rnd = random.Random(5)
    peaks = [(30.2, 25.7, 9000), (80.0, 60.0, 15000), (125.6, 90.3, 6000), (50.0, 95.0, 4000),
             (130.0, 30.0, 12000)]
    field = []
    for y in range(120):
        for x in range(160):
            v = 1000 + rnd.gauss(0, 10)
            for sx, sy, peak in peaks:
                v += peak * math.exp(-((x - sx) ** 2 + (y - sy) ** 2) / 4.5)
            field.append(v)
    cards = ["SIMPLE  =                    T", "BITPIX  =                  -32",
             "NAXIS   =                    2", "NAXIS1  =                  160",
             "NAXIS2  =                  120", "END"]
    with open(work("starfield.fits"), "wb") as f:
        f.write("".join(c.ljust(80) for c in cards).ljust(2880).encode("ascii"))
        data_bytes = struct.pack(">19200f", *field)
        f.write(data_bytes.ljust((len(data_bytes) + 2879) // 2880 * 2880, b"\0"))
    search = "20 1.5 1.2 15 28 6 2 8 1"
    before = plane(work("starfield.fits"))
    removal = write("remove.his", [record("Remove stars: 50 1 2 " + search, 76)])
    ok("run", removal, work("starfield.fits"), "--out", work("out"), "--suffix", "-rm")
    p = plane(work("out/starfield-rm.fits"))
    check(before["max"] > 10000 and p["max"] < 1100, f"stars removed {p} from {before}")
    compress = write("compress.his", [record("Compress stars: 75 1 0 0 " + search, 100)])
    ok("run", compress, work("starfield.fits"), "--out", work("out"), "--suffix", "-cs")
    p = plane(work("out/starfield-cs.fits"))
    check(1000 < p["mean"] < before["mean"] - 0.1 * (before["mean"] - 1000),
          f"stars compressed {p} from {before}")
    hist = [c for c in ok("header", work("out/starfield-cs.fits")).splitlines()
            if c.startswith("HISTORY ")]
    check(len(hist) == 1 and hist[0].endswith("A100"), f"compress history {hist}")

elif CASE == "formula":
    # Formula steps replayed in batch: from a history record (the text in quotes) and from a
    # macro (which keeps a colour split that a record cannot), and a formula that does not
    # compile failing its file.
    def record(body, code):
        return body.ljust(68) + "A%03d" % code

    def write(name, lines):
        with open(work(name), "w", encoding="utf-8", newline="") as f:
            f.write("\r\n".join(lines) + "\r\n")
        return work(name)

    def planes(path):
        return [keys_and_dict(p, PLANE_KEYS, "stats " + path) for p in json_of("stats", path)[0][1]]

    os.makedirs(work("out"), exist_ok=True)
    his = write("formula.his", ["# Quorvane 8 Processing history", "#",
                                record('Formula "v*2 + 1"', 58)])
    ok("run", his, data("tiny16.fits"), "--out", work("out"))
    before, after = planes(data("tiny16.fits"))[0], planes(work("out/tiny16_run.fits"))[0]
    check(after["min"] == 2 * before["min"] + 1 and after["max"] == 2 * before["max"] + 1,
          f"formula result {before} -> {after}")
    hist = [c for c in ok("header", work("out/tiny16_run.fits")).splitlines()
            if c.startswith("HISTORY ")]
    check(len(hist) == 1 and 'Formula "v*2 + 1"' in hist[0] and hist[0].endswith("A058"),
          f"{hist}")
    mac = write("split.mac", ["# Quorvane 8 Macro", "name=split", "step=58;;;v*2%20:%20v%20:%20v*3"])
    ok("run", mac, data("rgbfloat.fits"), "--out", work("out"))
    b, a = planes(data("rgbfloat.fits")), planes(work("out/rgbfloat_run.fits"))
    check(len(a) == 3 and a[0]["max"] == b[0]["max"] and a[1]["max"] == 2 * b[1]["max"]
          and a[2]["max"] == 3 * b[2]["max"], f"colour split {b} -> {a}")
    bad = write("bad.his", [record('Formula "v * (2"', 58)])
    os.remove(work("out/tiny16_run.fits"))
    fails_with("Syntax error", "run", bad, data("tiny16.fits"), "--out", work("out"))
    check(not os.path.exists(work("out/tiny16_run.fits")), "failed formula was written")

elif CASE == "arith":
    # Two-image steps replayed in batch: a merge from a macro, a subtraction from a history
    # record, a pair of another size refused, and a normalization refused with its reason.
    import struct

    def record(body, code):
        return body.ljust(68) + "A%03d" % code

    def write(name, lines):
        with open(work(name), "w", encoding="utf-8", newline="") as f:
            f.write("\r\n".join(lines) + "\r\n")
        return work(name)

    def flat_fits(name, w, h, value):
        cards = ["SIMPLE  =                    T", "BITPIX  =                  -32",
                 "NAXIS   =                    2", "NAXIS1  = %20d" % w, "NAXIS2  = %20d" % h, "END"]
        with open(work(name), "wb") as f:
            f.write("".join(c.ljust(80) for c in cards).ljust(2880).encode("ascii"))
            body = struct.pack(">%df" % (w * h), *([value] * (w * h)))
            f.write(body.ljust((len(body) + 2879) // 2880 * 2880, b"\0"))
        return work(name)

    os.makedirs(work("out"), exist_ok=True)
    tiny = data("tiny16.fits")
    before = info(tiny)
    # #1 becomes (v + 10) x 2, #2 stays as it is, and the operation is "Subtract": v + 20.
    mac = write("merge.mac", ["# Quorvane 8 Macro", "name=merge", "step=89;;1,10,3,2,1,0,1,0,2;" + tiny])
    ok("run", mac, tiny, "--out", work("out"))
    d = info(work("out/tiny16_run.fits"))
    check(d["min"] == before["min"] + 20 and d["max"] == before["max"] + 20, f"merge {before} -> {d}")
    hist = [c for c in ok("header", work("out/tiny16_run.fits")).splitlines() if c.startswith("HISTORY ")]
    check(len(hist) == 1 and hist[0].endswith("A089"), f"merge history {hist}")
    sub = write("sub.his", [record('Subtract "%s"' % tiny, 62)])
    ok("run", sub, tiny, "--out", work("out"))
    d = info(work("out/tiny16_run.fits"))
    check(d["min"] == 0 and d["max"] == 0, f"subtract itself {d}")
    other = flat_fits("other.fits", before["width"] + 1, before["height"], 1.0)
    fails_with("The two images must have the same size", "run",
               write("sub2.his", [record('Subtract "%s"' % other, 62)]), tiny, "--out", work("out"))
    flat = flat_fits("flat.fits", before["width"], before["height"], 5.0)
    fails_with("The spread of this image is 0", "run",
               write("norm.his", [record('Normalization scale "%s"' % tiny, 88)]), flat,
               "--out", work("out"))
    check(not os.path.exists(work("out/flat_run.fits")), "refused normalization was written")

elif CASE == "stars":
    import numpy as np
    from astropy.io import fits
    from astropy.wcs import WCS
    # A 300 x 200 16-bit field made here: six Gaussian stars of known sub-pixel centres and
    # fluxes over a sky of 1000 with noise, and a TAN solution.
    rng = np.random.default_rng(7)
    h, w = 200, 300
    truth = [(50.3, 40.7, 60000), (150.6, 100.2, 40000), (240.1, 160.8, 25000),
             (80.8, 150.4, 15000), (200.4, 50.5, 9000), (120.2, 30.9, 5000)]
    yy, xx = np.mgrid[0:h, 0:w]
    img = 1000 + rng.normal(0, 5, (h, w))
    sigma = 1.5
    for x, y, f in truth:
        img += f / (2 * np.pi * sigma ** 2) * np.exp(-((xx - x) ** 2 + (yy - y) ** 2) / (2 * sigma ** 2))
    wcs = WCS(naxis=2)
    wcs.wcs.ctype = ["RA---TAN", "DEC--TAN"]
    wcs.wcs.crpix = [150.5, 100.5]
    wcs.wcs.crval = [83.8, -5.4]
    wcs.wcs.cdelt = [-1.5 / 3600, 1.5 / 3600]
    path = work("field.fits")
    fits.PrimaryHDU(np.round(img).astype(np.uint16), header=wcs.to_header()).writeto(path, overwrite=True)

    STAR_KEYS = ["x", "y", "flux", "fwhm", "roundness", "snr", "psnr", "background", "ra", "dec"]
    pairs = json_of("stars", path)
    check([k for k, _ in pairs] == ["stars"], f"top keys {pairs}")
    stars = [keys_and_dict(s, STAR_KEYS, "star") for s in pairs[0][1]]
    fluxes = [s["flux"] for s in stars]
    check(fluxes == sorted(fluxes, reverse=True), f"not brightest first: {fluxes}")
    for x, y, f in truth:
        near = [s for s in stars if math.hypot(s["x"] - x, s["y"] - y) < 0.3]
        check(len(near) == 1, f"star at {x},{y}: {len(near)} within 0.3 px")
        s = near[0]
        sky = wcs.pixel_to_world(s["x"], s["y"])  # 0-based pixels, as the program gives them
        check(abs(s["ra"] - sky.ra.deg) < 2e-6 and abs(s["dec"] - sky.dec.deg) < 2e-6,
              f"sky of {x},{y}: {s['ra']},{s['dec']} vs astropy {sky.ra.deg},{sky.dec.deg}")
        check(abs(s["background"] - 1000) < 5 and 3 < s["fwhm"] < 4.5, f"star {s}")
    top = [keys_and_dict(s, STAR_KEYS, "star") for s in json_of("stars", path, "--max", "3",
                                                               "--sta", work("f.sta"))[0][1]]
    check([(s["x"], s["y"]) for s in top] == [(s["x"], s["y"]) for s in stars[:3]], f"--max 3 {top}")
    with open(work("f.sta"), encoding="utf-8") as f:
        lines = f.read().splitlines()
    check(len(lines) == 2 + 3 and lines[2].split()[0] == "%.2f" % top[0]["x"], f"star file {lines[:3]}")
    check(json_of("stars", path, "--snr", "1e9") == [("stars", [])], "--snr above every star")
    # Without a solution: no sky position.
    nosky = work("nosky.fits")
    fits.PrimaryHDU(np.round(img).astype(np.uint16)).writeto(nosky, overwrite=True)
    plain = json_of("stars", nosky, "--max", "1")[0][1]
    check(len(plain) == 1 and [k for k, _ in plain[0]] == STAR_KEYS[:-2], f"no solution {plain}")
    fails_with("--max", "stars", path, "--max", "-1", code=2)
    fails_with("--snr", "stars", path, "--snr", "nan", code=2)
    fails_with("FILE", "stars", code=2)
    fails_with("Cannot write", "stars", path, "--sta", work("nowhere/f.sta"))

elif CASE == "photometry":
    # Usage and failures; the calibration itself is checked against astropy in
    # tests/interop/photometry.
    tiny = data("tiny16.fits")

    def star_file(name, refs):
        path = work(name)
        with open(path, "w") as f:
            f.write("Quorvane 9 star file\nXc Yc ...\n")
            for x, y, mag, p in refs:
                f.write("%-7.2f %-7.2f %08d 999.000000 99.000000 %7.3f  -1.00   -1.00 2.50  0.90  "
                        "50.00   0 %d   %05d %05d 06 02 08  040  99.000\n" % (x, y, 0, mag, p, x, y))
        return path

    norefs = star_file("norefs.sta", [(5, 5, 99, 0), (8, 8, 99, 0)])
    fails_with("no photometric reference", "photometry", tiny, "--stars", norefs, "--out", work("o.fits"))
    check(not os.path.exists(work("o.fits")), "a failed calibration wrote its file")
    fails_with("FILE and --stars", "photometry", tiny, code=2)
    fails_with("one FILE", "photometry", tiny, tiny, "--stars", norefs, code=2)
    fails_with("FITS only", "photometry", tiny, "--stars", norefs, "--out", work("o.png"), code=2)
    fails_with("--max-oc", "photometry", tiny, "--stars", norefs, "--max-oc", "x", code=2)
    fails_with("--bogus", "photometry", tiny, "--stars", norefs, "--bogus", code=2)
    fails_with("Incompatible file format", "photometry", tiny, "--stars", work("missing.sta"))
    check("photometry FILE --stars REF.sta" in ok("--help"), "photometry in --help")

else:
    check(False, "unknown case " + CASE)
print("ok", CASE)
