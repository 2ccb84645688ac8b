#!/usr/bin/env bash
# Runs the suite of a build (default build/test) five times in a row while stress-ng keeps
# every core busy: a test that only passes on a quiet machine fails here.
set -euo pipefail
build=${1:-build/test}
runs=${RUNS:-5}
stress-ng --cpu "$(nproc)" --quiet &
load=$!
trap 'kill "$load"; wait "$load" || true' EXIT
for run in $(seq "$runs"); do
  echo "== run $run of $runs"
  (cd "$build" && ctest --output-on-failure -j "$(nproc)")
done
