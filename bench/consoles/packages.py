"""What Debian tells about the terminals: which packages are terminals, and
which library draws a terminal's cells, read from the packages' own
metadata so that a terminal Debian adds, or one that changes its engine,
shows up without a change here."""

import glob
import os
import re
import shutil
import subprocess

# The packages whose presence among a terminal's dependencies names the
# engine that draws its cells, tried in this order; a terminal that depends
# on none of them draws its cells itself.
ENGINE_PACKAGES = [("libvte-2.91", "VTE"), ("gir1.2-vte-2.91", "VTE"),
                   ("libqtermwidget", "QTermWidget"), ("qml-module-termwidget", "QMLTermWidget"),
                   ("konsole-kpart", "Konsole's part"), ("mlterm-common", "mlterm's core")]
OWN_ENGINE = "its own"
ENGINE_DEPTH = 2  # tilix reaches VTE through its D binding, libvted
DESKTOP_ENTRIES = "/usr/share/applications/*.desktop"


def query(argv):
    """A package tool's output; empty where the tool is missing or fails."""
    try:
        result = subprocess.run(argv, capture_output=True, text=True, check=False, timeout=60)
    except (OSError, subprocess.TimeoutExpired):
        return ""
    return result.stdout if result.returncode == 0 else ""


def providers(virtual):
    """The packages that provide `virtual`, installed or only known to apt."""
    text = query(["apt-cache", "showpkg", virtual])
    known = text.split("Reverse Provides:", 1)[1].split() if "Reverse Provides:" in text else []
    named = {word for word in known if re.fullmatch(r"[a-z0-9][a-z0-9+.-]+", word)
             and not word[0].isdigit()}
    for line in query(["dpkg-query", "-W", "-f=${Package}\t${Provides}\n"]).splitlines():
        package, _, provides = line.partition("\t")
        if re.search(rf"(^|[ ,]){re.escape(virtual)}([ ,(]|$)", provides):
            named.add(package)
    return named


def desktop_terminals(pattern=DESKTOP_ENTRIES):
    """The installed packages whose programs a desktop entry calls a terminal
    emulator: among them the terminals that run only on Wayland."""
    programs = {shutil.which(command) for command in map(terminal_command, glob.glob(pattern))
                if command}
    paths = [os.path.realpath(p) for p in programs if p]
    owners = query(["dpkg-query", "-S"] + paths) if paths else ""
    return {line.split(":", 1)[0].split(",")[0].strip() for line in owners.splitlines()
            if ":" in line}


def terminal_command(path):
    """The command that a desktop entry runs, where the entry is a terminal
    emulator's; else None."""
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
    except OSError:
        return None
    command = re.search(r"^Exec=(\S+)", text, re.MULTILINE)
    if command and re.search(r"^Categories=.*\bTerminalEmulator\b", text, re.MULTILINE):
        return command.group(1)
    return None


def terminal_packages():
    """Every Debian package here that is a terminal emulator."""
    return providers("x-terminal-emulator") | desktop_terminals()


def depends(names):
    """The packages that each of `names` depends on, where apt knows it: one
    question to apt for them all, which costs as much as one for each."""
    text = query(["apt-cache", "depends", "--no-recommends", "--no-suggests", "--no-conflicts",
                  "--no-breaks", "--no-replaces", "--no-enhances"] + sorted(names))
    found, current = {}, None
    for line in text.splitlines():
        if not line.startswith(" "):
            current = found.setdefault(line.strip().strip("<>"), [])
        elif line.strip().startswith(("Depends:", "|Depends:")) and current is not None:
            current.append(line.split(":", 1)[1].strip().strip("<>"))
    return found


def engines(names):
    """For each package of `names`, the engine that draws its cells and the
    package that brings it (empty for a terminal that draws its cells
    itself). One question to apt per level of dependencies, for them all."""
    frontier = {name: [name] for name in names}
    seen = {name: {name} for name in names}
    found = {}
    for _ in range(ENGINE_DEPTH):
        below_all = depends({p for level in frontier.values() for p in level})
        for name, level in list(frontier.items()):
            below = [d for p in level for d in below_all.get(p, [])]
            hit = next(((engine, d) for prefix, engine in ENGINE_PACKAGES for d in below
                        if d.startswith(prefix)), None)
            if hit:
                found[name] = hit
                del frontier[name]
            else:
                frontier[name] = [d for d in below if d not in seen[name]]
                seen[name].update(frontier[name])
        if not any(frontier.values()):
            break
    return {name: found.get(name, (OWN_ENGINE, "")) for name in names}


def is_installed(package):
    status = query(["dpkg-query", "-W", "-f=${db:Status-Abbrev}", package])
    return status.startswith("ii")
