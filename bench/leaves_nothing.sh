#!/bin/sh
# Runs the benchmarks a filter names under a fresh TMPDIR, briefly, and fails when they
# leave anything behind there.
set -eu
bench=$1
filter=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
TMPDIR=$tmp "$bench" --benchmark_filter="$filter" --benchmark_min_time=0.01 >/dev/null
left=$(ls -A "$tmp")
if [ -n "$left" ]; then
  echo "left behind in TMPDIR: $left" >&2
  exit 1
fi
