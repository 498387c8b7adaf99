#!/usr/bin/python3
"""Runs Tolvane, unchanged, in each installed console, as a person would, and
compares the rows each accepted and the frames each drew.

Each run starts a console with the program in it, types y and Return, waits
for the report and types n and Return. The rows are read from the program's
own write count, and checked against the report line wherever the console's
text can be read; an X terminal's frames are counted on its X server
(frames.py), and at each question keys typed into it show how soon it echoes
them (latency.py). After each such run comes one of the other kind, where
Ctrl-C ends the flood 1.5 to 3.5 s into the window: how soon the program
ended, and how soon the terminal stopped drawing. Runs go in rounds, one run
of each kind per console a round, in an order rotated each round; with
--ctrl-c-rounds and --probe-rounds the Ctrl-C runs and the latency probe come
in fewer rounds, spread through the sitting. Every run starts in a second
whose first glyph is printable ASCII, so that every console draws comparable
content: each run's console starts while the run before waits at its start
question, and its program starts in such a second while that run is made,
waiting beside it at its own start question. A run that fails is kept with
its reason and tried once more.

Writes runs.jsonl, results.md, chart.png, frames.png and latency.png to the
output folder, survey-results/ unless told otherwise: each median with its
95 % interval, and each console's place, shared with those whose intervals
overlap (intervals.py); then compares its medians with the published ones in
doc/consoles. Each run records the machine, the cores its program and
console could use, the CPU time the machine's host took in its window, when
it started and how long its steps took; a sitting that was stopped continues
with --resume (sitting.py). With --pin the program runs alone on a core of
its own. With --glyphs it also runs each console once per kind of byte of
127 and more and keeps what the screen shows, with one picture of all the X
terminals per kind. Ctrl-C ends it within seconds, keeping the runs made so
far. Needs Debian's xvfb, xfonts-base,
fonts-dejavu-core, xdotool, imagemagick, python3-xlib and python3-matplotlib,
and the consoles; one that is not installed is skipped.

It knows how to start every terminal Debian ships, and which terminals there
are it reads from the system: the packages that provide x-terminal-emulator
and the desktop entries of terminal emulators, so that one it does not know
yet is listed as such (--list). Each run records the engine that draws the
terminal's cells, as the package's dependencies name it (packages.py). It
runs the common consoles unless asked for more (--heavy, --wayland, --all),
and says before the first run how many runs, and about how long. A terminal
it does not know, a build of one's own among them, it runs by the command
given with --terminal (or --wayland-terminal), and records its command and
its executable's SHA-256 in each run. --compare A B makes paired rounds of
those consoles alone and ends with each against the first, axis by axis:
the median of the paired ratios with its interval (compare.py), --until
going on until every axis is answered.

The X terminals run on an Xvfb of their own for each run, the Wayland ones
(foot, and the Wayland builds of terminals that also run on X) on a headless
sway of their own (wayland.py), which will not run as root: the survey, run
as root, runs sway and those terminals as the user named with
--wayland-user. With --display they run on the person's own display instead.
"""

import argparse
import errno
import glob
import json
import math
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import time

import batch
import compare
import consoles
import exported
import frames
import intervals
import packages
import processes
import program
import results
import run
import runner
import sitting
import wayland

ROOT = frames.SURVEY_ROOT
PUBLISHED = os.path.join(ROOT, "doc", "consoles")
# The program a survey runs by default: the release build in a source tree;
# installed (in share/tolvane-survey, run as tolvane-survey), the program
# installed beside it.
INSTALLED = frames.INSTALLED
DEFAULT_PROGRAM = (os.path.normpath(os.path.join(ROOT, "..", "..", "bin", "tolvane")) if INSTALLED
                   else os.path.join(ROOT, "build", "release", "tolvane"))
RESULT_FILES = ["runs.jsonl", "results.md", "chart.png", "frames.png", "latency.png", "glyphs"]
# The kinds of byte whose look depends on the console: DEL, the C1 controls
# that start a string (DCS, SOS, PM, APC) or a control sequence (CSI), and the
# Latin-1 range.
GLYPH_KINDS = [("0x7F", [0x7F]), ("0x90", [0x90]), ("0x98", [0x98]), ("0x9B", [0x9B]),
               ("0x9E", [0x9E]), ("0x9F", [0x9F]), ("0xA0-0xBE", range(0xA0, 0xBF))]
# A run of each kind as this survey makes it, with its console's start and
# close, and what the latency probe adds to a timed run: what the survey tells
# a person to expect.
SECONDS_PER_RUN = {"timed": 7, "ctrl-c": 6}
COMPARE_ROUNDS = 8  # the fewest that give each axis an interval, and some more
# With --fail-if-worse, the status of a comparison that could not be made
# (no run of a console succeeded, the disk full): neither worse nor not.
FAILED = 4
PROBE_SECONDS = 8
WHY_FIGURES_DIFFER = (
    "Absolute figures differ from machine to machine, and between sittings on one: the "
    "cores, the cost of a system call, the X server's software drawing and the load beside "
    "the survey all move every console's rows, and not by one factor: on another host the "
    "published consoles came out in another order. Compare consoles measured in one sitting "
    "on one machine, not with another machine's figures.")


