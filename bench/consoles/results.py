"""The survey's results: the raw runs as JSON lines, a Markdown table, a chart
of the rows per run, a chart of the rows against the frames drawn, and the
comparison of one survey's medians with another's."""

import json
import os
import platform
import statistics

NONE = "\u2014"


def machine():
    """The machine the survey ran on, in words."""
    with open("/proc/cpuinfo") as f:
        cpu = next((line.split(":", 1)[1].strip() for line in f if line.startswith("model name")),
                   platform.processor())
    return f"{cpu}, {os.cpu_count()} cores, Linux {platform.release()}"


def append_run(path, run):
    with open(path, "a") as f:
        f.write(json.dumps(run) + "\n")


def read_runs(path):
    with open(path) as f:
        return [json.loads(line) for line in f if line.strip()]


def succeeded(runs):
    """The runs that came to their end; a failed run holds its reason."""
    return [r for r in runs if "failed" not in r]


def spread(values):
    return (min(values), statistics.median(values), max(values))


def summary(runs):
    """Per console, in order of median rows, its figures over all its runs
    that succeeded, and how many failed; a console with no run that
    succeeded comes last."""
    by_console = {}
    for run in runs:
        by_console.setdefault(run["console"], []).append(run)
    rows = []
    for name, own in by_console.items():
        good = succeeded(own)
        row = {"console": name, "version": own[0]["version"], "size": own[0]["size"],
               "runs": len(good), "failed": len(own) - len(good)}
        if good:
            counted = [r for r in good if "frames" in r]
            row.update({
                "rows": spread([r["rows"] for r in good]),
                "per_second": spread([r["rows_per_second"] for r in good]),
                "program_cpu": statistics.median(r["program_cpu"] for r in good),
                "console_cpu": statistics.median(r["console_cpu"] + r["x_server_cpu"]
                                                 for r in good),
                "other_cpu": statistics.median(r["other_cpu"] for r in good),
                "checked": sum(r["checked"] for r in good), "busy": sum(r["busy"] for r in good),
                "draws": good[0].get("draws", True)})
            if counted:
                row.update({
                    "frames": statistics.median(r["frames"] for r in counted),
                    "fps": spread([r["frames_per_second"] for r in counted]),
                    "freeze": spread([r["longest_freeze_ms"] for r in counted]),
                    "rows_per_frame": statistics.median(r["rows_per_frame"] or 0
                                                        for r in counted),
                    "counter_cpu": statistics.median(r["counter_cpu"] for r in counted)})
        rows.append(row)
    return sorted(rows, key=lambda s: s["rows"][1] if s["runs"] else float("inf"))


def drawing_cells(s, drawing):
    """The frame columns of one console: its figures, or in words why there
    are none."""
    if "frames" in s:
        return [f"{s['frames']:,.0f}", " / ".join(f"{v:,.1f}" for v in s["fps"]),
                f"{s['freeze'][1]:,.0f} / {s['freeze'][2]:,.0f}",
                f"{s['rows_per_frame']:,.0f}", f"{s['counter_cpu']:.2f}"]
    if s.get("draws", True):
        return ["not counted (no python3-xlib)"] + [NONE] * 4
    return [drawing.get(s["console"], "draws nothing")] + [NONE] * 4


HEADER = ["console", "version", "size", "runs", "failed runs",
          "rows per run: min / median / max", "rows per second: min / median / max",
          "frames drawn, median", "frames per second: min / median / max",
          "longest freeze, ms: median / max", "rows per frame, median",
          "CPU s, frame counter", "CPU s, program", "CPU s, console (with X server)",
          "CPU s, rest of the machine", "report checked", "busy runs"]


def write_table(path, runs, description, drawing):
    """Writes the table; `drawing` says in words what each console that
    draws no window shows instead."""
    def three(values):
        return " / ".join(f"{v:,.0f}" for v in values)

    lines = [description, ""] + short_table(runs, drawing) + [
        "", "All the figures:", "", "| " + " | ".join(HEADER) + " |", "|---" * len(HEADER) + "|"]
    for s in summary(runs):
        if s["runs"]:
            cells = [three(s["rows"]), three(s["per_second"])] + drawing_cells(s, drawing) + [
                f"{s['program_cpu']:.2f}", f"{s['console_cpu']:.2f}", f"{s['other_cpu']:.2f}",
                f"{s['checked']} of {s['runs']}", str(s["busy"])]
        else:
            cells = [NONE] * (len(HEADER) - 5)
        lines.append("| " + " | ".join([s["console"], s["version"], s["size"], str(s["runs"]),
                                        str(s["failed"])] + cells) + " |")
    lines += gap_table(runs)
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def short_table(runs, drawing):
    """Medians only: rows per second, frames per second, the longest freeze
    and rows per frame, for the README."""
    lines = ["| console | rows per second | frames per second | longest freeze, ms "
             "| rows per frame |", "|---|---|---|---|---|"]
    for s in summary(runs):
        if not s["runs"]:
            lines.append(f"| {s['console']} | no run succeeded | | | |")
        elif "frames" in s:
            lines.append(f"| {s['console']} | {s['per_second'][1]:,.0f} | {s['fps'][1]:,.1f} "
                         f"| {s['freeze'][1]:,.0f} | {s['rows_per_frame']:,.0f} |")
        else:
            lines.append(f"| {s['console']} | {s['per_second'][1]:,.0f} "
                         f"| {drawing_cells(s, drawing)[0]} | | |")
    return lines


