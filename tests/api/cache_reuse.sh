#!/usr/bin/env bash
# Runs the C caller twice in one work directory: the first run compiles the kernel program and
# writes the binary cache, the second loads it (no compile message, cache file untouched).
set -euo pipefail
prog=${1:?c_program} tuning=${2:?tuning file}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cache="$work/tnr_kernels.bin"

"$prog" "$tuning" "$work" >"$work/run1.log" 2>&1 || { cat "$work/run1.log"; exit 1; }
grep -q "c_program: ok" "$work/run1.log"
[ -s "$cache" ] || { echo "no cache file after the first run"; exit 1; }
grep -q "Trying to compile from sources" "$work/run1.log" ||
  { echo "first run did not report compiling"; exit 1; }
before=$(stat -c '%Y.%y %s' "$cache")
sleep 1.1

"$prog" "$tuning" "$work" >"$work/run2.log" 2>&1 || { cat "$work/run2.log"; exit 1; }
grep -q "c_program: ok" "$work/run2.log"
if grep -q -e "Trying to compile from sources" -e "Need to recompile" "$work/run2.log"; then
  echo "second run compiled again:"; grep -e "compile" "$work/run2.log"; exit 1
fi
after=$(stat -c '%Y.%y %s' "$cache")
[ "$before" = "$after" ] || { echo "cache file rewritten: $before -> $after"; exit 1; }
echo "cache reused"
