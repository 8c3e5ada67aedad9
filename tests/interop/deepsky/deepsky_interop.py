#!/usr/bin/python3
"""The shipped catalogue files are what tools/make_catalogs.py makes from the Debian
packages' catalogues, and `orlu-cli where` gives back the source rows' positions within the
units of each file. Usage: deepsky_interop.py ORLU_CLI SOURCE_DIR"""
import filecmp
import importlib.util
import json
import os
import subprocess
import sys
import tempfile

CLI, SOURCE = sys.argv[1:3]
spec = importlib.util.spec_from_file_location("make_catalogs",
                                              os.path.join(SOURCE, "tools", "make_catalogs.py"))
mc = importlib.util.module_from_spec(spec)
spec.loader.exec_module(mc)
failures = []


def check(cond, text):
    if not cond:
        failures.append(text)


def where(names):
    out = {}
    for k in range(0, len(names), 400):
        r = subprocess.run([CLI, "where", *names[k:k + 400]], capture_output=True, text=True,
                           timeout=120)
        if r.returncode != 0:
            sys.exit(f"FAIL: orlu-cli where: exit {r.returncode}: {r.stderr}")
        out.update(json.loads(r.stdout))
    return out


def compare(label, cases, tol_ra, tol_dec):
    """cases: (designation, ra, dec) of source rows; tolerances in degrees (half of the file's
    unit for the tables)."""
    got = where([c[0] for c in cases])
    worst = 0.0
    for name, ra, dec in cases:
        pos = got.get(name)
        if pos is None:
            check(False, f"{label}: {name} not found (source {ra:.6f} {dec:.6f})")
            continue
        dra = abs((pos[0] - ra + 180) % 360 - 180)
        ddec = abs(pos[1] - dec)
        worst = max(worst, dra / tol_ra, ddec / tol_dec)
        check(dra <= tol_ra and ddec <= tol_dec,
              f"{label}: {name} at {pos}, source {ra:.6f} {dec:.6f}")
    print(f"{label}: {len(cases)} objects, worst deviation {worst:.2f} of the tolerance")


# 1. The shipped files are reproducible from the sources.
with tempfile.TemporaryDirectory() as tmp:
    sys.argv = ["make_catalogs.py", tmp]
    mc.main()
    shipped = os.path.join(SOURCE, "data", "Catalog")
    for rel in ["OpenNGC/NGC.csv", "ugc.dat", "aco.dat", "sh2.dat", "pk.dat", "png.dat",
                "pgc-leda-comp.dat"]:
        check(filecmp.cmp(os.path.join(tmp, rel), os.path.join(shipped, rel), shallow=False),
              f"{rel}: the shipped file differs from what the tool makes")

# 2. NGC/IC: every 37th object without a component suffix, first of its number.
rows = sorted(mc.read_openngc(), key=lambda r: (not r[0].startswith("IC"), r[0]))
plain, seen = [], set()
for ident, _w, ra, dec, *_ in rows:
    prefix = "IC" if ident.startswith("IC") else "NGC"
    number = ident[len(prefix):]
    if number.isdigit() and abs(dec) < 89.99 and (prefix, number) not in seen:
        seen.add((prefix, number))
        plain.append((f"{prefix} {int(number)}", ra, dec))
# Half of 0.01 s of time and of 0.1″, plus float noise.
compare("NGC/IC", plain[::37], 0.005 * 15 / 3600 + 1e-9, 0.05 / 3600 + 1e-9)

# 3. Messier through the cross-index against the other catalogue's Messier positions: a wrong
# NGC number lands degrees away, while the two catalogues' centres of one nebula differ by a
# few minutes of arc (M78: 4′). M24 (a star cloud around NGC 6603), M40 and M45 (fixed
# positions of large fields) are left out.
st = mc.read_stellarium()
mes = mc.first_by(st, "M", lambda v: v)
compare("Messier", [(f"M {n}", r["ra"], r["dec"]) for n, r in sorted(mes.items())
                    if n not in (24, 40, 45)], 0.1, 0.1)


def numbered(label, field, prefix, top, step, tol_ra, tol_dec, convert=mc.plain_int):
    by = mc.first_by(st, field, convert)
    cases = [(f"{prefix}{n}", by[n]["ra"], by[n]["dec"]) for n in sorted(by) if n <= top]
    compare(label, cases[::step], tol_ra, tol_dec)


# 4. The built-in tables, each within half of its unit.
numbered("UGC", "UGC", "UGC ", mc.UGC_COUNT, 97, 0.5 / 1200 + 1e-9, 0.5 / 1200 + 1e-9)
numbered("ACO", "ACO", "ACO ", mc.ACO_COUNT, 41, 0.0125 + 1e-9, 0.5 / 60 + 1e-9)
numbered("Sharpless", "Sh2", "SH2-", mc.SH2_COUNT, 3, 0.5 / 180 + 1e-9, 0.5 / 360 + 1e-9)
numbered("PGC", "PGC", "PGC ", mc.PGC_MAX, 797, 0.5 / 3600 + 1e-9, 0.5 / 3600 + 1e-9,
         lambda v: v if 1 <= v <= mc.PGC_MAX else None)
for label, field, prefix, key in (("PK", "PK", "PK ", mc.pk_key),
                                  ("PN G", "PNG", "PN G", mc.png_key)):
    by = {}
    for r in st:
        d = r.get(field)
        if d and key(d) is not None and key(d) not in by:
            by[key(d)] = (prefix + d, r["ra"], r["dec"])
    compare(label, list(by.values())[::23], 0.5 / 600 + 1e-9, 0.5 / 600 + 1e-9)

if failures:
    for f in failures[:40]:
        print("FAIL:", f)
    print(f"{len(failures)} failures")
    sys.exit(1)
print("deep-sky catalogues agree with their sources")
