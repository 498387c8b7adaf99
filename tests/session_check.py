"""The bytes of a whole session answered by "yes", as a real program prints
them wherever it runs: the greeting, one run of whole screens, the report,
and the go-again question three times (answered by e, by s, then by the end
of input). Shared by the tests that run a built program outside the suite:
under Wine, and the static programs in an empty root."""

import re

GREETING = (b"Welcome to Tolvane Version 1.0!\n"
            b"WARNING: Tolvane may not accurately benchmark multiprocessor computers!\n")
START = b"The benchmark runs for 5 seconds. Continue with benchmark? (Y/N): "
AGAIN = b"Would you like to go again? (Y/N): "
RANKS = [(11000, b"10: WOAHHHHHH! SUPERCOMPUTER!"), (6500, b"9: WOW! This must be an Athlon."),
         (5000, b"8: Pentium 4."), (3500, b"7: Pentium III."), (2000, b"6: Pentium 2."),
         (1000, b"5: Pentium."), (750, b"4: 486."), (500, b"3: 386."), (250, b"2: 286."),
         (100, b"1: 8088."), (float("-inf"), b"0: microcontroller.")]
ROW_CELLS = 79


def check_yes_session(out, newline=b"\n"):
    """Returns what is wrong with `out`, a session answered by "yes" whose
    lines end in `newline`, or None: the whole output but for the rows is
    fixed, each row is 79 cells of one glyph or a blank, and the score line
    gives the number of rows printed."""
    def lines(text):
        return text.replace(b"\n", newline)

    row_bytes = ROW_CELLS + len(newline)
    head = lines(GREETING) + START
    if not out.startswith(head):
        return "the greeting and question differ"
    report = re.search(rb"You received ([^ ]+) Tolvanes!" + re.escape(newline), out)
    if report is None:
        return "no report line"
    body = out[len(head):report.start()]
    if len(body) % row_bytes != 0:
        return f"the rows are {len(body)} bytes, not a multiple of {row_bytes}"
    rows = len(body) // row_bytes
    glyphs = set(body) - {ord(" ")} - set(newline)
    if rows == 0 or rows % 25 != 0:
        return f"{rows} rows, not a positive multiple of 25"
    if len(glyphs) != 1 or not 63 <= min(glyphs) <= 190:
        return f"glyphs {sorted(glyphs)}, not one from 63 to 190"
    if any(body[i * row_bytes + ROW_CELLS:(i + 1) * row_bytes] != newline for i in range(rows)):
        return f"a row does not end in {newline!r} after {ROW_CELLS} cells"
    score = f"{rows:g}".encode()
    rank = next(text for bound, text in RANKS if rows >= bound)
    tail = lines(b"You received " + score + b" Tolvanes!\nYour average score is " + score +
                 b"!\nYour average is of 1 scores!\nYour rank is " + rank + b"\n") + AGAIN * 3
    if out[report.start():] != tail:
        return f"the report and questions after {rows} rows differ"
    return None
