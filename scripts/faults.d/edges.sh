# The groups at the pass's edges (sourced by scripts/faults): what lies at the pass lock's and
# the log's names, stop signals, closed standard streams and pipes, settings as Windows writes
# them, and power cuts on a loop-mounted ext4 image.

# expect_refused RC OUT WHAT: the pass must have been refused (exit 2) naming WHAT.
expect_refused() {
  [ "$1" = 2 ] || flaw "the pass was not refused (exit $1): it ran without its lock"
  grep -q -- "$3" "$2" || flaw "the refusal does not name $3: $(last_words "$2")"
}

# ---------------------------------------------------------------- the pass lock

lock_setup() {  # lock_setup CASE
  local l=$INST/DATA/BKUP/.tarnwick-pass.lock
  rm -rf "$l"
  case "$1" in
    "root's 0644 file") install -o root -m 644 /dev/null "$l" ;;
    "dangling link") ln -s "$INST/nowhere" "$l" ;;
    "FIFO") mkfifo "$l" ;;
    "folder") mkdir "$l" ;;
  esac
}

group_lock() {
  local c rc
  local cases=("root's 0644 file" "dangling link" "FIFO" "folder")
  [ "$QUICK" = 1 ] && cases=("root's 0644 file" "FIFO")
  for c in "${cases[@]}"; do
    fresh_install
    if [ "$c" = "root's 0644 file" ]; then
      if [ "$(id -u)" != 0 ] || ! ensure_user; then
        echo "  skipped: $c needs root and a user without rights"
        continue
      fi
      chown -R "$FUSER:" "$INST"
      RUNAS=(setpriv --reuid="$FUSER" --regid="$FUSER" --clear-groups)
    fi
    lock_setup "$c"
    snapshot
    pass_argv --db --pdf
    timeout -s KILL 120 "${PASS[@]}" >"$WORK/fault.out" 2>&1
    rc=$?
    FAULT_RC=$rc FAULT_MODE="--db --pdf"
    EXTRA=()
    [ "$rc" = 2 ] || EXTRA+=("FAIL: the pass was not refused (exit $rc): it ran without its lock")
    grep -q '.tarnwick-pass.lock' "$WORK/fault.out" ||
      EXTRA+=("FAIL: the refusal does not name the lock file: $(last_words "$WORK/fault.out")")
    UNDO='rm -rf "$INST/DATA/BKUP/.tarnwick-pass.lock"'
    run_case "lock file: $c" "rc=$rc, last: $(last_words "$WORK/fault.out")"
    RUNAS=()
  done
  # Two passes at once, as the operator would start them: one works, the other is refused
  # or waits its turn; never two on one year's generations.
  local rounds=6 i rc1 rc2 s
  [ "$QUICK" = 1 ] && rounds=1
  for ((i = 1; i <= rounds; i++)); do
    fresh_install
    snapshot
    pass_argv --pdf
    "${PASS[@]}" >"$WORK/a.out" 2>&1 &
    local p1=$!
    "${PASS[@]}" >"$WORK/b.out" 2>&1 &
    local p2=$!
    wait $p1; rc1=$?
    wait $p2; rc2=$?
    # Not run_case: two passes that both worked, one after the other, rightly leave two new
    # generations, which the checks after a single faulted pass would count as a loss.
    PROBLEMS=()
    check_working "after two passes"
    s=$(final_pdf_gens)
    case "$rc1 $rc2:$s" in
      "0 2:new o1 o2 o3 o4" | "2 0:new o1 o2 o3 o4" | "0 0:new new o1 o2 o3") ;;
      *) lost "two passes at once gave exit $rc1 and $rc2 and generations $s" ;;
    esac
    record "two --pdf passes at once" "round $i, rc=$rc1/$rc2, generations: $s"
  done
}

