#!/usr/bin/env bash
# Compares two builds of a terminal, the base branch's and a change's, as a
# check in the terminal's own CI: the console survey makes paired rounds of
# the two within a bounded time, prints its summary, writes it as JSON, and
# exits with the check's decision.
#
#   bench/consoles/ci-compare.sh [OPTION]... BASE_COMMAND NEW_COMMAND
#
# Each command starts its build's terminal with a program in it, {} standing
# for the program's command line: 'base/build/myterm -e {}'. Options:
#   --percent P    the change fails where it is worse by more than P % (default 3)
#   --minutes M    begin no round after M minutes (default 15)
#   --check AXIS   an axis checked, repeatable (default: rows echo-start echo-again)
#   --json FILE    where the summary goes (default: comparison.json)
#   --out FOLDER   where the runs go (default: a new folder under /tmp)
#   --parallel N   make N runs at once, side by side (default: one at a time)
#   --wayland      the terminals run on Wayland (give --wayland-user when root)
#   --no-window    the consoles show no window and take keys on their input
#   --survey CMD   the survey to run (default: survey.py beside this script)
# It makes only the runs its axes need: no Ctrl-C runs unless a Ctrl-C axis
# is checked, no latency probe unless an echo is. After the two commands, --
# and what follows goes to the survey as it is.
#
# Exit status, the survey's: 0 the change is not worse on any axis checked,
# 1 it is worse on one, 3 an axis could not be told either way in the time,
# 4 the comparison could not be made, 2 the arguments were wrong.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
percent=3 minutes=15 json=comparison.json out= parallel= kind=--terminal
# Debian's Python, which has what the survey needs (python3-scipy, -xlib).
survey=(/usr/bin/python3 "$here/survey.py")
checks=() extra=()
while [ $# -gt 0 ]; do
  case "$1" in
    -h | --help) sed -n '2,27s/^# \{0,1\}//p' "$0"; exit 0 ;;
    --percent) percent=$2; shift 2 ;;
    --minutes) minutes=$2; shift 2 ;;
    --check) checks+=("$2"); shift 2 ;;
    --json) json=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --parallel) parallel=$2; shift 2 ;;
    --wayland) kind=--wayland-terminal; shift ;;
    --no-window) kind=--console; shift ;;
    --survey) read -r -a survey <<<"$2"; shift 2 ;;
    -*) echo "ci-compare.sh: no option $1 (--help tells them)" >&2; exit 2 ;;
    *) break ;;
  esac
done
if [ $# -gt 2 ] && [ "$3" = -- ]; then
  extra=("${@:4}")
  set -- "$1" "$2"
fi
if [ $# -ne 2 ]; then
  echo "usage: ci-compare.sh [OPTION]... BASE_COMMAND NEW_COMMAND (--help tells more)" >&2
  exit 2
fi
[ -n "$out" ] || out=$(mktemp -d /tmp/ci-compare.XXXXXX)

# It goes on until the check is decided or the minutes are up: --until asks
# more of each axis than the check does.
arguments=("$kind" "base=$1" "$kind" "new=$2" --compare base new
  --fail-if-worse "$percent" --until 0.5 --max-minutes "$minutes" --max-rounds 1000
  --export-json "$json" --out "$out" --replace)
[ ${#checks[@]} -gt 0 ] || checks=(rows echo-start echo-again)
arguments+=(--check "${checks[@]}")
case " ${checks[*]} " in *" ctrl-c-"*) ;; *) arguments+=(--no-ctrl-c) ;; esac
case " ${checks[*]} " in *" echo-"*) ;; *) arguments+=(--probe-rounds 0) ;; esac
[ -z "$parallel" ] || arguments+=(--parallel "$parallel")
echo "ci-compare.sh: new against base, failing where it is worse by more than $percent %," \
  "within $minutes minutes; the runs in $out"
status=0
"${survey[@]}" "${arguments[@]}" "${extra[@]}" || status=$?
echo "ci-compare.sh: status $status, the summary in $json"
exit "$status"
