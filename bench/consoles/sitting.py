"""A sitting of the survey: its runs in their order, the machine and program
it measures, and where one that was stopped goes on.

The order is fixed by the consoles and the rounds alone: each round makes a
timed run and then a Ctrl-C run of each console, the consoles rotated by one
each round; a sitting may make the Ctrl-C runs, and the latency probe in the
timed runs, in fewer rounds, spread through it. A sitting continued later makes the steps it had not made, in
that order, so that it ends with the runs a whole one would have made. It
keeps what it is in sitting.json beside the runs, and is continued only on
the same machine with the same program: figures from another would not be
of one sitting.
"""

import fcntl
import hashlib
import json
import os
import platform

FILE = "sitting.json"
TIMED, CTRL_C = "timed", "ctrl-c"
ATTEMPTS = 2  # a run that fails is tried once more


def plan(names, rounds, ctrl_c_rounds):
    """Every step of a sitting, in order: (round, console, kind). The Ctrl-C
    runs come in `ctrl_c_rounds` of the rounds, spread through the sitting."""
    with_ctrl_c = spread(rounds, ctrl_c_rounds)
    steps = []
    for round_number in range(1, rounds + 1):
        shift = (round_number - 1) % len(names)
        kinds = (TIMED, CTRL_C) if round_number in with_ctrl_c else (TIMED,)
        for name in names[shift:] + names[:shift]:
            steps += [(round_number, name, kind) for kind in kinds]
    return steps


def batch_plan(names, rounds, ctrl_c_rounds, alone_rounds):
    """Every step of a sitting of runs side by side, in order: (round,
    console, kind, alone). Each console after the first is compared with the
    first in batches of its own, named by it; the Ctrl-C batches come in
    `ctrl_c_rounds` of the rounds and the rounds in `alone_rounds` (a set)
    make their pair one run at a time instead, as a plain sitting does."""
    with_ctrl_c = spread(rounds, ctrl_c_rounds)
    steps = []
    for round_number in range(1, rounds + 1):
        kinds = (TIMED, CTRL_C) if round_number in with_ctrl_c else (TIMED,)
        for name in names[1:]:
            steps += [(round_number, name, kind, round_number in alone_rounds)
                      for kind in kinds]
    return steps


def layout(a, b, count, turn):
    """The consoles of a batch of `count` runs, share by share: A and B in
    turn, the first share's turned with each `turn`, so that every share
    holds as many runs of A as of B over two batches."""
    return [(a, b)[(share + turn) % 2] for share in range(count)]


def turns(steps):
    """Each step of a plan side by side (batch_plan) with its turn: how many
    steps of its consoles and kind come before it, batches and pairs made
    alone counted apart, so that each turns in its own order."""
    seen, found = {}, {}
    for step in steps:
        _, versus, kind, alone = step
        found[step] = seen.get((versus, kind, alone), 0)
        seen[(versus, kind, alone)] = found[step] + 1
    return found


def pair_numbers(consoles):
    """Each share's pair in a batch laid out as `consoles`: the A and B
    runs matched in the order of their shares."""
    seen = {}
    numbers = []
    for name in consoles:
        numbers.append(seen.get(name, 0))
        seen[name] = numbers[-1] + 1
    return numbers


def batch_step_of(run):
    return (run["round"], run["versus"], run.get("kind", TIMED), run.get("alone", False))


def whole(runs):
    """Whether every run of one attempt at a step side by side (a batch, or
    a pair made alone, whose runs are each tried once more) came to its end."""
    ended = {}
    for run in runs:
        key = (run["console"], run.get("pair", 0))
        ended[key] = ended.get(key, False) or "failed" not in run
    return all(ended.values())


def batches_remaining(steps, runs):
    """The steps of a sitting of runs side by side still to make after
    `runs`, each with the attempts it has had: a step is made once an
    attempt at it (kept whole) was whole, or all its attempts were made."""
    tried = {}
    for run in runs:
        tried.setdefault(batch_step_of(run), {}).setdefault(run["batch"], []).append(run)
    return [(step, len(tried.get(step, {}))) for step in steps
            if not any(whole(made) for made in tried.get(step, {}).values())
            and len(tried.get(step, {})) < ATTEMPTS]


