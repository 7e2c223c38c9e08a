#!/usr/bin/env bash
# Benchmark of the LZH archiver (the `lzh` tool) against jlha -lh5- and gzip -6 per file,
# on a corpus of real PDFs from Debian documentation packages laid out in month folders
# (2024/B01..B12) and on a text corpus (the Python documentation sources).
# Prints, per corpus and tool: wall time, MB/s, archive size, peak memory, and the ratios
# against jlha with the targets (>= 5x jlha's speed, no larger archive, < 64 MiB peak).
#
# Usage: bench/lha/run.sh [build-folder]     (default: build-lha beside this checkout)
# Needs (installed here when missing, apt-get --no-install-recommends):
#   r-doc-pdf asymptote-doc gnuplot-doc python3.11-doc jlha-utils time
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
BUILD="${1:-$ROOT/build-lha}"
WORK="${BENCH_WORK:-/tmp/tarnwick-bench-lha}"
PACKAGES=(r-doc-pdf asymptote-doc gnuplot-doc python3.11-doc jlha-utils time)

missing=()
for p in "${PACKAGES[@]}"; do dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p"); done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}" >&2
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
fi

if [ ! -x "$BUILD/tools/lzh/lzh" ]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$BUILD" --target lzh -j2 >/dev/null
LZH="$BUILD/tools/lzh/lzh"

rm -rf "$WORK"
mkdir -p "$WORK"

# Spreads files over twelve month folders, round robin, under $1/2024/Bmm.
spread() {
  local dest="$1" i=0 f m
  shift
  for m in 01 02 03 04 05 06 07 08 09 10 11 12; do mkdir -p "$dest/2024/B$m"; done
  while IFS= read -r -d '' f; do
    m=$(printf '%02d' $((i % 12 + 1)))
    cp "$f" "$dest/2024/B$m/$(printf '%04d' "$i")_$(basename "$f")"
    i=$((i + 1))
  done < <("$@")
}
spread "$WORK/pdf" find /usr/share/doc /usr/share/R/doc -name '*.pdf' -type f -print0
spread "$WORK/text" find /usr/share/doc/python3.11/html/_sources -type f -name '*.txt' -print0

# Runs a command under /usr/bin/time -v; sets WALL and CPU (user + system, s) and PEAK (KiB).
measure() {
  /usr/bin/time -v "$@" >/dev/null 2>"$WORK/time.log"
  parse_time
}
parse_time() {
  local log="$WORK/time.log"
  WALL=$(awk -F': ' '/Elapsed \(wall clock\)/ {n=split($2,a,":"); s=0; for(i=1;i<=n;i++) s=s*60+a[i]; print s}' "$log")
  CPU=$(awk -F': ' '/User time|System time/ {s+=$2} END {print s}' "$log")
  PEAK=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$log")
}

row() {  # tool wall cpu bytes peak input
  awk -v t="$1" -v w="$2" -v c="$3" -v b="$4" -v p="$5" -v in_="$6" \
    'BEGIN { printf "  %-16s %6.2f s wall %6.2f s cpu %7.1f MB/s %11d bytes (%5.1f %%) %6.1f MiB peak\n", t, w, c, in_/1e6/(w>0?w:0.001), b, 100*b/in_, p/1024 }'
}

run_corpus() {
  local name="$1" dir="$WORK/$1"
  local input files
  input=$(find "$dir" -type f -printf '%s\n' | awk '{s+=$1} END {print s}')
  files=$(find "$dir" -type f | wc -l)
  echo "== $name corpus: $files files, $input bytes, in 12 month folders"

  local list="$WORK/$name.lst" arc="$WORK/$name.lzh"
  : >"$list"
  for m in 01 02 03 04 05 06 07 08 09 10 11 12; do
    printf '"%s/" "2024/B%s" "|*" -x \r\n' "$dir" "$m" >>"$list"
  done
  measure "$LZH" a -a1 -d -x1 -r2 -h2 -jm2 "$arc" @"$list"
  local ourWall=$WALL ourCpu=$CPU ourPeak=$PEAK ourSize
  ourSize=$(stat -c %s "$arc")
  "$LZH" t "$arc" >/dev/null || { echo "our archive does not test clean" >&2; exit 1; }
  row "lzh (ours)" "$ourWall" "$ourCpu" "$ourSize" "$ourPeak" "$input"

  rm -rf "$WORK/gz" && cp -r "$dir" "$WORK/gz"
  measure gzip -6 -r "$WORK/gz"
  local gzSize
  gzSize=$(find "$WORK/gz" -type f -printf '%s\n' | awk '{s+=$1} END {print s}')
  row "gzip -6 per file" "$WALL" "$CPU" "$gzSize" "$PEAK" "$input"
  rm -rf "$WORK/gz"

  local jarc="$WORK/$name-jlha.lzh"
  (cd "$dir" && /usr/bin/time -v jlha ao5q "$jarc" 2024 >/dev/null 2>"$WORK/time.log")
  parse_time
  local jWall=$WALL jSize
  jSize=$(stat -c %s "$jarc")
  row "jlha -lh5-" "$WALL" "$CPU" "$jSize" "$PEAK" "$input"

  awk -v ow="$ourWall" -v jw="$jWall" -v os="$ourSize" -v js="$jSize" -v op="$ourPeak" \
    'BEGIN {
       sp = jw / (ow > 0 ? ow : 0.001); sz = os / js;
       printf "  ratios: speed %.1fx jlha (target >= 5) %s, size %.4f of jlha (target <= 1) %s, peak %.1f MiB (target < 64) %s\n",
         sp, (sp >= 5 ? "met" : "MISSED"), sz, (sz <= 1 ? "met" : "MISSED"), op/1024, (op/1024 < 64 ? "met" : "MISSED") }'
}

echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) (other work slows every tool); lzh: $LZH"
run_corpus pdf
run_corpus text
