#!/usr/bin/env python3
"""Checks the worked example of a terminal project's CI check
(bench/consoles/ci-compare.sh) on consoles whose answer is known: the tests'
own console (paced_console.py) read at 500,000 bytes a second against the
same read at 1,000,000 must fail the check, status 1, and one against
itself must pass it, status 0, each in under two minutes; the JSON summary
of each is read back.

    ci_compare_test.py [--survey COMMAND] PROGRAM

--survey names the survey to run (the installed tolvane-survey, say).
Skips (77) where the program runs under an emulator or with
AddressSanitizer, or where no Python here has python3-scipy."""

import json
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "bench", "consoles"))
import exported  # noqa: E402
import intervals_test  # noqa: E402
import processes  # noqa: E402
import survey_skip  # noqa: E402

SKIP = 77
SCRIPT = os.path.join(HERE, "..", "bench", "consoles", "ci-compare.sh")
PACED = os.path.join(HERE, "paced_console.py")
LIMIT_SECONDS = 120
MARK = "TOLVANE_CI_COMPARE_TEST"
# The tests' console needs a core of its own a run: four runs at once where
# the cores allow it, for pairs enough within the minutes.
PARALLEL = 4 if len(os.sched_getaffinity(0)) >= 4 else 2
# Each case: the base's rate, the change's, the status, the rows decision.
CASES = [("the change reads half as fast", 1_000_000, 500_000, 1, "worse"),
         ("the change is the base", 1_000_000, 1_000_000, 0, "not worse")]


def check_document(document, rate, decision):
    """What a case's JSON must say, as (what, held) pairs."""
    rows = next(axis for axis in document["comparisons"][0]["axes"] if axis["key"] == "rows")
    ratio = rows["ratio"] or {}
    return [("its format and version", (document["format"], document["version"])
             == (exported.FORMAT, exported.VERSION)),
            ("both consoles with their commands and SHA-256",
             [c["name"] for c in document["consoles"]] == ["base", "new"]
             and all(c["command"] and len(c["sha256"] or "") == 64
                     for c in document["consoles"])),
            (f"the rows {decision}", rows["decision"] == decision and rows["checked"]),
            ("the rows ratio's interval holds the rates' ratio within 3 %",
             ratio.get("low", 9) <= rate * 1.03 and ratio.get("high", 0) >= rate * 0.97),
            ("the rounds made and the time", document["rounds"]["made"] >= 3
             and 0 < document["seconds"] < LIMIT_SECONDS)]


def run_case(survey, program, base, new, status, decision, failures):
    name = f"{new:,} against {base:,} bytes a second"
    mark = f"{os.getpid()}-{new}"
    with tempfile.TemporaryDirectory() as out:
        summary = os.path.join(out, "comparison.json")
        command = [SCRIPT, "--no-window", "--check", "rows", "--minutes", "1.5", "--parallel",
                   str(PARALLEL), "--json", summary, "--out", os.path.join(out, "runs")] + (
            ["--survey", survey] if survey else []) + [
            f"python3 {PACED} {base} {{}}", f"python3 {PACED} {new} {{}}", "--",
            "--program", program]
        started = time.monotonic()
        done = subprocess.run(command, env=dict(os.environ, **{MARK: mark}),
                              capture_output=True, text=True, timeout=LIMIT_SECONDS * 2,
                              check=False)
        took = time.monotonic() - started
        print(f"{name}: status {done.returncode} in {took:.0f} s; its last lines:\n"
              + "\n".join(done.stdout.strip().splitlines()[-3:]))
        try:
            with open(summary) as f:
                document = json.load(f)
        except (OSError, ValueError) as error:
            failures.append(f"{name}: no JSON summary ({error}): {done.stdout}{done.stderr}")
            return
    checks = [(f"status {status}", done.returncode == status),
              ("under two minutes", took < LIMIT_SECONDS),
              ("stopped as soon as the check was decided",
               "\nthe check is decided after " in done.stdout),
              ("the decision's line last but one", done.stdout.strip().splitlines()[-2]
               .startswith("decision: ")),
              ("nothing left", not processes.find_marked(mark, MARK))]
    checks += check_document(document, new / base, decision)
    failures += [f"{name}: not {what}: {done.stdout}{done.stderr}" for what, held in checks
                 if not held]


def main():
    arguments = sys.argv[1:]
    survey = None
    if arguments[:1] == ["--survey"]:
        survey, arguments = arguments[1], arguments[2:]
    skip = survey_skip.reason_to_skip(arguments, tools=())
    if skip:
        print(f"skipped: {skip}")
        return SKIP
    failures = []
    for _, base, new, status, decision in CASES:
        run_case(survey, os.path.abspath(arguments[0]), base, new, status, decision, failures)
    for failure in failures:
        print("FAIL", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(intervals_test.with_scipy(main))
