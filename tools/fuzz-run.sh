#!/usr/bin/env bash
# Runs each fuzz target in the fuzz build for the given number of seconds.
set -euo pipefail
build=$(cd "$1" && pwd) seconds=$2
shopt -s nullglob
targets=("$build"/fuzz/fuzz_*)
[ ${#targets[@]} -eq 0 ] && { echo "no fuzz targets"; exit 0; }
pids=()
for t in "${targets[@]}"; do
  [ -x "$t" ] || continue
  name=$(basename "$t")
  corpus="$build/corpus/$name"; mkdir -p "$corpus"
  seeds="$PWD/fuzz/seeds/${name#fuzz_}"
  args=("$corpus"); [ -d "$seeds" ] && args+=("$seeds")
  echo "fuzzing $name for ${seconds}s"
  ( cd "$build" && "$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 "${args[@]}" \
      >"$build/$name.log" 2>&1 || { echo "$name FAILED"; tail -n 40 "$build/$name.log"; exit 1; } ) &
  pids+=($!)
done
rc=0
for p in "${pids[@]}"; do wait "$p" || rc=1; done
exit $rc