# The PDF generations 1..5 as new / oK / missing.
final_pdf_gens() {
  local k f h olds got=()
  for k in 1 2 3 4 5; do
    f=$INST/DATA/BKUP/$YEAR/BKPDF${YEAR}_No$k.LZH
    if [ ! -f "$f" ]; then got+=(-); continue; fi
    h=$(sha256sum <"$f" | cut -d' ' -f1)
    olds=$(awk -v h="$h" '$1 == h {sub(/.*_No/, "", $2); print $2}' "$WORK/gens/hashes")
    if [ -n "$olds" ]; then got+=("o$olds"); else got+=(new); fi
  done
  echo "${got[*]}"
}

# ---------------------------------------------------------------- the log's name

log_setup() {  # log_setup CASE
  local l=$INST/DATA/BKUP/tarnwick.log
  rm -rf "$l"
  printf 'root only\n' >"$WORK/secret" && chmod 600 "$WORK/secret"
  case "$1" in
    "link to a root-only file") ln -s "$WORK/secret" "$l" ;;
    "FIFO") mkfifo "$l" ;;
    "link to /dev/zero") ln -s /dev/zero "$l" ;;
    "folder") mkdir "$l" ;;
  esac
}

group_log() {
  local c rc l=$INST/DATA/BKUP/tarnwick.log
  local cases=("link to a root-only file" "FIFO" "link to /dev/zero" "folder")
  [ "$QUICK" = 1 ] && cases=("FIFO")
  for c in "${cases[@]}"; do
    fresh_install
    log_setup "$c"
    snapshot
    pass_argv --db --pdf
    timeout -s KILL 120 "${PASS[@]}" >"$WORK/fault.out" 2>&1
    rc=$?
    FAULT_RC=$rc FAULT_MODE="--db --pdf"
    EXTRA=()
    [ "$rc" = 0 ] || EXTRA+=("FAIL: the pass ended with $rc: $(last_words "$WORK/fault.out")")
    [ -f "$l" ] && [ ! -L "$l" ] || EXTRA+=("FAIL: no log of the pass's own after it")
    grep -q 'root only' "$l" 2>/dev/null && EXTRA+=("LOST: the root-only file was copied into the log")
    grep -q 'tarnwick.log.aside-' "$WORK/fault.out" || EXTRA+=("FAIL: what was moved aside is not named")
    UNDO='rm -rf "$INST"/DATA/BKUP/tarnwick.log.aside-*'
    run_case "log's name: $c" "rc=$rc, last: $(last_words "$WORK/fault.out")"
  done
}

# ---------------------------------------------------------------- stop signals

# The pass in its own session gets SIG at a random moment; it must end with 128+n (or 0 when
# it was done before), leave no second stage behind, and log the stop.
group_signals() {
  local sig n runs=3 i ms pid rc left
  [ "$QUICK" = 1 ] && runs=1
  for sig in TERM INT HUP; do
    n=$(kill -l "$sig")
    for ((i = 1; i <= runs; i++)); do
      fresh_install
      snapshot
      ms=$((RANDOM % (T_FULL_MS + 1)))
      pass_argv --db --pdf
      setsid "${PASS[@]}" >"$WORK/fault.out" 2>&1 &
      pid=$!
      sleep "$(printf '%d.%03d' $((ms / 1000)) $((ms % 1000)))"
      local tw
      tw=$(pgrep -s "$pid" -x Tarnwick | head -1)
      [ -n "$tw" ] && kill -s "$sig" "$tw"
      { wait "$pid"; } 2>/dev/null
      rc=$?
      left=$(pgrep -s "$pid" | tr '\n' ' ')
      [ -n "$left" ] && kill -9 -- -"$pid" 2>/dev/null
      FAULT_RC=$rc FAULT_MODE="--db --pdf"
      EXTRA=()
      [ -z "$left" ] || EXTRA+=("FAIL: processes of the pass outlived it: $left")
      # (A signal before the handlers are in place, with nothing printed yet, ends the
      # program as a kill would: sound, but not logged.)
      if [ -n "$tw" ] && [ "$rc" != 0 ] && [ -s "$WORK/fault.out" ]; then
        [ "$rc" = $((128 + n)) ] || EXTRA+=("FAIL: stopped by SIG$sig but exit $rc")
        grep -q "中断 (SIG$sig" "$INST/DATA/BKUP/tarnwick.log" 2>/dev/null ||
          EXTRA+=("FAIL: the stop is not in the log")
      fi
      run_case "SIG$sig at a random moment" "after ${ms} ms, rc=$rc, last: $(last_words "$WORK/fault.out")"
    done
  done
}