def write_results(runs, args, frames_python):
    # A comparison that --until ends early makes fewer rounds than it was allowed.
    each = max((r["round"] for r in runs), default=0)
    description = (f"Measured on {results.machine()}, {time.strftime('%Y-%m-%d')}, "
                   f"runs per console: {each}, in the locale {args.locale}, every run "
                   "started in a second whose first glyph is printable ASCII (63 to 126).")
    fewer = [f"{what} in {count} of the rounds" for what, count in (
        ("Ctrl-C runs", args.ctrl_c_rounds), ("the latency probe", args.probe_rounds))
        if 0 < count < args.runs]
    if fewer:
        said = " and ".join(fewer)
        description += f" {said[0].upper()}{said[1:]}, spread through the sitting."
    if args.pin:
        description += (" The program ran alone on a core of its own, the rest of each run on "
                        "the others.")
    if not frames_python:
        description += " Frames were not counted: no Python here has python3-xlib."
    drawing = {c.name: c.drawing for c in consoles.CONSOLES if not c.draws}
    unrun = [c for c in consoles.CONSOLES if c.cannot_run and args.all]
    engines = packages.engines({c.package for c in unrun})
    cannot_run = {c.name: (engines[c.package][0], c.cannot_run) for c in unrun}
    results.write_table(os.path.join(args.out, "results.md"), runs, description, drawing,
                        cannot_run)
    written = ["runs.jsonl", "results.md"]
    if results.succeeded(runs):
        results.write_chart(os.path.join(args.out, "chart.png"), runs,
                            f"Tolvane rows per second, runs per console: {each}, "
                            f"{results.machine()}")
        written.append("chart.png")
    shown_on = servers_in_words(runs)
    if any("frames" in r for r in runs):
        silent = [r["console"] for r in results.summary(runs) if r["runs"] and not r["draws"]]
        results.write_frames_chart(
            os.path.join(args.out, "frames.png"), runs,
            f"Rows accepted against frames drawn, {shown_on}, runs per terminal: {each}",
            f"{results.machine()}." + (f" Not shown: {', '.join(silent)}, which draw nothing."
                                       if silent else ""))
        written.append("frames.png")
    if any("latency_start" in r for r in runs):
        results.write_latency_chart(
            os.path.join(args.out, "latency.png"), runs,
            f"Rows accepted against the echo of a key, {shown_on}, runs per terminal: "
            f"{each}", f"{results.machine()}.")
        written.append("latency.png")
    print(f"wrote {', '.join(written)} in {args.out}")


def servers_in_words(runs):
    """The display servers the graphical terminals of `runs` ran on."""
    servers = []
    for r in results.succeeded(runs):
        server = r.get("display_server", "")
        if not server:
            continue
        words = f"{r['display']} on " + ("Xvfb" if server.startswith("Xvfb") else server)
        if r.get("refresh_hz"):
            words += f" at {r['refresh_hz']:g} Hz"
        if words not in servers:
            servers.append(words)
    return ", ".join(servers) or "X on Xvfb"


def compare_with_published(out):
    """Prints this survey's medians beside the published ones, with both
    intervals and both machines, and one line for each console where the
    two differ by more than the intervals allow."""
    published = os.path.join(PUBLISHED, "runs.jsonl")
    if not os.path.exists(published) or os.path.samefile(out, PUBLISHED):
        return
    yours, theirs = results.read_runs(os.path.join(out, "runs.jsonl")), results.read_runs(published)
    rows = results.comparison(yours, theirs)
    if not rows:
        return
    print(f"\nYour rows per second beside the published ones ({published}), medians with "
          "their 95 % intervals:")
    print(f"  yours on {results.machine_of(yours) or results.machine()}")
    print(f"  published on {results.machine_of(theirs) or published_machine()}")
    width = max(len(name) for name, *_ in rows)
    for name, here, there, _ in rows:
        print(f"  {name:<{width}}  {intervals.text(here):>28}  published "
              f"{intervals.text(there):>28}")
    apart = [(name, verdict) for name, _, _, verdict in rows if verdict]
    print("Where yours differ by more than the intervals allow:" if apart
          else "Every console's interval overlaps the published one.")
    for name, verdict in apart:
        print(f"  {name}: {verdict}")
    print(WHY_FIGURES_DIFFER)


def runs_text(count):
    return f"{count} run" + ("" if count == 1 else "s")


def until_answered(args):
    """What --until does after each round: prints how far each axis has got,
    and stops the sitting once every axis is resolved or the time is up,
    saying which stayed open."""
    started = time.monotonic()

    def after_round(number):
        runs = runner.runs_so_far(args)
        line, open_axes = compare.progress(runs, args.compare, args.until, number)
        print(line, flush=True)
        late = time.monotonic() - started > args.max_minutes * 60
        decided = args.fail_if_worse and compare.check(
            runs, args.compare, args.check,
            args.fail_if_worse).status != compare.STATUS[compare.UNDECIDED]
        if decided:
            print(f"the check is decided after {number} rounds", flush=True)
        elif open_axes and (late or number == args.runs):
            print(f"unresolved after {number} rounds"
                  + (f" and {args.max_minutes:g} minutes" if late else "") + ": "
                  + ", ".join(open_axes), flush=True)
        return not open_axes or late or decided
    return after_round


