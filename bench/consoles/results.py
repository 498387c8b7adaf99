"""The survey's results: the raw runs as JSON lines, a Markdown table, and a
chart with one bar per console."""

import json
import os
import platform
import statistics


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


def summary(runs):
    """Per console, in order of median rows: its figures over all its runs."""
    by_console = {}
    for run in runs:
        by_console.setdefault(run["console"], []).append(run)
    rows = []
    for name, own in by_console.items():
        counts = [r["rows"] for r in own]
        rates = [r["rows_per_second"] for r in own]
        rows.append({
            "console": name, "version": own[0]["version"], "size": own[0]["size"],
            "runs": len(own), "rows": (min(counts), statistics.median(counts), max(counts)),
            "per_second": (min(rates), statistics.median(rates), max(rates)),
            "program_cpu": statistics.median(r["program_cpu"] for r in own),
            "console_cpu": statistics.median(r["console_cpu"] + r["x_server_cpu"] for r in own),
            "other_cpu": statistics.median(r["other_cpu"] for r in own),
            "checked": sum(r["checked"] for r in own), "busy": sum(r["busy"] for r in own)})
    return sorted(rows, key=lambda s: s["rows"][1])


def write_table(path, runs, description):
    def three(values):
        return " / ".join(f"{v:,.0f}" for v in values)

    lines = [description, "",
             "| console | version | size | runs | rows per run: min / median / max "
             "| rows per second: min / median / max | CPU s, program | CPU s, console "
             "(with X server) | CPU s, rest of the machine | report checked | busy runs |",
             "|---|---|---|---|---|---|---|---|---|---|---|"]
    for s in summary(runs):
        lines.append(f"| {s['console']} | {s['version']} | {s['size']} | {s['runs']} "
                     f"| {three(s['rows'])} | {three(s['per_second'])} "
                     f"| {s['program_cpu']:.2f} | {s['console_cpu']:.2f} | {s['other_cpu']:.2f} "
                     f"| {s['checked']} of {s['runs']} | {s['busy']} |")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def write_chart(path, runs, title):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    rows = summary(runs)
    names = [s["console"] for s in rows]
    medians = [s["rows"][1] for s in rows]
    below = [s["rows"][1] - s["rows"][0] for s in rows]
    above = [s["rows"][2] - s["rows"][1] for s in rows]
    figure, axes = plt.subplots(figsize=(9, 0.45 * len(names) + 1.5))
    axes.barh(names, medians, xerr=[below, above], capsize=3, color="#4c72b0")
    axes.set_xlabel("rows per run (median; the line spans min to max)")
    axes.set_title(title, fontsize=10)
    axes.grid(axis="x", alpha=0.3)
    figure.tight_layout()
    figure.savefig(path, dpi=100)
    plt.close(figure)
