#!/bin/sh
# How long the progress line of a whole pass without the window stands still, on the
# 1,000,000-row sample: copy, tidy-up, PDF archive and the second stage, each line stamped
# as it arrives on stderr (not a terminal, so one line per change). Prints per step and
# overall the longest gap between two lines, with the lines around it, and the machine's
# load. Goal: no gap over 1 s.
#   bench/progress/run.sh [build folder] [work folder] [rows]
# The sample is made on first use in the work folder and kept; each run starts from a copy
# of it, so every run does the same work.
set -eu
build=$(cd "${1:-build}" && pwd)
work=${2:-${TMPDIR:-/tmp}/tarnwick-progress-bench}
rows=${3:-1000000}
here=$(cd "$(dirname "$0")" && pwd)

for t in tools/mksample/mksample src/app/Tarnwick src/stage2/Tarnwick2; do
    [ -x "$build/$t" ] || { echo "build $t first (in $build)" >&2; exit 2; }
done
command -v python3 >/dev/null || { echo "python3 is needed" >&2; exit 2; }

sample="$work/sample-$rows"
if [ ! -d "$sample/DATA" ]; then
    echo "making the $rows-row sample in $sample ..." >&2
    rm -rf "$sample"
    "$build/tools/mksample/mksample" --rows "$rows" --dir "$sample" >/dev/null
fi
run="$work/run"
rm -rf "$run"
cp -a "$sample" "$run"
# The settings name the sample's folder: point them at the copy.
sed -i "s#$sample/#$run/#g" "$run"/config/Fendral/*.ini
# The real second stage in place of the sample's stub.
printf '#!/bin/sh\nexec "%s" "$@"\n' "$build/src/stage2/Tarnwick2" >"$run/Tarnwick2"
chmod +x "$run/Tarnwick2"

year=$(ls "$run/PDF" | sort -n | tail -2 | head -1)
echo "sample: $rows rows, save year $year; load before: $(cut -d' ' -f1-3 /proc/loadavg);" \
    "$(nproc) cores"
# The reader opens the FIFO first and starts its clock when the pass opens it for writing.
fifo="$work/stderr.fifo"
rm -f "$fifo"
mkfifo "$fifo"
python3 "$here/gaps.py" "$work/progress.log" "$fifo" &
reader=$!
start=$(date +%s.%N)
set +e
XDG_CONFIG_HOME="$run/config" XDG_CACHE_HOME="$run/cache" \
    "$build/src/app/Tarnwick" --batch --year "$year" --db --pdf --yes 2>"$fifo" >"$work/summary.txt"
echo $? >"$work/status"
wait $reader
set -e
rm -f "$fifo"
echo "whole pass: $(echo "$(date +%s.%N) - $start" | bc) s, exit status $(cat "$work/status");" \
    "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "every line with its time: $work/progress.log; the summary: $work/summary.txt"