def print_comparison(runs, args, chosen, seconds):
    """Prints the comparison's summary, each console against the first, and
    writes it where --export-json, --export-markdown and --export-csv say;
    with --fail-if-worse, ends with the decision's line. Returns the
    decision (compare.Decided), or None. `seconds` is the time it took."""
    first = args.compare[0]
    rows = compare.summary(runs, args.compare)
    within = ("each pair of its runs side by side, or made alone in a round" if args.parallel > 1
              else "each round that holds a run of both")
    print(f"\nEach console against {first}: the ratio of its value to {first}'s within "
          f"{within}, median (95 % interval):")
    print("\n".join(compare.lines(rows, first)))
    if args.parallel > 1:
        print_fairness(runs, args)
    decided = args.fail_if_worse and compare.check(runs, args.compare, args.check,
                                                   args.fail_if_worse)
    for path, text in ((args.export_markdown, lambda: compare.markdown(rows, first)),
                       (args.export_csv, lambda: compare.csv_text(rows, first)),
                       (args.export_json, lambda: json.dumps(exported.document(
                           runs, args, chosen, rows, decided, seconds), indent=1) + "\n")):
        if path:
            with open(path, "w") as f:
                f.write(text())
            print(f"wrote {path}")
    if decided:
        print(decided.line, flush=True)
    return decided or None


def print_fairness(runs, args):
    """The fairness check of a comparison side by side: on each axis, the
    ratio of the pairs made side by side beside that of those made alone;
    then each console's own rows side by side against its rows alone."""
    checked = compare.fairness(runs, args.compare)
    level = checked[0].level if checked else compare.family_level(1)
    print(f"\nThe fairness check: the pairs of {args.parallel} runs side by side against the "
          f"pairs made alone, each ratio with its interval at {100 * level:.1f} %, for 95 % "
          "over the axes told together:")
    width = max((len(row.axis) for row in checked), default=0)
    for row in checked:
        print(f"  {row.console} against {args.compare[0]}, {row.axis:<{width}}: {row.verdict}")
    disagree = [f"{row.console}: {row.axis}" for row in checked if not row.agree]
    if disagree:
        print(f"Runs side by side and alone DISAGREE on {', '.join(disagree)}: trust the pairs "
              "made alone there, or compare without --parallel.")
    elif any(row.quotient for row in checked):
        print("Runs side by side and alone agree on every axis they both tell.")
    else:
        print("Too few pairs were made alone to tell whether runs side by side and alone "
              "agree: make more with --alone-rounds.")
    for name in args.compare:
        own = compare.own_rows(runs, name)
        print(f"  {name}'s own rows a second side by side: "
              + (f"{compare.text(own)} times its rows alone" if own
                 else "too few runs alone to tell against its runs alone"))


def published_machine():
    """The machine of the published runs, as their table's first line names
    it, for runs made before each run recorded its machine."""
    with open(os.path.join(PUBLISHED, "results.md")) as f:
        line = f.readline()
    return line.removeprefix("Measured on ").split(", 20", 1)[0]


def glyph_pass(chosen, args, mark):
    """Runs every console at once in one start second per kind of byte, and
    keeps a screenshot, or the screen's text, of each after its run."""
    folder = os.path.join(args.out, "glyphs")
    os.makedirs(folder, exist_ok=True)
    # A Wayland window's picture cannot be taken here.
    shown = [c for c in chosen if c.has_screen and c.displays != "Wayland"]
    for label, glyphs in GLYPH_KINDS:
        with tempfile.TemporaryDirectory() as workdir:
            sessions = []
            try:
                opened = []
                for number, console in enumerate(shown):
                    own = os.path.join(workdir, str(number))
                    os.mkdir(own)
                    env = processes.marked(dict(os.environ, LANG=args.locale,
                                                LC_ALL=args.locale), f"{mark}/{label}")
                    sessions.append(console.start(run.launcher_command(own, args.program), own,
                                                  env, runner.server_for(console, args.display,
                                                                     args.wayland_account)))
                    opened.append(run.open_run(sessions[-1]))
                second = program.next_second_with_glyph(glyphs,
                                                        time.time() + run.START_LEAD_SECONDS)
                print(f"{label}: byte 0x{program.first_glyph(second):02X}, waiting for "
                      f"{time.strftime('%H:%M:%S', time.localtime(second))}", flush=True)
                for one in opened:
                    run.set_start_second(one, second)
                for one in opened:
                    run.wait_for_start_question(one, args.program)
                    run.make_run(one)
                    time.sleep(1)  # let the console finish drawing
                    keep_screen(one, os.path.join(folder, f"{slug(one)}-{label}"))
                    print(f"  {one.console.name}: kept", flush=True)
            except (run.RunFailed, *run.FAILURES) as failure:
                print(f"  {label}: failed: {run.describe(failure)}", flush=True)
            finally:
                for session in sessions:
                    run.close_run(session, f"{mark}/{label}", 0)
        pictures = sorted(glob.glob(os.path.join(folder, f"*-{label}.png")))
        if pictures:
            subprocess.run(["montage", "-font", "DejaVu-Sans", "-label", "%t"] + pictures
                           + ["-tile", "4x", "-geometry", "480x300+4+4", "-colors", "32",
                              "PNG8:" + os.path.join(args.out, f"glyphs-{label}.png")],
                           check=True)


def slug(one):
    return one.console.name.split()[0]


def keep_screen(one, path):
    text = one.console.screen_text(one.session)
    if text is None:
        one.console.screenshot(one.session, path + ".png")
    else:
        with open(path + ".txt", "w") as f:
            f.write(text)