def spread(rounds, count):
    """Which `count` of the rounds 1 to `rounds` a step that not every round
    makes comes in: the first, and the others as evenly apart as whole
    rounds allow, so that they see the drift through the whole sitting."""
    count = min(count, rounds)
    return {1 + i * rounds // count for i in range(count)}


def step_of(run):
    return (run["round"], run["console"], run.get("kind", TIMED))


def remaining(steps, runs):
    """The steps of `steps` still to make after `runs`, each with the
    attempts it has had: a step is made once a run of it succeeded, or all
    its attempts failed."""
    tried = {}
    for run in runs:
        tried.setdefault(step_of(run), []).append("failed" not in run)
    return [(step, len(tried.get(step, []))) for step in steps
            if not any(tried.get(step, [])) and len(tried.get(step, [])) < ATTEMPTS]


def machine():
    """The machine, as each run records it: CPU model, the cores the survey
    may use, kernel, and a digest of the machine's identity that tells two
    machines of one model apart without publishing the identity itself."""
    with open("/proc/cpuinfo") as f:
        cpu = next((line.split(":", 1)[1].strip() for line in f if line.startswith("model name")),
                   platform.processor())
    try:
        with open("/etc/machine-id", "rb") as f:
            identity = hashlib.sha256(b"tolvane survey " + f.read().strip()).hexdigest()[:16]
    except OSError:
        identity = platform.node()
    return {"cpu": cpu, "cores": len(os.sched_getaffinity(0)), "kernel": platform.release(),
            "machine": identity}


def in_words(found):
    return f"{found['cpu']}, {found['cores']} cores, Linux {found['kernel']}"


def program_digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def describe(names, rounds, ctrl_c_rounds, probe_rounds, locale, program, pin=False,
             given=(), parallel=1, alone_rounds=0, share_cores=None):
    """What a sitting is: what must hold for it to be continued. `given` are
    the terminals given by their command (consoles.given), kept with the
    SHA-256 of each one's executable; `parallel` the runs of a batch, where
    they run side by side, each on `share_cores` cores, and `alone_rounds`
    the rounds made alone then."""
    return {"consoles": names, "rounds": rounds, "ctrl_c": ctrl_c_rounds > 0,
            "ctrl_c_rounds": ctrl_c_rounds, "probe_rounds": probe_rounds, "locale": locale,
            "pin": pin, "parallel": parallel, "alone_rounds": alone_rounds,
            "share_cores": share_cores, "program": program, "program_sha256": program_digest(program),
            "given": [{"name": c.name, "command": c.command, "displays": c.displays,
                       "executable_sha256": program_digest(c.binary)} for c in given],
            **machine()}


def rounds_of(kept):
    """The rounds with Ctrl-C runs and with the probe of the sitting `kept`,
    also of one kept before a sitting could make either in fewer rounds."""
    every = kept["rounds"]
    return (kept.get("ctrl_c_rounds", every if kept["ctrl_c"] else 0),
            kept.get("probe_rounds", every))


LOCK = ".survey"  # in the output folder: the survey that holds it, and its mark


class Busy(Exception):
    """Another survey, still running, holds the output folder."""

    def __init__(self, holder):
        super().__init__(holder)
        self.holder = holder


def hold(folder, mark):
    """Holds `folder` for this survey alone, whose processes carry `mark`:
    a lock that the kernel lets go when the survey ends, however it ends.
    Returns the open lock, to keep while the survey runs, and the mark of
    the survey that held the folder before, where one did; raises Busy,
    with the holder's process, where another survey holds it now."""
    lock = open(os.path.join(folder, LOCK), "a+")
    try:
        fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except BlockingIOError:
        lock.seek(0)
        holder = lock.read().split(" ")[0] or "unknown"
        lock.close()
        raise Busy(holder) from None
    lock.seek(0)
    before = lock.read().split()
    lock.seek(0)
    lock.truncate()
    lock.write(f"{os.getpid()} {mark}\n")
    lock.flush()
    return lock, before[1] if len(before) == 2 else None


def save(folder, sitting):
    with open(os.path.join(folder, FILE), "w") as f:
        json.dump(sitting, f, indent=1)


def load(folder):
    with open(os.path.join(folder, FILE)) as f:
        return json.load(f)


def why_not_continued(kept, here):
    """Why the sitting `kept` cannot be continued where `here` describes the
    machine and program, or None."""
    for key in ("cpu", "cores", "kernel", "machine"):
        if kept[key] != here[key]:
            return f"it ran on another machine ({key}: {kept[key]}, here: {here[key]})"
    if kept["program_sha256"] != here["program_sha256"]:
        return (f"it ran another program: {here['program']} is not what {kept['program']} "
                "was (their SHA-256 differ)")
    now = {g["name"]: g["executable_sha256"] for g in here.get("given", [])}
    for g in kept.get("given", []):
        if now.get(g["name"]) != g["executable_sha256"]:
            return (f"the given terminal {g['name']} is another build now: {g['command'][0]} "
                    "is not what it was (their SHA-256 differ)")
    return None
