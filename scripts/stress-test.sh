#!/usr/bin/env bash
# Runs the suites of the given builds (default build/test) five times in a row (RUNS) while
# stress-ng keeps every core busy: a test that only passes on a quiet machine fails here. The
# failing tests are listed at the end (scripts/run-suites.sh), then the time and the load.
set -uo pipefail
stress-ng --cpu "$(nproc)" --quiet &
load=$!
trap 'kill "$load"; wait "$load" 2>/dev/null' EXIT
start=$(date +%s)
RUNS=${RUNS:-5} bash "$(dirname "$0")/run-suites.sh" "$@"
status=$?
echo "== $(( ($(date +%s) - start) / 60 )) min, load average $(cut -d' ' -f1-3 /proc/loadavg)"
exit "$status"
