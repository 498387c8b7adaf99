"""The survey's results: the raw runs as JSON lines, a Markdown table, a chart
of the rows per second, a chart of the rows against the frames drawn, one of
the rows against the echo of a key, and the comparison of one survey's
medians with another's."""

import json
import os
import statistics

import intervals
import latency
import sitting

NONE = "\u2014"


def machine():
    """The machine the survey runs on, in words."""
    return sitting.in_words(sitting.machine())


def append_run(path, run):
    """Appends `run` to the runs at `path` as one whole line, or nothing of
    it: what a full disk took of the line is cut off again, and the error
    names the file."""
    line = (json.dumps(run) + "\n").encode()
    handle = os.open(path, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o666)
    try:
        kept = os.fstat(handle).st_size
        try:
            written = 0
            while written < len(line):
                written += os.write(handle, line[written:])
        except OSError as error:
            os.ftruncate(handle, kept)
            raise OSError(error.errno, error.strerror, path) from None
    finally:
        os.close(handle)


def drop_half_line(path):
    """Drops a last line that a hard stop left half-written in the runs at
    `path`, each run being one whole line; returns whether there was one."""
    with open(path, "rb+") as f:
        text = f.read()
        if not text or text.endswith(b"\n"):
            return False
        f.truncate(text.rfind(b"\n") + 1)
        return True


def read_runs(path):
    with open(path) as f:
        return [json.loads(line) for line in f if line.strip()]


def succeeded(runs):
    """The runs that came to their end; a failed run holds its reason."""
    return [r for r in runs if "failed" not in r]


def timed(runs):
    """The runs that measured a whole window: not those that Ctrl-C ended."""
    return [r for r in runs if r.get("kind") != "ctrl-c"]


def interrupted(runs):
    return [r for r in succeeded(runs) if r.get("kind") == "ctrl-c"]


def echo(runs, question):
    """Every key's latency at `question` ("start" or "again") over `runs`,
    sorted, and how many keys drew nothing."""
    asked = [r[f"latency_{question}"] for r in runs if f"latency_{question}" in r]
    return (sorted(v for a in asked for v in a["latencies_ms"]),
            sum(a["undrawn"] for a in asked))


def ctrl_c(runs):
    """Over the Ctrl-C runs: the median time from the key to the program's
    end and to the last drawing, in milliseconds, each with its interval
    (intervals.py), and the runs whose program did not end."""
    ended = [r["to_end_ms"] for r in runs if r["ended"]]
    drawn = [r["to_last_drawing_ms"] for r in runs if r.get("to_last_drawing_ms") is not None]
    return {"runs": len(runs), "not_ended": len(runs) - len(ended),
            "to_end": intervals.median_interval(ended) if ended else None,
            "to_last_drawing": intervals.median_interval(drawn) if drawn else None}


def spread(values):
    return (min(values), statistics.median(values), max(values))


def echo_medians(runs, question):
    """The median echo of each run at `question` that had one."""
    return [r[f"latency_{question}"]["median_ms"] for r in runs
            if r.get(f"latency_{question}", {}).get("median_ms") is not None]


def summary(runs):
    """Per console, the most rows per second first, its figures over all its
    runs that succeeded, with the medians' intervals and its place among the
    consoles (intervals.py), and how many failed; a console with no run that
    succeeded comes last."""
    by_console = {}
    for run in runs:
        by_console.setdefault(run["console"], []).append(run)
    rows = []
    for name, everything in by_console.items():
        own = timed(everything)
        good = succeeded(own)
        sized = good or own
        row = {"console": name, "version": own[0]["version"], "size": sized[0]["size"],
               "engine": own[0].get("engine", ""), "unprobed": own[0].get("unprobed", ""),
               "display": own[0].get("display", ""),
               "runs": len(good),
               "failed": len(own) - len(good)}
        if good:
            counted = [r for r in good if "frames" in r]
            row.update({
                "rows": spread([r["rows"] for r in good]),
                "per_second": spread([r["rows_per_second"] for r in good]),
                "per_second_ci": intervals.median_interval([r["rows_per_second"] for r in good]),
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
                    "fps_ci": intervals.median_interval([r["frames_per_second"] for r in counted]),
                    "freeze": spread([r["longest_freeze_ms"] for r in counted]),
                    "freeze_ci": intervals.median_interval([r["longest_freeze_ms"]
                                                            for r in counted]),
                    "rows_per_frame": statistics.median(r["rows_per_frame"] or 0
                                                        for r in counted),
                    "counter_cpu": statistics.median(r["counter_cpu"] for r in counted)})
            for question in ("start", "again"):
                keys, undrawn = echo(good, question)
                if keys:
                    row[f"echo_{question}"] = (latency.percentile(keys, 0.5),
                                               latency.percentile(keys, 0.95), len(keys), undrawn)
                    row[f"echo_{question}_ci"] = intervals.median_interval(
                        echo_medians(good, question))
        if interrupted(everything):
            row["ctrl_c"] = ctrl_c(interrupted(everything))
        rows.append(row)
    placed = intervals.places({s["console"]: s["per_second_ci"] for s in rows if s["runs"]})
    for row in rows:
        row["place"] = placed.get(row["console"])
    return sorted(rows, key=lambda s: -s["per_second"][1] if s["runs"] else float("inf"))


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


