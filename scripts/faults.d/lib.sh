# Shared parts of the fault campaign (sourced by scripts/faults): a fresh sample installation
# with five distinct old generations of each archive, the snapshot of the working files, the
# checks after a faulted pass and after the next normal pass, and the table.
#
# Set by scripts/faults before sourcing: REPO, WORK, YEAR, BIN (Tarnwick, Tarnwick2, lzh,
# mksample copied there), ROWS, PDFS.

INST=$WORK/inst  # the one installation in use; every case starts from a fresh one
LZH=$BIN/lzh
FUSER=twfault  # the user without rights
RUNAS=()       # prefix for running a pass as another user (empty: as root)
OLD_GENS=1     # 0: the case removed BKUP with the old generations

# ---------------------------------------------------------------- the installation

# Five archives per kind with distinct contents, made once: each generation is known by its hash.
make_old_generations() {
  local kind k src
  mkdir -p "$WORK/gens"
  for kind in BKPDF BKDB; do
    for k in 1 2 3 4 5; do
      src=$WORK/gens/src-$kind-$k
      mkdir -p "$src"
      printf 'old generation %s of %s %s\n' "$k" "$kind" "$YEAR" >"$src/old-$k.txt"
      printf '"%s/" "old-%s.txt"\n' "$src" "$k" >"$WORK/gens/list"
      "$LZH" a "$WORK/gens/${kind}${YEAR}_No$k.LZH" "@$WORK/gens/list" >/dev/null ||
        die "cannot make the old generation $kind $k"
    done
  done
  sha256sum "$WORK"/gens/*.LZH | while read -r h f; do
    echo "$h $(basename "$f" .LZH)"
  done >"$WORK/gens/hashes"
}

old_hash() {  # old_hash KIND K
  awk -v n="$1$YEAR""_No$2" '$2 == n {print $1}' "$WORK/gens/hashes"
}

fresh_install() {
  release_install
  rm -rf "$INST"
  "$BIN/mksample" --dir "$INST" --rows "$ROWS" --years 3 --first-year $((YEAR - 1)) \
    --pdfs-per-month "$PDFS" >/dev/null || die "mksample failed"
  ln -sf "$BIN/Tarnwick2" "$INST/Tarnwick2"  # the real second stage, not the sample's stub
  mkdir -p "$INST/DATA/BKUP/$YEAR" "$INST/home" "$INST/cache"
  cp "$WORK"/gens/*.LZH "$INST/DATA/BKUP/$YEAR/"
  OLD_GENS=1
}

# Undo what a case did to the machine (mounts, rights) so the installation can be removed.
release_install() {
  if mountpoint -q "$INST/DATA" 2>/dev/null; then umount "$INST/DATA" || umount -l "$INST/DATA"; fi
  [ -d "$INST" ] && chmod -R u+rwX "$INST" 2>/dev/null
  return 0
}

# pass_argv [--db] [--pdf]: sets PASS to the command line of a whole pass of the save year,
# every question answered Yes, as the case's user.
pass_argv() {
  PASS=("${RUNAS[@]}" env HOME="$INST/home" XDG_CONFIG_HOME="$INST/config"
    XDG_CACHE_HOME="$INST/cache" QT_QPA_PLATFORM=offscreen
    "$BIN/Tarnwick" --batch --year "$YEAR" "$@" --yes)
}

# ---------------------------------------------------------------- snapshots

# Everything the program must never write: the working databases (the data folder without
# BKUP), the system folder, the PDF tree (odd files as nodes, never read) and the settings.
working_state() {
  (
    cd "$INST" || exit
    find ./DATA ./SYSTEM ./PDF ./config -path ./DATA/BKUP -prune -o \
      \( -type f -printf '%y %s %T@ %p\n' \) -o \( -printf '%y %p %l\n' \) 2>/dev/null
    # (a path too long for sha256sum keeps only its size and time above)
    find ./DATA ./SYSTEM ./PDF ./config -path ./DATA/BKUP -prune -o -type f \
      -exec sha256sum {} + 2>/dev/null
  ) | sort
}
snapshot() {
  working_state >"$WORK/pre.list"
  EXPECTED_PDFS=$(expected_pdfs | wc -l)
}

# The regular PDF files the year's archive must hold, relative to the year folder, with sizes.
# A name that is not UTF-8 is taken as CP932 (the archive's own name encoding, in which such a
# file comes back).
# A link to a regular file inside the PDF folder counts as that file; links leading
# elsewhere do not.
expected_pdfs() {
  (
    cd "$INST/PDF/$YEAR" || exit
    find B?? -type f -iname '*.pdf' -printf '%p %s\n' 2>/dev/null
    find B?? -type l -iname '*.pdf' -print 2>/dev/null | while read -r l; do
      t=$(realpath -e "$l" 2>/dev/null) || continue
      [ -f "$t" ] && [[ $t == "$INST/PDF/"* ]] && echo "$l $(stat -c %s "$t")"
    done
  ) |
    perl -MEncode -ne 'my $u = $_; eval { Encode::decode("UTF-8", $u, Encode::FB_CROAK) } or
      $_ = Encode::encode("UTF-8", Encode::decode("cp932", $_)); print' | sort
}

# ---------------------------------------------------------------- checks

PROBLEMS=()
lost() { PROBLEMS+=("LOST: $*"); }
flaw() { PROBLEMS+=("FAIL: $*"); }

check_working() {  # check_working WHEN
  working_state >"$WORK/now.list"
  cmp -s "$WORK/pre.list" "$WORK/now.list" && return
  lost "$1: a working file changed: $(diff "$WORK/pre.list" "$WORK/now.list" |
    grep '^[<>]' | head -4 | tr '\n' ';')"
}

# Table row counts of a database: "table count" lines.
db_counts() {
  local tables sql=
  tables=$(sqlite3 "file:$1?mode=ro" "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name" 2>/dev/null)
  for t in $tables; do sql+="${sql:+ UNION ALL }SELECT '$t', count(*) FROM \"$t\""; done
  [ -n "$sql" ] && sqlite3 -separator ' ' "file:$1?mode=ro" "$sql" 2>/dev/null
}
db_sound() {  # db_sound FILE: a database whose integrity check passes
  [ "$(sqlite3 "file:$1?mode=ro" 'PRAGMA integrity_check' 2>&1)" = ok ]
}

# Every copy under a copy's name opens and passes its integrity check; with `full`, it holds
# exactly the rows a clean pass leaves.
check_copies() {  # check_copies WHEN [full]
  local name
  for name in ZNpdf.mdb ZNpdfLog.mdb ZNpdfBun.mdb; do
    local f=$INST/DATA/BKUP/$name
    if [ ! -e "$f" ]; then
      [ "${2:-}" = full ] && flaw "$1: the copy $name is missing"
      continue
    fi
    if ! db_sound "$f"; then
      lost "$1: the copy $name is damaged ($(sqlite3 "file:$f?mode=ro" 'PRAGMA integrity_check' 2>&1 | head -1))"
    elif [ "${2:-}" = full ] && { ! db_counts "$f" >"$WORK/counts" || ! cmp -s "$WORK/counts" "$WORK/ref/$name.counts"; }; then
      lost "$1: the copy $name holds other rows than a clean pass: $(diff "$WORK/counts" "$WORK/ref/$name.counts" | grep '^[<>]' | head -4 | tr '\n' ';')"
    fi
  done
}

# A new database archive must hold the three copies, sound, with exactly the period's rows.
check_db_archive() {  # check_db_archive WHEN FILE
  local x=$WORK/x-db name
  rm -rf "$x" && mkdir -p "$x"
  if ! "$LZH" x -w "$x" "$2" >/dev/null 2>&1; then
    lost "$1: $(basename "$2") cannot be extracted"
    return
  fi
  for name in ZNpdf.mdb ZNpdfLog.mdb ZNpdfBun.mdb; do
    if [ ! -f "$x/$name" ] || ! db_sound "$x/$name"; then
      lost "$1: $(basename "$2") holds no sound $name"
    elif ! db_counts "$x/$name" >"$x/counts" || ! cmp -s "$x/counts" "$WORK/ref/$name.counts"; then
      lost "$1: $(basename "$2") holds a $name with other rows than a clean pass: $(diff "$x/counts" "$WORK/ref/$name.counts" | grep '^[<>]' | head -3 | tr '\n' ';')"
    fi
  done
}

# A new PDF archive must hold exactly the year's regular PDF files (names and sizes).
check_pdf_archive() {  # check_pdf_archive WHEN FILE
  local x=$WORK/x-pdf
  rm -rf "$x" && mkdir -p "$x"
  if ! "$LZH" x -w "$x" "$2" >/dev/null 2>&1; then
    lost "$1: $(basename "$2") cannot be extracted"
    return
  fi
  local got missing extra
  got=$(cd "$x/$YEAR" 2>/dev/null && find . -type f -printf '%P %s\n' | sort)
  missing=$(comm -13 <(echo "$got") <(expected_pdfs) | head -3 | tr '\n' ';')
  extra=$(comm -23 <(echo "$got") <(expected_pdfs) | grep . | head -3 | tr '\n' ';')
  [ -z "$missing" ] || lost "$1: $(basename "$2") lacks PDFs of the year: $missing ($(echo "$got" | grep -c .) of $EXPECTED_PDFS held)"
  [ -z "$extra" ] || flaw "$1: $(basename "$2") holds files that are not the year's PDFs: $extra"
}

# The generations of one kind: each final name holds a sound archive; every old generation but
# the oldest is still somewhere in the year folder (the oldest only goes once the move is done);
# a new archive under a final name is complete.
check_generations() {  # check_generations WHEN KIND [moved]
  local folder=$INST/DATA/BKUP/$YEAR k f h
  declare -A where=()
  while read -r h f; do where[$h]=$(basename "$f"); done < <(find "$folder" -maxdepth 1 -type f -exec sha256sum {} + 2>/dev/null)
  for k in 1 2 3 4 5; do
    f=$folder/$2${YEAR}_No$k.LZH
    [ -e "$f" ] || continue
    if ! "$LZH" t "$f" >/dev/null 2>&1; then
      lost "$1: $(basename "$f") is not a sound archive"
      continue
    fi
    if [ "$k" = 1 ] && ! grep -q "^$(sha256sum <"$f" | cut -d' ' -f1) " "$WORK/gens/hashes"; then
      if [ "$2" = BKDB ]; then check_db_archive "$1" "$f"; else check_pdf_archive "$1" "$f"; fi
    fi
  done
  # After the next pass check_final_generations says which may be gone; none were there
  # when the case began without BKUP.
  [ "${3:-}" = moved ] || [ "$OLD_GENS" = 0 ] && return
  for k in 1 2 3 4; do
    [ -n "${where[$(old_hash "$2" $k)]:-}" ] || lost "$1: old generation $k of $2 is gone"
  done
  if [ -z "${where[$(old_hash "$2" 5)]:-}" ] &&
    [ "${where[$(old_hash "$2" 4)]:-}" != "$2${YEAR}_No5.LZH" ]; then
    lost "$1: old generation 5 of $2 is gone while 4 did not take its place"
  fi
}

# After the next normal pass: generation 1 new and either the old four moved up by one (the
# faulted pass made nothing) or a second new one and the old three (it made one).
check_final_generations() {  # check_final_generations KIND
  local folder=$INST/DATA/BKUP/$YEAR k f got=() olds
  for k in 1 2 3 4 5; do
    f=$folder/$1${YEAR}_No$k.LZH
    if [ ! -f "$f" ]; then got+=(missing); continue; fi
    h=$(sha256sum <"$f" | cut -d' ' -f1)
    olds=$(awk -v h="$h" '$1 == h {sub(/.*_No/, "", $2); print $2}' "$WORK/gens/hashes")
    if [ -n "$olds" ]; then got+=("o$olds"); elif "$LZH" t "$f" >/dev/null 2>&1; then got+=(new); else got+=(broken); fi
  done
  local s="${got[*]}"
  [ "$OLD_GENS" = 0 ] && s=${s//missing/o}
  case "$s" in
    "new o1 o2 o3 o4" | "new new o1 o2 o3" | "new o o o o" | "new new o o o") ;;
    *) lost "after the next pass the $1 generations 1..5 are: $s" ;;
  esac
}

check_leftovers() {
  local left
  left=$(cd "$INST/DATA/BKUP" && find . \( -name '.*copy-*' -o -name '.*compact-*' -o \
    -name '*_new.lzh*' -o -name '*_old.lzh' -o -name '.BK*' -o -name '*-journal' -o \
    -name '*-wal' -o -name '.tarnwick2-db.lst' \) -printf '%p ' 2>/dev/null)
  [ -z "$left" ] || flaw "after the next pass these temporaries are left: $left"
}

# Exit status 0 only when what was asked was done: a new generation 1 of each archive asked for.
check_reported() {  # check_reported RC MODE...
  local rc=$1 kind
  shift
  [ "$rc" = 0 ] || return 0
  for kind in "$@"; do
    case "$kind" in --pdf) kind=BKPDF ;; --db) kind=BKDB ;; *) continue ;; esac
    local f=$INST/DATA/BKUP/$YEAR/$kind${YEAR}_No1.LZH
    if [ ! -f "$f" ] || grep -q "^$(sha256sum <"$f" | cut -d' ' -f1) " "$WORK/gens/hashes"; then
      flaw "exit status 0, but no new $kind archive was made"
    fi
  done
}

# The state right after the faulted pass.
check_after_fault() {
  check_working "after the fault"
  check_copies "after the fault"
  check_generations "after the fault" BKPDF
  check_generations "after the fault" BKDB
}

# The next normal pass (the fault gone) succeeds and leaves the expected state.
check_next_pass() {
  local out=$WORK/next.out rc
  pass_argv --db --pdf
  timeout -s KILL 120 "${PASS[@]}" >"$out" 2>&1
  rc=$?
  check_reported "$rc" --db --pdf
  if [ $rc -ne 0 ]; then
    flaw "the next normal pass ended with $rc: $(grep -v '^\s*$' "$out" | tail -3 | tr '\n' ';' | cut -c1-300)"
  fi
  check_working "after the next pass"
  check_copies "after the next pass" full
  check_generations "after the next pass" BKPDF moved
  check_generations "after the next pass" BKDB moved
  check_final_generations BKPDF
  check_final_generations BKDB
  check_leftovers
}

# ---------------------------------------------------------------- the table

declare -A T_RUNS=() T_OK=() T_LOST=() T_FAIL=()
ORDER=()
DETAILS=$WORK/details.txt

# record ROW REPRODUCTION: counts the run in ROW from PROBLEMS and logs what went wrong.
record() {
  local row=$1 repro=$2
  [ -n "${T_RUNS[$row]:-}" ] || { ORDER+=("$row"); T_RUNS[$row]=0 T_OK[$row]=0 T_LOST[$row]=0 T_FAIL[$row]=0; }
  T_RUNS[$row]=$((T_RUNS[$row] + 1))
  if [ ${#PROBLEMS[@]} -eq 0 ]; then
    T_OK[$row]=$((T_OK[$row] + 1))
    printf '  ok    %-34s %s\n' "$row" "$repro"
    return
  fi
  if printf '%s\n' "${PROBLEMS[@]}" | grep -q '^LOST'; then
    T_LOST[$row]=$((T_LOST[$row] + 1))
    printf '  LOST  %-34s %s\n' "$row" "$repro"
  else
    T_FAIL[$row]=$((T_FAIL[$row] + 1))
    printf '  FAIL  %-34s %s\n' "$row" "$repro"
  fi
  {
    echo "## $row — $repro"
    printf -- '- %s\n' "${PROBLEMS[@]}"
    echo
  } >>"$DETAILS"
  printf '        %s\n' "${PROBLEMS[@]}" | cut -c1-400
}

print_table() {
  echo
  echo "| fault | runs | survived | lost | other check failed |"
  echo "| --- | ---: | ---: | ---: | ---: |"
  local row
  for row in "${ORDER[@]}"; do
    echo "| $row | ${T_RUNS[$row]} | ${T_OK[$row]} | ${T_LOST[$row]} | ${T_FAIL[$row]} |"
  done
}

die() {
  echo "faults: $*" >&2
  exit 1
}
