#!/usr/bin/env python3
"""Checks the reader's pages against the published runs: the tables of
doc/consoles/README.md, and the table of the project's README, are what
bench/consoles/reader.py makes of doc/consoles/runs.jsonl, line for line, and
no table there has more than seven columns. Needs Debian's python3-scipy;
skips (77) without."""

import os
import re
import sys
import unittest

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
sys.path.insert(0, os.path.join(ROOT, "bench", "consoles"))
import consoles  # noqa: E402
import intervals_test  # noqa: E402
import reader  # noqa: E402
import results  # noqa: E402

MOST_COLUMNS = 7
PAGES = {"doc/consoles/README.md": ("consoles", "displays"), "README.md": ("consoles",)}


def tables(page):
    """Each Markdown table of `page`, as its lines."""
    with open(os.path.join(ROOT, page), encoding="utf-8") as f:
        blocks = re.split(r"\n\s*\n", f.read())
    return [block.strip().split("\n") for block in blocks if block.strip().startswith("|")]


class ReaderPages(unittest.TestCase):
    def test_the_tables_are_made_of_the_published_runs(self):
        runs = results.read_runs(os.path.join(ROOT, "doc", "consoles", "runs.jsonl"))
        drawing = {c.name: c.drawing for c in consoles.CONSOLES if not c.draws}
        made = {"consoles": reader.consoles_table(runs, drawing),
                "displays": reader.displays_table(runs)}
        for page, names in PAGES.items():
            for name in names:
                self.assertIn(made[name], tables(page), f"{page}: its {name} table")

    def test_no_table_has_more_than_seven_columns(self):
        for page in PAGES:
            for table in tables(page):
                self.assertLessEqual(table[0].count("|") - 1, MOST_COLUMNS, f"{page}: {table[0]}")


if __name__ == "__main__":
    intervals_test.main()
