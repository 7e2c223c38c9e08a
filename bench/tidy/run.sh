#!/bin/sh
# The year copy and tidy-up benchmark in one run, at 1,000,000 and 5,000,000 rows (10 years,
# keep one): the whole copy + tidy-up as the program does it against the kept rows written
# to new files (the limit, goal <= 3x) and against one set-based DELETE per table with the
# same cache (goal <= 0.3x); the copies' size against a VACUUM INTO of them (goal <= 1.1x);
# peak memory and time per row, to show they stay flat. At 1 M rows it also runs the whole
# copy + tidy-up the program made before.
#   bench/tidy/run.sh [build folder] [work folder]
# The sample installations are made on first use in the work folder (mksample; 5 M rows
# take some minutes and 4.3 GB) and kept for later runs.
#   tidy_bench (the walk through the object model against one DELETE on one table) is
#   run with: bench/tidy/run.sh [build] [work] walk
set -eu
build=${1:-build}
work=${2:-${TMPDIR:-/tmp}/tarnwick-tidy-bench}
mkdir -p "$work"

if [ "${3:-}" = walk ]; then
    [ -x "$build/bench/tidy/tidy_bench" ] || { echo "build the target tidy_bench first" >&2; exit 2; }
    exec "$build/bench/tidy/tidy_bench" --rows 1000000 --dir "$work"
fi

bin="$build/bench/tidy/tidyup_bench"
[ -x "$bin" ] || { echo "build the target tidyup_bench first (in $build)" >&2; exit 2; }
"$bin" --rows 1000000 --dir "$work" --whole 1
"$bin" --rows 5000000 --dir "$work"