def parse_arguments():
    parser = argparse.ArgumentParser(
        prog="tolvane-survey" if INSTALLED else None,
        description=__doc__.split("\n\n")[0],
        epilog="consoles: " + ", ".join(c.name + (f" (--{c.group})" if c.group else "")
                                        for c in consoles.CONSOLES if not c.cannot_run)
        + "; --list tells more")
    parser.add_argument("--runs", type=int,
                        help=f"runs per console (default 5, with --compare {COMPARE_ROUNDS})")
    parser.add_argument("--compare", nargs="+", metavar="NAME",
                        help="compare these consoles, each with the first, in paired rounds "
                             "whose order turns each round: one line an axis, a ratio with its "
                             "95 %% interval and a verdict")
    parser.add_argument("--until", type=float, metavar="PERCENT",
                        help="with --compare, go on round after round until every axis's "
                             "interval lies within PERCENT %% of its ratio or clear of 1")
    parser.add_argument("--max-rounds", type=int, default=30, metavar="N",
                        help="with --until, at most N rounds (default 30)")
    parser.add_argument("--max-minutes", type=float, default=120, metavar="M",
                        help="with --until, begin no round after M minutes (default 120)")
    parser.add_argument("--parallel", type=int, metavar="N",
                        help="with --compare, make each round's runs N at once, half of each "
                             "console, each on a display server and a share of the cores of "
                             "its own, their windows in the same seconds; N is even")
    parser.add_argument("--duet", action="store_true", help="the same as --parallel 2")
    parser.add_argument("--share-cores", type=int, metavar="K",
                        help=f"with --parallel, the cores of each run's share (default: "
                             f"{batch.SHARE_CORES} for a terminal with a window, 1 for the "
                             "others; fewer make the terminal slower)")
    parser.add_argument("--alone-rounds", type=int, metavar="N",
                        help="with --parallel, make the pair of N of the rounds one run at a "
                             "time, spread through the sitting, to check that runs side by "
                             "side tell what runs alone do (default: a third of the rounds)")
    parser.add_argument("--fail-if-worse", metavar="PERCENT",
                        help="with --compare, end with status 1 where on any axis checked the "
                             "other console is worse than the first by more than PERCENT %% "
                             "with 95 %% confidence, 0 where on none, 3 where an axis could "
                             "not be told either way")
    parser.add_argument("--check", nargs="+", metavar="AXIS",
                        help="with --fail-if-worse, the axes checked (default: "
                             f"{' '.join(compare.CHECKED)}; all: "
                             f"{' '.join(a.key for a in compare.AXES)})")
    parser.add_argument("--export-json", metavar="FILE",
                        help="with --compare, write its summary as one JSON document to FILE")
    parser.add_argument("--export-markdown", metavar="FILE",
                        help="with --compare, write its summary as a Markdown table to FILE")
    parser.add_argument("--export-csv", metavar="FILE",
                        help="with --compare, write its summary as CSV to FILE")
    parser.add_argument("--heavy", action="store_true",
                        help="also the heavier consoles: xfce4-terminal, gnome-terminal, "
                             "lxterminal, konsole")
    parser.add_argument("--wayland", action="store_true",
                        help="also the Wayland consoles: foot, and the Wayland builds of "
                             "alacritty, kitty, konsole and gnome-terminal")
    parser.add_argument("--all", action="store_true",
                        help="every console that can run here: the heavier ones, the Wayland "
                             "ones and every other terminal Debian ships")
    parser.add_argument("--display", metavar="NAME",
                        help="run the consoles on your own display instead of a private one: "
                             "an X display as $DISPLAY names it (:0), or a Wayland one as "
                             "$WAYLAND_DISPLAY does (wayland-0); consoles of the other kind "
                             "are skipped")
    parser.add_argument("--wayland-user", metavar="USER",
                        help="run as root: the unprivileged user that runs the private sway and "
                             "the Wayland consoles, since sway will not run as root")
    parser.add_argument("--terminal", action="append", default=[], metavar="NAME=COMMAND",
                        help="also a terminal on X given by the command that starts it with a "
                             "program in it, {} standing for the program's command line (at "
                             "the end where it is nowhere): 'mine=~/src/myterm/myterm -e {}'; "
                             "repeatable")
    parser.add_argument("--wayland-terminal", action="append", default=[],
                        metavar="NAME=COMMAND", help="the same for a terminal on Wayland")
    parser.add_argument("--console", action="append", default=[], metavar="NAME=COMMAND",
                        help="the same for a console without a window that takes the keys "
                             "typed on its standard input, as script does")
    parser.add_argument("--only", nargs="+", metavar="NAME",
                        help="only these consoles, also one that cannot run here")
    parser.add_argument("--list", action="store_true",
                        help="list every console the survey knows and every terminal Debian "
                             "has here, with its engine, and exit")
    parser.add_argument("--glyphs", action="store_true",
                        help="also keep what each console shows for bytes of 127 and more")
    parser.add_argument("--no-survey", action="store_true", help="skip the timed runs")
    parser.add_argument("--no-ctrl-c", action="store_true",
                        help="skip the runs that Ctrl-C ends in the middle of the flood")
    parser.add_argument("--ctrl-c-rounds", type=int, metavar="N",
                        help="make the Ctrl-C runs in N of the rounds, spread through the "
                             "sitting (default: every round)")
    parser.add_argument("--probe-rounds", type=int, metavar="N",
                        help="type the latency probe's keys in the timed runs of N of the "
                             "rounds, spread through the sitting (default: every round)")
    parser.add_argument("--program",
                        help="the program to run (default: build/release/tolvane, or the "
                             "installed tolvane where the survey is installed, or with "
                             "--resume the sitting's)")
    parser.add_argument("--out", default="survey-results",
                        help="where the results go (default: survey-results in the current "
                             "folder; the published results are doc/consoles)")
    parser.add_argument("--replace", action="store_true",
                        help="replace the results already in the output folder")
    parser.add_argument("--resume", action="store_true",
                        help="continue the sitting in the output folder where it stopped, with "
                             "its consoles, rounds and locale; refused on another machine or "
                             "with another program")
    parser.add_argument("--locale", default="C.UTF-8", help="the consoles' locale")
    parser.add_argument("--pin", action="store_true",
                        help="run the program alone on the last core the survey may use, and "
                             "the console, its display server and the survey on the others")
    args = parser.parse_args()
    if args.list:
        return args
    args.wayland_account = None
    if args.wayland_user:
        try:
            args.wayland_account = wayland.user_of(args.wayland_user)
        except ValueError as error:
            parser.exit(2, f"{parser.prog}: --wayland-user: {error}\n")
        scratch = tempfile.gettempdir()
        if wayland.cannot_enter(args.wayland_account, scratch):
            parser.exit(2, f"{parser.prog}: --wayland-user: {args.wayland_user} cannot enter "
                        f"{scratch}, where each run's files go: set TMPDIR to a folder that "
                        f"{args.wayland_user} can enter\n")
    if args.display:
        unreachable = runner.own_display(args.display).reachable(os.environ)
        if unreachable:
            parser.exit(2, f"{parser.prog}: --display {args.display}: {unreachable}\n")
    args.given = given_terminals(parser, args)
    kept_sitting = resumed(parser, args) if args.resume else None
    if args.compare and not args.resume:
        compared(parser, args)
    if args.until is not None and not args.resume:
        if not args.compare:
            parser.exit(2, f"{parser.prog}: --until: it goes with --compare\n")
        if not args.until > 0 or args.max_rounds < 1:
            parser.exit(2, f"{parser.prog}: --until {args.until:g} --max-rounds "
                           f"{args.max_rounds}: give a positive percentage and rounds\n")
        args.runs = args.max_rounds
    if not args.resume:
        args.runs = args.runs or (COMPARE_ROUNDS if args.compare else 5)
        fewer_rounds(parser, args)
        side_by_side(parser, args)
        checked(parser, args)
    exports(parser, args)
    unknown = [name for name in args.only or () if not known(name, args)]
    if unknown:
        parser.exit(2, f"{parser.prog}: unknown console: {', '.join(unknown)}; the known ones: "
                       + ", ".join(c.name for c in args.given + consoles.CONSOLES) + "\n")
    args.program = os.path.abspath(args.program or DEFAULT_PROGRAM)
    if not os.access(args.program, os.X_OK):
        parser.error(f"no program at {args.program}: " + (
            "install the tolvane package" if INSTALLED
            else "build it with cmake --workflow --preset release"))
    if kept_sitting:
        here = sitting.describe(args.only, args.runs, args.ctrl_c_rounds, args.probe_rounds,
                                args.locale, args.program, given=args.given)
        why = sitting.why_not_continued(kept_sitting, here)
        if why:
            parser.exit(2, f"{parser.prog}: cannot continue the sitting in {args.out}: {why}\n")
    kept = [name for name in RESULT_FILES if os.path.exists(os.path.join(args.out, name))]
    if kept and not args.replace and not args.resume:
        parser.error(f"{args.out} already holds results ({', '.join(kept)}); name another "
                     "folder with --out, add --replace, or --resume to continue its sitting")
    try:
        results.pyplot()
    except ImportError:
        parser.error("the charts need matplotlib: apt-get install python3-matplotlib, and run "
                     "the survey with /usr/bin/python3")
    try:
        import scipy.stats  # noqa: F401
    except ImportError:
        parser.error("the intervals need scipy: apt-get install python3-scipy, and run the "
                     "survey with /usr/bin/python3")
    return args


