#!/usr/bin/python3
"""The installed program as a desktop citizen, checked by the desktop's own tools: `cmake
--install` into a temporary prefix, then desktop-file-validate, appstreamcli, the MIME
package through xdg-mime in a temporary XDG data folder, man -l on the manual pages, bash
completion of orlu-cli, and the installed orlu-cli reading the installed sample.

usage: desktop_interop.py CMAKE BUILD_DIR"""
import os
import shutil
import subprocess
import sys
import tempfile

APP_ID = "org.tarvix.Orlu"
failures = []


def check(cond, what):
    print(("ok   " if cond else "FAIL ") + what)
    if not cond:
        failures.append(what)


def run(args, env=None, timeout=120, **kw):
    return subprocess.run(args, env=env, timeout=timeout, capture_output=True, text=True, **kw)


def install(cmake, build, prefix):
    r = run([cmake, "--install", build, "--prefix", prefix], timeout=300)
    if r.returncode != 0:
        sys.exit("cmake --install failed:\n" + r.stdout + r.stderr)


def case_layout(prefix):
    for rel in ["bin/orlu", "bin/orlu-cli", "share/orlu/sample.fits", "share/orlu/help/index.html",
                f"share/applications/{APP_ID}.desktop", f"share/metainfo/{APP_ID}.metainfo.xml",
                f"share/mime/packages/{APP_ID}.xml", f"share/icons/hicolor/scalable/apps/{APP_ID}.svg",
                "share/man/man1/orlu.1.gz", "share/man/man1/orlu-cli.1.gz",
                "share/bash-completion/completions/orlu-cli", "share/doc/orlu/copyright"]:
        check(os.path.isfile(os.path.join(prefix, rel)), "installed " + rel)
    for size in (16, 32, 48, 64, 128, 256):
        png = os.path.join(prefix, f"share/icons/hicolor/{size}x{size}/apps/{APP_ID}.png")
        ok = os.path.isfile(png)
        if ok:
            with open(png, "rb") as f:
                head = f.read(24)
            # The PNG's IHDR gives its size: each file is the size its folder says.
            ok = head[:8] == b"\x89PNG\r\n\x1a\n" and int.from_bytes(head[16:20], "big") == size \
                and int.from_bytes(head[20:24], "big") == size
        check(ok, f"icon {size}x{size} is a {size} px PNG")
    # The installed command-line tool reads the installed sample.
    r = run([os.path.join(prefix, "bin/orlu-cli"), "info", os.path.join(prefix, "share/orlu/sample.fits")])
    check(r.returncode == 0 and '"width"' in r.stdout, "installed orlu-cli reads the installed sample")


def case_desktop_entry(prefix):
    path = os.path.join(prefix, f"share/applications/{APP_ID}.desktop")
    r = run(["desktop-file-validate", path])
    check(r.returncode == 0 and "error" not in r.stdout.lower(), "desktop-file-validate: " + (r.stdout + r.stderr).strip())
    with open(path) as f:
        entry = dict(l.rstrip("\n").split("=", 1) for l in f if "=" in l)
    check(entry.get("Exec") == "orlu %F", "Exec=orlu %F")
    check(entry.get("Icon") == APP_ID, "Icon names the installed icon")
    check("image/fits" in entry.get("MimeType", "").split(";"), "the entry takes image/fits")


def case_appstream(prefix):
    path = os.path.join(prefix, f"share/metainfo/{APP_ID}.metainfo.xml")
    r = run(["appstreamcli", "validate", "--no-net", path])
    check(r.returncode == 0, "appstreamcli validate: " + (r.stdout + r.stderr).strip().replace("\n", " | "))