def write_table(path, runs, description, drawing, cannot_run=None):
    """Writes the table; `drawing` says in words what each console that
    draws no window shows instead, `cannot_run` why each console that was
    not run cannot run here."""
    def three(values):
        return " / ".join(f"{v:,.0f}" for v in values)

    lines = [description, ""] + short_table(runs, drawing) + cannot_run_table(cannot_run) + [
        "", "All the figures:", "", "| " + " | ".join(HEADER) + " |", "|---" * len(HEADER) + "|"]
    for s in summary(runs):
        if s["runs"]:
            cells = [three(s["rows"]), three(s["per_second"])] + drawing_cells(s, drawing) + [
                f"{s['program_cpu']:.2f}", f"{s['console_cpu']:.2f}", f"{s['other_cpu']:.2f}",
                f"{s['checked']} of {s['runs']}", str(s["busy"])] + response_cells(s) + [
                " ; ".join(f"{s[f'echo_{q}'][2]} / {s[f'echo_{q}'][3]}"
                           for q in ("start", "again") if f"echo_{q}" in s) or NONE,
                str(s["ctrl_c"]["runs"]) if "ctrl_c" in s else "0"]
        else:
            cells = [NONE] * (len(HEADER) - 6)
        lines.append("| " + " | ".join([s["console"], s["engine"] or NONE, s["version"],
                                        s["size"], str(s["runs"]), str(s["failed"])] + cells)
                     + " |")
    lines += time_table(runs) + gap_table(runs) + commit_table(runs)
    pairs = display_table(runs)
    if pairs:
        lines += ["", "One terminal on X and on Wayland, medians from this sitting:", ""] + pairs
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def milliseconds(value):
    """A time in milliseconds as the table prints it: below one, its floor."""
    if value is None:
        return NONE
    return "< 1" if value < 1 else f"{value:,.0f}" if value >= 10 else f"{value:.1f}"


def interval_text(interval):
    return intervals.text(interval) if interval else NONE


def response_cells(s):
    """The echo before and after the flood, the median of the runs' medians
    with its interval and the 95th percentile of all keys, and Ctrl-C to the
    program's end and to the last drawing, medians with their intervals; in
    milliseconds."""
    unmeasured = f"not measured: {s['unprobed'].split(':')[0]}" if s.get("unprobed") else NONE
    cells = [f"{intervals.text(s[f'echo_{q}_ci'])} / {milliseconds(s[f'echo_{q}'][1])}"
             if f"echo_{q}" in s else unmeasured for q in ("start", "again")]
    c = s.get("ctrl_c")
    if not c:
        return cells + [NONE, NONE]
    end = interval_text(c["to_end"]) + (f" ({c['not_ended']} not ended)"
                                        if c["not_ended"] else "")
    # A window that never rests has no last drawing.
    return cells + [end, unmeasured if s.get("unprobed") else interval_text(c["to_last_drawing"])]


RESPONSE_HEADER = ["echo, ms: median (95 % interval) / 95th, before the flood", "after the flood",
                   "Ctrl-C to the end, ms", "Ctrl-C to the last drawing, ms"]


HEADER = ["console", "engine", "version", "size", "runs", "failed runs",
          "rows per run: min / median / max", "rows per second: min / median / max",
          "frames drawn, median", "frames per second: min / median / max",
          "longest freeze, ms: median / max", "rows per frame, median",
          "CPU s, frame counter", "CPU s, program", "CPU s, console (with X server)",
          "CPU s, rest of the machine", "report checked", "busy runs"] + RESPONSE_HEADER + [
          "keys echoed / drew nothing, before and after the flood", "Ctrl-C runs"]


