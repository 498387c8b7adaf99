"""A comparison's summary as one JSON document (survey.py --export-json), for
a CI job or a dashboard to read: its format's version, the consoles with
their commands, versions and SHA-256, the machine, the rounds and the time,
each axis with its pairs, ratio, interval, verdict and decision, and the
check's decision. Each field is described in doc/consoles/method/ci.md;
VERSION changes whenever a field changes its meaning or goes."""

import os
import shutil

import compare
import consoles
import results

FORMAT = "tolvane-survey comparison"
VERSION = 1


def console_of(console):
    """What the document says of a console: its name, the command that
    starts it, its package and version, and its executable with its SHA-256."""
    executable = shutil.which(console.binary)
    return {"name": console.name, "command": getattr(console, "command", None),
            "package": console.package, "version": console.version(),
            "display": console.displays, "executable": executable,
            "sha256": consoles.executable_digest(executable) if executable else None}


def ratio_of(interval):
    if interval is None:
        return None
    low, median, high = interval
    return {"median": median, "low": low, "high": high}


def axes_of(rows, b, decided, check):
    by_name = {axis.name: axis for axis in compare.AXES}
    found = []
    for row in rows:
        if row.console != b:
            continue
        axis = by_name[row.axis]
        found.append({
            "axis": row.axis, "key": axis.key, "more_is_better": axis.more_is_better,
            "pairs": row.pairs, "one_sided": row.one_sided, "ratio": ratio_of(row.interval),
            "verdict": row.verdict, "checked": axis.key in check,
            "decision": decided.axes.get((b, row.axis)) if decided else None})
    return found


def fairness_of(runs, names, b):
    return [{"axis": row.axis, "side_by_side": ratio_of(row.side_by_side),
             "alone": ratio_of(row.alone), "quotient": ratio_of(row.quotient),
             "level": row.level, "agree": row.agree, "verdict": row.verdict}
            for row in compare.fairness(runs, names) if row.console == b]


def document(runs, args, chosen, rows, decided, seconds):
    """The document of a comparison of `chosen` (in args.compare's order)
    whose runs are `runs` and summary `rows`; `decided` is the check's
    decision (compare.decide) or None, `seconds` the time this survey took."""
    a, others = args.compare[0], args.compare[1:]
    made = results.succeeded(runs)
    check = args.check or []
    return {
        "format": FORMAT, "version": VERSION,
        "machine": {key: args.sitting[key] for key in ("cpu", "cores", "kernel", "machine")},
        "program": {"path": args.program, "sha256": args.sitting["program_sha256"]},
        "consoles": [console_of(c) for c in sorted(chosen, key=lambda c: args.compare.index(
            c.name))],
        "rounds": {"allowed": args.runs, "made": max((r["round"] for r in runs), default=0),
                   "runs": len(runs), "failed": len(runs) - len(made)},
        "seconds": round(seconds, 1),
        "side_by_side": {"runs_at_once": args.parallel, "share_cores": args.share_cores,
                         "alone_rounds": args.alone_rounds} if args.parallel > 1 else None,
        "check": {"fail_if_worse_percent": args.fail_if_worse, "axes": check}
        if args.fail_if_worse else None,
        "comparisons": [{"console": b, "against": a,
                         "axes": axes_of(rows, b, decided, check),
                         "fairness": fairness_of(runs, args.compare, b)
                         if args.parallel > 1 else None} for b in others],
        "decision": {"status": decided.status, "line": decided.line, "level": decided.level,
                     "worse": [f"{c}: {axis}" for (c, axis), d in decided.axes.items()
                               if d == compare.WORSE],
                     "undecided": [f"{c}: {axis}" for (c, axis), d in decided.axes.items()
                                   if d == compare.UNDECIDED]} if decided else None,
        "output": os.path.abspath(args.out),
    }
