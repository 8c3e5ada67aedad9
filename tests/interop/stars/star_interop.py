#!/usr/bin/python3
"""Star files and star databases against Python and astropy.

Our side (the probe) writes a star file and a star database of known stars; Python reads
every number back and astropy reads the sexagesimal texts. Then astropy writes a star database
and a photometry list, and the probe must read the same sky positions from them. Stars close
to the equator south of it ("-00 ..") check that the sign of a zero degree survives.
Usage: star_interop.py PROBE
"""
import math
import os
import random
import subprocess
import sys
import tempfile

import astropy.units as u
from astropy.coordinates import SkyCoord

failures = []


def check(cond, what):
    if not cond:
        failures.append(what)


def stars():
    rng = random.Random(21)
    out = []
    for i in range(40):
        sky = i % 4 != 3
        ra = rng.uniform(0, 360) if sky else 999.0
        dec = rng.uniform(-89, 89) if sky else 99.0
        if i % 5 == 0 and sky:
            dec = -rng.uniform(0.0001, 0.9)  # "-00 mm ss"
        mag = round(rng.uniform(-1, 16), 3) if i % 3 else 99.0
        flux = rng.uniform(0, 2e6) if i % 2 else rng.uniform(0, 2)  # float-image fluxes
        name = f"S {i}" if i % 2 else ""
        out.append(dict(xc=round(rng.uniform(0, 4000), 2), yc=round(rng.uniform(0, 3000), 2),
                        flux=flux, ra=ra, dec=dec, mag=mag, ref=int(i % 3 == 1), name=name))
    return out


def sexagesimal(ra_text, dec_text):
    c = SkyCoord(f"{ra_text} {dec_text}", unit=(u.hourangle, u.deg))
    return c.ra.deg, c.dec.deg


def check_our_files(probe, tmp):
    given = stars()
    sta, db = os.path.join(tmp, "out.sta"), os.path.join(tmp, "out.txt")
    lines = "".join(f"{s['xc']!r} {s['yc']!r} {s['flux']!r} {s['ra']!r} {s['dec']!r} "
                    f"{s['mag']!r} {s['ref']} {s['name']}\n" for s in given)
    subprocess.run([probe, "write", sta, db], input=lines, text=True, check=True)
    with open(sta, encoding="utf-8") as f:
        rows = f.read().split("\n")
    check(rows[0] == "Quorvane 9 star file", "title line")
    rows = [r for r in rows[2:] if r.strip()]
    check(len(rows) == len(given), f"{len(rows)} star lines")
    for s, row in zip(given, rows):
        name = ""
        if '"' in row:
            a, b = row.index('"'), row.rindex('"')
            name, row = row[a + 1:b], row[:a]
        t = row.split()
        sky = s["ra"] <= 360
        check(len(t) == (26 if sky else 20), f"{len(t)} numbers in {row!r}")
        check(name == s["name"], f"name {name!r} != {s['name']!r}")
        check(abs(float(t[0]) - s["xc"]) < 0.006 and abs(float(t[1]) - s["yc"]) < 0.006,
              f"position {t[0]} {t[1]}")
        check(float(t[2]) == s["flux"], f"flux {t[2]} != {s['flux']!r}")
        check(t[13] == f"{round(s['xc']):05d}" or abs(int(t[13]) - s["xc"]) <= 0.5,
              f"X {t[13]}")
        if sky:
            check(abs(float(t[3]) - s["ra"]) <= 5e-7 and abs(float(t[4]) - s["dec"]) <= 5e-7,
                  f"degrees {t[3]} {t[4]} for {s['ra']} {s['dec']}")
            check(math.copysign(1, float(t[4])) == math.copysign(1, s["dec"]),
                  f"sign of {t[4]}")
            ra, dec = sexagesimal(" ".join(t[20:23]), " ".join(t[23:26]))
            # The texts show 0.001 s of time and 0.01″, rounded.
            dra = abs((ra - s["ra"] + 180) % 360 - 180) * math.cos(math.radians(s["dec"]))
            check(dra * 3600 <= 0.0076 and abs(dec - s["dec"]) * 3600 <= 0.0051,
                  f"sexagesimal {t[20:26]} for {s['ra']} {s['dec']}")
        else:
            check(t[3] == "999.000000" and t[4] == "99.000000", f"no sky {t[3]} {t[4]}")
        check((float(t[5]) == s["mag"]) if s["mag"] < 99 else t[5] == "99.000", f"mag {t[5]}")
    # The database: the stars with coordinates, the magnitude of photometric references.
    with open(db, encoding="utf-8") as f:
        dbl = [r for r in f.read().split("\n")[1:] if r.strip()]
    with_sky = [s for s in given if s["ra"] <= 360]
    check(len(dbl) == len(with_sky), f"{len(dbl)} database lines")
    for s, row in zip(with_sky, dbl):
        name = ""
        if '"' in row:
            a, b = row.index('"'), row.rindex('"')
            name, row = row[a + 1:b], row[:a]
        t = row.split()
        ra, dec = sexagesimal(" ".join(t[0:3]), " ".join(t[3:6]))
        dra = abs((ra - s["ra"] + 180) % 360 - 180) * math.cos(math.radians(s["dec"]))
        check(dra * 3600 <= 0.0076 and abs(dec - s["dec"]) * 3600 <= 0.0051,
              f"database {row!r} for {s['ra']} {s['dec']}")
        want_mag = s["ref"] and s["mag"] < 99
        check(len(t) == (7 if want_mag else 6), f"database numbers {row!r}")
        if want_mag:
            check(abs(float(t[6]) - s["mag"]) < 0.0005, f"database mag {t[6]}")
        check(name == s["name"], f"database name {name!r}")
    # And the probe reads its own database back through the importer's parser.
    out = subprocess.run([probe, "read", db], capture_output=True, text=True, check=True)
    got = out.stdout.split("\n")
    check(got[0] == "ok 2", f"database read: {got[0]}")
    entries = [g.split(" ", 4) for g in got[1:] if g.startswith("entry")]
    check(len(entries) == len(with_sky), f"{len(entries)} database entries")
    for s, e in zip(with_sky, entries):
        check(abs(float(e[2]) - s["dec"]) * 3600 <= 0.0051, f"entry dec {e[2]} for {s['dec']}")