def short_table(runs, drawing):
    """The medians with their 95 % intervals: rows per second and the place
    they give, frames per second, the longest freeze, rows per frame, the
    echo of a key and Ctrl-C, for the README."""
    header = ["place", "console", "engine", "rows per second", "frames per second",
              "longest freeze, ms", "rows per frame"] + RESPONSE_HEADER
    lines = ["| " + " | ".join(header) + " |", "|---" * len(header) + "|"]
    for s in summary(runs):
        if not s["runs"]:
            cells = ["no run succeeded", "", "", ""]
        elif "frames" in s:
            cells = [intervals.text(s["per_second_ci"]), intervals.text(s["fps_ci"]),
                     intervals.text(s["freeze_ci"]), f"{s['rows_per_frame']:,.0f}"]
        else:
            cells = [intervals.text(s["per_second_ci"]), drawing_cells(s, drawing)[0], "", ""]
        place = intervals.place_text(s["place"]) if s["place"] else NONE
        lines.append("| " + " | ".join([place, s["console"], s["engine"] or NONE] + cells
                                       + response_cells(s)) + " |")
    return lines


WAYLAND = " (Wayland)"


def display_table(runs):
    """The terminals that ran on X and on Wayland alike, each with the
    medians of both beside each other: rows per second and their ratio,
    frames per second, the longest freeze, the echo before the flood and
    Ctrl-C to the end and to the last drawing."""
    rows = {s["console"]: s for s in summary(runs) if s["runs"]}
    pairs = [(name, rows[name], rows[name + WAYLAND]) for name in rows
             if name + WAYLAND in rows and "frames" in rows[name]]
    if not pairs:
        return []
    header = ["terminal", "rows per second, X / Wayland (95 % intervals)", "Wayland / X",
              "frames per second", "longest freeze, ms", "echo before the flood, ms",
              "Ctrl-C to the end, ms", "Ctrl-C to the last drawing, ms"]
    lines = ["| " + " | ".join(header) + " |", "|---" * len(header) + "|"]

    def both(value):
        return " / ".join(value(s) for s in (x, w))

    for name, x, w in pairs:
        lines.append("| " + " | ".join([
            name, both(lambda s: intervals.text(s["per_second_ci"])),
            f"{w['per_second'][1] / x['per_second'][1]:.2f}",
            both(lambda s: intervals.text(s["fps_ci"]) if "fps" in s else NONE),
            both(lambda s: intervals.text(s["freeze_ci"]) if "freeze" in s else NONE),
            both(lambda s: intervals.text(s["echo_start_ci"]) if "echo_start" in s else NONE),
            both(lambda s: interval_text(s["ctrl_c"]["to_end"]) if "ctrl_c" in s else NONE),
            both(lambda s: interval_text(s["ctrl_c"]["to_last_drawing"]) if "ctrl_c" in s
                 else NONE)]) + " |")
    return lines


STEPS = [("console_start", "starting the console"), ("start_second", "to the start question"),
         ("probe_start", "probe at the start question"), ("run", "the run, its window included"),
         ("probe_again", "probe at the go-again question")]


def time_table(runs):
    """Where the time of each console's timed runs goes, medians in seconds:
    each step, the closing (what the whole attempt took beyond its steps)
    and the whole."""
    by_console = {}
    for r in timed(succeeded(runs)):
        if "seconds_in_all" in r:
            by_console.setdefault(r["console"], []).append(r)
    if not by_console:
        return []
    header = ["console"] + [words for _, words in STEPS] + ["closing", "in all"]
    lines = ["", "Where a timed run's time goes, medians in seconds:", "",
             "| " + " | ".join(header) + " |", "|---" * len(header) + "|"]
    for name, own in by_console.items():
        steps = [statistics.median(r.get(f"seconds_{step}", 0) for r in own) for step, _ in STEPS]
        closing = statistics.median(
            r["seconds_in_all"] - sum(r.get(f"seconds_{step}", 0) for step, _ in STEPS)
            for r in own)
        whole = statistics.median(r["seconds_in_all"] for r in own)
        lines.append(f"| {name} | " + " | ".join(f"{v:.1f}" for v in steps + [closing, whole])
                     + " |")
    return lines


def cannot_run_table(cannot_run):
    """The consoles that cannot run here, each with the reason, as found by
    trying."""
    if not cannot_run:
        return []
    return ["", "Cannot run here:", "", "| console | engine | why |", "|---|---|---|"] + [
        f"| {name} | {engine} | {reason} |" for name, (engine, reason) in cannot_run.items()]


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