# ---------------------------------------------------------------- standard streams

group_streams() {
  local rc
  # Started with stdout and stderr closed: nothing the pass opens becomes them.
  fresh_install
  snapshot
  pass_argv --db --pdf
  "${PASS[@]}" >&- 2>&-
  rc=$?
  FAULT_RC=$rc FAULT_MODE="--db --pdf"
  EXTRA=()
  [ -s "$INST/DATA/BKUP/.tarnwick-pass.lock" ] && EXTRA+=("FAIL: output was written into the pass lock")
  [ "$rc" = 0 ] || EXTRA+=("FAIL: the pass ended with $rc")
  run_case "stdout and stderr closed" "rc=$rc"
  # Its output into a pipe closed early: the pass goes on; a summary it cannot write is an error.
  fresh_install
  snapshot
  pass_argv --db --pdf
  "${PASS[@]}" 2>&1 | head -c1 >/dev/null
  rc=${PIPESTATUS[0]}
  FAULT_RC=$rc FAULT_MODE="--db --pdf"
  EXTRA=()
  [ "$rc" = 141 ] && EXTRA+=("FAIL: killed by SIGPIPE")
  [ "$rc" = 0 ] && EXTRA+=("FAIL: exit 0 although its summary could not be written")
  run_case "output into a closed pipe" "rc=$rc"
}

# ---------------------------------------------------------------- settings as Windows writes them

