#!/usr/bin/env python3
"""What the survey reads from Debian's package tools, against tools of the
test's own on PATH that answer as apt-cache and dpkg-query do: which packages
are terminals, which engine draws each one's cells, and how survey.py --list
and --only use them."""

import os
import shutil
import stat
import subprocess
import sys
import tempfile
import textwrap
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
CONSOLES = os.path.join(HERE, "..", "bench", "consoles")
sys.path.insert(0, CONSOLES)
import packages  # noqa: E402

# The survey draws its charts with Debian's matplotlib, so it runs on Debian's
# Python.
PYTHON = shutil.which("python3", path="/usr/bin") or sys.executable

# apt-cache as it answers here: the terminals that provide
# x-terminal-emulator, among them one the survey does not know, and the
# dependencies that lead to each engine.
APT_CACHE = textwrap.dedent("""\
    #!/bin/sh
    if [ "$1" = showpkg ]; then cat <<'EOF'
    Package: x-terminal-emulator
    Versions:

    Reverse Depends:
      gnome-session-bin,x-terminal-emulator
    Reverse Provides:
    xterm 379-1 (= )
    tilix 1.9.5-2 (= )
    newterm 0.1-1 (= )
    kitty 0.26.5-5+deb12u1 (= )
    kitty 0.26.5-5 (= )
    EOF
    exit
    fi
    known=0
    for package; do
      case "$package" in
      -*|depends) continue ;;
      tilix) printf 'tilix\\n  Depends: libc6\\n  Depends: <gsettings-backend>\\n'
             printf '    dconf-gsettings-backend\\n  Depends: libvted-3-0\\n' ;;
      libvted-3-0) printf 'libvted-3-0\\n  Depends: libvte-2.91-0\\n' ;;
      yakuake) printf 'yakuake\\n  Depends: libc6\\n |Depends: konsole-kpart\\n' ;;
      deep) printf 'deep\\n  Depends: level-one\\n' ;;
      level-one) printf 'level-one\\n  Depends: level-two\\n' ;;
      level-two) printf 'level-two\\n  Depends: libvte-2.91-0\\n' ;;
      xterm) printf 'xterm\\n  Depends: libc6\\n  Depends: <libxaw7>\\n' ;;
      unknown-to-apt) continue ;;
      *) printf '%s\\n' "$package" ;;
      esac
      known=1
    done
    [ $known = 1 ] || { echo 'E: No packages found' >&2; exit 100; }
    """)

# dpkg-query: the installed packages' Provides, and who owns a program.
DPKG_QUERY = textwrap.dedent("""\
    #!/bin/sh
    case "$1" in
    -W) printf 'coreutils\\t\\nlocalterm\\tx-terminal-emulator\\n'
        printf 'other\\tx-terminal-emulator-ish\\n' ;;
    -S) shift; for path; do printf 'waylandterm: %s\\n' "$path"; done ;;
    *) exit 1 ;;
    esac
    """)


class FakeTools(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.bin = os.path.join(self.folder.name, "bin")
        os.mkdir(self.bin)
        for name, text in (("apt-cache", APT_CACHE), ("dpkg-query", DPKG_QUERY)):
            path = os.path.join(self.bin, name)
            with open(path, "w") as f:
                f.write(text)
            os.chmod(path, stat.S_IRWXU)
        self.path = os.environ["PATH"]
        os.environ["PATH"] = self.bin + os.pathsep + self.path

    def tearDown(self):
        os.environ["PATH"] = self.path
        self.folder.cleanup()


class Providers(FakeTools):
    def test_every_provider_once_whether_apt_knows_it_or_it_is_installed(self):
        self.assertEqual(packages.providers("x-terminal-emulator"),
                         {"xterm", "tilix", "newterm", "kitty", "localterm"})


class DesktopTerminals(FakeTools):
    def test_the_owner_of_each_program_a_terminal_entry_runs(self):
        entries = os.path.join(self.folder.name, "applications")
        os.mkdir(entries)
        program = os.path.join(self.bin, "waylandterm")
        with open(program, "w") as f:
            f.write("#!/bin/sh\n")
        os.chmod(program, stat.S_IRWXU)
        for name, text in [
                ("term.desktop", "[Desktop Entry]\nExec=waylandterm --new\n"
                                 "Categories=System;TerminalEmulator;\n"),
                ("editor.desktop", "[Desktop Entry]\nExec=waylandterm\nCategories=Utility;\n"),
                ("gone.desktop", "[Desktop Entry]\nExec=no-such-program\n"
                                 "Categories=TerminalEmulator;\n")]:
            with open(os.path.join(entries, name), "w") as f:
                f.write(text)
        self.assertEqual(packages.desktop_terminals(os.path.join(entries, "*.desktop")),
                         {"waylandterm"})


class Engine(FakeTools):
    def test_the_first_engine_package_within_two_levels_of_dependencies(self):
        cases = [
            ("tilix", ("VTE", "libvte-2.91-0")),  # through its binding, one level down
            ("yakuake", ("Konsole's part", "konsole-kpart")),  # an alternative dependency
            ("deep", ("its own", "")),  # three levels down is too far
            ("xterm", ("its own", "")),
            ("unknown-to-apt", ("its own", "")),
        ]
        found = packages.engines([package for package, _ in cases])
        for package, engine in cases:
            self.assertEqual(found[package], engine, package)


class Survey(FakeTools):
    def setUp(self):
        super().setUp()
        if subprocess.run([PYTHON, "-c", "import matplotlib"], check=False).returncode:
            self.skipTest(f"{PYTHON} has no matplotlib (python3-matplotlib)")

    def survey(self, *arguments):
        return subprocess.run([PYTHON, os.path.join(CONSOLES, "survey.py"), *arguments],
                              capture_output=True, text=True, timeout=120,
                              cwd=self.folder.name)

    def test_list_names_each_console_and_each_terminal_it_does_not_know(self):
        listed = self.survey("--list")
        self.assertEqual(listed.returncode, 0, listed.stderr)
        lines = {line.split("  ")[0]: line for line in listed.stdout.splitlines()}
        for name in ("script (pty)", "xterm", "tilix", "zutty", "foot (Wayland)",
                     "alacritty (Wayland)", "weston-terminal (Wayland)"):
            self.assertIn(name, lines)
        self.assertIn("VTE (libvte-2.91-0)", lines["tilix"])
        self.assertIn("Wayland", lines["foot (Wayland)"])
        self.assertIn("with --wayland", lines["foot (Wayland)"])
        self.assertIn("known to Debian, not yet in the survey", lines["newterm"])
        self.assertIn("known to Debian, not yet in the survey", lines["localterm"])

    def test_only_takes_the_name_the_tables_print_and_refuses_an_unknown_one(self):
        program = os.path.join(self.folder.name, "tolvane")
        with open(program, "w") as f:
            f.write("#!/bin/sh\n")
        os.chmod(program, stat.S_IRWXU)
        known = self.survey("--only", "script (pty)", "--no-survey", "--program", program)
        self.assertEqual(known.returncode, 0, known.stderr)
        self.assertIn("1 console: script (pty);", known.stdout)
        unknown = self.survey("--only", "script (pty)", "nosuch", "--program", program)
        self.assertEqual(unknown.returncode, 2)
        self.assertEqual(unknown.stdout, "")
        self.assertEqual(len(unknown.stderr.splitlines()), 1)
        self.assertIn("unknown console: nosuch; the known ones: script (pty), tmux,",
                      unknown.stderr)


if __name__ == "__main__":
    unittest.main()