def commit_table(runs):
    """The commits of each Wayland terminal from the y to the go-again
    question, over all its runs, by kind: the evidence for the frame
    definition on Wayland (a new buffer committed to the window)."""
    totals = {}
    for run in succeeded(runs):
        for kind, count in run.get("commits", {}).items():
            totals.setdefault(run["console"], {}).setdefault(kind, 0)
            totals[run["console"]][kind] += count
    if not totals:
        return []
    lines = ["", "Commits of the Wayland terminals, all timed runs, from the start of the "
             "terminal to the go-again question:", "",
             "| console | to the window, with a new buffer (frames) | to the window, without "
             "| to other surfaces |", "|---|---|---|---|"]
    for name, counts in totals.items():
        lines.append(f"| {name} | {counts['window_with_buffer']:,} | "
                     f"{counts['window_without_buffer']:,} | {counts['other_surfaces']:,} |")
    return lines


def pyplot():
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    return plt


def thousands(value, _position=None):
    return f"{value / 1e6:g}M" if value >= 1e6 else f"{value / 1e3:g}k" if value else "0"


OWN_ENGINE_COLOUR = "#4c72b0"
# One colour per engine, the same in every chart; an engine not named here
# takes one of the rest.
FAMILY_COLOURS = {"VTE": "#c44e52", "QTermWidget": "#55a868", "Konsole's part": "#dd8452",
                  "QMLTermWidget": "#8172b3", "mlterm's core": "#937860"}
SPARE_COLOURS = ["#da8bc3", "#ccb974", "#64b5cd"]


def engine_colours(rows):
    """A colour for each engine among `rows` that draws for a family of
    terminals; every terminal that draws its cells itself shares one."""
    others = sorted({s["engine"] for s in rows} - set(FAMILY_COLOURS) - {"its own", ""})
    colours = FAMILY_COLOURS | {engine: SPARE_COLOURS[i % len(SPARE_COLOURS)]
                                for i, engine in enumerate(others)}
    return {s["engine"]: colours.get(s["engine"], OWN_ENGINE_COLOUR) for s in rows}


def engine_legend(axes, colours, location, rows=()):
    """The legend of the engines' colours, and of the displays' marks where
    `rows` ran on both."""
    from matplotlib.lines import Line2D
    from matplotlib.patches import Patch
    own = [e for e in colours if e in ("its own", "")]
    handles = [Patch(color=colours[e], label=f"engine: {e}") for e in sorted(colours)
               if e not in own] + [Patch(color=OWN_ENGINE_COLOUR, label="draws its cells itself")
                                   for _ in own[:1]]
    if {s["display"] for s in rows} >= {"X", "Wayland"}:
        handles += [Line2D([], [], color="#555555", marker=MARKERS[d], linestyle="", label=label)
                    for d, label in (("X", "on X (Xvfb)"), ("Wayland", "on Wayland (headless sway)"))]
    axes.legend(handles=handles, fontsize=8, loc=location)


# The mark of a point, by the display server its terminal ran on.
MARKERS = {"X": "o", "Wayland": "s"}


def marker(s):
    return MARKERS.get(s["display"], "o")


def error_bar(interval):
    """The distances below and above the median of its interval, as
    matplotlib's error bars take them."""
    low, median, high = interval
    return [[median - low], [high - median]]


def write_chart(path, runs, title):
    """One bar per console, the most rows at the top: the median rows per
    second, with a line over its 95 % interval and the console's place."""
    plt = pyplot()
    rows = [s for s in summary(runs) if s["runs"]]
    names = [f"{s['console']} ({intervals.place_text(s['place'])})" for s in rows]
    medians = [s["per_second_ci"][1] for s in rows]
    bars = [error_bar(s["per_second_ci"]) for s in rows]
    colours = engine_colours(rows)
    figure, axes = plt.subplots(figsize=(9, 0.45 * len(names) + 1.5))
    axes.barh(names, medians, xerr=[[b[0][0] for b in bars], [b[1][0] for b in bars]],
              capsize=3, color=[colours[s["engine"]] for s in rows])
    axes.invert_yaxis()
    engine_legend(axes, colours, "lower right")
    axes.xaxis.set_major_formatter(thousands)
    axes.set_xlabel("rows accepted per second (median; the line spans its 95 % interval; "
                    "the place in brackets)")
    axes.set_title(title, fontsize=10)
    axes.grid(axis="x", alpha=0.3)
    figure.tight_layout()
    figure.savefig(path, dpi=100)
    plt.close(figure)