def check_astropy_files(probe, tmp):
    rng = random.Random(7)
    coords = [SkyCoord(rng.uniform(0, 360) * u.deg, rng.uniform(-85, 85) * u.deg)
              for _ in range(20)]
    coords += [SkyCoord(123.4 * u.deg, -0.2 * u.deg), SkyCoord(5.0 * u.deg, -0.0125 * u.deg)]
    db = os.path.join(tmp, "astropy_db.txt")
    with open(db, "w", encoding="utf-8") as f:
        f.write("Quorvane stars database\n")
        f.write("; a comment line\n\n")
        for i, c in enumerate(coords):
            text = c.to_string("hmsdms", sep=" ", precision=4, pad=True, alwayssign=True)
            mag = f"  {10 + i / 10:.2f}" if i % 2 else ""
            f.write(f"{text}{mag}   \"C {i}\"\n")
    out = subprocess.run([probe, "read", db], capture_output=True, text=True, check=True)
    got = out.stdout.split("\n")
    check(got[0] == "ok 2", f"astropy database: {got[0]}")
    entries = [g.split(" ", 4) for g in got[1:] if g.startswith("entry")]
    check(len(entries) == len(coords), f"{len(entries)} entries from astropy")
    for i, (c, e) in enumerate(zip(coords, entries)):
        want = SkyCoord(c.to_string("hmsdms", sep=" ", precision=4, pad=True, alwayssign=True),
                        unit=(u.hourangle, u.deg))
        check(abs(float(e[1]) - want.ra.deg) < 1e-9 and abs(float(e[2]) - want.dec.deg) < 1e-9,
              f"astropy entry {i}: {e[1]} {e[2]} != {want.ra.deg} {want.dec.deg}")
        want_mag = round(10 + i / 10, 2) if i % 2 else -1
        check(abs(float(e[3]) - want_mag) < 1e-9, f"astropy mag {e[3]} != {want_mag}")
        check(e[4] == f"C {i}", f"astropy name {e[4]!r}")
    # A photometry list: the target and two comparison stars with magnitudes.
    ph = os.path.join(tmp, "phot.txt")
    with open(ph, "w", encoding="utf-8") as f:
        f.write("Quorvane photometry list\n")
        parts = [coords[-1].to_string("hmsdms", sep=" ", precision=3, pad=True, alwayssign=True)]
        for k in (0, 1):
            parts.append(coords[k].to_string("hmsdms", sep=" ", precision=3, pad=True,
                                             alwayssign=True) + f" {11.5 + k:.3f}")
        f.write("   ".join(parts) + "\n")
    out = subprocess.run([probe, "read", ph], capture_output=True, text=True, check=True)
    got = out.stdout.split("\n")
    check(got[0] == "ok 1", f"photometry: {got[0]}")
    entries = [g.split(" ", 4) for g in got[1:] if g.startswith("entry")]
    check(len(entries) == 3, f"{len(entries)} photometry entries")
    for c, e, mag in zip([coords[-1], coords[0], coords[1]], entries, [0, 11.5, 12.5]):
        check(abs(float(e[1]) - c.ra.deg) * 3600 < 0.01 and abs(float(e[2]) - c.dec.deg) * 3600
              < 0.001, f"photometry entry {e} for {c.ra.deg} {c.dec.deg}")
        check(float(e[3]) == mag, f"photometry mag {e[3]}")


def main():
    probe = sys.argv[1]
    with tempfile.TemporaryDirectory() as tmp:
        check_our_files(probe, tmp)
        check_astropy_files(probe, tmp)
    for f in failures[:30]:
        print("FAIL:", f)
    if failures:
        print(f"{len(failures)} failures")
        return 1
    print("star files: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