def mime_of(path, data_home):
    env = dict(os.environ)
    # The generic desktop: xdg-mime asks the shared-mime-info database (mimetype), which reads
    # the user's data folder before the system's.
    for k in ("XDG_CURRENT_DESKTOP", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID", "DESKTOP_SESSION"):
        env.pop(k, None)
    env["XDG_DATA_HOME"] = data_home
    env["XDG_DATA_DIRS"] = "/usr/share"
    return run(["xdg-mime", "query", "filetype", path], env=env).stdout.strip()


def case_mime(prefix, sample, tmp):
    data_home = os.path.join(tmp, "xdg-data")
    bare_home = os.path.join(tmp, "xdg-bare")
    os.makedirs(os.path.join(data_home, "mime", "packages"))
    os.makedirs(os.path.join(bare_home, "mime", "packages"))
    shutil.copy(os.path.join(prefix, f"share/mime/packages/{APP_ID}.xml"),
                os.path.join(data_home, "mime", "packages"))
    for home in (data_home, bare_home):
        r = run(["update-mime-database", os.path.join(home, "mime")])
        check(r.returncode == 0, "update-mime-database " + os.path.basename(home))
    files = os.path.join(tmp, "files")
    os.makedirs(files)
    with open(sample, "rb") as f:
        fits = f.read(2880 * 2)
    ser = b"LUCAM-RECORDER" + bytes(164)
    # (name, content, type with our package, type without it or None when the system knows it)
    rows = [
        ("frame", fits, "image/fits", None),            # no extension: by content only
        ("frame.dat", fits, "image/fits", None),        # a foreign extension: content decides
        ("tile.fz", fits, "image/fits", None),
        ("capture", ser, "image/x-ser", "application/octet-stream"),
        ("capture.ser", ser, "image/x-ser", None),
    ]
    for name, content, expected, without in rows:
        p = os.path.join(files, name)
        with open(p, "wb") as f:
            f.write(content)
        got = mime_of(p, data_home)
        check(got == expected, f"xdg-mime query filetype {name}: {got} (expected {expected})")
        if without:
            got = mime_of(p, bare_home)
            check(got == without, f"without the package {name} is {got} (expected {without})")


def case_man(prefix):
    for page, words in (("orlu", ["SAMP", "orlu-cli"]), ("orlu-cli", ["COMMANDS", "convert", "EXIT STATUS"])):
        path = os.path.join(prefix, f"share/man/man1/{page}.1.gz")
        env = dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8")
        env.pop("MAN_KEEP_FORMATTING", None)
        r = run(["man", "--warnings", "-l", path], env=env)
        # Hyphens and minus signs come out as their Unicode forms.
        text = r.stdout.replace("\u2010", "-").replace("\u2212", "-")
        missing = [w for w in words if w not in text]
        check(r.returncode == 0 and not missing, f"man -l {page}.1.gz renders (missing: {missing})")
        check(r.stderr.strip() == "", f"man -l {page}.1.gz without warnings: {r.stderr.strip()}")


def case_completion(prefix):
    bc = "/usr/share/bash-completion/bash_completion"
    if not os.path.isfile(bc):
        check(False, "bash-completion is missing: run scripts/setup")
        return
    comp = os.path.join(prefix, "share/bash-completion/completions/orlu-cli")
    rows = [
        (["orlu-cli", "con"], "convert"),
        (["orlu-cli", "r"], "render run"),
        (["orlu-cli", "convert", "a.fits", "b.fits", "--c"], "--compress"),
        (["orlu-cli", "convert", "a.fits", "b.fits", "--compress", ""], "gzip rice"),
        (["orlu-cli", "stars", "a.fits", "--s"], "--snr --sta"),
    ]
    for words, expected in rows:
        script = (f"source {bc}; source {comp}; COMP_WORDS=({' '.join(repr(w) for w in words)}); "
                  f"COMP_CWORD={len(words) - 1}; COMP_LINE='{' '.join(words)}'; COMP_POINT=${{#COMP_LINE}}; "
                  "_orlu_cli; printf '%s\\n' \"${COMPREPLY[@]}\" | sort | tr '\\n' ' '")
        env = dict(os.environ, PATH=os.path.join(prefix, "bin") + ":" + os.environ["PATH"])
        r = run(["bash", "-c", script], env=env)
        got = r.stdout.strip()
        check(got == expected, f"completion of {' '.join(words)!r}: {got!r} (expected {expected!r})")


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    cmake, build = sys.argv[1:]
    for tool in ("desktop-file-validate", "appstreamcli", "xdg-mime", "mimetype", "update-mime-database", "man"):
        if not shutil.which(tool):
            sys.exit(f"{tool} is missing: run scripts/setup")
    with tempfile.TemporaryDirectory() as tmp:
        prefix = os.path.join(tmp, "prefix")
        install(cmake, build, prefix)
        case_layout(prefix)
        case_desktop_entry(prefix)
        case_appstream(prefix)
        case_mime(prefix, os.path.join(prefix, "share/orlu/sample.fits"), tmp)
        case_man(prefix)
        case_completion(prefix)
    if failures:
        print("%d failure(s)" % len(failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
