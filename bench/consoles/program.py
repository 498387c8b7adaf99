"""What the survey knows and reads of the running program, without touching
its output path: the glyph that a start second gives, and the program's own
counters in /proc."""

import glob
import os
import platform
import time

# The program's generator: its first draw after seeding picks the first glyph.
RANDOM_MULTIPLIER = 214013
RANDOM_INCREMENT = 2531011
GLYPH_BASE = 63
GLYPH_SPAN = 128
# The glyphs that every console shows alike, so that runs that start with them
# draw comparable content.
PRINTABLE_ASCII = range(63, 127)

# Writes that are not rows, from the start question to the go-again question:
# the four report lines and the question.
WRITES_AFTER_THE_ROWS = 5

# The number of read(2) on this machine, as /proc/PID/syscall shows it.
READ_SYSCALL = {"x86_64": "0", "aarch64": "63"}[platform.machine()]
TICKS_PER_SECOND = os.sysconf("SC_CLK_TCK")


def first_glyph(second):
    """The glyph of the first run of a program started in `second`."""
    state = (second % 2**32 * RANDOM_MULTIPLIER + RANDOM_INCREMENT) % 2**32
    return ((state >> 16) & 0x7FFF) % GLYPH_SPAN + GLYPH_BASE


def next_second_with_glyph(glyphs, not_before):
    """The first whole second from `not_before` on whose first glyph is in `glyphs`."""
    second = int(not_before) + 1
    while first_glyph(second) not in glyphs:
        second += 1
    return second


def first_stretch_with_glyph(glyphs, length, not_before):
    """The first whole second from `not_before` on that begins `length`
    seconds in a row whose first glyphs are all in `glyphs`: a console begun
    the second before can then start its program within that stretch."""
    second = next_second_with_glyph(glyphs, not_before)
    while not all(first_glyph(second + i) in glyphs for i in range(1, length)):
        second = next_second_with_glyph(glyphs, second)
    return second


def cores(pid):
    """The cores that the process `pid` may run on, as the kernel lists them
    ("0-3,6")."""
    with open(f"/proc/{pid}/status") as f:
        return next(line.split(":", 1)[1].strip() for line in f
                    if line.startswith("Cpus_allowed_list:"))


def wait_for_pid(pidfile, timeout, failure):
    """Waits until the launcher has written its process ID, and returns it.
    `failure` tells why the console has ended, once it has."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            with open(pidfile) as f:
                return int(f.read())
        except (OSError, ValueError):
            why = failure()
            if why:
                raise RuntimeError(why) from None
            time.sleep(0.01)
    raise TimeoutError(f"the launcher did not start within {timeout} s")


def is_program(pid, program):
    """True once the launcher has become the program."""
    try:
        return os.path.realpath(f"/proc/{pid}/exe") == os.path.realpath(program)
    except OSError:
        return False


def is_waiting_for_answer(pid):
    """True while the program is blocked reading its standard input."""
    try:
        with open(f"/proc/{pid}/syscall") as f:
            fields = f.read().split()
    except OSError:
        return False
    return len(fields) > 1 and fields[0] == READ_SYSCALL and int(fields[1], 16) == 0


def writes(pid):
    """The program's write(2) count so far (`syscw` in /proc/PID/io)."""
    with open(f"/proc/{pid}/io") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("syscw:"))


def wait_until(condition, timeout, what):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise TimeoutError(f"{what} did not happen within {timeout} s")
        time.sleep(0.005)


class Fault(RuntimeError):
    """The program ended, or it or its console was stopped, before what the
    survey waited for."""


def state(pid):
    """The process's state as the kernel gives it (R, S, D, T when stopped, t
    when a tracer stopped it, Z), or None once it has gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0]
    except OSError:
        return None


def wait_for_program(pid, condition, timeout, what):
    """Waits, as wait_until does, for `condition` of the running program
    `pid`; raises Fault at once where the program ends or is stopped first,
    which no timeout need wait for."""
    def met():
        # What has come to pass counts first, whatever became of the program since.
        try:
            if condition():
                return True
        except OSError:
            pass
        found = state(pid)
        if found in (None, "Z", "X"):
            raise Fault(f"the program ended before {what}")
        if found in ("T", "t"):
            raise Fault(f"the program was stopped (SIGSTOP, or a debugger) before {what}")
        return False
    wait_until(met, timeout, what)


def cpu_seconds(pid):
    """User and system CPU time of a process so far, 0 once it has gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except OSError:
        return 0.0
    return (int(fields[11]) + int(fields[12])) / TICKS_PER_SECOND


def run_seconds(pid):
    """The time that a process's live threads have run on a core so far, to
    the nanosecond (the scheduler's own account), where cpu_seconds counts
    in ticks of a hundredth; 0 once it has gone."""
    total = 0
    for path in glob.glob(f"/proc/{pid}/task/*/schedstat"):
        try:
            with open(path) as f:
                total += int(f.read().split()[0])
        except (OSError, IndexError, ValueError):
            continue  # a thread that ended meanwhile
    return total / 1e9


def parent_pid(pid):
    with open(f"/proc/{pid}/stat") as f:
        return int(f.read().rsplit(")", 1)[1].split()[1])


def machine_cpu_seconds():
    """CPU time spent by everything on the machine so far, idle excluded."""
    with open("/proc/stat") as f:
        ticks = [int(t) for t in f.readline().split()[1:]]
    busy = sum(ticks[:3]) + sum(ticks[5:8])  # user nice system, irq softirq steal
    return busy / TICKS_PER_SECOND


def stolen_seconds():
    """CPU time that the machine's host gave others while this machine's
    cores wanted it (steal), so far, over all cores."""
    with open("/proc/stat") as f:
        return int(f.readline().split()[8]) / TICKS_PER_SECOND


def load_average():
    with open("/proc/loadavg") as f:
        return float(f.read().split()[0])


def is_running(pid):
    """True until the process has ended (a zombie has ended)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def terminal_size(pid):
    """The size of the terminal on the program's standard input, as
    "COLUMNSxROWS": what the console gave it, whatever it was asked for."""
    fd = os.open(f"/proc/{pid}/fd/0", os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK)
    try:
        columns, rows = os.get_terminal_size(fd)
    finally:
        os.close(fd)
    return f"{columns}x{rows}"
