#!/bin/sh
# Getting things back, measured in one run over a generated installation of 10 years x 5
# generations x 2 archives (BKPDF with scanned-PDF-like files, BKDB with the year's three
# databases). The five generations of a year are five passes of it: between two passes 40
# receipts were corrected (and the corrections logged) and a December scan was filed late;
# the classification database stayed the same, so it is stored alike in all five.
#   --find reads only headers: bytes read (the process's read count) against the archives'
#   size (goal <= 1 %).
#   --check against decoding every archive once with our own reader, as `tarnwick-lzh t`
#   does (goal <= 1.2x), as it runs (a database stored alike in another generation takes
#   that check's result) and with every database checked. Wall and processor time are
#   both shown: on a machine whose cores are busy with other work, the check's workers get
#   no second core and the wall ratio is the processor ratio.
#   bench/getback/run.sh [build folder] [work folder]
#   (getback_bench --dir D --profile N [--workers K] runs N checks alone, for a profiler)
# The installation is made on first use in the work folder (about 350 MB) and kept.
set -eu
build=${1:-build}
work=${2:-${TMPDIR:-/tmp}/tarnwick-getback-bench}
bin="$build/bench/getback/getback_bench"
[ -x "$bin" ] || cmake --build "$build" --target getback_bench -j2 >/dev/null
exec "$bin" --dir "$work"