def fewer_rounds(parser, args):
    """The rounds with Ctrl-C runs and with the latency probe, as many as
    the sitting has unless told fewer."""
    for name in ("ctrl_c_rounds", "probe_rounds"):
        asked = getattr(args, name)
        if asked is not None and not 0 <= asked <= args.runs:
            parser.error(f"--{name.replace('_', '-')}: {asked} is not from 0 to the "
                         f"{args.runs} rounds of --runs")
        setattr(args, name, args.runs if asked is None else asked)
    if args.no_ctrl_c:
        args.ctrl_c_rounds = 0


def checked(parser, args):
    """--fail-if-worse and --check: one line and status 2 where they cannot
    be; the axes checked in args.check."""
    given = args.fail_if_worse
    if given is None:
        if args.check:
            parser.exit(2, f"{parser.prog}: --check: it goes with --fail-if-worse\n")
        return
    if not args.compare:
        parser.exit(2, f"{parser.prog}: --fail-if-worse: it goes with --compare\n")
    try:
        args.fail_if_worse = float(given)
    except ValueError:
        args.fail_if_worse = math.nan
    if not (args.fail_if_worse > 0 and math.isfinite(args.fail_if_worse)):
        parser.exit(2, f"{parser.prog}: --fail-if-worse {given}: give a positive percentage\n")
    unknown = [key for key in args.check or () if key not in compare.BY_KEY]
    if unknown:
        parser.exit(2, f"{parser.prog}: --check: no axis {', '.join(unknown)}; the axes: "
                       f"{', '.join(a.key for a in compare.AXES)}\n")
    args.check = list(dict.fromkeys(args.check or compare.CHECKED))


