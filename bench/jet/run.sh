#!/bin/sh
# The Jet conversion benchmark in one run: a main database of 1,000,000 rows in 領収書 (and
# 発行領収書 in proportion) as Jet 4 and as Jet 3 (CP932) is exported whole by mdb-export
# (every table, to /dev/null) and converted by us three ways; printed are rows per second,
# peak memory, and the ratio of our CPU time to mdb-export's for each:
#   year copy  the conversion a pass makes (jet_year_copy): every row read and checked, only
#              the rows the tidy-up of one year (2024 of the file's ten) keeps written. The
#              goal (<= 0.5x) is measured on this one: it is the conversion the product runs.
#   whole      tarnwick-jet-import, the support command: every row and every index written.
#   read only  jet_read: the same reader without any SQLite copy.
# A run at a tenth of the rows shows whether the peak memory stays flat in the rows.
#   bench/jet/run.sh [build folder] [work folder]
# The Jet files are made on first use in the work folder (make_jet_site) and kept.
set -eu
build=${1:-build}
work=${2:-${TMPDIR:-/tmp}/tarnwick-jet-bench}
conv="$build/tools/jet-import/tarnwick-jet-import"
make="$build/bench/jet/make_jet_site"
read="$build/bench/jet/jet_read"
year="$build/bench/jet/jet_year_copy"
[ -x "$conv" ] && [ -x "$read" ] && [ -x "$year" ] ||
    { echo "build the targets tarnwick-jet-import, jet_read and jet_year_copy first (in $build)" >&2; exit 2; }
command -v mdb-export >/dev/null || { echo "mdb-export is missing (scripts/install-deps)" >&2; exit 2; }

for rows in 100000 1000000; do
    dir="$work/$rows"
    if [ ! -f "$dir/jet4/ZNpdf.mdb" ]; then
        [ -x "$make" ] || { echo "build the target make_jet_site first (needs the test Jet writer)" >&2; exit 2; }
        "$make" --rows "$rows" --dir "$dir"
    fi
    for v in jet4 jet3; do
        src="$dir/$v/ZNpdf.mdb"
        out="$dir/$v/out.sqlite"
        rm -f "$out"
        ours=$(/usr/bin/time -f '%U %S %M %e' "$conv" "$src" "$out" 2>&1 >"$dir/$v/tables.txt" | tail -1)
        total=$(awk -F'\t' '{n += $2} END {print n}' "$dir/$v/tables.txt")
        # mdb-export decodes Jet 3 CP932 text only with this set.
        theirs_cpu=0
        theirs_mem=0
        for t in 領収書 発行領収書; do
            m=$(MDB_JET3_CHARSET=CP932 /usr/bin/time -f '%U %S %M' mdb-export "$src" "$t" 2>&1 >/dev/null | tail -1)
            theirs_cpu=$(echo "$m" | awk -v c="$theirs_cpu" '{print c + $1 + $2}')
            theirs_mem=$(echo "$m" | awk -v p="$theirs_mem" '{print ($3 > p) ? $3 : p}')
        done
        reading=$(/usr/bin/time -f '%U %S %M' "$read" "$src" 2>&1 >/dev/null | tail -1)
        rm -f "$out"
        yearly=$(/usr/bin/time -f '%U %S %M %e' "$year" "$src" "$out" 20240101 20241231 2>&1 >"$dir/$v/year.txt" | tail -1)
        written=$(awk -F'\t' '{n += $3} END {print n}' "$dir/$v/year.txt")
        echo "$yearly $ours $reading" | awk -v v="$v" -v n="$total" -v w="$written" -v tc="$theirs_cpu" -v tm="$theirs_mem" '{
            tc = tc > 0 ? tc : 0.01
            ycpu = $1 + $2; wcpu = $5 + $6; rcpu = $9 + $10
            printf "%s %8d rows, mdb-export %.2f s CPU, peak %.1f MiB\n", v, n, tc, tm / 1024
            printf "  year copy (%d rows written): %9.0f rows/s, %5.2f s CPU, peak %6.1f MiB, CPU ratio %.2fx (goal <= 0.5x)\n",
                   w, n / ($4 > 0 ? $4 : 0.01), ycpu, $3 / 1024, ycpu / tc
            printf "  whole convert:                %9.0f rows/s, %5.2f s CPU, peak %6.1f MiB, CPU ratio %.2fx\n",
                   n / ($8 > 0 ? $8 : 0.01), wcpu, $7 / 1024, wcpu / tc
            printf "  read only:                                   %5.2f s CPU, peak %6.1f MiB, CPU ratio %.2fx\n",
                   rcpu, $11 / 1024, rcpu / tc
        }'
        rm -f "$out"
    done
done
