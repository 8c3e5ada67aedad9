#!/usr/bin/python3
"""Checks the bundled help: the pages the program opens exist, every page is well formed,
every internal link and anchor resolves, and every page can be reached from the contents.

Usage: help_pages.py HELP_DIR uHelp.h
"""
import os
import re
import sys
from html.parser import HTMLParser
from urllib.parse import urlsplit, unquote

# The topics the help has to cover (file names are the help's own choice).
REQUIRED = ["index.html", "keywords.html", "opening.html", "windows.html", "mouse-keys.html",
            "visualization.html", "masks.html", "geometry.html", "history.html",
            "annotations.html", "options.html", "cli.html"]
VOID = {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "source",
        "track", "wbr"}


class Page(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.ids, self.links, self.errors, self.stack = set(), [], [], []
        self.title = ""
        self._in_title = False

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if "id" in a:
            if a["id"] in self.ids:
                self.errors.append(f"duplicate id {a['id']!r}")
            self.ids.add(a["id"])
        for key in ("href", "src"):
            if a.get(key):
                self.links.append(a[key])
        if tag == "title":
            self._in_title = True
        if tag not in VOID:
            self.stack.append((tag, self.getpos()[0]))

    def handle_startendtag(self, tag, attrs):
        self.handle_starttag(tag, attrs)
        if tag not in VOID:
            self.stack.pop()

    def handle_endtag(self, tag):
        if tag == "title":
            self._in_title = False
        if tag in VOID:
            return
        if not self.stack or self.stack[-1][0] != tag:
            opened = self.stack[-1] if self.stack else None
            self.errors.append(f"line {self.getpos()[0]}: </{tag}> closes {opened}")
            return
        self.stack.pop()

    def handle_data(self, data):
        if self._in_title:
            self.title += data


def parse(path):
    p = Page()
    with open(path, encoding="utf-8") as f:
        p.feed(f.read())
    p.close()
    for tag, line in p.stack:
        p.errors.append(f"<{tag}> of line {line} never closed")
    if not p.title.strip():
        p.errors.append("no title")
    return p


def main(help_dir, header):
    failures = []
    pages = {}
    for name in sorted(os.listdir(help_dir)):
        if name.endswith(".html"):
            pages[name] = parse(os.path.join(help_dir, name))
            failures += [f"{name}: {e}" for e in pages[name].errors]
    for name in REQUIRED:
        if name not in pages:
            failures.append(f"missing page {name}")

    # The pages the program opens, read from the program's own constants.
    with open(header, encoding="utf-8") as f:
        opened = re.findall(r'kHelp\w+Page\s*=\s*"([^"]+)"', f.read())
    if len(opened) < 3:
        failures.append(f"{header}: expected the help page constants, found {opened}")
    targets = [("program", t) for t in opened]
    for name, page in pages.items():
        targets += [(name, link) for link in page.links]

    for source, link in targets:
        parts = urlsplit(link)
        if parts.scheme or parts.netloc:
            if parts.scheme not in ("http", "https", "mailto"):
                failures.append(f"{source}: odd link {link}")
            continue
        target = unquote(parts.path) or (source if source != "program" else "")
        if target.startswith("/") or ".." in target.split("/"):
            failures.append(f"{source}: link leaves the help folder: {link}")
            continue
        if not os.path.isfile(os.path.join(help_dir, target)):
            failures.append(f"{source}: broken link {link}")
            continue
        if parts.fragment:
            if target not in pages or parts.fragment not in pages[target].ids:
                failures.append(f"{source}: no anchor #{parts.fragment} in {target}")

    # Every page reachable from the contents.
    seen, todo = set(), ["index.html"]
    while todo:
        name = todo.pop()
        if name in seen or name not in pages:
            continue
        seen.add(name)
        for link in pages[name].links:
            parts = urlsplit(link)
            if not parts.scheme and parts.path.endswith(".html"):
                todo.append(unquote(parts.path))
    for name in pages:
        if name not in seen:
            failures.append(f"{name} cannot be reached from index.html")

    for f in failures:
        print("FAIL:", f)
    print(f"{len(pages)} pages, {sum(len(p.links) for p in pages.values())} links checked")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
