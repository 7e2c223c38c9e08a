#!/usr/bin/env bash
# The whole pass without the window (`--batch --db --pdf`, the real Tarnwick2 as second
# stage) against the sum of its steps' limits, measured in the same run on the same data:
#   kept rows    only the rows the year keeps, written into new files (tidyup_bench --only c:
#                the tables, the kept rows, then the indexes; no journal, one sync)
#   pdf archive  our archiver alone on the year's month folders, listed as the pass lists them
#   check        `PRAGMA integrity_check` of the three copies the pass left in BKUP (sqlite3,
#                the same 64 MiB page cache the program's connections use)
#   db archive   our archiver alone on those copies, listed as the second stage lists them
# Goal: pass <= 1.4x the sum at 1 M rows, <= 1.5x at 5 M. Printed per sample: each figure
# (wall, CPU, peak), the ratio, the pass's time per row, the database share's time per row
# (the pass less its PDF archive, as its summary gives it, against the limits less ours on
# the PDFs: the PDFs are the same at every size), and the machine's load.
#
#   bench/pass/run.sh [build folder] [work folder] [rows ...]      (default rows: 1000000)
# Environment: PDF_MB=300 (real PDFs put into the saved year's month folders of the sample)
#
# Each sample is made on first use in the work folder (mksample; 1 M rows take about a
# minute and 1 GB, plus the PDFs) and kept; every run starts from a copy of it. The PDFs are
# the documentation PDFs of Debian packages (installed here when missing), copied under new
# names round robin into the twelve month folders until PDF_MB megabytes are there.
# The copy in the work folder is left as the pass left it, for a look afterwards.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
work=${2:-${TMPDIR:-/tmp}/tarnwick-pass-bench}
shift $(($# > 2 ? 2 : $#))
sizes=("${@:-1000000}")
pdfMB=${PDF_MB:-300}
export QT_QPA_PLATFORM=offscreen

missing=()
for p in r-doc-pdf asymptote-doc gnuplot-doc sqlite3 gcc libc6-dev; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}" >&2
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
fi
cmake --build "$build" --target mksample lzh Tarnwick Tarnwick2 tidyup_bench -j2 >/dev/null
lzh="$build/tools/lzh/lzh"
mkdir -p "$work"
measure="$work/measure"
if [ ! -x "$measure" ] || [ "$root/bench/lha/measure.c" -nt "$measure" ]; then
  cc -O2 -o "$measure" "$root/bench/lha/measure.c"
fi

# Runs a command and prints "cpu wall peakKiB"; a failed command stops the benchmark.
timed() {
  "$measure" "$@" >"$work/time.log" 2>"$work/err.log" ||
    { echo "failed: $* ($(tail -3 "$work/err.log"))" >&2; exit 1; }
  cat "$work/time.log"
}
# Adds "cpu wall peak" lines: sums of CPU and wall, the highest peak.
total() { awk '{ c += $1; w += $2; if ($3 > p) p = $3 } END { printf "%.4f %.4f %d\n", c, w, p }'; }
show() {  # label "cpu wall peak" rows
  awk -v l="$1" -v r="$3" '{ printf "  %-28s %8.2f s wall %8.2f s cpu %7.1f MiB peak %7.2f us/row\n",
    l, $2, $1, $3 / 1024, $2 * 1e6 / r }' <<<"$2"
}

