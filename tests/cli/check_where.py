#!/usr/bin/python3
"""orlu-cli where as a script uses it: one JSON object, a key per name in the order given,
[RA, Dec] in degrees or null. Usage: check_where.py CLI"""
import json
import subprocess
import sys

CLI = sys.argv[1]


def run(*args):
    return subprocess.run([CLI, "where", *args], capture_output=True, text=True, timeout=60)


def check(cond, text):
    if not cond:
        print("FAIL:", text)
        sys.exit(1)


r = run("M31.fit", "NGC 7000", "M111", "Moon.fit", "M 45", "N", "ic 342", "M31.fit")
check(r.returncode == 0 and r.stderr == "", f"exit {r.returncode}, stderr {r.stderr!r}")
check(r.stdout.count("\n") == 1, f"one line of JSON, got {r.stdout!r}")
pairs = json.loads(r.stdout, object_pairs_hook=lambda p: p)
check([k for k, _ in pairs] == ["M31.fit", "NGC 7000", "M111", "Moon.fit", "M 45", "N", "ic 342"],
      f"keys {[k for k, _ in pairs]}")
got = dict(pairs)
for name in ("M111", "Moon.fit", "N"):
    check(got[name] is None, f"{name}: {got[name]}")
check(got["M 45"] == [56.75, 24.116667], f"M 45: {got['M 45']}")
# OpenNGC: NGC 224 at 00:42:44.35 +41:16:08.6, IC 342 at 03:46:48.50 +68:05:46.9.
for name, ra, dec in (("M31.fit", 10.6847917, 41.2690556), ("ic 342", 56.7020833, 68.0963611)):
    check(abs(got[name][0] - ra) < 1e-6 and abs(got[name][1] - dec) < 1e-6, f"{name}: {got[name]}")

for args in ((), ("--near", "M31")):
    r = run(*args)
    check(r.returncode == 2 and r.stdout == "" and "orlu-cli:" in r.stderr,
          f"{args}: exit {r.returncode}, stderr {r.stderr!r}")
print("where: ok")