# The installation reached through a folder of Japanese name, its settings re-encoded.
settings_setup() {  # settings_setup CASE
  local ini=$INST/config/Fendral/FendralM.ini jp=$WORK/データ
  ln -sfn "$INST" "$jp"
  sed -i "s|$INST/|$jp/|g" "$ini"
  case "$1" in
    "CP932 with CR LF") sed 's/$/\r/' "$ini" | iconv -f UTF-8 -t CP932 >"$ini.x" ;;
    "UTF-16LE with a BOM") { printf '\xff\xfe'; sed 's/$/\r/' "$ini" | iconv -f UTF-8 -t UTF-16LE; } >"$ini.x" ;;
    "in the site folder only") mkdir -p "$INST/site/Fendral" && mv "$INST"/config/Fendral/*.ini "$INST/site/Fendral/" && return ;;
  esac
  mv "$ini.x" "$ini"
}

group_settings() {
  local c rc
  local cases=("CP932 with CR LF" "UTF-16LE with a BOM" "in the site folder only")
  [ "$QUICK" = 1 ] && cases=("CP932 with CR LF")
  for c in "${cases[@]}"; do
    fresh_install
    cp -a "$INST/config" "$WORK/config.orig"
    settings_setup "$c"
    snapshot
    pass_argv --db --pdf
    PASS=("${PASS[@]:0:1}" XDG_CONFIG_DIRS="$INST/site" "${PASS[@]:1}")
    timeout -s KILL 120 "${PASS[@]}" >"$WORK/fault.out" 2>&1
    rc=$?
    FAULT_RC=$rc FAULT_MODE="--db --pdf"
    EXTRA=()
    [ "$rc" = 0 ] || EXTRA+=("FAIL: the pass ended with $rc: $(last_words "$WORK/fault.out")")
    UNDO='rm -rf "$INST/config" "$INST/site" && mv "$WORK/config.orig" "$INST/config"'
    run_case "settings: $c" "rc=$rc"
  done
  # No folder of the user's: refused naming both variables, nothing read from the current folder.
  fresh_install
  snapshot
  local out=$WORK/fault.out
  (cd "$INST" && env -u HOME -u XDG_CONFIG_HOME QT_QPA_PLATFORM=offscreen \
    "$BIN/Tarnwick" --batch --year "$YEAR" --pdf --yes) >"$out" 2>&1
  rc=$?
  FAULT_RC=$rc FAULT_MODE=--pdf
  EXTRA=()
  [ "$rc" = 2 ] || EXTRA+=("FAIL: without HOME and XDG_CONFIG_HOME the pass ended with $rc")
  grep -q 'XDG_CONFIG_HOME' "$out" && grep -q 'HOME' "$out" || EXTRA+=("FAIL: the refusal does not name both variables")
  run_case "settings: no HOME, no XDG_CONFIG_HOME" "rc=$rc"
}

# ---------------------------------------------------------------- power cuts

# The data folder (BKUP below it) on an ext4 image on a loop device, mounted with commit=600 so
# that nothing reaches the image unless synced (or written back). A power cut is a copy of the
# image taken while the pass stands killed before its N-th call of a kind: what the copy holds
# is what a cut at that moment could have left. The copy is checked by e2fsck, mounted in place
# of the data folder, and the checks and the next pass run on it.
LOOP_IMG=
data_on_ext4() {
  LOOP_IMG=$WORK/data.img
  rm -f "$LOOP_IMG"
  truncate -s 96M "$LOOP_IMG" && mkfs.ext4 -q -F "$LOOP_IMG" || return 1
  mv "$INST/DATA" "$INST/DATA.disk" && mkdir "$INST/DATA"
  mount -o loop,commit=600 "$LOOP_IMG" "$INST/DATA" || return 1
  cp -a "$INST/DATA.disk/." "$INST/DATA/" && rm -rf "$INST/DATA.disk"
  sync -f "$INST/DATA"
}

# Replaces the mounted image by what it held at the cut.
cut_power() {
  cp --sparse=always "$LOOP_IMG" "$LOOP_IMG.cut"
  umount "$INST/DATA" || umount -l "$INST/DATA"
  mv "$LOOP_IMG.cut" "$LOOP_IMG"
  e2fsck -fy "$LOOP_IMG" >/dev/null 2>&1
  [ $? -lt 4 ] || EXTRA+=("LOST: the file system after the cut cannot be repaired")
  mount -o loop "$LOOP_IMG" "$INST/DATA"
}

can_loop() {
  [ "$(id -u)" = 0 ] && command -v mkfs.ext4 >/dev/null && losetup -f >/dev/null 2>&1
}

group_powercut() {
  if ! can_loop; then
    echo "  skipped: loop devices (root, mkfs.ext4, a free /dev/loopN) are not available"
    return
  fi
  local sc n last rc
  for sc in fsync rename unlink; do
    last=30
    [ "$QUICK" = 1 ] && last=1
    for ((n = 1; n <= last; n++)); do
      fresh_install
      data_on_ext4 || { echo "  cannot set up the loop device"; return; }
      snapshot
      pass_argv --db --pdf
      {
        timeout -s KILL 180 strace -f -qq -o "$WORK/strace.out" -e trace="$sc" \
          -e inject="$sc:signal=KILL:when=$n" "${PASS[@]}" >"$WORK/fault.out" 2>&1
        rc=$?
      } 2>/dev/null
      if ! grep -qE 'killed by SIGKILL' "$WORK/strace.out"; then
        release_install
        break
      fi
      EXTRA=()
      cut_power
      FAULT_RC=$rc FAULT_MODE="--db --pdf"
      run_case "power cut before $sc" "when=$n, rc=$rc, hit: $(strace_hits "$WORK/strace.out")"
      release_install
    done
  done
  # Right after a pass that said it was done: everything it reported must be on the image.
  fresh_install
  data_on_ext4 || return
  snapshot
  pass_argv --db --pdf
  timeout -s KILL 120 "${PASS[@]}" >"$WORK/fault.out" 2>&1
  rc=$?
  EXTRA=()
  cut_power
  FAULT_RC=$rc FAULT_MODE="--db --pdf"
  run_case "power cut after exit" "rc=$rc"
  release_install
}
