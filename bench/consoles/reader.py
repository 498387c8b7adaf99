#!/usr/bin/python3
"""The tables of the survey's reader's page (doc/consoles/README.md), from a
sitting's runs: each console's place, engine, rows per second, frames per
second, echo before the flood and Ctrl-C to the last drawing, and each
terminal that ran on X and on Wayland with both builds' medians side by
side; seven columns each, so that a screen shows them whole. Every other
figure is in the sitting's results.md. Prints Markdown; needs Debian's
python3-scipy.
"""

import argparse
import sys

import consoles
import intervals
import results

NONE = results.NONE


def echo_before(s):
    """The echo before the flood: the median of the runs' medians with its
    interval, or why it was not measured."""
    if "echo_start" in s:
        return intervals.text(s["echo_start_ci"])
    return f"not measured: {s['unprobed'].split(':')[0]}" if s.get("unprobed") else NONE


def last_drawing(s):
    """Ctrl-C to the last drawing, with its interval, where it was measured."""
    if s.get("unprobed") and "ctrl_c" in s:
        return f"not measured: {s['unprobed'].split(':')[0]}"
    return results.interval_text(s["ctrl_c"]["to_last_drawing"]) if "ctrl_c" in s else NONE


def consoles_table(runs, drawing):
    """One row a console, in order of median rows per second."""
    header = ["place", "console", "engine", "rows per second", "frames per second",
              "echo before the flood, ms", "Ctrl-C to the last drawing, ms"]
    lines = ["| " + " | ".join(header) + " |", "|---" * len(header) + "|"]
    for s in results.summary(runs):
        if not s["runs"]:
            cells = ["no run succeeded", "", "", ""]
        else:
            frames = (intervals.text(s["fps_ci"]) if "frames" in s
                      else results.drawing_cells(s, drawing)[0])
            cells = [intervals.text(s["per_second_ci"]), frames, echo_before(s), last_drawing(s)]
        place = intervals.place_text(s["place"]) if s["place"] else NONE
        lines.append("| " + " | ".join([place, s["console"], s["engine"] or NONE] + cells) + " |")
    return lines


def displays_table(runs):
    """Each terminal that ran on X and on Wayland: both medians of rows per
    second with their ratio, frames per second, the longest freeze, the
    echo before the flood and Ctrl-C to the last drawing."""
    rows = {s["console"]: s for s in results.summary(runs) if s["runs"]}
    pairs = [(name, rows[name], rows[name + results.WAYLAND]) for name in rows
             if name + results.WAYLAND in rows and "frames" in rows[name]]
    header = ["terminal", "rows per second, X / Wayland", "Wayland / X", "frames per second",
              "longest freeze, ms", "echo before the flood, ms", "Ctrl-C to the last drawing, ms"]
    lines = ["| " + " | ".join(header) + " |", "|---" * len(header) + "|"]
    for name, x, w in pairs:
        def both(value):
            return " / ".join(value(s) for s in (x, w))

        lines.append("| " + " | ".join([
            name, both(lambda s: intervals.text(s["per_second_ci"])),
            f"{w['per_second'][1] / x['per_second'][1]:.2f}",
            both(lambda s: intervals.text(s["fps_ci"]) if "fps" in s else NONE),
            both(lambda s: intervals.text(s["freeze_ci"]) if "freeze" in s else NONE),
            both(echo_before), both(last_drawing)]) + " |")
    return lines if pairs else []


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("runs", help="a sitting's runs.jsonl")
    args = parser.parse_args()
    runs = results.read_runs(args.runs)
    drawing = {c.name: c.drawing for c in consoles.CONSOLES if not c.draws}
    print("\n".join(consoles_table(runs, drawing) + [""] + displays_table(runs)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
