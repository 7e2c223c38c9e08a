#!/usr/bin/env python3
"""Reads a pass's progress lines, stamps each as it arrives (monotonic clock) and prints,
per step and overall, the longest time a line stood before the next one came, with the two
lines around that gap. Every line read is also written to LOG with its time.

    gaps.py LOG FIFO &  Tarnwick --batch ... 2>FIFO     (the clock starts when the pass
                                                         opens the FIFO: at its start)
    Tarnwick --batch ... 2>&1 >/dev/null | gaps.py LOG  (the clock starts with the reader)
"""
import sys
import time

# Which step a line belongs to, by the product's texts; a line matching none keeps the step
# of the line before it (the archiver's counts follow the PDF step's list lines).
STEPS = [
    ("second stage", ("ＤＢのチェック", "ＤＢの最適化", "ＤＢを [BKUP]ﾎﾙﾀﾞ", "最適化＆圧縮保存",
                      "の解放を待っています", "Tarnwick2")),
    ("copy", ("に Copy :",)),
    ("tidy-up", ("テーブルの整理",)),
    ("archive", ("|*.pdf", "BKPDF", "ｐｄｆ", "PDF", "ＰＤＦ")),
]


def step_of(line, current):
    for name, keys in STEPS:
        if any(k in line for k in keys):
            return name
    return current


def lines_of(source):
    pending = b""
    while True:
        chunk = source.read(65536)
        if not chunk:
            break
        pending += chunk
        *complete, pending = pending.split(b"\n")
        for line in complete:
            yield line + b"\n"
    if pending:
        yield pending


def main():
    log = open(sys.argv[1], "w", encoding="utf-8") if len(sys.argv) > 1 else None
    # Unbuffered, so that each line is stamped when it arrives and not when a buffer fills.
    source = open(sys.argv[2], "rb", buffering=0) if len(sys.argv) > 2 else sys.stdin.buffer.raw
    start = time.monotonic()
    prev_t, prev_line, step = start, "(start)", "start"
    worst = {}  # step -> (gap, line before, line after)
    lines = 0
    for raw in lines_of(source):
        t = time.monotonic()
        line = raw.decode("utf-8", "replace").rstrip("\n")
        lines += 1
        if log:
            log.write("%9.3f %s\n" % (t - start, line))
        gap = t - prev_t
        if gap > worst.get(step, (-1,))[0]:
            worst[step] = (gap, prev_line, line)
        step = step_of(line, step)
        prev_t, prev_line = t, line
    end = time.monotonic()
    if log:
        log.close()
    print("lines: %d in %.1f s" % (lines, end - start))
    order = ["start", "copy", "tidy-up", "archive", "second stage"]
    for name in order + sorted(set(worst) - set(order)):
        if name not in worst:
            continue
        gap, before, after = worst[name]
        print("%-13s longest gap %6.3f s" % (name, gap))
        print("    before: %s" % before)
        print("    after:  %s" % after)
    overall = max(worst.items(), key=lambda kv: kv[1][0]) if worst else None
    if overall:
        print("overall       longest gap %6.3f s (%s)" % (overall[1][0], overall[0]))
        print("goal: no gap over 1 s -> %s" % ("met" if overall[1][0] <= 1.0 else "NOT met"))


if __name__ == "__main__":
    main()