def exports(parser, args):
    """The files a comparison's summary is exported to: one line and status
    2 where one cannot be written, before any run."""
    for option in ("export_json", "export_markdown", "export_csv"):
        path = getattr(args, option)
        if not path:
            continue
        name = f"--{option.replace('_', '-')}"
        folder = os.path.dirname(os.path.abspath(path))
        why = (not args.compare and "it goes with --compare"
               or os.path.isdir(path) and f"{path} is a folder"
               or not os.path.isdir(folder) and f"there is no folder {folder}"
               or not os.access(folder, os.W_OK) and f"{folder} cannot be written")
        if why:
            parser.exit(2, f"{parser.prog}: {name} {path}: {why}\n")


def side_by_side(parser, args):
    """--parallel N, --duet and --alone-rounds: one line and status 2 where
    they cannot be."""
    if args.duet:
        if args.parallel not in (None, 2):
            parser.exit(2, f"{parser.prog}: --duet is --parallel 2, not {args.parallel}\n")
        args.parallel = 2
    if args.parallel is None:
        for option in ("alone_rounds", "share_cores"):
            if getattr(args, option) is not None:
                parser.exit(2, f"{parser.prog}: --{option.replace('_', '-')}: it goes with "
                               "--parallel\n")
        args.parallel, args.alone_rounds, args.share_cores = 1, 0, None
        return
    if args.share_cores is not None and args.share_cores < 1:
        parser.exit(2, f"{parser.prog}: --share-cores: give 1 or more\n")
    why = (not args.compare and "it goes with --compare"
           or (args.parallel < 2 or args.parallel % 2) and "N must be an even number, 2 or more"
           or args.pin and "--pin holds the program to one core of all, which the runs of a "
                           "batch cannot share"
           or args.display and "each run of a batch needs a display server of its own, and "
                               "--display names one")
    if not why:
        args.share_cores = args.share_cores or max(known(name, args).share_cores
                                                   for name in args.compare)
        try:
            batch.shares(os.sched_getaffinity(0), args.parallel, args.share_cores)
        except ValueError as error:
            why = str(error)
    if why:
        parser.exit(2, f"{parser.prog}: --parallel {args.parallel}: {why}\n")
    if args.alone_rounds is None:
        args.alone_rounds = args.runs // 3
    elif not 0 <= args.alone_rounds <= args.runs:
        parser.exit(2, f"{parser.prog}: --alone-rounds: {args.alone_rounds} is not from 0 to "
                       f"the {args.runs} rounds of --runs\n")


def given_terminals(parser, args):
    """The terminals given by their command with --terminal and
    --wayland-terminal; one line and status 2 for one that cannot be."""
    given = []
    for option, displays, texts in (("--terminal", "X", args.terminal),
                                    ("--wayland-terminal", "Wayland", args.wayland_terminal),
                                    ("--console", "none", args.console)):
        for text in texts:
            name, equals, command = text.partition("=")
            name = name.strip()
            try:
                words = shlex.split(command)
            except ValueError as error:
                parser.exit(2, f"{parser.prog}: {option} {text}: {error}\n")
            why = (not equals and "no '=' between the name and the command"
                   or not name and "no name before the '='"
                   or not words and "no command after the '='"
                   or (known(name, args, given) and f"the name {name} is taken")
                   or (not shutil.which(os.path.expanduser(words[0]))
                       and f"no executable {words[0]} is found"))
            if why:
                parser.exit(2, f"{parser.prog}: {option} {text}: {why}\n")
            given.append(consoles.given(name, words, displays))
    return given


def compared(parser, args):
    """The consoles of --compare, which the sitting then holds alone; one
    line and status 2 where fewer than two are named or one cannot run."""
    if len(set(args.compare)) < 2:
        parser.exit(2, f"{parser.prog}: --compare: name two consoles or more\n")
    for name in args.compare:
        console = known(name, args)
        why = (not console and "no such console"
               or console.cannot_run and f"it cannot run here: {console.cannot_run}"
               or console.missing()
               or why_not_here(console, args))
        if why:
            parser.exit(2, f"{parser.prog}: --compare {name}: {why}\n")
    args.compare = [known(name, args).name for name in args.compare]
    args.only = list(args.compare)


def resumed(parser, args):
    """The sitting kept in the output folder, its consoles, rounds and
    locale taken for this one's."""
    try:
        kept = sitting.load(args.out)
    except (OSError, ValueError):
        parser.exit(2, f"{parser.prog}: --resume: no sitting to continue in {args.out}\n")
    args.only, args.runs, args.locale = kept["consoles"], kept["rounds"], kept["locale"]
    args.compare, args.until = kept.get("compare"), kept.get("until")
    if args.fail_if_worse is None and args.check is None:
        args.fail_if_worse, args.check = kept.get("fail_if_worse"), kept.get("check")
    args.given = [consoles.given(g["name"], g["command"], g["displays"])
                  for g in kept.get("given", [])]
    gone = [c.binary for c in args.given if not os.access(c.binary, os.X_OK)]
    if gone:
        parser.exit(2, f"{parser.prog}: cannot continue the sitting in {args.out}: its given "
                       f"terminal's executable {gone[0]} is not there\n")
    args.ctrl_c_rounds, args.probe_rounds = sitting.rounds_of(kept)
    args.pin = kept.get("pin", False)
    args.parallel, args.alone_rounds = kept.get("parallel", 1), kept.get("alone_rounds", 0)
    args.share_cores = kept.get("share_cores")
    args.program = args.program or kept["program"]
    return kept


