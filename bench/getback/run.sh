#!/bin/sh
# Getting things back, measured in one run over a generated installation of 10 years x 5
# generations x 2 archives (BKPDF with scanned-PDF-like files, BKDB with the year's database):
#   --find reads only headers: bytes read (the process's read count) against the archives'
#   size (goal <= 1 %); --check against decoding every archive once with our own reader, as
#   `tarnwick-lzh t` does (goal <= 1.2x). --check also runs SQLite's integrity check on every
#   archived database (from memory, on a second thread beside the decoding); on databases
#   that compress 5:1 that check costs several times the decoding of their archive, so the
#   ratio shows the price of the integrity check rather than of the archive test.
#   bench/getback/run.sh [build folder] [work folder]
# The installation is made on first use in the work folder (about 300 MB) and kept.
set -eu
build=${1:-build}
work=${2:-${TMPDIR:-/tmp}/tarnwick-getback-bench}
bin="$build/bench/getback/getback_bench"
[ -x "$bin" ] || cmake --build "$build" --target getback_bench -j2 >/dev/null
exec "$bin" --dir "$work"
