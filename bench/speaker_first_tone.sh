#!/usr/bin/env bash
# How long the speaker's first tone lasts against its 262 ticks (449.70 ms,
# a quarter note at tempo 120), and the second tone beside it as the floor:
# zorvelin-tune plays two quarter notes to a FIFO read as the speaker, and
# the events' own times (the program's CLOCK_MONOTONIC) give each tone's
# length. Two builds are measured in turn in the same run, tune by tune, so
# that the machine's load falls on both alike: an earlier one (BEFORE) and
# this one (AFTER).
# Usage: bench/speaker_first_tone.sh BEFORE_DIR [AFTER_DIR [TUNES]]
#   (AFTER_DIR defaults to build; TUNES to 30). Each DIR holds zorvelin-tune.
set -euo pipefail
before=${1:?usage: bench/speaker_first_tone.sh BEFORE_DIR [AFTER_DIR [TUNES]]}
after=${2:-build}
tunes=${3:-30}
exec python3 - "$before/zorvelin-tune" "$after/zorvelin-tune" "$tunes" <<'PY'
import os, statistics, struct, subprocess, sys, tempfile, threading

TICK_MS = 2048 / 1193180 * 1000
NOMINAL_MS = 262 * TICK_MS

def play(program, note):
    folder = tempfile.mkdtemp()
    fifo = os.path.join(folder, "speaker")
    os.mkfifo(fifo)
    reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
    data = bytearray()
    done = threading.Event()
    def read():
        import select
        seen = False
        while True:
            select.select([reader], [], [], 0.05)
            try:
                got = os.read(reader, 4096)
            except BlockingIOError:
                continue
            if got:
                seen = True
                data.extend(got)
            elif seen:
                break
        done.set()
    thread = threading.Thread(target=read)
    thread.start()
    env = {"PATH": "/usr/bin:/bin", "HOME": "/tmp",
           "ZORVELIN_AUDIO": "speaker:" + fifo, "ZORVELIN_HINTS": "0"}
    subprocess.run([program, "T120L4", "N%d" % note, "N%d" % note], env=env,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   check=True)
    thread.join(10)
    os.close(reader)
    os.unlink(fifo)
    os.rmdir(folder)
    events = []
    for at in range(0, len(data) - len(data) % 24, 24):
        sec, usec, kind, code, value = struct.unpack_from("qqHHi", data, at)
        events.append((sec * 1000 + usec / 1000, value))
    # The opening silence, then tone, gap, tone, gap.
    tones = [i for i, (_, hz) in enumerate(events) if hz != 0]
    if len(tones) != 2:
        raise SystemExit("unexpected events: %r" % events)
    lengths = [events[i + 1][0] - events[i][0] for i in tones]
    return lengths

results = {"before": ([], []), "after": ([], [])}
programs = {"before": sys.argv[1], "after": sys.argv[2]}
for i in range(int(sys.argv[3])):
    note = 25 + i % 24
    for name in ("before", "after"):
        first, second = play(programs[name], note)
        results[name][0].append(NOMINAL_MS - first)
        results[name][1].append(NOMINAL_MS - second)

print("tone length against its 262 ticks (%.3f ms); shortfall in ms, "
      "positive = short" % NOMINAL_MS)
for name in ("before", "after"):
    for which, values in zip(("first tone ", "second tone"), results[name]):
        print("  %-6s %s  mean %+.3f  min %+.3f  max %+.3f  (%d tunes, %s)" %
              (name, which, statistics.mean(values), min(values), max(values),
               len(values), programs[name]))
PY
