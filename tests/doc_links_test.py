#!/usr/bin/env python3
"""Checks that no relative link in the project's Markdown pages is broken:
each link's file is there, and each anchor is a heading of the page it
names (as GitHub makes a heading's anchor). Also checks every path under
doc/ that the code, the manual page and the CI scripts name."""

import fnmatch
import os
import re
import subprocess
import sys

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
LINK = re.compile(r"!?\[[^\]]*\]\(([^)\s]+)\)")
NAMED = re.compile(r"(?<![\w/.])doc/[\w./-]*[\w/]")


def tracked(pattern):
    """The project's files that match `pattern`: those git tracks, or in a
    source tarball, which has no git, every file outside the build folders."""
    listed = subprocess.run(["git", "ls-files", "-z", "--", pattern], cwd=ROOT,
                            capture_output=True, text=True, check=False)
    if listed.returncode == 0:
        return [path for path in listed.stdout.split("\0") if path]
    found = []
    for folder, folders, files in os.walk(ROOT):
        folders[:] = [f for f in folders if not f.startswith((".", "build", "dist", "out"))
                      or f == ".ci"]
        found += [os.path.relpath(os.path.join(folder, f), ROOT) for f in files]
    return [path for path in found if fnmatch.fnmatch(path, pattern)]


def anchor(heading):
    """The anchor GitHub gives a heading: lower case, punctuation dropped,
    blanks made hyphens."""
    return re.sub(r"[^\w\- ]", "", heading.strip().lower()).replace(" ", "-")


def anchors(path):
    with open(path, encoding="utf-8") as f:
        return {anchor(line.lstrip("#")) for line in f if re.match(r"#+ ", line)}


def broken_links(page):
    """The broken relative links of the Markdown page `page`."""
    with open(os.path.join(ROOT, page), encoding="utf-8") as f:
        text = re.sub(r"^    .*$|`[^`\n]*`", "", f.read(), flags=re.MULTILINE)
    broken = []
    for link in LINK.findall(text):
        if re.match(r"[a-z]+:", link):
            continue
        path, _, name = link.partition("#")
        target = os.path.normpath(os.path.join(ROOT, os.path.dirname(page), path)) if path \
            else os.path.join(ROOT, page)
        if not os.path.exists(target):
            broken.append(f"{page}: {link}: no such file")
        elif name and target.endswith(".md") and name not in anchors(target):
            broken.append(f"{page}: {link}: no such heading")
    return broken


def broken_names(source):
    """The paths under doc/ that `source` names and that are not there."""
    with open(os.path.join(ROOT, source), encoding="utf-8", errors="replace") as f:
        names = NAMED.findall(f.read())
    return [f"{source}: {name}: no such file" for name in names
            if not os.path.exists(os.path.join(ROOT, name.rstrip(".")))]


def main():
    failures = []
    for page in tracked("*.md"):
        failures += broken_links(page)
    for source in tracked("*.py") + tracked("*.cc") + tracked("*.1") + tracked(".ci/*"):
        failures += broken_names(source)
    for failure in failures:
        print("FAIL", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
