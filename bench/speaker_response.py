#!/usr/bin/env python3
"""Draws the measured response of every speaker model from the project's own
renders: zorvelin-tune plays the 84 notes (65 Hz to 7.9 kHz, 300 ticks each)
through each ZORVELIN_SPEAKER, and each note's fundamental is measured
(Blackman-Harris window, one frequency) against the ideal render's. Writes an
SVG picture: a dot a note, and the response each model's design states (its
Butterworth or resonance prototype through the bilinear transform at 48 kHz)
as a line, raised by the model's loudness gain (the mean difference).

    bench/speaker_response.py BUILD_DIR OUT.svg
"""
import math
import os
import struct
import subprocess
import sys
import tempfile
import wave

RATE = 48000
# name, the value of ZORVELIN_SPEAKER, the stated stages, the colour
MODELS = [
    ("cone", "cone", [("h", 3, 120, 0), ("l", 3, 4300, 0)], "#1f77b4"),
    ("piezo", "piezo", [("r", 2, 2500, 4)], "#d62728"),
    ("hpf:2:200,lpf:4:3000", "hpf:2:200,lpf:4:3000",
     [("h", 2, 200, 0), ("l", 4, 3000, 0)], "#2ca02c"),
]


def stated_db(stages, hz):
    w = math.tan(math.pi * hz / RATE)
    power = 1.0
    for kind, order, corner, q in stages:
        wc = math.tan(math.pi * corner / RATE)
        if kind == "h":
            power /= 1 + (wc / w) ** (2 * order)
        elif kind == "l":
            power /= 1 + (w / wc) ** (2 * order)
        else:
            power /= 1 + q * q * (w / wc - wc / w) ** 2
    return 10 * math.log10(power)


def render(build, model, target):
    commands = "T120 ML L4 " + " ".join("N%d" % n for n in range(1, 85))
    env = dict(os.environ, ZORVELIN_AUDIO="file:" + target,
               ZORVELIN_SPEAKER=model, ZORVELIN_VOLUME="30",
               ZORVELIN_HINTS="0")
    subprocess.run([os.path.join(build, "zorvelin-tune"), commands], env=env,
                   check=True)
    with wave.open(target) as sound:
        frames = sound.readframes(sound.getnframes())
    return struct.unpack("<%dh" % (len(frames) // 2), frames)


def windows():
    for note in range(1, 85):
        start = 16 + 300.0 * (note - 1) * 2048 / 1193180 * RATE
        begin = int(start + 0.15 * RATE)
        yield note, begin, begin + int(0.2 * RATE)


def fundamental(samples, begin, end):
    crossings = [i - 1 + -samples[i - 1] / (samples[i] - samples[i - 1])
                 for i in range(begin + 1, end)
                 if samples[i - 1] < 0 <= samples[i]]
    return (len(crossings) - 1) * RATE / (crossings[-1] - crossings[0])


def component(samples, begin, end, hz):
    n = end - begin
    real = imag = 0.0
    step = 2 * math.pi * hz / RATE
    for i in range(begin, end):
        x = 2 * math.pi * (i - begin) / (n - 1)
        window = (0.35875 - 0.48829 * math.cos(x) + 0.14128 * math.cos(2 * x)
                  - 0.01168 * math.cos(3 * x))
        value = window * samples[i]
        real += value * math.cos(step * i)
        imag -= value * math.sin(step * i)
    return math.hypot(real, imag)


def main():
    build, out = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as work:
        ideal = render(build, "ideal", os.path.join(work, "ideal.wav"))
        notes = []
        for note, begin, end in windows():
            hz = fundamental(ideal, begin, end)
            notes.append((hz, begin, end, component(ideal, begin, end, hz)))
        curves = []
        for label, value, stages, colour in MODELS:
            sound = render(build, value, os.path.join(work, "model.wav"))
            measured = [(hz, 20 * math.log10(
                component(sound, begin, end, hz) / reference))
                for hz, begin, end, reference in notes]
            near = [db - stated_db(stages, hz) for hz, db in measured
                    if stated_db(stages, hz) > -20]
            gain = sum(near) / len(near)
            curves.append((label, stages, colour, measured, gain))
            print("%-22s loudness gain %+.2f dB" % (label, gain))
    write_svg(out, curves)


def write_svg(out, curves):
    width, height, left, top, right, bottom = 720, 420, 60, 20, 20, 50
    low, high, floor, ceiling = 50.0, 10000.0, -60.0, 25.0

    def x(hz):
        return left + (width - left - right) * math.log(hz / low) / math.log(
            high / low)

    def y(db):
        db = max(floor, min(ceiling, db))
        return top + (height - top - bottom) * (ceiling - db) / (
            ceiling - floor)

    parts = ['<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" '
             'font-family="sans-serif" font-size="12">' % (width, height),
             '<rect width="100%" height="100%" fill="white"/>']
    for hz in (50, 100, 200, 500, 1000, 2000, 5000, 10000):
        parts.append('<line x1="%.1f" y1="%d" x2="%.1f" y2="%d" '
                     'stroke="#ddd"/>' % (x(hz), top, x(hz), height - bottom))
        parts.append('<text x="%.1f" y="%d" text-anchor="middle">%s</text>' % (
            x(hz), height - bottom + 16,
            "%dk" % (hz // 1000) if hz >= 1000 else str(hz)))
    for db in range(-60, 30, 10):
        parts.append('<line x1="%d" y1="%.1f" x2="%d" y2="%.1f" '
                     'stroke="#ddd"/>' % (left, y(db), width - right, y(db)))
        parts.append('<text x="%d" y="%.1f" text-anchor="end">%d</text>' % (
            left - 6, y(db) + 4, db))
    parts.append('<text x="%d" y="%d" text-anchor="middle">note fundamental '
                 '(Hz)</text>' % ((left + width - right) // 2, height - 12))
    parts.append('<text x="14" y="%d" transform="rotate(-90 14 %d)" '
                 'text-anchor="middle">dB against ideal</text>' % (
                     (top + height - bottom) // 2, (top + height - bottom) // 2))
    for index, (label, stages, colour, measured, gain) in enumerate(curves):
        line = []
        hz = low
        while hz <= high:
            line.append("%.1f,%.1f" % (x(hz), y(stated_db(stages, hz) + gain)))
            hz *= 1.02
        parts.append('<polyline fill="none" stroke="%s" stroke-width="1" '
                     'points="%s"/>' % (colour, " ".join(line)))
        for hz, db in measured:
            parts.append('<circle cx="%.1f" cy="%.1f" r="2.2" fill="%s"/>' % (
                x(hz), y(db), colour))
        parts.append('<text x="%d" y="%d" fill="%s">%s (measured dots, '
                     'stated line, %+.1f dB gain)</text>' % (
                         left + 10, top + 16 + 16 * index, colour, label, gain))
    parts.append('</svg>')
    with open(out, "w") as svg:
        svg.write("\n".join(parts) + "\n")


if __name__ == "__main__":
    main()
