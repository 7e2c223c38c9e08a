# The faults of the campaign, one function per group (sourced by scripts/faults). Each run:
# a fresh installation, the case's setup, a snapshot, the faulted pass, the checks of the state
# it left, the case's undo (the fault gone), a new snapshot, the next normal pass and its checks.

# run_case ROW REPRO: the checks after the faulted pass, the undo, the next pass, the record.
# The faulted pass has run; UNDO (a command, may be empty) takes the fault away.
# FAULT_RC and FAULT_MODE: the faulted pass's exit status and what it was asked to save.
run_case() {
  PROBLEMS=("${EXTRA[@]}")
  EXTRA=()
  check_after_fault
  check_reported "${FAULT_RC:-1}" ${FAULT_MODE:---db --pdf}
  if [ -n "${UNDO:-}" ]; then eval "$UNDO"; fi
  snapshot
  check_next_pass
  record "$1" "$2"
  UNDO=
}

# The last line the pass printed (where it was when the fault came).
last_words() {
  grep -v '^\s*$' "$1" 2>/dev/null | tail -1 | tr -d '\r' | cut -c1-120
}

EXTRA=()  # problems a case saw itself (a hang), before the checks

# faulted_pass LABEL DETAIL UNDO: a whole --db --pdf pass under the fault set up before it,
# then the checks; DETAIL starts the case's line, UNDO (shell text) takes the fault away before
# the next normal pass.
faulted_pass() {
  snapshot
  pass_argv --db --pdf
  timeout -s KILL 120 "${PASS[@]}" >"$WORK/fault.out" 2>&1
  local rc=$?
  FAULT_RC=$rc FAULT_MODE="--db --pdf"
  UNDO=$3
  run_case "$1" "$2rc=$rc, last: $(last_words "$WORK/fault.out")"
}

# ---------------------------------------------------------------- kill -9 at random moments

group_kill() {
  local runs=10 mode i ms rc pid
  [ "$QUICK" = 1 ] && runs=1
  for mode in "--db --pdf" "--pdf"; do
    local span=$T_FULL_MS
    [ "$mode" = --pdf ] && span=$T_PDF_MS
    for ((i = 1; i <= runs; i++)); do
      fresh_install
      snapshot
      ms=$((RANDOM % (span + span / 5 + 1)))
      pass_argv $mode
      # Its own session, so the kill takes the second stage with it.
      setsid "${PASS[@]}" >"$WORK/fault.out" 2>&1 &
      pid=$!
      sleep "$(printf '%d.%03d' $((ms / 1000)) $((ms % 1000)))"
      kill -9 -- -"$pid" 2>/dev/null
      { wait "$pid"; } 2>/dev/null
      rc=$?
      FAULT_RC=$rc FAULT_MODE=$mode
      kill -9 -- -"$pid" 2>/dev/null
      run_case "kill -9 ($mode)" "after ${ms} ms, rc=$rc, last: $(last_words "$WORK/fault.out")"
    done
  done
}

# ---------------------------------------------------------------- strace fault injection

# The calls the fault hit: the injected ones, or those a process was killed in.
strace_hits() {
  grep -E 'INJECTED|= \?$' "$1" | sed -E 's/ +/ /g' | cut -c1-160 | head -4 | tr '\n' ';'
}

group_strace() {
  local sc act inj n last rc
  for sc in rename fsync fdatasync unlink; do
    for act in EIO KILL; do
      inj="error=EIO"
      [ "$act" = KILL ] && inj="signal=KILL"
      last=40
      [ "$QUICK" = 1 ] && last=1
      for ((n = 1; n <= last; n++)); do
        fresh_install
        snapshot
        pass_argv --db --pdf
        {
          timeout -s KILL 180 strace -f -qq -y -o "$WORK/strace.out" -e trace="$sc" \
            -e inject="$sc:$inj:when=$n" "${PASS[@]}" >"$WORK/fault.out" 2>&1
          rc=$?
        } 2>/dev/null
        FAULT_RC=$rc FAULT_MODE="--db --pdf"
        # Counted per call and per thread: past the last N no thread reaches the N-th call.
        if ! grep -qE 'INJECTED|killed by SIGKILL' "$WORK/strace.out"; then
          [ "$n" -gt 1 ] || record_unreached "strace $sc $act"
          break
        fi
        run_case "strace $sc $act" "when=$n, rc=$rc, hit: $(strace_hits "$WORK/strace.out")"
      done
    done
  done
}

record_unreached() {
  echo "  (no $1: the pass makes no such call)"
}

# ---------------------------------------------------------------- full disk

# The data folder (with BKUP below it) on a tmpfs of SIZE; the working files copied in.
data_on_tmpfs() {  # data_on_tmpfs SIZE
  mv "$INST/DATA" "$INST/DATA.disk"
  mkdir "$INST/DATA"
  mount -t tmpfs -o "size=$1,mode=755" tmpfs "$INST/DATA" || return 1
  cp -a "$INST/DATA.disk/." "$INST/DATA/" && rm -rf "$INST/DATA.disk"
}

