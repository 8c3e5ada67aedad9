#!/usr/bin/python3
"""The Debian package: `cpack -G DEB` from the build tree, its computed library
dependencies, its contents, and lintian without errors.

usage: package_check.py CPACK BUILD_DIR"""
import glob
import os
import shutil
import subprocess
import sys
import tempfile

failures = []


def check(cond, what):
    print(("ok   " if cond else "FAIL ") + what)
    if not cond:
        failures.append(what)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    cpack, build = sys.argv[1:]
    for tool in ("dpkg-deb", "dpkg-shlibdeps", "lintian"):
        if not shutil.which(tool):
            sys.exit(f"{tool} is missing: run scripts/setup")
    with tempfile.TemporaryDirectory() as tmp:
        r = subprocess.run([cpack, "-G", "DEB", "--config", os.path.join(build, "CPackConfig.cmake"), "-B", tmp],
                           capture_output=True, text=True, timeout=500)
        debs = glob.glob(os.path.join(tmp, "*.deb"))
        if r.returncode != 0 or len(debs) != 1:
            print(r.stdout, r.stderr)
            sys.exit("cpack made no package")
        deb = debs[0]
        print("package:", os.path.basename(deb))
        depends = subprocess.run(["dpkg-deb", "-f", deb, "Depends"], capture_output=True, text=True).stdout
        print("Depends:", depends.strip())
        # Computed from the binaries: the libraries they link, with versions.
        for lib in ("libqt6widgets6", "libqt6network6", "libcfitsio", "libc6", "qt6-qpa-plugins"):
            check(lib in depends, "depends on " + lib)
        contents = subprocess.run(["dpkg-deb", "-c", deb], capture_output=True, text=True).stdout
        for path in ("./usr/bin/orlu", "./usr/bin/orlu-cli", "./usr/share/orlu/sample.fits",
                     "./usr/share/applications/org.tarvix.Orlu.desktop",
                     "./usr/share/mime/packages/org.tarvix.Orlu.xml",
                     "./usr/share/man/man1/orlu.1.gz", "./usr/share/doc/orlu/copyright"):
            check(any(line.endswith(" " + path) for line in contents.splitlines()), "contains " + path)
        lint = subprocess.run(["lintian", "--allow-root", "--tag-display-limit", "0", deb],
                              capture_output=True, text=True, timeout=500)
        print(lint.stdout.strip())
        errors = [l for l in lint.stdout.splitlines() if l.startswith("E:")]
        check(not errors, "lintian reports no error")
        check("internal error" not in lint.stderr.lower() and "E:" not in lint.stderr,
              "lintian ran to the end " + lint.stderr.strip()[:200])
    if failures:
        print("%d failure(s)" % len(failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
