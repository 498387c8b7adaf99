#!/usr/bin/env python3
"""Measures the fill's output path on each sink and prints the figures.

Builds the `bench` preset (or the one given with --preset), then runs the fill benchmark with its standard
output on each sink in turn: a discarding stream buffer, /dev/null, a pipe
drained by `cat`, and a pseudo-terminal drained by `cat`. Every figure is the
median of several repetitions, and each ratio compares with the limit measured
in the same run on the same sink. Then it measures the real program: peak
resident memory over a whole run, and how soon the greeting appears.
"""

import argparse
import json
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SINKS = ["discard", "/dev/null", "pipe", "pty"]
REPETITIONS = 10
MIN_TIME = "0.2"
GREETING_TRIES = 50
RUN_SECONDS_AND_MARGIN = 7
GREETING = b"Welcome to Tolvane Version 1.0!\n"


def run_benchmark(benchmark, sink, extra_args):
    with tempfile.NamedTemporaryFile(suffix=".json") as result:
        args = [benchmark, f"--benchmark_out={result.name}", "--benchmark_out_format=json",
                f"--benchmark_repetitions={REPETITIONS}", f"--benchmark_min_time={MIN_TIME}",
                "--benchmark_report_aggregates_only=true",
                "--benchmark_enable_random_interleaving=true"] + extra_args
        if sink == "discard":
            subprocess.run(args + ["--discard"], stdout=subprocess.DEVNULL, check=True)
        elif sink == "/dev/null":
            subprocess.run(args, stdout=subprocess.DEVNULL, check=True)
        elif sink == "pipe":
            drain = subprocess.Popen(["cat"], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL)
            subprocess.run(args, stdout=drain.stdin, check=True)
            drain.stdin.close()
            drain.wait()
        else:
            master, slave = os.openpty()
            drain = subprocess.Popen(["cat"], stdin=master, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
            subprocess.run(args, stdout=slave, check=True)
            os.close(slave)
            drain.wait()
            os.close(master)
        with open(result.name) as f:
            report = json.load(f)
    return {b["run_name"].removeprefix("BM_"): b["rows_per_second"]
            for b in report["benchmarks"] if b.get("aggregate_name") == "median"}


def peak_memory_kib(program):
    """Peak resident memory of the program over a start and one whole run,
    read while it waits at the go-again question."""
    child = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL)
    child.stdin.write(b"y\n")
    child.stdin.flush()
    time.sleep(RUN_SECONDS_AND_MARGIN)
    with open(f"/proc/{child.pid}/status") as status:
        peak = next(int(line.split()[1]) for line in status if line.startswith("VmHWM:"))
    child.communicate(b"n\n")
    return peak


def greeting_milliseconds(program):
    """Median time from starting the program to reading its greeting."""
    times = []
    for _ in range(GREETING_TRIES):
        start = time.perf_counter()
        child = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        seen = b""
        while not seen.startswith(GREETING):
            seen += os.read(child.stdout.fileno(), 4096)
        times.append((time.perf_counter() - start) * 1000)
        child.communicate(b"n\n")
    return statistics.median(times)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--preset", default="bench",
                        help="the benchmark preset to build and measure: bench (the release"
                             " build's flags, the default) or bench-plain (without its"
                             " hardening flags)")
    preset = parser.parse_args().preset
    build = os.path.join(ROOT, "build", preset)
    benchmark = os.path.join(build, "tolvane_fill_benchmark")
    program = os.path.join(build, "tolvane")
    subprocess.run(["cmake", "--workflow", "--preset", preset], cwd=ROOT, check=True,
                   stdout=subprocess.DEVNULL)
    names = ["ProgramFill", "CellAsInsertedChar", "CellAsInsertedString", "StdioPutchar"]
    print("Rows per second (median of %d); ratio to the limit on the same sink" % REPETITIONS)
    print()
    print("| sink | std::cout | limit | " + " | ".join(names) + " |")
    print("|---" * (len(names) + 3) + "|")
    for sink in SINKS:
        # The discarding buffer is not std::cout, so stdio sync does not apply.
        modes = [("unsynchronised", [])]
        if sink != "discard":
            modes.append(("synchronised", ["--stdio-sync"]))
        for label, extra in modes:
            rows = run_benchmark(benchmark, sink, extra)
            limit = rows["Limit"]
            cells = []
            for name in names:
                if name == "StdioPutchar" and sink == "discard":
                    cells.append("\u2014")  # C stdio writes to its own stream only
                else:
                    cells.append("%.0fk (%.2f)" % (rows[name] / 1000, rows[name] / limit))
            print(f"| {sink} | {label if sink != 'discard' else chr(0x2014)} | {limit / 1000:.0f}k | "
                  + " | ".join(cells) + " |")
            sys.stdout.flush()
    print()
    print(f"Peak resident memory of a whole run: {peak_memory_kib(program) / 1024:.2f} MiB")
    print(f"Greeting on a pipe after: {greeting_milliseconds(program):.2f} ms (median)")


if __name__ == "__main__":
    main()