# Where a label may go, in points from its point, tried in turn: the first
# whose box overlaps no other label, no point and not the legend is kept.
LABEL_OFFSETS = [(10, 8, "left", "bottom"), (10, -8, "left", "top"),
                 (-10, 8, "right", "bottom"), (-10, -8, "right", "top"),
                 (10, 24, "left", "bottom"), (10, -24, "left", "top"),
                 (-10, 24, "right", "bottom"), (-10, -24, "right", "top"),
                 (30, 0, "left", "center"), (-30, 0, "right", "center"),
                 (10, 48, "left", "bottom"), (10, -48, "left", "top"),
                 (-10, 48, "right", "bottom"), (-10, -48, "right", "top")]
POINT_PIXELS = 6  # half the side of the box kept free round each point


def overlap(a, b):
    """The area two boxes (x0, y0, x1, y1) share."""
    return max(0, min(a[2], b[2]) - max(a[0], b[0])) * max(0, min(a[3], b[3]) - max(a[1], b[1]))


def label_points(axes, points, close):
    """Labels each point (x, y, summary row) with its console, where its box
    overlaps nothing drawn before it (LABEL_OFFSETS), else where it overlaps
    least; the points of one engine that are `close` to the first of a group
    share one label, so that a family reads as one. Call it once the figure
    is laid out. Returns the labels' boxes and the points', in pixels."""
    groups = []  # [(x, y, engine, names)]
    for x, y, s in points:
        near = next((g for g in groups if g[2] == s["engine"] and close((x, y), g)), None)
        if near:
            near[3].append(s["console"])
        else:
            groups.append((x, y, s["engine"], [s["console"]]))
    renderer = axes.figure.canvas.get_renderer()
    centres = [axes.transData.transform((x, y)) for x, y, _ in points]
    taken = [(cx - POINT_PIXELS, cy - POINT_PIXELS, cx + POINT_PIXELS, cy + POINT_PIXELS)
             for cx, cy in centres]
    points_boxes = list(taken)
    legend = axes.get_legend()
    if legend:
        taken.append(tuple(legend.get_window_extent(renderer).extents))
    frame = axes.get_window_extent(renderer).extents
    labels = []
    for x, y, _, names in groups:
        tried = []
        for dx, dy, across, up in LABEL_OFFSETS:
            label = axes.annotate("\n".join(names), (x, y), textcoords="offset points",
                                  xytext=(dx, dy), fontsize=9, horizontalalignment=across,
                                  verticalalignment=up)
            box = tuple(label.get_window_extent(renderer).extents)
            outside = box[0] < frame[0] or box[1] < frame[1] or box[2] > frame[2] \
                or box[3] > frame[3]
            cost = sum(overlap(box, other) for other in taken) + (1e9 if outside else 0)
            tried.append((cost, len(tried), label, box))
            if cost == 0:
                break
        tried.sort(key=lambda t: t[:2])
        for _, _, other, _ in tried[1:]:
            other.remove()
        taken.append(tried[0][3])
        labels.append(tried[0][3])
    return labels, points_boxes


def write_frames_chart(path, runs, title, note):
    """One point per console that draws: rows per second against frames per
    second, medians, with lines from the lowest to the highest of each;
    `note` goes below the chart. Returns label_points' boxes."""
    plt = pyplot()
    drawn = [s for s in summary(runs) if "frames" in s]
    colours = engine_colours(drawn)
    figure, axes = plt.subplots(figsize=(9, 6))
    for s in drawn:
        axes.errorbar(s["fps_ci"][1], s["per_second_ci"][1], xerr=error_bar(s["fps_ci"]),
                      yerr=error_bar(s["per_second_ci"]), fmt=marker(s), capsize=3,
                      color=colours[s["engine"]])
    axes.set_xscale("log")
    ticks = [t for t in (1, 2, 5, 10, 20, 50, 100, 200, 500, 1000)
             if min(s["fps"][0] for s in drawn) / 2 <= t <= max(s["fps"][2] for s in drawn) * 2]
    axes.set_xticks(ticks, [f"{t:g}" for t in ticks])
    axes.yaxis.set_major_formatter(thousands)
    engine_legend(axes, colours, "best", drawn)
    axes.set_xlabel("frames drawn per second (log scale)")
    axes.set_ylabel("rows accepted per second")
    axes.set_ylim(bottom=0)
    axes.set_title(title + "\nmedians of each terminal's runs; the lines span their 95 % "
                   "intervals", fontsize=10)
    axes.grid(alpha=0.3, which="both")
    figure.text(0.01, 0.01, note, fontsize=8, color="#555555")
    figure.tight_layout(rect=(0, 0.03, 1, 1))
    boxes = label_points(axes, [(s["fps_ci"][1], s["per_second_ci"][1], s) for s in drawn],
                         lambda a, b: 0.75 < a[0] / b[0] < 1.33 and abs(a[1] - b[1]) < 35000)
    figure.savefig(path, dpi=100)
    plt.close(figure)
    return boxes


