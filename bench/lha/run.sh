#!/usr/bin/env bash
# Benchmark of the LZH archiver (the `lzh` tool) against the classic Unix LHA archiver
# (LHa for UNIX, -lh5-), jlha -lh5- and gzip -6 per file, on a corpus of real PDFs from
# Debian documentation packages laid out in month folders (2024/B01..B12), on a text
# corpus (the Python documentation sources) and on a database corpus: the three year copies
# a `--db` pass leaves in BKUP for a 1,000,000-row sample installation (mksample), listed
# and packed the way the second stage packs them.
#
# The tools run interleaved (ours, LHa, jlha, gzip, then again) ROUNDS times; each figure is
# the median of its rounds, so a burst of other work on the machine hits every tool alike.
# A one-thread run (ours on one core, LHa, gzip) goes once on every core per round and counts
# as the mean: the cores are not equally fast.
# Printed per corpus and tool: CPU (user + system), wall, archive size, peak memory; then
# our ratios against each peer with the targets; the machine's load before and after.
#
# Usage: bench/lha/run.sh [build-folder]     (default: build-bench beside this checkout)
# Environment:
#   LHA_PEER=/path/to/lha           the classic archiver's program, or
#   LHA_PEER_TARBALL=/path/x.tar.gz its source, built once into $BENCH_CACHE (needs autoconf,
#                                   automake, make, gcc; installed here when missing)
#   without either the classic archiver is left out with a note
#   ROUNDS=3  BENCH_WORK=/tmp/tarnwick-bench-lha  BENCH_CACHE=~/.cache/tarnwick-bench
#   CORPORA="pdf text db"           the corpora to run, in this order
#   DB_COPIES=/folder               the database corpus from this folder (ZNpdf.mdb,
#                                   ZNpdfLog.mdb, ZNpdfBun.mdb) instead of a sample's pass;
#                                   the sample and its copies are made once into $BENCH_CACHE
#                                   (about 1 GB, a few minutes) and kept
#   DB_ROWS=1000000                 the sample's rows
# Needs (installed here when missing, apt-get --no-install-recommends):
#   r-doc-pdf asymptote-doc gnuplot-doc python3.11-doc jlha-utils util-linux gcc libc6-dev
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
BUILD="${1:-$ROOT/build-bench}"
WORK="${BENCH_WORK:-/tmp/tarnwick-bench-lha}"
CACHE="${BENCH_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tarnwick-bench}"
ROUNDS="${ROUNDS:-3}"
CORPORA="${CORPORA:-pdf text db}"
DB_ROWS="${DB_ROWS:-1000000}"
DB_FILES=(ZNpdf.mdb ZNpdfLog.mdb ZNpdfBun.mdb)
PACKAGES=(r-doc-pdf asymptote-doc gnuplot-doc python3.11-doc jlha-utils util-linux gcc libc6-dev)

install_missing() {
  local missing=() p
  for p in "$@"; do dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p"); done
  if ((${#missing[@]})); then
    echo "installing: ${missing[*]}" >&2
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
  fi
}
install_missing "${PACKAGES[@]}"

# The classic archiver: from LHA_PEER, or built from LHA_PEER_TARBALL into the cache.
PEER="${LHA_PEER:-}"
if [ -z "$PEER" ] && [ -n "${LHA_PEER_TARBALL:-}" ]; then
  key=$(sha256sum "$LHA_PEER_TARBALL" | cut -c1-12)
  PEER="$CACHE/lha-peer-$key/src/lha"
  if [ ! -x "$PEER" ]; then
    install_missing autoconf automake make gcc
    rm -rf "$CACHE/lha-peer-$key" && mkdir -p "$CACHE/lha-peer-$key"
    tar xzf "$LHA_PEER_TARBALL" -C "$CACHE/lha-peer-$key" --strip-components=1
    (cd "$CACHE/lha-peer-$key" && autoreconf -is && ./configure && make -j2) >"$CACHE/lha-peer-$key.log" 2>&1 ||
      { echo "building the classic archiver failed: see $CACHE/lha-peer-$key.log" >&2; exit 1; }
  fi
fi
if [ -n "$PEER" ] && [ ! -x "$PEER" ]; then
  echo "LHA_PEER=$PEER is not a program" >&2
  exit 1
fi

if [ ! -x "$BUILD/tools/lzh/lzh" ]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
targets=(lzh)
[[ " $CORPORA " == *" db "* && -z "${DB_COPIES:-}" ]] && targets+=(mksample Tarnwick)
cmake --build "$BUILD" --target "${targets[@]}" -j2 >/dev/null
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
for corpus in $CORPORA; do
  case $corpus in
    pdf) spread "$WORK/pdf" find /usr/share/doc /usr/share/R/doc -name '*.pdf' -type f -print0 ;;
    text) spread "$WORK/text" find /usr/share/doc/python3.11/html/_sources -type f -name '*.txt' -print0 ;;
    db) ;;
    *) echo "unknown corpus $corpus (pdf, text, db)" >&2; exit 2 ;;
  esac