def gap_table(runs):
    """The gaps between successive damage reports of each terminal, over all
    its runs: the evidence for the frame definition (a frame begins after a
    gap of 2 ms or more)."""
    totals = {}
    for run in succeeded(runs):
        for label, count in run.get("report_gaps_ms", {}).items():
            totals.setdefault(run["console"], {}).setdefault(label, 0)
            totals[run["console"]][label] += count
    if not totals:
        return []
    labels = list(next(iter(totals.values())))
    lines = ["", "Gaps between successive damage reports from the y to the go-again question, "
             "all runs, by length in milliseconds:", "",
             "| console | " + " | ".join(f"{label} ms" for label in labels) + " |",
             "|---" * (len(labels) + 1) + "|"]
    for name, counts in totals.items():
        lines.append(f"| {name} | " + " | ".join(f"{counts[label]:,}" for label in labels) + " |")
    return lines


def pyplot():
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    return plt


def thousands(value, _position=None):
    return f"{value / 1e6:g}M" if value >= 1e6 else f"{value / 1e3:g}k" if value else "0"


def write_chart(path, runs, title):
    """One bar per console: the median rows per run, with a line from the
    lowest to the highest."""
    plt = pyplot()
    rows = [s for s in summary(runs) if s["runs"]]
    names = [s["console"] for s in rows]
    medians = [s["rows"][1] for s in rows]
    below = [s["rows"][1] - s["rows"][0] for s in rows]
    above = [s["rows"][2] - s["rows"][1] for s in rows]
    figure, axes = plt.subplots(figsize=(9, 0.45 * len(names) + 1.5))
    axes.barh(names, medians, xerr=[below, above], capsize=3, color="#4c72b0")
    axes.xaxis.set_major_formatter(thousands)
    axes.set_xlabel("rows per run (median; the line spans min to max)")
    axes.set_title(title, fontsize=10)
    axes.grid(axis="x", alpha=0.3)
    figure.tight_layout()
    figure.savefig(path, dpi=100)
    plt.close(figure)


def write_frames_chart(path, runs, title, note):
    """One point per console that draws: rows per second against frames per
    second, medians, with lines from the lowest to the highest of each.
    Consoles whose points lie close together share one label; `note` goes
    below the chart."""
    plt = pyplot()
    drawn = [s for s in summary(runs) if "frames" in s]
    figure, axes = plt.subplots(figsize=(9, 6))
    groups = []  # [(frames per second, rows per second, names)]
    for s in drawn:
        fps, rate = s["fps"], s["per_second"]
        axes.errorbar(fps[1], rate[1], xerr=[[fps[1] - fps[0]], [fps[2] - fps[1]]],
                      yerr=[[rate[1] - rate[0]], [rate[2] - rate[1]]], fmt="o", capsize=3,
                      color="#4c72b0")
        near = next((g for g in groups
                     if 0.8 < fps[1] / g[0] < 1.25 and abs(rate[1] - g[1]) < 25000), None)
        if near:
            near[2].append(s["console"])
        else:
            groups.append((fps[1], rate[1], [s["console"]]))
    for fps, rate, names in groups:
        axes.annotate("\n".join(names), (fps, rate), textcoords="offset points", xytext=(10, 8),
                      fontsize=9, verticalalignment="bottom")
    axes.set_xscale("log")
    ticks = [t for t in (1, 2, 5, 10, 20, 50, 100, 200, 500, 1000)
             if min(s["fps"][0] for s in drawn) / 2 <= t <= max(s["fps"][2] for s in drawn) * 2]
    axes.set_xticks(ticks, [f"{t:g}" for t in ticks])
    axes.yaxis.set_major_formatter(thousands)
    axes.set_xlabel("frames drawn per second (log scale)")
    axes.set_ylabel("rows accepted per second")
    axes.set_ylim(bottom=0)
    axes.set_title(title + "\nmedians of each terminal's runs; the lines span the lowest to the "
                   "highest", fontsize=10)
    axes.grid(alpha=0.3, which="both")
    figure.text(0.01, 0.01, note, fontsize=8, color="#555555")
    figure.tight_layout(rect=(0, 0.03, 1, 1))
    figure.savefig(path, dpi=100)
    plt.close(figure)


def median_rows(runs):
    """Each console's median rows per run, over its runs that succeeded."""
    return {s["console"]: s["rows"][1] for s in summary(runs) if s["runs"]}


def comparison(runs, reference):
    """For each console in both: (console, its median rows here, in the
    reference, the ratio of the two)."""
    here, there = median_rows(runs), median_rows(reference)
    return [(name, here[name], there[name], here[name] / there[name])
            for name in here if name in there]
