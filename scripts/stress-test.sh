#!/usr/bin/env bash
# Runs the suites of the given builds (default build/test) five times in a row while stress-ng
# keeps every core busy: a test that only passes on a quiet machine fails here. Every run is
# made, so one pass shows every such test; it fails if any run did.
set -uo pipefail
builds=("${@:-build/test}")
runs=${RUNS:-5}
stress-ng --cpu "$(nproc)" --quiet &
load=$!
trap 'kill "$load"; wait "$load" 2>/dev/null' EXIT
failed=0
for run in $(seq "$runs"); do
  for build in "${builds[@]}"; do
    echo "== run $run of $runs: $build"
    (cd "$build" && ctest --output-on-failure -j "$(nproc)") || failed=1
  done
done
exit "$failed"