def known(name, args, given=None):
    """The console called `name`, by its whole name or its first word: one of
    the terminals given by their command (`given`, else args.given) or a
    known one."""
    return next((c for c in (args.given if given is None else given) + consoles.CONSOLES
                 if name in (c.name, c.name.split()[0])), None)


def choose(args):
    """The consoles to survey: those named with --only, else those of the
    groups asked for that can run here; each installed."""
    if args.only:
        named = [known(name, args) for name in args.only]
        wanted = [c for c in args.given + consoles.CONSOLES if c in named]
    else:
        groups = {"", "given"} | ({"heavy"} if args.heavy or args.all else set()) | (
            {"wayland"} if args.wayland or args.all else set()) | (
            {"all"} if args.all else set())
        wanted = [c for c in args.given + consoles.CONSOLES if c.group in groups]
    chosen = []
    for console in wanted:
        if console.cannot_run and not args.only:
            print(f"skipped: {console.name} (cannot run here: {console.cannot_run})")
        elif console.missing():
            print(f"skipped: {console.name} ({console.missing()})")
        elif why_not_here(console, args):
            print(f"skipped: {console.name} ({why_not_here(console, args)})")
        else:
            chosen.append(console)
    return chosen


def why_not_here(console, args):
    """Why the display server a console needs is not at hand, or None."""
    own = runner.own_display(args.display) if args.display else None
    if own and console.displays in ("X", "Wayland") and own.kind != console.displays:
        return f"runs on {console.displays}, and --display names a display of {own.kind}"
    if console.displays != "Wayland" or own:
        return None
    missing = [tool for tool in ("sway", "swaymsg", "wtype") if not shutil.which(tool)]
    if missing:
        return f"not installed: {', '.join(missing)} (apt-get install sway wtype)"
    if os.geteuid() == 0 and not args.wayland_account:
        return ("sway will not run as root: name an unprivileged user for the Wayland "
                "consoles with --wayland-user")
    return None


def list_consoles():
    """Prints every console the survey knows, and every terminal package
    Debian has here that it does not know yet."""
    surveyed = {c.package for c in consoles.CONSOLES}
    unknown = sorted(packages.terminal_packages() - surveyed)
    engines = packages.engines(surveyed | set(unknown))
    rows = [("console", "installed", "engine", "display", "package", "in the survey")]
    for c in consoles.CONSOLES:
        name, package = (c.engine, "") if c.engine else engines[c.package]
        rows.append((c.name, "yes" if c.is_installed() else f"no: {c.missing()}" if c.engine
                     else "no",
                     name + (f" ({package})" if package else ""), c.displays,
                     c.version() if c.engine and c.is_installed() else c.package,
                     f"cannot run here: {c.cannot_run}" if c.cannot_run
                     else f"with --{c.group}" if c.group else "always"))
    for package in unknown:
        name, engine_package = engines[package]
        rows.append((package, "yes" if packages.is_installed(package) else "no",
                     name + (f" ({engine_package})" if engine_package else ""), "?", package,
                     "known to Debian, not yet in the survey"))
    widths = [max(len(row[i]) for row in rows) for i in range(len(rows[0]) - 1)]
    for row in rows:
        print("  ".join(cell.ljust(width) for cell, width in zip(row, widths)) + "  " + row[-1])


def planned(chosen, args):
    """The steps the sitting has still to make, as (round, kind, runs, runs
    one after another): a plain sitting's runs one by one, a sitting side by
    side's batches; and how many it has made."""
    names = [c.name for c in chosen]
    if args.no_survey:
        return [], 0
    if args.parallel > 1:
        steps = sitting.batch_plan(names, args.runs, args.ctrl_c_rounds,
                                   sitting.spread(args.runs, args.alone_rounds))
        left = ([step for step, _ in sitting.batches_remaining(steps, runner.runs_so_far(args))]
                if args.resume else steps)
        batches = [(number, kind, 2 if alone else args.parallel, 2 if alone else 1)
                   for number, _, kind, alone in left]
        return batches, len(steps) - len(left)
    steps = sitting.plan(names, args.runs, args.ctrl_c_rounds)
    left = ([step for step, _ in sitting.remaining(steps, runner.runs_so_far(args))]
            if args.resume else steps)
    return [(number, kind, 1, 1) for number, _, kind in left], len(steps) - len(left)


def announce(chosen, args):
    """Says before the first run how many consoles and about how long."""
    steps, made = planned(chosen, args)
    if args.resume:
        print(f"continuing the sitting in {args.out}: {made} of its {made + len(steps)} "
              + ("batches" if args.parallel > 1 else "runs") + " made")
    probed = sitting.spread(args.runs, args.probe_rounds)
    seconds = sum(one_by_one * (SECONDS_PER_RUN[kind] + (
        PROBE_SECONDS if kind == sitting.TIMED and number in probed else 0))
        for number, kind, _, one_by_one in steps)
    minutes = seconds / 60 + (len(GLYPH_KINDS) if args.glyphs else 0)
    runs = sum(count for _, _, count, _ in steps)
    rounds = ""
    if runs:
        fewer = [f"{count} of them" if count < args.runs else "every round"
                 for count in (args.ctrl_c_rounds, args.probe_rounds)]
        rounds = (f" ({args.runs} " + ("round" if args.runs == 1 else "rounds")
                  + " of a timed run each" + (f", a Ctrl-C run in {fewer[0]}"
                                              if args.ctrl_c_rounds else "")
                  + f", the latency probe in {fewer[1]})")
        if args.parallel > 1:
            each = len(batch.shares(os.sched_getaffinity(0), args.parallel,
                                    args.share_cores)[0])
            rounds += (f", {args.parallel} at once on shares of {each} "
                       + ("core" if each == 1 else "cores") + ", "
                       + (f"the pair of {args.alone_rounds} of the rounds made alone"
                          if args.alone_rounds else "no round made alone"))
    print(f"{len(chosen)} " + ("console" if len(chosen) == 1 else "consoles") + ": "
          + ", ".join(c.name for c in chosen) + f"; {runs} runs{rounds}"
          + (", then the glyph pictures" if args.glyphs else "")
          + f": about {max(1, round(minutes))} min", flush=True)
    if args.display:
        own = runner.own_display(args.display)
        print(f"The {own.kind} consoles open their windows on your own display {args.display}, "
              "and are closed after each run: keep away from its keyboard and pointer until "
              "the survey ends.", flush=True)