def write_latency_chart(path, runs, title, note):
    """One point per graphical terminal: rows per second against the echo of
    a key before the flood, medians with lines over their 95 % intervals.
    Returns label_points' boxes."""
    plt = pyplot()
    drawn = [s for s in summary(runs) if "echo_start" in s]
    colours = engine_colours(drawn)
    figure, axes = plt.subplots(figsize=(9, 6))
    for s in drawn:
        axes.errorbar(s["echo_start_ci"][1], s["per_second_ci"][1],
                      xerr=error_bar(s["echo_start_ci"]), yerr=error_bar(s["per_second_ci"]),
                      fmt=marker(s), capsize=3, color=colours[s["engine"]])
    axes.yaxis.set_major_formatter(thousands)
    engine_legend(axes, colours, "best", drawn)
    axes.set_xlabel("from a key to its echo's first drawing at the start question, ms\n"
                    "(median of the runs' medians; the lines span the 95 % intervals)")
    axes.set_ylabel("rows accepted per second")
    axes.set_xlim(left=0)
    axes.set_ylim(bottom=0)
    axes.set_title(title, fontsize=10)
    axes.grid(alpha=0.3)
    figure.text(0.01, 0.01, note, fontsize=8, color="#555555")
    figure.tight_layout(rect=(0, 0.03, 1, 1))
    boxes = label_points(axes, [(s["echo_start_ci"][1], s["per_second_ci"][1], s) for s in drawn],
                         lambda a, b: abs(a[0] - b[0]) < 2 and abs(a[1] - b[1]) < 35000)
    figure.savefig(path, dpi=100)
    plt.close(figure)
    return boxes


def rates(runs):
    """Each console's rows per second: the median and its interval."""
    return {s["console"]: s["per_second_ci"] for s in summary(runs) if s["runs"]}


def machine_of(runs):
    """The machine that `runs` record, in words, or None for runs that
    predate the record."""
    found = next((r["machine"] for r in runs if "machine" in r), None)
    return sitting.in_words(found) if found else None


# The fewest consoles in both sittings of which the median ratio tells the
# machine's factor apart from any one console's.
FEWEST_FOR_A_FACTOR = 3


def comparison(runs, reference):
    """For each console in both, the most rows first: (console, its rows per
    second here and in the reference, each (low, median, high), and what
    tells them apart, in words, or None where the intervals overlap). A
    difference that the machine's own factor (the median ratio over all
    the consoles in both) explains is put down to the machine."""
    here, there = rates(runs), rates(reference)
    names = [name for name in here if name in there]
    if not names:
        return []
    factor = statistics.median(here[n][1] / there[n][1] for n in names)
    found = []
    for name in names:
        ours, theirs = here[name], there[name]
        ratio = ours[1] / theirs[1]
        scaled = tuple(v * factor for v in theirs)
        if intervals.overlap(ours, theirs):
            verdict = None
        elif len(names) < FEWEST_FOR_A_FACTOR:
            verdict = (f"{ratio:.2f} of the published, beyond both intervals; with "
                       f"{len(names)} console{'s' if len(names) > 1 else ''} in both, the "
                       "machine cannot be told from the console")
        elif intervals.overlap(ours, scaled):
            verdict = (f"{ratio:.2f} of the published, beyond both intervals, but as this "
                       f"machine's figures are overall ({factor:.2f}): the machine, not the "
                       "console")
        else:
            verdict = (f"{ratio:.2f} of the published, beyond both intervals and beyond this "
                       f"machine's overall {factor:.2f}: on this machine it "
                       + ("gains" if ratio > factor else "loses") + " more than the others do")
        found.append((name, ours, theirs, verdict))
    return found