done

# The database corpus: the copies a `--db` pass of the program leaves in BKUP, made once on a
# sample installation with the sample's stand-in second stage (which packs nothing, so the
# copies stay as the pass made them) and kept in the cache.
db_corpus() {
  local dest="$WORK/db" f
  mkdir -p "$dest"
  if [ -n "${DB_COPIES:-}" ]; then
    for f in "${DB_FILES[@]}"; do cp "$DB_COPIES/$f" "$dest/" || exit 1; done
    return
  fi
  local sample="$CACHE/db-sample-$DB_ROWS" copies="$CACHE/db-copies-$DB_ROWS"
  if [ ! -f "$copies/ZNpdfBun.mdb" ]; then
    if [ ! -f "$sample/DATA/ZNpdfBun.mdb" ]; then
      echo "making the $DB_ROWS-row sample in $sample ..." >&2
      rm -rf "$sample"
      "$BUILD/tools/mksample/mksample" --rows "$DB_ROWS" --dir "$sample" >/dev/null
    fi
    local year
    year=$(ls "$sample/PDF" | sort -n | tail -2 | head -1)
    echo "copying $year of the sample (a --db pass) ..." >&2
    find "$sample" -depth -type d -name BKUP -exec rm -rf {} +
    XDG_CONFIG_HOME="$sample/config" XDG_CACHE_HOME="$sample/cache" QT_QPA_PLATFORM=offscreen \
      "$BUILD/src/app/Tarnwick" --batch --year "$year" --db --yes >"$CACHE/db-pass.log" 2>&1 ||
      { echo "the --db pass failed: see $CACHE/db-pass.log" >&2; exit 1; }
    local bkup
    bkup=$(find "$sample" -type d -name BKUP | head -1)
    [ -n "$bkup" ] || { echo "the --db pass left no BKUP folder: see $CACHE/db-pass.log" >&2; exit 1; }
    rm -rf "$copies" && mkdir -p "$copies"
    for f in "${DB_FILES[@]}"; do cp "$bkup/$f" "$copies/" || exit 1; done
  fi
  for f in "${DB_FILES[@]}"; do cp "$copies/$f" "$dest/"; done
}
[[ " $CORPORA " == *" db "* ]] && db_corpus

# The measuring helper (bench/lha/measure.c): CPU in microseconds, wall, peak of one process.
MEASURE="$CACHE/measure"
mkdir -p "$CACHE"
if [ ! -x "$MEASURE" ] || [ "$ROOT/bench/lha/measure.c" -nt "$MEASURE" ]; then
  cc -O2 -o "$MEASURE" "$ROOT/bench/lha/measure.c"
fi

# Runs a command and appends "cpu wall peakKiB" to the file $1.
measure() {
  local out="$1"
  shift
  "$MEASURE" "$@" >"$WORK/time.log" 2>"$WORK/err.log" ||
    { echo "failed: $* ($(cat "$WORK/err.log"))" >&2; exit 1; }
  awk '{ printf "%.4f %.4f %d\n", $1, $2, $3 }' "$WORK/time.log" >>"$out"
}
median() {  # column $2 of file $1
  sort -n -k"$2" "$1" | awk -v c="$2" '{ v[NR] = $c } END { print v[int((NR + 1) / 2)] }'
}
sizeof() { find "$@" -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }'; }

