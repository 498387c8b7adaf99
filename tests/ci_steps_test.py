#!/usr/bin/env python3
"""Checks CI's step runner (.ci/steps.py) on a stand-in `.ci/run` whose steps
sleep, pass or fail: a step begins only once the steps it comes after have
passed, independent steps run side by side, or one at a time where told, no
step begins after a failure, and the last line names the failed step and its
failed tests."""

import os
import subprocess
import sys
import tempfile

STEPS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".ci", "steps.py")

STAND_IN = """#!/bin/bash
case "$2" in
  first) sleep 1; echo first done ;;
  beside) sleep 1; echo beside done ;;
  tests) printf 'The following tests FAILED:\\n\\t  3 - Some.Test (Failed)\\n'
         printf 'under load: failed: python3 tests/x.py (run 4, status 1)\\n'; exit 8 ;;
  after-tests) echo must not run; exit 0 ;;
  *) exit 2 ;;
esac
"""


def run(*plan):
    with tempfile.TemporaryDirectory() as root:
        os.mkdir(os.path.join(root, ".ci"))
        with open(os.path.join(root, ".ci", "run"), "w") as f:
            f.write(STAND_IN)
        return subprocess.run([sys.executable, STEPS, *plan], cwd=root, capture_output=True,
                              text=True, timeout=60, check=False)


def main():
    failures = []
    done = run("first", "", "First step", "beside", "", "Beside it")
    if done.returncode != 0 or "CI: all checks passed" not in done.stdout:
        failures.append(f"two passing steps: status {done.returncode}\n{done.stdout}")
    elif done.stdout.index("Beside it: began") > done.stdout.index("First step: passed"):
        failures.append(f"two independent steps ran one after the other:\n{done.stdout}")
    done = run("--at-once", "1", "first", "", "First step", "beside", "", "Beside it")
    if done.returncode != 0 or (done.stdout.index("Beside it: began")
                                < done.stdout.index("First step: passed")):
        failures.append(f"two steps, one at a time, ran side by side:\n{done.stdout}")
    done = run("first", "", "First step", "tests", "first", "Tests",
                  "after-tests", "tests", "After the tests")
    lines = done.stdout.strip().splitlines()
    checks = {
        "status 1": done.returncode == 1,
        "the tests step began after the first had passed":
            done.stdout.index("First step: passed") < done.stdout.index("Tests: began"),
        "nothing after a failure": "must not run" not in done.stdout
                                   and "| After the tests | not begun |" in done.stdout,
        "the last line names the step and its tests": lines[-1] == (
            'CI: failed in step "Tests": Some.Test (Failed); python3 tests/x.py (run 4, '
            'status 1)'),
    }
    failures += [f"{name}:\n{done.stdout}" for name, held in checks.items() if not held]
    done = run("first", "nowhere", "First step")
    if done.returncode == 0 or "comes after no such step: nowhere" not in done.stderr:
        failures.append(f"a step after an unknown one: {done.returncode} {done.stderr}")
    for failure in failures:
        print("FAIL", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
