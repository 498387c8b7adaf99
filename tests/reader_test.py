#!/usr/bin/env python3
"""Checks the reader's pages against the published runs: the tables of
doc/consoles/README.md, and the table of the project's README, are what
bench/consoles/reader.py makes of doc/consoles/runs.jsonl, line for line, and
no table there has more than seven columns. Needs Debian's python3-scipy;
skips (77) without."""

import os
import re
import sys

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
sys.path.insert(0, os.path.join(ROOT, "bench", "consoles"))
SKIP = 77
MOST_COLUMNS = 7


def tables(text):
    """Each Markdown table of `text`, as its lines."""
    return [block.strip().split("\n") for block in re.split(r"\n\s*\n", text)
            if block.strip().startswith("|")]


def main():
    try:
        import consoles
        import reader
        import results
    except ImportError as error:
        print(f"skipped: {error} (apt-get install python3-scipy)")
        return SKIP
    runs = results.read_runs(os.path.join(ROOT, "doc", "consoles", "runs.jsonl"))
    drawing = {c.name: c.drawing for c in consoles.CONSOLES if not c.draws}
    made = {"consoles": reader.consoles_table(runs, drawing), "displays": reader.displays_table(runs)}
    failures = []
    for page, wanted in (("doc/consoles/README.md", ("consoles", "displays")),
                         ("README.md", ("consoles",))):
        with open(os.path.join(ROOT, page), encoding="utf-8") as f:
            found = tables(f.read())
        for name in wanted:
            if made[name] not in found:
                failures.append(f"{page}: its {name} table is not what reader.py makes of the "
                                "published runs")
        for table in found:
            columns = table[0].count("|") - 1
            if columns > MOST_COLUMNS:
                failures.append(f"{page}: a table of {columns} columns: {table[0][:60]}")
    for failure in failures:
        print("FAIL", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
