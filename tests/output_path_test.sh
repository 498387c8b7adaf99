#!/usr/bin/env bash
# Traces the program's system calls through a run: every row must reach
# standard output as one write of 80 bytes, and every read of standard input
# must come right after a question was written. Skips (77) without strace.
# Its arguments are the command that starts the program: in a cross build,
# the emulator and the program.
set -euo pipefail
command -v strace >/dev/null || exit 77
# LeakSanitizer, in a sanitizer build, cannot run under a tracer.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkfifo "$work/answers"
strace -qq -e trace=read,write -e signal=none -o "$work/trace" "$@" \
  <"$work/answers" >"$work/out" &
program=$!
exec 3>"$work/answers"
printf 'y\n' >&3
# The second answer is typed only once the question shows.
for _ in $(seq 600); do
  grep -qs 'write(1, "Would you like' "$work/trace" && break
  sleep 0.1
done
printf 'n\n' >&3
exec 3>&-
wait "$program"

score=$(sed -n 's/^You received \([0-9]*\) Tolvanes!$/\1/p' "$work/out")
rows=$(grep -c '^write(1, .*, 80) = 80$' "$work/trace" || true)
reads=$(grep -c '^read(0, ' "$work/trace" || true)
asked=$(grep -B1 '^read(0, ' "$work/trace" |
  grep -c '^write(1, "\(The benchmark runs\|Would you like\)' || true)
echo "score $score, 80-byte writes $rows, reads $reads, reads right after a question $asked"
[ -n "$score" ] && [ "$rows" -eq "$score" ] && [ "$reads" -ge 2 ] && [ "$asked" -eq "$reads" ]
