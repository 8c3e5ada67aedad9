#!/usr/bin/python3
"""Builds the deep-sky catalogue files under data/Catalog/ from the catalogues that Debian's
kstars-data (OpenNGC, as an SQLite file) and stellarium-data (the deep-sky catalogue) carry.

Usage: make_catalogs.py [OUT_DIR]     (default: data/Catalog beside this tool)

The readers of the sources are functions of this module so that checks can compare the files
we ship with the rows they came from (tests/interop/deepsky).
"""
import gzip
import os
import sqlite3
import struct
import sys

KSTARS_OPENNGC = "/usr/share/kstars/OpenNGC.kscat"
STELLARIUM_CATALOG = "/usr/share/stellarium/nebulae/default/catalog.dat"

# Record counts: each table is indexed by catalogue number, so its size is fixed.
UGC_COUNT = 12921
ACO_COUNT = 4076
SH2_COUNT = 313
PGC_MAX = 4000000  # 22 bits hold the number; larger PGC numbers are left out

# ----------------------------------------------------------------------------- OpenNGC

# KStars object types to the OpenNGC type words whose first two characters name the kind.
KSTARS_TYPE_WORD = {
    0: "*", 3: "OCl", 4: "GCl", 5: "Neb", 6: "PN", 7: "SNR", 8: "G", 13: "*Ass",
    14: "GGroup", 17: "**", 255: "Other",
}


def read_openngc(path=KSTARS_OPENNGC):
    """Rows (identifier, type word, RA degrees, Dec degrees, major ', minor ', PA, mag) of
    every NGC and IC object, identifiers as OpenNGC writes them (NGC0224, IC0080 NED01)."""
    db = sqlite3.connect(f"file:{path}?mode=ro", uri=True)
    rows = []
    for ident, typ, ra, dec, mag, major, minor, pa in db.execute(
            "select catalog_identifier, type, ra, dec, magnitude, major_axis, minor_axis, "
            "position_angle from cat"):
        if not (ident.startswith("NGC") or ident.startswith("IC")):
            continue
        rows.append((ident, KSTARS_TYPE_WORD.get(typ, "Other"), ra, dec, major, minor, pa, mag))
    return rows


def sexagesimal(value, units_per_whole, first_width):
    """value (hours or degrees, >= 0) as dd:mm:ss.f… with the fraction's units_per_whole
    steps per second, rounded once so that carries reach the minutes and the whole part."""
    n = round(value * 3600 * units_per_whole)
    frac = n % units_per_whole
    s = n // units_per_whole
    digits = len(str(units_per_whole)) - 1
    text = f"{s // 3600:0{first_width}d}:{s // 60 % 60:02d}:{s % 60:02d}"
    return text + (f".{frac:0{digits}d}" if digits else "")


def ngc_csv_lines(rows):
    """The semicolon text catalogue: IC objects first, then NGC, as the reader expects."""
    lines = ["Name;Type;RA;Dec;Const;MajAx;MinAx;PosAng;B-Mag;V-Mag"]
    for ident, word, ra, dec, major, minor, pa, mag in sorted(
            rows, key=lambda r: (not r[0].startswith("IC"), r[0])):
        ra_text = sexagesimal((ra % 360) / 15, 100, 2)
        if ra_text.startswith("24"):
            ra_text = "00" + ra_text[2:]
        dec_text = ("-" if dec < 0 else "+") + sexagesimal(abs(dec), 10, 2)
        # The reader takes degrees 0 … 89: a position on the pole has no valid text.
        if dec_text[1:3] == "90":
            continue
        axis = lambda v: "" if v is None else f"{v:.2f}"
        fields = [ident, word, ra_text, dec_text, "", axis(major), axis(minor),
                  "" if pa is None else str(int(round(pa))), "",
                  "" if mag is None else f"{mag:.2f}"]
        lines.append(";".join(fields))
    # The reader skips a last line that starts less than 51 bytes before the end of the file.
    if len(lines[-1]) + 1 < 51:
        raise SystemExit(f"the last catalogue line is too short to be read: {lines[-1]}")
    return lines


# ----------------------------------------------------------------------------- Stellarium

# Cross-identification fields of a record, in stream order; "s" marks text fields.
STELLARIUM_IDS = [
    ("NGC", "i"), ("IC", "i"), ("M", "i"), ("C", "i"), ("B", "i"), ("Sh2", "i"), ("VdB", "i"),
    ("RCW", "i"), ("LDN", "i"), ("LBN", "i"), ("Cr", "i"), ("Mel", "i"), ("PGC", "i"),
    ("UGC", "i"), ("Ced", "s"), ("Arp", "i"), ("VV", "i"), ("PK", "s"), ("PNG", "s"),
    ("SNRG", "s"), ("ACO", "s"), ("HCG", "s"), ("ESO", "s"), ("VdBH", "s"), ("DWB", "i"),
    ("Tr", "i"), ("St", "i"), ("Ru", "i"), ("VdBHa", "i"),
]


