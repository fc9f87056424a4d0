#!/usr/bin/env bash
# Runs every libFuzzer target found in DIR for SECONDS each, on a fresh corpus directory.
set -euo pipefail
dir=${1:?fuzzer dir}
seconds=${2:-20}
shopt -s nullglob
found=0
for f in "$dir"/fuzz_*; do
  [ -x "$f" ] || continue
  found=1
  corpus=$(mktemp -d)
  seeds="$(dirname "$0")/../tests/fuzz/seeds/$(basename "$f")"
  [ -d "$seeds" ] && cp -r "$seeds"/. "$corpus"/
  echo "fuzz: $(basename "$f") for ${seconds}s"
  "$f" -max_total_time="$seconds" -print_final_stats=0 "$corpus" >/dev/null 2>"$corpus.log" || {
    tail -40 "$corpus.log"; echo "fuzz: $(basename "$f") FAILED"; exit 1; }
  rm -rf "$corpus" "$corpus.log"
done
[ $found -eq 1 ] || echo "fuzz: no targets in $dir"
