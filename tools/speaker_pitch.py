#!/usr/bin/env python3
"""How near the PC speaker's kernel driver comes to each timer divisor.

The program sounds note n with the divisor 1193180 div f, f the note's
frequency from the top octave's table shifted down to its octave. The
kernel's pcspkr driver takes a frequency in Hz (21 to 32766) and loads
1193182 div Hz, so only those counts can be had. For every note this
prints the divisor, the nearest count the driver can load and the Hz that
loads it, and the error in cents (1200 log2(divisor / count)), then a
summary for the manual page. Worked out here on its own, by a search over
every Hz the driver takes; nothing of the program is used.

Usage: tools/speaker_pitch.py [--all]   (--all: every divisor that a
frequency of 37 to 32767 Hz gives as well, as zorvelin-tune can play them)
"""
import math
import sys

TOP_OCTAVE = [4186, 4435, 4699, 4978, 5274, 5588, 5920, 6272, 6645, 7040,
              7459, 7902]
NAMES = ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"]
PIT_TICK_RATE = 1193182
TIMER_CLOCK = 1193180

# Every count the driver can load, with the Hz that load it.
COUNTS = {}
for hz in range(21, 32767):
    COUNTS.setdefault(PIT_TICK_RATE // hz, []).append(hz)
SORTED_COUNTS = sorted(COUNTS)


def note_hz(note):
    octave, semitone = divmod(note - 1, 12)
    shift = 6 - octave
    top = TOP_OCTAVE[semitone]
    return top if shift == 0 else (top + (1 << (shift - 1))) >> shift


def nearest_count(divisor):
    """The reachable count nearest the divisor; of two, the larger."""
    return min(SORTED_COUNTS,
               key=lambda count: (abs(count - divisor), count < divisor))


def cents(divisor, count):
    return 1200 * math.log2(divisor / count)


def main():
    rows = []
    for note in range(1, 85):
        f = note_hz(note)
        divisor = TIMER_CLOCK // f
        count = nearest_count(divisor)
        hz = min(COUNTS[count],
                 key=lambda h: (abs(h * divisor - TIMER_CLOCK), h))
        rows.append((note, f, divisor, count, hz, cents(divisor, count)))
    print("note name    f/Hz  divisor  count  SND_TONE/Hz  cents")
    for note, f, divisor, count, hz, error in rows:
        octave = (note - 1) // 12
        name = NAMES[(note - 1) % 12] + str(octave)
        print(f"{note:4} {name:4} {f:7} {divisor:8} {count:6} {hz:12} "
              f"{error:+7.3f}")
    exact = [row[0] for row in rows if row[2] == row[3]]
    worst = max(rows, key=lambda row: abs(row[5]))
    print()
    print(f"exact: {len(exact)} of 84 notes load their own divisor")
    inexact = [row for row in rows if row[2] != row[3]]
    for note, f, divisor, count, hz, error in inexact:
        print(f"  note {note} ({f} Hz): divisor {divisor}, count {count} "
              f"({hz} Hz), {error:+.3f} cents")
    print(f"largest error: {abs(worst[5]):.3f} cents (note {worst[0]})")
    # The driver's clock constant against the program's: every count sounds
    # this much higher on hardware whose clock is the driver's.
    print(f"clock constants 1193182 / 1193180: "
          f"{1200 * math.log2(PIT_TICK_RATE / TIMER_CLOCK):.4f} cents")
    if "--all" in sys.argv[1:]:
        divisors = sorted({TIMER_CLOCK // f for f in range(37, 32768)
                           if TIMER_CLOCK // f >= 50})
        errors = [(abs(cents(d, nearest_count(d))), d) for d in divisors]
        worst_error, worst_divisor = max(errors)
        exact_all = sum(1 for error, _ in errors if error == 0)
        print(f"all {len(divisors)} divisors of 37 to 32767 Hz (50 and up): "
              f"{exact_all} exact, largest error {worst_error:.3f} cents "
              f"(divisor {worst_divisor}, {TIMER_CLOCK / worst_divisor:.1f} "
              f"Hz)")


if __name__ == "__main__":
    main()
