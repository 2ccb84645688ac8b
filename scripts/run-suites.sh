#!/usr/bin/env bash
# Runs the suite of each given build RUNS times (default once), each test once per run: a test
# is never retried. Every run is made even after a failure, so one pass shows every failing
# test; at the end each failing test gets a line naming its build, its run and the log that
# holds its output. Fails if any test did.
#
#   RUNS=3 bash scripts/run-suites.sh build/test build/release
set -uo pipefail
builds=("${@:-build/test}")
runs=${RUNS:-1}
jobs=${JOBS:-$(nproc)}
failures=()
for run in $(seq "$runs"); do
  for build in "${builds[@]}"; do
    echo "== run $run of $runs: $build"
    log="$build/Testing/run-$run.log"
    mkdir -p "$build/Testing"
    (cd "$build" && ctest --output-on-failure -j "$jobs" --output-log "Testing/run-$run.log")
    status=$?
    [ "$status" = 0 ] && continue
    failed="$build/Testing/Temporary/LastTestsFailed.log"
    if [ -s "$failed" ]; then
      while IFS= read -r line; do
        failures+=("$build run $run: ${line#*:} (its output: $log)")
      done <"$failed"
    else
      failures+=("$build run $run: ctest ended with status $status (its output: $log)")
    fi
  done
done
if [ "${#failures[@]}" -gt 0 ]; then
  echo "== failing tests"
  printf '%s\n' "${failures[@]}"
  exit 1
fi
echo "== every test passed ($runs run(s) of ${builds[*]})"