def take_folder(args, mark):
    """Holds the output folder for this survey alone (sitting.hold), ends
    what a survey stopped hard before it left running there, and drops a
    run it left half-written; None, with one line said, where another survey
    holds the folder."""
    os.makedirs(args.out, exist_ok=True)
    try:
        held, before = sitting.hold(args.out, mark)
    except sitting.Busy as busy:
        print(f"another survey (process {busy.holder}) is making its sitting in {args.out}: "
              "let it end, or name another folder with --out", file=sys.stderr)
        return None
    left = processes.find_marked(before) if before else []
    if left:
        processes.end_marked(before)
        print(f"ended {len(left)} processes that a survey stopped hard left running")
    runs_path = os.path.join(args.out, "runs.jsonl")
    if args.resume and os.path.exists(runs_path) and results.drop_half_line(runs_path):
        print(f"dropped the half-written last line of {runs_path}, from a survey stopped hard")
    return held


def main():
    args = parse_arguments()
    if args.list:
        list_consoles()
        return 0
    chosen = choose(args)
    if args.compare:
        # The first round in the order given, A before B; the rounds after turn it.
        chosen.sort(key=lambda c: args.compare.index(c.name))
    if not chosen:
        print("none of the chosen consoles is installed", file=sys.stderr)
        return 2
    names = [c.name for c in chosen]
    if args.resume and names != args.only:
        print(f"cannot continue the sitting in {args.out}: it ran "
              f"{', '.join(sorted(set(args.only) - set(names)))}, which cannot run here now",
              file=sys.stderr)
        return 2
    args.sitting = sitting.describe(names, args.runs, args.ctrl_c_rounds, args.probe_rounds,
                                    args.locale, args.program, args.pin,
                                    [c for c in chosen if c.package is None], args.parallel,
                                    args.alone_rounds, args.share_cores)
    if args.compare:
        args.sitting.update(compare=args.compare, until=args.until,
                            fail_if_worse=args.fail_if_worse, check=args.check)
    mark = f"survey-{os.getpid()}-{time.time_ns()}"
    held = take_folder(args, mark)
    if not held:
        return 2
    announce(chosen, args)
    frames_python = frames.python_with_xlib()
    if not frames_python and any(c.draws for c in chosen):
        print("frames not counted: no Python here has python3-xlib "
              "(apt-get install python3-xlib)")
    elif not frames.counter_for(args.program) and any(c.displays == "X" for c in chosen):
        print(f"X frames not counted: no {frames.COUNTER} beside the program"
              + (" or installed (install the tolvane-frame-counter package)" if INSTALLED else
                 " (apt-get install libxcb-damage0-dev, and build again)"))
    runs_path = os.path.join(args.out, "runs.jsonl")
    processes.catch_signals()
    began, decided = time.monotonic(), None
    try:
        without = []
        if not args.no_survey:
            make = runner.make_side_by_side if args.parallel > 1 else runner.make_sitting
            runs = make(chosen, args, mark, frames_python,
                        until_answered(args) if args.until else None)
            write_results(runs, args, frames_python)
            good = {r["console"] for r in results.succeeded(runs)}
            without = [c.name for c in chosen if c.name not in good]
            if args.compare:
                decided = print_comparison(runs, args, chosen, time.monotonic() - began)
            else:
                compare_with_published(args.out)
        if args.glyphs:
            glyph_pass(chosen, args, mark)
        if without:
            print(f"no run succeeded in: {', '.join(without)}", file=sys.stderr)
            return FAILED if args.fail_if_worse else 1
        return decided.status if decided else 0
    except OSError as error:
        if error.errno not in (errno.ENOSPC, errno.EDQUOT):
            raise
        kept = runner.runs_so_far(args)
        print(f"the disk is full: could not write {error.filename or 'in ' + args.out}; kept "
              f"{runs_text(len(kept))} in {runs_path}; --resume continues the sitting once "
              "there is room", file=sys.stderr)
        return FAILED if args.fail_if_worse else 1
    except processes.Interrupted as interruption:
        kept = runner.runs_so_far(args)
        failed = len(kept) - len(results.succeeded(kept))
        print(f"\ninterrupted by {interruption}: kept {runs_text(len(kept))} written so far"
              + (f" ({failed} failed)" if failed else "") + f" in {runs_path}; --resume "
              "continues the sitting", file=sys.stderr)
        return 128 + interruption.signum
    finally:
        processes.end_marked(mark)


if __name__ == "__main__":
    sys.exit(processes.run_main(main))