def read_stellarium(path=STELLARIUM_CATALOG):
    """Records {"ra", "dec" (degrees, J2000), and each identifier present} of the gzip-packed
    big-endian stream of catalogue version 3.16."""
    import math
    data = gzip.decompress(open(path, "rb").read())
    pos = 0

    def u32():
        nonlocal pos
        v = struct.unpack_from(">I", data, pos)[0]
        pos += 4
        return v

    def f64():
        nonlocal pos
        v = struct.unpack_from(">d", data, pos)[0]
        pos += 8
        return v

    def text():
        nonlocal pos
        n = u32()
        if n == 0xFFFFFFFF:
            return ""
        s = data[pos:pos + n].decode("utf-16-be")
        pos += n
        return s

    version, _edition = text(), text()
    if version != "3.16":
        raise SystemExit(f"{path}: catalogue version {version}, this reader knows 3.16")
    records = []
    while pos < len(data):
        u32()  # id
        ra, dec = f64(), f64()
        f64(), f64()  # B and V magnitudes
        u32()  # type
        text()  # morphology
        f64(), f64()  # axes
        u32()  # orientation
        for _ in range(6):  # redshift, parallax, distance with their errors
            f64()
        rec = {"ra": math.degrees(ra) % 360, "dec": math.degrees(dec)}
        for name, kind in STELLARIUM_IDS:
            v = u32() if kind == "i" else text().strip()
            if v:
                rec[name] = v
        records.append(rec)
    if pos != len(data):
        raise SystemExit(f"{path}: the stream does not end on a record")
    return records


def first_by(records, key, convert):
    """number -> record of the first record whose identifier converts to that number."""
    out = {}
    for r in records:
        if key in r:
            n = convert(r[key])
            if n is not None and n not in out:
                out[n] = r
    return out


def plain_int(text):
    return int(text) if isinstance(text, int) or text.isdigit() else None


def pk_key(designation):
    """The search key of a PK designation (001-05.1 -> 8019051), None when malformed."""
    d = designation.strip()
    if len(d) not in (8, 9) or d[3] not in "+-" or d[6] != ".":
        return None
    d = d[:3] + ("0" if d[3] == "+" else "9") + d[4:]
    if d[0] == "0":
        d = "8" + d[1:]
    d = d.replace(".", "")
    return int(d) if d.isdigit() else None


def png_key(designation):
    """The search key of a PN G designation (000.2-01.9 -> 800029019), None when malformed."""
    d = designation.strip()
    if len(d) != 10 or d[5] not in "+-" or d[3] != "." or d[8] != ".":
        return None
    d = d[:5] + ("0" if d[5] == "+" else "9") + d[6:]
    if d[0] == "0":
        d = "8" + d[1:]
    d = d[:3] + "0" + d[4:]
    d = d.replace(".", "")
    return int(d) if d.isdigit() else None


def units(value, per_degree):
    return int(round(value * per_degree))


def table_ugc(records):
    by = first_by(records, "UGC", plain_int)
    out = bytearray()
    for n in range(1, UGC_COUNT + 1):
        r = by.get(n)
        if r is None:  # no position known: out-of-range Dec marks the record absent
            out += struct.pack("<II", 0xFFFFFFFF, 0xFFFFFFFF)
        else:
            out += struct.pack("<II", units(r["ra"], 1200) % (360 * 1200),
                               units(r["dec"] + 90, 1200))
    return bytes(out)


def table_aco(records):
    by = first_by(records, "ACO", plain_int)
    out = bytearray()
    for n in range(1, ACO_COUNT + 1):
        r = by.get(n)
        if r is None:
            out += struct.pack("<HH", 0xFFFF, 0xFFFF)
        else:
            out += struct.pack("<HH", units(r["ra"], 40) % (360 * 40), units(r["dec"] + 90, 60))
    return bytes(out)


def table_sh2(records):
    by = first_by(records, "Sh2", plain_int)
    out = bytearray()
    for n in range(1, SH2_COUNT + 1):
        r = by.get(n)
        if r is None:
            out += struct.pack("<HHH", 0xFFFF, 0xFFFF, 0)
        else:
            out += struct.pack("<HHH", units(r["ra"], 180) % (360 * 180),
                               units(r["dec"] + 90, 360), 0)
    return bytes(out)


def table_keyed(records, field, key_of):
    by = first_by(records, field, key_of)
    out = bytearray()
    for key in sorted(by):
        r = by[key]
        out += struct.pack("<iiii", key, units(r["ra"], 600) % (360 * 600),
                           units(r["dec"] + 90, 600), 0)
    return bytes(out)


def table_pgc(records):
    by = first_by(records, "PGC", lambda v: v if 1 <= v <= PGC_MAX else None)
    out = bytearray()
    for n in sorted(by):
        r = by[n]
        out += struct.pack("<III", units(r["ra"], 3600) % (360 * 3600),
                           units(r["dec"] + 90, 3600), n)
    return bytes(out)


def write(path, payload):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(payload)
    os.replace(tmp, path)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "data", "Catalog")
    ngc = read_openngc()
    write(os.path.join(out, "OpenNGC", "NGC.csv"),
          ("\n".join(ngc_csv_lines(ngc)) + "\n").encode("ascii"))
    st = read_stellarium()
    write(os.path.join(out, "ugc.dat"), table_ugc(st))
    write(os.path.join(out, "aco.dat"), table_aco(st))
    write(os.path.join(out, "sh2.dat"), table_sh2(st))
    write(os.path.join(out, "pk.dat"), table_keyed(st, "PK", pk_key))
    write(os.path.join(out, "png.dat"), table_keyed(st, "PNG", png_key))
    write(os.path.join(out, "pgc-leda-comp.dat"), table_pgc(st))


if __name__ == "__main__":
    main()