# Fills the tmpfs up to FREE bytes left (a filler outside BKUP, not a working file).
fill_to() {  # fill_to FREE
  local avail
  avail=$(($(df -B1 --output=avail "$INST/DATA" | tail -1)))
  [ "$avail" -gt "$1" ] && head -c $((avail - $1)) /dev/zero >"$INST/DATA/.filler" 2>/dev/null
  return 0
}

can_mount() {
  [ "$(id -u)" = 0 ] || return 1
  mkdir -p "$WORK/mnt-test" && mount -t tmpfs -o size=1m tmpfs "$WORK/mnt-test" 2>/dev/null &&
    umount "$WORK/mnt-test"
}

group_disk() {
  if ! can_mount; then
    echo "  skipped: mounting a tmpfs needs root (and a mount namespace that allows it)"
    return
  fi
  local s f frees
  fresh_install
  s=$(cat "$INST"/DATA/*.mdb | wc -c)  # the three working databases: one set of copies
  # Coarse steps up to four sets of copies, and fine ones where the copies just fit and the
  # tidy-up's journal, the compacting and the archives need the last bytes.
  frees="0 $((s / 4)) $((s * 3 / 2)) $((s * 2)) $((s * 3)) $((s * 4))"
  local k
  for ((k = 16; k <= 44; k++)); do frees+=" $((s * k / 32))"; done
  # Page steps where the last copy has just fitted and the tidy-up starts deleting.
  for ((k = 137; k <= 151; k += 2)); do frees+=" $((s * k / 256))"; done
  [ "$QUICK" = 1 ] && frees="$((s / 2))"
  UNDO_DISK='rm -f "$INST/DATA/.filler"; mount -o remount,size=64m "$INST/DATA"'
  for f in $frees; do
    fresh_install
    data_on_tmpfs 3m || { echo "  cannot mount a tmpfs: skipped"; return; }
    fill_to "$f"
    faulted_pass "full disk (3 MB tmpfs, filler)" "$((f / 1024)) KiB free, " "$UNDO_DISK"
  done
  # A tmpfs just big enough for the working files, the old archives and part of the copies.
  local part
  for part in 2 4; do
    [ "$QUICK" = 1 ] && [ "$part" = 4 ] && continue
    fresh_install
    local used
    used=$(du -sb "$INST/DATA" | cut -f1)
    data_on_tmpfs "$(((used + s / part + 65536) / 4096 * 4096))" || return
    faulted_pass "full disk (tmpfs for part of the copies)" "room for 1/$part of the copies, " "$UNDO_DISK"
  done
}

# ---------------------------------------------------------------- a user without rights

ensure_user() {
  id "$FUSER" >/dev/null 2>&1 && return 0
  useradd --system --no-create-home --shell /usr/sbin/nologin "$FUSER" >/dev/null 2>&1
}

# Writes a list file of the year before the save year, as a pass of that year would have.
stale_list() {  # stale_list FILE
  local m
  mkdir -p "$(dirname "$1")"
  for m in 01 02 03 04 05 06 07 08 09 10 11 12; do
    printf '"%s/PDF/" "%s/B%s" "|*.pdf" -x \r\n' "$INST" $((YEAR - 1)) "$m"
  done >"$1"
}

rights_setup() {  # rights_setup CASE
  local y=$INST/DATA/BKUP/$YEAR p=$INST/PDF/$YEAR
  case "$1" in
    "BKUP not writable") chown root: "$INST/DATA/BKUP" && chmod 755 "$INST/DATA/BKUP" ;;
    "data folder not writable, no BKUP yet") rm -rf "$INST/DATA/BKUP" && OLD_GENS=0 &&
      chown root: "$INST/DATA" && chmod 755 "$INST/DATA" ;;
    "year folder not writable") chown root: "$y" && chmod 755 "$y" ;;
    "a copy not the user's") for n in ZNpdf.mdb ZNpdfLog.mdb ZNpdfBun.mdb; do cp "$INST/DATA/$n" "$INST/DATA/BKUP/$n"; done &&
      chown root: "$INST"/DATA/BKUP/*.mdb && chmod 444 "$INST"/DATA/BKUP/*.mdb && chmod 1777 "$INST/DATA/BKUP" ;;
    "stale list in the program folder") stale_list "$BIN/rp.lst" ;;
    "stale list in the cache, not writable") stale_list "$INST/cache/tarnwick/rp.lst" &&
      chown -R root: "$INST/cache/tarnwick" && chmod 755 "$INST/cache/tarnwick" ;;
    "month folder unreadable") chown root: "$p/B03" && chmod 700 "$p/B03" ;;
    "month folder not searchable") chown root: "$p/B04" && chmod 644 "$p/B04" ;;
    "a PDF unreadable") local f
      f=$(find "$p/B05" -type f -name '*.pdf' | head -1)
      chown root: "$f" && chmod 600 "$f" ;;
  esac
}

group_rights() {
  if [ "$(id -u)" != 0 ] || ! ensure_user; then
    echo "  skipped: making a user without rights needs root"
    return
  fi
  local c
  local cases=("BKUP not writable" "data folder not writable, no BKUP yet" "year folder not writable"
    "a copy not the user's" "stale list in the program folder" "stale list in the cache, not writable"
    "month folder unreadable" "month folder not searchable" "a PDF unreadable")
  [ "$QUICK" = 1 ] && cases=("stale list in the cache, not writable" "month folder not searchable")
  for c in "${cases[@]}"; do
    fresh_install
    chown -R "$FUSER:" "$INST"
    rights_setup "$c" || { echo "  cannot set up: $c"; continue; }
    RUNAS=(setpriv --reuid="$FUSER" --regid="$FUSER" --clear-groups)
    faulted_pass "no rights: $c" "" \
      'rm -f "$BIN/rp.lst"; mkdir -p "$INST/DATA/BKUP"; chown -R "$FUSER:" "$INST"; chmod -R u+rwX "$INST"; chmod 755 "$INST/DATA/BKUP"'
    RUNAS=()
  done
}

# ---------------------------------------------------------------- odd files in the PDF folders

odd_setup() {  # odd_setup CASE: in the month folder B05 of the save year
  local m=$INST/PDF/$YEAR/B05 pdf
  pdf=$(find "$m" -type f -name '*.pdf' | head -1)
  case "$1" in
    FIFO) mkfifo "$m/odd.pdf" ;;
    "device node") mknod "$m/odd.pdf" c 1 5 ;;  # reads like /dev/zero: without end
    socket) perl -MIO::Socket::UNIX -e 'IO::Socket::UNIX->new(Type => SOCK_STREAM(), Local => $ARGV[0], Listen => 1) or die' "$m/odd.pdf" ;;
    "dangling link") ln -s /nonexistent/odd.pdf "$m/odd.pdf" ;;
    "looping links") ln -s loopb.pdf "$m/loopa.pdf" && ln -s loopa.pdf "$m/loopb.pdf" ;;
    "link to /") ln -s / "$m/root" ;;
    "link to the year folder") ln -s .. "$m/up" ;;
    "link to a PDF of another year") ln -s "$INST/PDF/$((YEAR - 1))/B05/$(ls "$INST/PDF/$((YEAR - 1))/B05" | head -1)" "$m/other-year.pdf" ;;
    "link to a PDF outside the PDF folder") mkdir -p "$INST/elsewhere" && cp "$pdf" "$INST/elsewhere/outside.pdf" &&
      ln -s "$INST/elsewhere/outside.pdf" "$m/outside.pdf" ;;
    "CP932 name") cp "$pdf" "$m/"$'\x97\xcc\x8e\xfb\x8f\x91''_cp932.pdf' ;;
    "255-byte name") cp "$pdf" "$m/$(printf 'n%.0s' $(seq 251)).pdf" ;;
    "path over 4096 bytes") (
      cd "$m" || exit 1
      for _ in $(seq 20); do
        d=$(printf 'd%.0s' $(seq 220))
        mkdir "$d" && cd "$d" || exit 1
      done
      cp "$pdf" deep.pdf
    ) ;;
  esac
}

group_odd() {
  local c rc
  local cases=(FIFO "device node" socket "dangling link" "looping links" "link to /"
    "link to the year folder" "link to a PDF of another year" "link to a PDF outside the PDF folder" "CP932 name" "255-byte name"
    "path over 4096 bytes")
  [ "$QUICK" = 1 ] && cases=(FIFO "CP932 name")
  for c in "${cases[@]}"; do
    [ "$c" = "device node" ] && [ "$(id -u)" != 0 ] && continue
    fresh_install
    odd_setup "$c" || { echo "  cannot set up: $c"; continue; }
    snapshot
    pass_argv --db --pdf
    timeout -s KILL 60 "${PASS[@]}" >"$WORK/fault.out" 2>&1
    rc=$?
    FAULT_RC=$rc FAULT_MODE="--db --pdf"
    [ $rc = 137 ] && EXTRA+=("FAIL: the pass hung (killed after 60 s)")
    UNDO='(cd "$INST/PDF/$YEAR/B05" && find . -mindepth 1 -maxdepth 1 ! -name "R*.pdf" ! -name "領収書*.pdf" -exec rm -rf {} +)'
    run_case "odd file: $c" "rc=$rc, last: $(last_words "$WORK/fault.out")"
  done
}