run_corpus() {
  local name="$1" dir="$WORK/$1" input files
  input=$(sizeof "$dir")
  files=$(find "$dir" -type f | wc -l)
  local list="$WORK/$name.lst" t members=(2024)
  : >"$list"
  if [ "$name" = db ]; then
    # As the second stage lists its copies: the folder, then each file, on one line.
    echo "== $name corpus: $files year copies of a $DB_ROWS-row sample, $input bytes"
    members=("${DB_FILES[@]}")
    printf '\xEF\xBB\xBF"%s/"' "$dir" >>"$list"
    for t in "${members[@]}"; do printf ' "%s"' "$t" >>"$list"; done
    printf '\r\n' >>"$list"
  else
    echo "== $name corpus: $files files, $input bytes, in 12 month folders"
    for m in 01 02 03 04 05 06 07 08 09 10 11 12; do
      printf '"%s/" "2024/B%s" "|*" -x \r\n' "$dir" "$m" >>"$list"
    done
  fi
  local tools=(ours ours1) sizes=()
  [ -n "$PEER" ] && tools+=(lha)
  tools+=(jlha gzip)
  for t in "${tools[@]}"; do : >"$WORK/$t.times"; done
  # One run of tool $1 on the core $2 (empty: wherever the system puts it), appended to $3.
  one_run() {
    local t="$1" pin=() out="$3"
    [ -n "$2" ] && pin=(taskset -c "$2")
    rm -f "$WORK/$t.lzh"
    case $t in
      ours) measure "$out" "${pin[@]}" "$LZH" a -a1 -d -x1 -r2 -h2 -jm2 "$WORK/$t.lzh" @"$list" ;;
      ours1) measure "$out" "${pin[@]}" "$LZH" a -a1 -d -x1 -r2 -h2 -jm2 "$WORK/$t.lzh" @"$list" ;;
      lha) (cd "$dir" && measure "$out" "${pin[@]}" "$PEER" cq -o5 "$WORK/$t.lzh" "${members[@]}") ;;
      jlha) (cd "$dir" && measure "$out" "${pin[@]}" jlha ao5q "$WORK/$t.lzh" "${members[@]}") ;;
      gzip)
        rm -rf "$WORK/gz" && cp -r "$dir" "$WORK/gz"
        measure "$out" "${pin[@]}" gzip -6 -r "$WORK/gz"
        ;;
    esac
  }
  # The cores of this machine are not equally fast (here one takes a fifth longer for the
  # same work), and a one-thread run takes whichever it lands on: one-thread runs go once on
  # every core and count as their mean. The two-thread runs use all cores anyway.
  local cores=$(nproc) c
  for ((r = 1; r <= ROUNDS; r++)); do
    for t in "${tools[@]}"; do
      case $t in
        ours | jlha) one_run "$t" "" "$WORK/$t.times" ;;
        *)
          : >"$WORK/$t.round"
          for ((c = 0; c < cores; c++)); do one_run "$t" "$c" "$WORK/$t.round"; done
          awk '{ c += $1; w += $2; if ($3 > p) p = $3 } END { printf "%.4f %.4f %d\n", c / NR, w / NR, p }' \
            "$WORK/$t.round" >>"$WORK/$t.times"
          ;;
      esac
    done
  done
  "$LZH" t "$WORK/ours.lzh" >/dev/null || { echo "our archive does not test clean" >&2; exit 1; }
  if [ -n "$PEER" ]; then
    "$PEER" tq "$WORK/ours.lzh" >/dev/null || { echo "the classic archiver rejects ours" >&2; exit 1; }
  fi
  declare -A CPU WALL PEAK SIZE
  for t in "${tools[@]}"; do
    CPU[$t]=$(median "$WORK/$t.times" 1)
    WALL[$t]=$(median "$WORK/$t.times" 2)
    PEAK[$t]=$(median "$WORK/$t.times" 3)
    if [ "$t" = gzip ]; then SIZE[$t]=$(sizeof "$WORK/gz"); else SIZE[$t]=$(stat -c %s "$WORK/$t.lzh"); fi
    awk -v t="$t" -v c="${CPU[$t]}" -v w="${WALL[$t]}" -v p="${PEAK[$t]}" -v b="${SIZE[$t]}" -v i="$input" \
      'BEGIN { printf "  %-6s %7.3f s cpu %7.3f s wall %11d bytes (%6.2f %%) %7.1f MiB peak\n", t, c, w, b, 100*b/i, p/1024 }'
  done
  for t in lha jlha gzip; do
    [ -n "${CPU[$t]:-}" ] || continue
    awk -v t="$t" -v oc="${CPU[ours]}" -v ow="${WALL[ours]}" -v o1="${WALL[ours1]}" \
      -v pc="${CPU[$t]}" -v pw="${WALL[$t]}" -v os="${SIZE[ours]}" -v ps="${SIZE[$t]}" \
      'BEGIN { printf "  ours / %-4s  cpu %.3f  wall %.3f  one core %.3f  size %.4f\n", t, oc/pc, ow/pw, o1/pw, os/ps }'
  done
  if [ -n "$PEER" ]; then
    local cpuGoal wallGoal
    case $name in
      pdf) cpuGoal=0.20 wallGoal=0.125 ;;
      db) cpuGoal=0.25 wallGoal=1 ;;
      *) cpuGoal=0.50 wallGoal=1 ;;
    esac
    awk -v oc="${CPU[ours]}" -v pc="${CPU[lha]}" -v ow="${WALL[ours]}" -v pw="${WALL[lha]}" \
      -v os="${SIZE[ours]}" -v ps="${SIZE[lha]}" -v op="${PEAK[ours]}" -v cg="$cpuGoal" -v wg="$wallGoal" \
      'function m(x) { return x ? "met" : "MISSED" }
       BEGIN { printf "  goals against LHa -lh5-: cpu %.3f <= %s %s; wall %.3f <= %s %s; size %.4f <= 1 %s; peak %.1f MiB <= 64 %s\n",
         oc/pc, cg, m(oc/pc <= cg), ow/pw, wg, m(ow/pw <= wg), os/ps, m(os <= ps), op/1024, m(op/1024 <= 64) }'
  else
    echo "  (the classic archiver was left out: set LHA_PEER or LHA_PEER_TARBALL)"
  fi
  rm -rf "$WORK/gz"
}

echo "machine: $(nproc) cores; before: $(uptime)"
echo "lzh: $LZH; classic archiver: ${PEER:-none}; rounds: $ROUNDS"
for corpus in $CORPORA; do run_corpus "$corpus"; done
echo "after: $(uptime)"
