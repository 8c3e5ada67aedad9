#!/usr/bin/python3
"""orlu-cli solve's refusals, run as a user would: usage errors exit 2, files that cannot be
read or solved exit 1 with a message and write nothing. The solving itself is checked
against astropy in tests/interop/astrom.

usage: check_solve.py ORLU_CLI DATA_DIR WORK_DIR
"""
import json
import os
import shutil
import subprocess
import sys

cli, data, work = sys.argv[1], sys.argv[2], sys.argv[3]
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
image = os.path.join(data, "tiny16.fits")
failures = []

HEAD = "Quorvane 9 star file\nXc      Yc      ADU\n"


def sta(name, body):
    path = os.path.join(work, name)
    with open(path, "w", encoding="utf-8") as f:
        f.write(body)
    return path


def line(x, y, ra, dec, ref=1):
    return (f"{x:7.2f} {y:7.2f} 00010000 {ra:10.6f} {dec:10.6f}  99.000   -1.00 -1.00  3.00  1.00"
            f"  100.00 {ref} 0   {round(x):05d} {round(y):05d} 08 02 05  040   99.000\n")


good = sta("two.sta", HEAD + line(3, 3, 10, 20) + line(10, 12, 10.01, 20.01))
garbage = sta("garbage.sta", "not a star file\n\x00\xff\n")
bad_line = sta("badline.sta", HEAD + "1 2 3\n")
out = os.path.join(work, "out.fits")

cases = [
    # name, arguments, exit code, text expected on stderr
    ("no file", ["--stars", good], 2, "solve takes one FILE"),
    ("no star file", [image], 2, "solve needs --stars"),
    ("sip order too high", [image, "--stars", good, "--sip", "5"], 2, "--sip takes an order"),
    ("sip order not a number", [image, "--stars", good, "--sip", "x"], 2, "--sip takes an order"),
    ("negative limit", [image, "--stars", good, "--oc", "-1"], 2, "--oc takes"),
    ("NaN limit", [image, "--stars", good, "--oc", "nan"], 2, "--oc takes"),
    ("missing value", [image, "--stars"], 2, "--stars needs a value"),
    ("unknown option", [image, "--stars", good, "--fast"], 2, "unknown option '--fast'"),
    ("two files", [image, image, "--stars", good], 2, "solve takes one FILE"),
    ("star file missing", [image, "--stars", os.path.join(work, "none.sta")], 1,
     "Incompatible file format"),
    ("not a star file", [image, "--stars", garbage], 1, "Incompatible file format"),
    ("bad star line", [image, "--stars", bad_line], 1, "Incompatible file format"),
    ("image missing", [os.path.join(work, "none.fits"), "--stars", good], 1, "none.fits"),
    ("two references", [image, "--stars", good, "--out", out], 1, "fewer than 3 reference stars"),
]
for name, args, code, text in cases:
    r = subprocess.run([cli, "solve"] + args, capture_output=True, text=True, timeout=60)
    if r.returncode != code:
        failures.append(f"{name}: exit {r.returncode}, wanted {code}: {r.stderr.strip()}")
    if text not in r.stderr:
        failures.append(f"{name}: stderr {r.stderr.strip()!r} lacks {text!r}")
    if code == 1 and r.stdout.strip():
        result = json.loads(r.stdout)
        if result["solved"] or result["centre"] != [None, None]:
            failures.append(f"{name}: {result}")
if os.path.exists(out):
    failures.append("an unsolved image was written")

r = subprocess.run([cli, "--help"], capture_output=True, text=True, timeout=60)
if "  solve FILE --stars REF.sta" not in r.stdout:
    failures.append("--help does not list solve")

if failures:
    print("FAILED:\n  " + "\n  ".join(failures))
    sys.exit(1)
print(f"{len(cases) + 1} passed, 0 failed")