# Fills the month folders of $1 (…/PDF/YEAR) with real PDFs up to $pdfMB megabytes.
add_pdfs() {
  local dest="$1" i=0 total=0 m f size
  local files=()
  while IFS= read -r -d '' f; do files+=("$f"); done \
    < <(find /usr/share/doc /usr/share/R/doc -name '*.pdf' -type f -print0 | sort -z)
  ((${#files[@]})) || { echo "no PDFs found under /usr/share/doc" >&2; exit 1; }
  while ((total < pdfMB * 1000000)); do
    f=${files[$((i % ${#files[@]}))]}
    m=$(printf 'B%02d' $((i % 12 + 1)))
    mkdir -p "$dest/$m"
    cp "$f" "$dest/$m/$(printf 'D%05d' "$i")_$(basename "$f")"
    size=$(stat -c %s "$f")
    total=$((total + size))
    i=$((i + 1))
  done
}

echo "machine: $(nproc) cores; load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for rows in "${sizes[@]}"; do
  sample="$work/inst-$rows"
  if [ ! -f "$sample/DATA/ZNpdfBun.mdb" ]; then
    echo "making the $rows-row sample in $sample ..." >&2
    rm -rf "$sample"
    "$build/tools/mksample/mksample" --rows "$rows" --dir "$sample" >/dev/null
  fi
  year=$(ls "$sample/PDF" | sort -n | tail -2 | head -1)
  if [ ! -f "$sample/pdfs-$pdfMB" ]; then
    echo "adding $pdfMB MB of PDFs to $year ..." >&2
    add_pdfs "$sample/PDF/$year"
    touch "$sample/pdfs-$pdfMB"
  fi
  run="$work/run-$rows"
  rm -rf "$run"
  cp -a "$sample" "$run"
  sed -i "s#$sample/#$run/#g" "$run"/config/Fendral/*.ini
  printf '#!/bin/sh\nexec "%s" "$@"\n' "$build/src/stage2/Tarnwick2" >"$run/Tarnwick2"
  chmod +x "$run/Tarnwick2"
  pdfBytes=$(find "$run/PDF/$year" -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }')
  echo "== $rows rows, save year $year, $((pdfBytes / 1000000)) MB of PDFs in $year"

  pass=$(XDG_CONFIG_HOME="$run/config" XDG_CACHE_HOME="$run/cache" timed sh -c \
    'exec "$1" --batch --year "$2" --db --pdf --yes >"$3/summary.txt" 2>"$3/progress.txt"' \
    sh "$build/src/app/Tarnwick" "$year" "$run")
  dbArchive=$(find "$run" -path "*/BKUP/$year/BKDB${year}_No1.LZH" | head -1)
  [ -n "$dbArchive" ] || { echo "the pass left no BKDB${year}_No1.LZH" >&2; exit 1; }
  bkup=$(dirname "$(dirname "$dbArchive")")

  # The limits, on the data the pass just used.
  kept=$("$build/bench/tidy/tidyup_bench" --rows "$rows" --dir "$work" --only c \
    --from "${year}0101" --to "${year}1231" | awk '/\(c\)|^rows/ && / s  cpu/ {
      for (i = 1; i <= NF; i++) { if ($i == "s" && $(i+1) == "cpu") w = $(i-1); if ($i == "cpu") c = $(i+1); if ($i == "peak") p = $(i+1) }
      printf "%s %s %d\n", c, w, p * 1024 }')
  rm -rf "$work/run-c"
  [ -n "$kept" ] || { echo "tidyup_bench printed no figure" >&2; exit 1; }

  pdfList="$work/pdf.lst"
  : >"$pdfList"
  for m in "$run/PDF/$year"/B*; do
    printf '"%s/" "%s/%s" "|*.pdf" -x \r\n' "$run/PDF" "$year" "$(basename "$m")" >>"$pdfList"
  done
  rm -f "$work/pdf.lzh"
  pdfArchive=$(timed "$lzh" a -a1 -d -x1 -r2 -h2 -jm2 "$work/pdf.lzh" @"$pdfList")

  check=$(for f in ZNpdf.mdb ZNpdfLog.mdb ZNpdfBun.mdb; do
    timed sh -c 'test "$(sqlite3 "$1" "PRAGMA cache_size=-65536" "PRAGMA integrity_check")" = ok' \
      sh "$bkup/$f"
  done | total)

  dbList="$work/db.lst"
  printf '\xEF\xBB\xBF"%s/" "ZNpdf.mdb" "ZNpdfLog.mdb" "ZNpdfBun.mdb"\r\n' "$bkup" >"$dbList"
  rm -f "$work/db.lzh"
  dbArch=$(timed "$lzh" a -a1 -d -x1 -r2 -h2 -jm2 "$work/db.lzh" @"$dbList")
  rm -f "$work/pdf.lzh" "$work/db.lzh"

  sum=$(printf '%s\n' "$kept" "$pdfArchive" "$check" "$dbArch" | total)
  show "whole pass (--db --pdf)" "$pass" "$rows"
  show "limit: kept rows into files" "$kept" "$rows"
  show "limit: archiver on the PDFs" "$pdfArchive" "$rows"
  show "limit: integrity_check" "$check" "$rows"
  show "limit: archive of the copies" "$dbArch" "$rows"
  show "sum of the limits" "$sum" "$rows"
  goal=1.4
  ((rows >= 5000000)) && goal=1.5
  read -r pc pw _ <<<"$pass"
  read -r sc sw _ <<<"$sum"
  awk -v pw="$pw" -v sw="$sw" -v pc="$pc" -v sc="$sc" -v g="$goal" -v r="$rows" 'BEGIN {
    printf "  pass / limits: wall %.2f (goal <= %s: %s), cpu %.2f; pass %.2f us/row\n",
      pw / sw, g, pw / sw <= g ? "met" : "MISSED", pc / sc, pw * 1e6 / r }'
  # The PDFs are the same at every size: per row, the database's share is what counts. The
  # pass's summary gives its PDF archive's time.
  pdfStep=$(grep -a -o '([0-9.]* 秒)' "$run/summary.txt" | tail -1 | tr -dc '0-9.')
  read -r _ aw _ <<<"$pdfArchive"
  awk -v pw="$pw" -v sw="$sw" -v ps="${pdfStep:-0}" -v aw="$aw" -v r="$rows" 'BEGIN {
    printf "  database share: pass %.2f us/row (its PDF archive %.2f s left out), limits %.2f us/row, ratio %.2f\n",
      (pw - ps) * 1e6 / r, ps, (sw - aw) * 1e6 / r, (pw - ps) / (sw - aw) }'
  echo "  the pass's own lines: $run/progress.txt; its summary: $run/summary.txt"
  grep -a -E '件|バイト|最適化' "$run/summary.txt" | sed 's/^/    /' | head -12 || true
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
