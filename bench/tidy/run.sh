#!/bin/sh
# The tidy-up benchmark in one run: the walk through the database object model against one
# set-based DELETE, at 100,000 and 1,000,000 rows (to show that memory stays flat).
#   A second program, tidyup_bench, runs the real Bk_TidyUp over the eight tables of a sample
#   installation (mksample) against set-based DELETEs on identical copies.
#   bench/tidy/run.sh [build folder] [work folder]
# The base files are made on first use in the work folder and kept for later runs.
# More contenders: add a function below and call it from the loop.
set -eu
build=${1:-build}
work=${2:-${TMPDIR:-/tmp}/tarnwick-tidy-bench}
bin="$build/bench/tidy/tidy_bench"
[ -x "$bin" ] || { echo "build the target tidy_bench first (in $build)" >&2; exit 2; }
mkdir -p "$work"

walk_vs_delete() {  # rows
    "$bin" --rows "$1" --dir "$work"
}

tidyup_vs_deletes() {  # rows: the real Bk_TidyUp on a sample installation, eight tables
    [ -x "$build/bench/tidy/tidyup_bench" ] || { echo "build the target tidyup_bench first" >&2; exit 2; }
    "$build/bench/tidy/tidyup_bench" --rows "$1" --dir "$work" --steps 1
}

for rows in 100000 1000000; do
    walk_vs_delete "$rows"
    tidyup_vs_deletes "$rows"
done
