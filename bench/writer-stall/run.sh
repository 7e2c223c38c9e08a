#!/bin/sh
# The receipt system's longest stall during the year copy, against a plain cp of the main
# working database, in one run (see writer_stall.cpp).
#   bench/writer-stall/run.sh [build folder] [work folder] [rows]
set -eu
build=${1:-build}
work=${2:-${TMPDIR:-/tmp}/tarnwick-writer-stall}
rows=${3:-1000000}
bin="$build/bench/writer-stall/writer_stall"
[ -x "$bin" ] || { echo "build the target writer_stall first (in $build)" >&2; exit 2; }
mkdir -p "$work"
echo "machine: $(nproc) cores; before: $(uptime)"
"$bin" --dir "$work" --rows "$rows"
echo "after: $(uptime)"
