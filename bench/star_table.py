#!/usr/bin/python3
"""The star finder beside sep and SExtractor: one table from one run.

usage: bench/star_table.py [--no-build]
Builds bench_star_finder (bench preset, that target only) unless --no-build, runs its
StarFinder benchmarks (ours with 2 threads, with 1 thread and asking for twice the stars;
sep and SExtractor on the same FITS file), then scores every finder's list against the
field's truth with star_match.py and prints per row: threads, best wall time and its ratio
to sep, stars found, recall of the truth stars with S/N > 10 and the centroid RMS of the
recalled ones (and its ratio to sep's). Exits non-zero when a row is missing.
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import star_match  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TMP = "/tmp/orlu_bench_starfield_"
# (label, threads, list file); sep is the reference of the ratios.
ROWS = [
    ("ours", "pool", TMP + "ours.txt"),
    ("ours", "1", TMP + "ours1t.txt"),
    ("ours, asking 6000", "pool", TMP + "ours2x.txt"),
    ("sep", "1", TMP + "sep.txt"),
    ("SExtractor", "1", TMP + "sextractor.txt"),
]


def build():
    log = os.path.join(ROOT, "build", "star_table_build.log")
    os.makedirs(os.path.dirname(log), exist_ok=True)
    with open(log, "w") as f:
        for cmd in (["cmake", "--preset", "bench"],
                    ["cmake", "--build", "build/bench", "-j2", "--target", "bench_star_finder"]):
            if subprocess.run(cmd, cwd=ROOT, stdout=f, stderr=subprocess.STDOUT).returncode:
                sys.exit(f"star_table: {' '.join(cmd)} failed, see {log}")


def main(argv):
    if "--no-build" not in argv:
        build()
    for _, _, path in ROWS:
        if os.path.exists(path):
            os.remove(path)
    exe = os.path.join(ROOT, "build", "bench", "bin", "bench_star_finder")
    run = subprocess.run([exe, "--benchmark_filter=^StarFinder(1T|Ask2x)?/"], cwd=ROOT,
                         stdout=sys.stderr)
    if run.returncode:
        sys.exit(f"star_table: bench_star_finder failed ({run.returncode})")
    _, truth = star_match.read_list(TMP + "truth.txt", skip_first=False)
    scored = []
    for label, threads, path in ROWS:
        if not os.path.exists(path):
            print(f"star_table: no list from {label} ({path})", file=sys.stderr)
            continue
        seconds, found = star_match.read_list(path)
        m = star_match.match(truth, found)
        scored.append((label, threads, seconds * 1e3, len(found), m))
    sep = next((s for s in scored if s[0] == "sep"), None)
    head = ("finder", "threads", "time ms", "time/sep", "found", "recall S/N>10",
            "centroid RMS px", "RMS/sep")
    rows = [head]
    for label, threads, ms, found, m in scored:
        rows.append((label, threads, f"{ms:.0f}",
                     f"{ms / sep[2]:.2f}" if sep and sep[2] > 0 else "-", str(found),
                     f"{m['recall']:.3f} ({m['hit']}/{m['wanted']})", f"{m['rms']:.3f}",
                     f"{m['rms'] / sep[4]['rms']:.2f}" if sep and sep[4]["rms"] > 0 else "-"))
    widths = [max(len(r[i]) for r in rows) for i in range(len(head))]
    for i, r in enumerate(rows):
        print("| " + " | ".join(c.ljust(widths[j]) for j, c in enumerate(r)) + " |")
        if i == 0:
            print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    return 0 if len(scored) == len(ROWS) else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
