/*
 * Writes a song as a single web page that draws the piano roll and works out the sound in the
 * browser. SongPage settles the list of speaker models, lays out one frame, and appends the head,
 * the controls, the packed drawing, the song data and the script, in that order. The script finds
 * elements by id and reads the JSON by field name and position, so markup, data and script have to
 * change together. Small helpers turn numbers and names into text that fits both HTML and JSON.
 */
#include "sound/html_writer.h"

#include <charconv>
#include <string>
#include <vector>

#include "sound/deflate.h"
#include "sound/svg_writer.h"

namespace zorvelin {

namespace {

using Layout = PianoRollLayout;

// Nothing moves but the cursor, and under reduced motion the page is not
// scrolled after it either (the script asks the same media query).
constexpr std::string_view kStyle = R"css(
body { font-family: sans-serif; margin: 1em; color: #111111; background: #ffffff; }
h1 { font-size: 1.3em; font-weight: normal; margin: 0 0 0.5em 0; }
.controls { display: flex; flex-wrap: wrap; align-items: center; gap: 0.75em; margin-bottom: 0.5em; }
.controls button { font-size: 1em; min-width: 5.5em; padding: 0.3em 0.8em; }
.controls input { width: 16em; }
.controls select { font-size: 1em; padding: 0.2em; }
#time { font-variant-numeric: tabular-nums; }
.keys { font-size: 0.9em; color: #333333; margin: 0 0 0.75em 0; }
#roll { overflow: auto; }
#roll svg { display: block; cursor: pointer; font-family: sans-serif; font-size: 10px; }
#cursor { stroke: #c0392b; stroke-width: 2; pointer-events: none; }
button:focus-visible, input:focus-visible, select:focus-visible { outline: 3px solid #1a5fb4; outline-offset: 2px; }
@media (prefers-reduced-motion: reduce) {
  * { animation: none !important; transition: none !important; scroll-behavior: auto !important; }
}
)css";

// The sound is worked out exactly as the speaker synthesis does it, in the
// same order of float and double operations, so that each sample rounds
// the same way: the step table made as the build makes it, each edge of the
// wave placed at its time in units of 1 / (48000 x 59659) s, the steps'
// running sum the output, set to the exact sum of their heights wherever no
// step is under way. A speaker model then runs on those samples as the
// model stage runs it.
constexpr std::string_view kScript = R"js(
"use strict";
(() => {
  // The roll comes as raw DEFLATE of fixed codes, in base64: unpacked here,
  // as the format gives it, so that no browser feature is needed for it.
  function inflateFixed(bytes) {
    const out = [];
    let at = 0;
    let bit = 0;
    const read = () => {
      if (at >= bytes.length) throw new Error("the roll is cut short");
      const value = (bytes[at] >> bit) & 1;
      if (++bit === 8) {
        bit = 0;
        ++at;
      }
      return value;
    };
    const bits = (count) => {
      let value = 0;
      for (let i = 0; i < count; ++i) value |= read() << i;
      return value;
    };
    const code = (count) => {
      let value = 0;
      for (let i = 0; i < count; ++i) value = (value << 1) | read();
      return value;
    };
    const symbol = () => {
      let value = code(7);
      if (value < 24) return 256 + value;
      value = (value << 1) | read();
      if (value < 192) return value - 48;
      if (value < 200) return 280 + value - 192;
      value = (value << 1) | read();
      return 144 + value - 400;
    };
    const lengthBase = [3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31,
                        35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258];
    const lengthExtra = [0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
                         3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0];
    const distanceBase = [1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129,
                          193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097,
                          6145, 8193, 12289, 16385, 24577];
    const distanceExtra = [0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6,
                           7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13];
    let last = 0;
    do {
      last = read();
      if (bits(2) !== 1) throw new Error("the roll is not in fixed codes");
      for (;;) {
        const s = symbol();
        if (s < 256) {
          out.push(s);
        } else if (s === 256) {
          break;
        } else {
          const l = s - 257;
          const length = lengthBase[l] + bits(lengthExtra[l]);
          const d = code(5);
          const distance = distanceBase[d] + bits(distanceExtra[d]);
          for (let i = 0; i < length; ++i) out.push(out[out.length - distance]);
        }
      }
    } while (!last);
    return new Uint8Array(out);
  }
  const packed = atob(document.getElementById("roll-drawing").textContent.replace(/\s+/g, ""));
  const packedBytes = new Uint8Array(packed.length);
  for (let i = 0; i < packed.length; ++i) packedBytes[i] = packed.charCodeAt(i);
  document.getElementById("roll").innerHTML =
      new TextDecoder("utf-8").decode(inflateFixed(packedBytes));

  const song = JSON.parse(document.getElementById("song-data").textContent);
  const frame = song.frame;
  const RATE = 48000;
  const TIMER_CLOCK_HZ = 1193180;
  const TICK_PERIODS = 2048;
  const UNITS_PER_SAMPLE = 59659;
  const UNITS_PER_CLOCK = 2400;
  const HALF_WIDTH = 15;
  const TAPS = 2 * HALF_WIDTH + 2;
  const PHASES = 2048;
  const LEAD_IN = 16;
  const LOOKAHEAD = 15;
  const AMPLITUDE = 0.25118864315095801;
  const LOWEST_AUDIBLE_DIVISOR = 50;
  const ROUNDER = 6755399441055744.0;
  const fround = Math.fround;
  const duration = song.length_ticks * TICK_PERIODS / TIMER_CLOCK_HZ;

  // Tick k begins round(k x 2048 x 48000 / 1193180) samples into the run.
  function tickSample(k) {
    return Math.floor((2 * k * TICK_PERIODS * RATE + TIMER_CLOCK_HZ) /
                      (2 * TIMER_CLOCK_HZ));
  }

  function besselI0(x) {
    const quarterSquare = x * x / 4;
    let sum = 1;
    let term = 1;
    for (let k = 1; k < 33; ++k) {
      term *= quarterSquare / (k * k);
      sum += term;
    }
    return sum;
  }

  // Row p, tap j: the band-limited unit step's difference for an edge p /
  // 2048 of a sample past its sample, from 15 samples before it on.
  function stepTable() {
    const grid = 2 * HALF_WIDTH * PHASES;
    const band = 2 * 19800 / RATE;
    const beta = 8.6;
    const windowNorm = besselI0(beta);
    const kernel = (g) => {
      const t = (g - HALF_WIDTH * PHASES) / PHASES;
      const u = t / HALF_WIDTH;
      const window = besselI0(beta * Math.sqrt(Math.max(0, 1 - u * u))) / windowNorm;
      const x = Math.PI * band * t;
      return band * (x === 0 ? 1 : Math.sin(x) / x) * window;
    };
    const values = new Float64Array(grid + 1);
    for (let g = 0; g <= grid / 2; ++g) {
      values[g] = kernel(g);
      values[grid - g] = values[g];
    }
    const integral = new Float64Array(grid + 1);
    for (let g = 1; g <= grid; ++g) {
      integral[g] = integral[g - 1] + (values[g - 1] + values[g]) / (2 * PHASES);
    }
    const total = integral[grid];
    const step = (g) => {
      const index = g + HALF_WIDTH * PHASES;
      if (index <= 0) return 0;
      if (index >= grid) return 1;
      return integral[index] / total;
    };
    const table = new Float32Array(PHASES * TAPS);
    for (let p = 0; p < PHASES; ++p) {
      let sum = 0;
      for (let j = 0; j < TAPS; ++j) {
        const g = (j - HALF_WIDTH) * PHASES - p;
        const tap = fround(step(g) - step(g - PHASES));
        table[p * TAPS + j] = tap;
        sum += tap;
      }
      const largest = p * TAPS + HALF_WIDTH + 1;
      table[largest] = fround(table[largest] + fround(1 - sum));
    }
    return table;
  }

  function synthesize() {
    const table = stepTable();
    const end = LEAD_IN + tickSample(song.length_ticks);
    // The ideal render's length, and on past the last step's taps, for a
    // model that rings on after them.
    const idealFrames = end + LOOKAHEAD + 1;
    const frames = idealFrames + TAPS;
    const steps = new Float32Array(frames + TAPS);
    const firsts = [];
    const lasts = [];
    const heights = [];
    let cursor = LEAD_IN;
    let gate = false;
    let counting = false;
    let divisor = 0;
    let high = true;
    let nextEdge = 0;

    const period = (d) => d === 0 ? 65536 : d;
    const highHalf = (d) => Math.floor((period(d) + 1) / 2) * UNITS_PER_CLOCK;
    const lowHalf = (d) => Math.floor(period(d) / 2) * UNITS_PER_CLOCK;
    const sounding = () => gate && counting && period(divisor) >= LOWEST_AUDIBLE_DIVISOR;
    const level = () => sounding() ? (high ? AMPLITUDE : -AMPLITUDE) : 0;
    const addStep = (time, height) => {
      if (height === 0) return;
      let sample = Math.floor(time / UNITS_PER_SAMPLE);
      const fraction = time - sample * UNITS_PER_SAMPLE;
      let phase = Math.floor((fraction * PHASES + Math.floor(UNITS_PER_SAMPLE / 2)) /
                             UNITS_PER_SAMPLE);
      if (phase === PHASES) {
        phase = 0;
        ++sample;
      }
      const first = sample - HALF_WIDTH;
      firsts.push(first);
      lasts.push(sample + HALF_WIDTH + 1);
      heights.push(height);
      const scaled = fround(height);
      const row = phase * TAPS;
      for (let j = 0; j < TAPS; ++j) {
        steps[first + j] = fround(steps[first + j] + fround(scaled * table[row + j]));
      }
    };
    const startWave = () => {
      high = true;
      nextEdge = cursor * UNITS_PER_SAMPLE + highHalf(divisor);
    };
    const setGate = (on) => {
      const before = level();
      const was = sounding();
      gate = on;
      if (!was && sounding()) startWave();
      addStep(cursor * UNITS_PER_SAMPLE, level() - before);
    };
    const setSquareWaveMode = () => {
      const before = level();
      counting = false;
      addStep(cursor * UNITS_PER_SAMPLE, level() - before);
    };
    const setDivisor = (d) => {
      const before = level();
      const was = sounding();
      const old = divisor;
      divisor = d;
      counting = true;
      if (sounding()) {
        if (was) {
          // The rest of the current half stretches with the new count.
          const now = cursor * UNITS_PER_SAMPLE;
          const oldHalf = high ? highHalf(old) : lowHalf(old);
          const newHalf = high ? highHalf(d) : lowHalf(d);
          nextEdge = now + Math.floor((nextEdge - now) * newHalf / oldHalf);
        } else {
          startWave();
        }
      }
      addStep(cursor * UNITS_PER_SAMPLE, level() - before);
    };
    const advanceTo = (sample) => {
      if (sounding()) {
        const stop = sample * UNITS_PER_SAMPLE;
        const hh = highHalf(divisor);
        const lh = lowHalf(divisor);
        while (nextEdge < stop) {
          addStep(nextEdge, high ? -2 * AMPLITUDE : 2 * AMPLITUDE);
          high = !high;
          nextEdge += high ? hh : lh;
        }
      }
      cursor = Math.max(cursor, sample);
    };

    // The generator's own calls: square-wave mode and the gate as it
    // starts, a count at every stretch, the gate off at the end.
    let on = false;
    let tick = 0;
    const stretches = song.stretches;
    for (let i = 0; i < stretches.length; i += 2) {
      advanceTo(LEAD_IN + tickSample(tick));
      const d = stretches[i + 1];
      if (d === 0) {
        if (on) setGate(false);
        on = false;
      } else {
        if (!on) {
          setSquareWaveMode();
          setGate(true);
          on = true;
        }
        setDivisor(d);
      }
      tick += stretches[i];
    }
    advanceTo(end);
    setGate(false);

    const out = new Int16Array(frames);
    const toSample = (value) => {
      const scaled = Math.min(Math.max(value * 32767, -32768), 32767);
      return (scaled + ROUNDER) - ROUNDER;
    };
    let sum = 0;
    let settled = 0;
    let head = 0;
    const count = firsts.length;
    let i = 0;
    while (i < frames) {
      if (head === count || firsts[head] > i) {
        const stop = head === count ? frames : Math.min(frames, firsts[head]);
        sum = settled;
        out.fill(toSample(sum), i, stop);
        i = stop;
        continue;
      }
      const stop = Math.min(frames, lasts[head] + 1);
      for (; i < stop; ++i) {
        sum += steps[i];
        out[i] = toSample(sum);
      }
      const last = stop - 1;
      while (head < count && lasts[head] <= last) {
        settled += heights[head];
        ++head;
      }
      if (head === count || firsts[head] > last) {
        sum = settled;
        out[last] = toSample(sum);
      }
    }
    // Where the ideal wave falls silent: past the last step's taps.
    const stepsEnd = count === 0 ? 0 : lasts[count - 1] + 1;
    return { wave: out, idealFrames, stepsEnd };
  }

  // The speaker model's sections over the ideal samples, in double
  // precision, exactly as the model stage runs them: the gain in the last
  // section's numerator, direct form I, the terms added in the same order,
  // blocks of 256 samples after which a history smaller than 1e-10 is let
  // go to 0 (and a block of silence into silence is left alone), each
  // output held to 16 bits and rounded, ties to even. A filtered model's
  // sound goes on for its ring after the ideal wave falls silent.
  const BLOCK = 256;
  const NOTHING = 1e-10;
  function throughModel(ideal, model) {
    const count = model.sections.length;
    const length = count === 0 ? ideal.idealFrames :
        Math.max(ideal.idealFrames, ideal.stepsEnd + model.ring_samples);
    const wave = ideal.wave;
    const out = new Int16Array(length);
    const copied = Math.min(length, wave.length);
    out.set(wave.subarray(0, copied));
    // Past its last step the ideal wave holds its last value.
    out.fill(wave[wave.length - 1], copied);
    if (count === 0) return out;
    const sections = model.sections.map((section) => section.slice());
    for (let j = 0; j < 3; ++j) sections[count - 1][j] *= model.gain;
    const v1 = new Float64Array(count + 1);
    const v2 = new Float64Array(count + 1);
    const block = new Float64Array(BLOCK);
    for (let at = 0; at < length; at += BLOCK) {
      const size = Math.min(BLOCK, length - at);
      let quiet = true;
      for (let i = at; quiet && i < at + size; ++i) quiet = out[i] === 0;
      for (let k = 0; quiet && k <= count; ++k) quiet = v1[k] === 0 && v2[k] === 0;
      if (quiet) continue;
      for (let i = 0; i < size; ++i) {
        let x = out[at + i];
        for (let k = 0; k < count; ++k) {
          const c = sections[k];
          const y = (c[0] * x + c[1] * v1[k] + c[2] * v2[k] - c[4] * v2[k + 1]) -
              c[3] * v1[k + 1];
          v2[k] = v1[k];
          v1[k] = x;
          x = y;
        }
        v2[count] = v1[count];
        v1[count] = x;
        block[i] = x;
      }
      for (let k = 0; k <= count; ++k) {
        if (Math.abs(v1[k]) < NOTHING) v1[k] = 0;
        if (Math.abs(v2[k]) < NOTHING) v2[k] = 0;
      }
      for (let i = 0; i < size; ++i) {
        const held = Math.min(Math.max(block[i], -32768), 32767);
        out[at + i] = (held + ROUNDER) - ROUNDER;
      }
    }
    return out;
  }

  const models = song.models;
  let current = song.model;
  // The ideal wave is kept, and the sound of one model at a time: a long
  // song's sound is hundreds of megabytes.
  let ideal = null;
  let madeFor = -1;
  let samples = null;
  const made = () => {
    if (madeFor !== current) {
      if (!ideal) ideal = synthesize();
      samples = null;
      samples = throughModel(ideal, models[current]);
      madeFor = current;
    }
    return samples;
  };

  const playButton = document.getElementById("play");
  const modelChoice = document.getElementById("model");
  const seekBar = document.getElementById("seek");
  const timeText = document.getElementById("time");
  const svg = document.querySelector("#roll svg");
  const cursorLine = document.getElementById("cursor");
  const reducedMotion = window.matchMedia("(prefers-reduced-motion: reduce)");

  let context = null;
  let buffer = null;
  let source = null;
  let playing = false;
  let from = 0;        // the position playing started at, or stands at
  let startClock = 0;  // the clock when it started
  let readClock = null;  // a clock put in by useClock
  // The audio clock, and the moment of the sound being heard now: the
  // output's latency behind it.
  const now = () => readClock ? readClock() : context ? context.currentTime : 0;
  const heard = () => readClock ? readClock() :
      context ? context.currentTime - (context.outputLatency || 0) : 0;

  function clockText(seconds) {
    const hundredths = Math.round(seconds * 100);
    const whole = Math.floor(hundredths / 100);
    const two = (n) => String(n).padStart(2, "0");
    return Math.floor(whole / 60) + ":" + two(whole % 60) + "." + two(hundredths % 100);
  }

  function position() {
    if (!playing) return from;
    return Math.min(duration, from + Math.max(0, heard() - startClock));
  }

  function draw() {
    const at = position();
    const row = Math.min(frame.rows - 1, Math.floor(at / frame.row_seconds));
    const x = frame.left + (at - row * frame.row_seconds) * frame.pixels_per_second;
    const y = frame.top + row * frame.row_pixels;
    cursorLine.setAttribute("x1", x.toFixed(2));
    cursorLine.setAttribute("x2", x.toFixed(2));
    cursorLine.setAttribute("y1", String(y));
    cursorLine.setAttribute("y2", String(y + frame.range_pixels));
    const text = clockText(at) + " / " + clockText(duration);
    if (timeText.textContent !== text) timeText.textContent = text;
    seekBar.value = at.toFixed(2);
    seekBar.setAttribute("aria-valuetext", clockText(at) + " of " + clockText(duration));
    playButton.textContent = playing ? "Pause" : "Play";
    if (playing && !reducedMotion.matches) {
      const box = cursorLine.getBoundingClientRect();
      if (box.top < 0 || box.bottom > window.innerHeight) {
        cursorLine.scrollIntoView({ block: "nearest", inline: "nearest" });
      }
    }
  }

  function frameLoop() {
    if (!playing) return;
    if (position() >= duration) {
      stopSource();
      playing = false;
      from = duration;
    }
    draw();
    if (playing) window.requestAnimationFrame(frameLoop);
  }

  function stopSource() {
    if (source) {
      const old = source;
      source = null;
      old.onended = null;
      old.stop();
      old.disconnect();
    }
  }

  function startSource(at) {
    if (!context) {
      context = new AudioContext({ sampleRate: RATE });
    }
    if (context.state === "suspended") context.resume();
    if (!buffer) {
      const made16 = made();
      buffer = context.createBuffer(1, made16.length, RATE);
      const channel = buffer.getChannelData(0);
      for (let i = 0; i < made16.length; ++i) channel[i] = made16[i] / 32768;
    }
    source = context.createBufferSource();
    source.buffer = buffer;
    source.connect(context.destination);
    source.onended = () => {
      source = null;
      playing = false;
      from = duration;
      draw();
    };
    // Position 0 is the first tick, LEAD_IN samples into the sound.
    source.start(context.currentTime, at + LEAD_IN / RATE);
  }

  function play() {
    if (playing) return;
    if (from >= duration) from = 0;
    startSource(from);
    startClock = now();
    playing = true;
    draw();
    window.requestAnimationFrame(frameLoop);
  }

  function pause() {
    if (!playing) return;
    from = position();
    stopSource();
    playing = false;
    draw();
  }

  // Another model's sound from the same moment on.
  function setModel(name) {
    const index = models.findIndex((model) => model.name === String(name));
    if (index < 0) throw new Error("this page has no speaker model " + name);
    modelChoice.selectedIndex = index;
    if (index === current) return;
    current = index;
    buffer = null;
    if (playing) {
      const at = position();
      stopSource();
      from = at;
      startSource(at);
      startClock = now();
    }
    draw();
  }

  function seek(seconds) {
    const at = Math.min(duration, Math.max(0, Number(seconds) || 0));
    if (playing) {
      stopSource();
      from = at;
      startSource(at);
      startClock = now();
    } else {
      from = at;
    }
    draw();
  }

  playButton.addEventListener("click", () => playing ? pause() : play());
  seekBar.addEventListener("input", () => seek(seekBar.value));
  modelChoice.addEventListener("change",
                               () => setModel(models[modelChoice.selectedIndex].name));
  svg.addEventListener("click", (event) => {
    const box = svg.getBoundingClientRect();
    const x = (event.clientX - box.left) * frame.width / box.width;
    const y = (event.clientY - box.top) * frame.height / box.height;
    const row = Math.min(frame.rows - 1,
                         Math.max(0, Math.floor((y - frame.top) / frame.row_pixels)));
    const into = Math.min(frame.row_seconds,
                          Math.max(0, (x - frame.left) / frame.pixels_per_second));
    seek(row * frame.row_seconds + into);
  });
  document.addEventListener("keydown", (event) => {
    if (event.ctrlKey || event.altKey || event.metaKey) return;
    const target = event.target;
    // The model's list takes its own keys.
    if (target instanceof HTMLSelectElement) return;
    if (event.key === " ") {
      // A focused button takes its own space bar.
      if (target instanceof HTMLButtonElement) return;
      event.preventDefault();
      if (playing) pause(); else play();
    } else if (event.key === "ArrowRight") {
      event.preventDefault();
      seek(position() + 5);
    } else if (event.key === "ArrowLeft") {
      event.preventDefault();
      seek(position() - 5);
    } else if (event.key === "Home") {
      event.preventDefault();
      seek(0);
    } else if (event.key === "End") {
      event.preventDefault();
      seek(duration);
    }
  });

  seekBar.max = duration.toFixed(2);
  draw();

  window.zorvelin = Object.freeze({
    samples: () => made().slice(),
    play,
    pause,
    seek,
    position,
    duration: () => duration,
    models: () => models.map((model) => model.name),
    model: () => models[current].name,
    setModel,
    playing: () => playing,
    // For a test or an embedding page: the audio clock in seconds, in
    // place of the audio context's own.
    useClock: (read) => {
      from = position();
      readClock = read;
      startClock = now();
      draw();
    },
  });
})();
)js";

// Plain digits with no grouping, so the same text serves as an SVG attribute and as a JSON number.
std::string Number(int value) { return std::to_string(value); }

// The shortest text that reads back as the same double, as a script reads
// it: the page's coefficients are the program's to the last bit.
std::string Exact(double value) {
  // The longest shortest-form double takes 24 characters, as in -2.2250738585072014e-308, so 32
  // leave room and the conversion does not run out of space.
  char text[32];
  // With no format given, to_chars picks the shorter of plain and exponent notation and ignores
  // the locale: 0.1 gives "0.1" and 1e-10 gives "1e-10". JSON takes both forms. The value has to
  // be finite, since "inf" and "nan" are not JSON numbers.
  const auto [end, failed] = std::to_chars(text, text + sizeof text, value);
  // to_chars writes no terminating zero, so the length has to come from the end pointer.
  return std::string(text, end);
}

// A model's name as text in the page (HTML or a JSON string): the names
// are the table's and chains of hpf, lpf, digits, points, colons and
// commas, but nothing is taken on trust.
std::string Escaped(std::string_view name) {
  // Works a character at a time and leaves the bytes of a multi-byte UTF-8 character as they are,
  // because none of them equals one of the ASCII characters handled here.
  std::string text;
  for (const char c : name) {
    switch (c) {
      case '&':
        text += "&amp;";
        break;
      // Inside a script element a "<" could begin a closing tag and cut the JSON short, whatever
      // the quotes around it say.
      case '<':
        text += "&lt;";
        break;
      case '>':
        text += "&gt;";
        break;
      // A bare quote would end both places the name goes into: the value attribute of an option
      // and the JSON string.
      case '"':
        text += "&quot;";
        break;
      // Harmless in HTML, but in a JSON string a backslash begins an escape: a name ending in one
      // would swallow the closing quote and make JSON.parse throw.
      case '\\':
        text += "&#92;";
        break;
      default:
        text += c;
    }
  }
  return text;
}

// The model as the script runs it.
std::string ModelData(const SpeakerModel& model) {
  // The gain stays apart from the sections, since throughModel multiplies it into b0, b1 and b2 of
  // the last section itself; folding it in here as well would apply it twice. The field names are
  // those the script reads: ring_samples, for one, sets how far a filtered sound runs on after the
  // ideal wave has ended.
  std::string data =
      "{\"name\": \"" + Escaped(model.name) +
      "\", \"gain\": " + Exact(model.gain) +
      ", \"ring_samples\": " + std::to_string(model.ring_samples) +
      ", \"delay_samples\": " + std::to_string(model.delay_samples) +
      ",\n \"sections\": [";
  // The order of the sections is the order in which the script runs each sample through them, and
  // also decides which one receives the gain. With no sections the array is empty, and
  // throughModel hands back the ideal samples unfiltered.
  for (std::size_t i = 0; i < model.sections.size(); ++i) {
    const FilterSection& s = model.sections[i];
    // The script knows the coefficients by position alone: c[0] to c[2] weigh the input and its
    // two predecessors, c[3] and c[4] are subtracted with the last two outputs. So a1 and a2 go
    // out with the sign they have in the denominator, with a leading 1 implied. A section of 1, 0,
    // 0, 0, 0 would pass its input through unchanged.
    data += std::string(i == 0 ? "" : ",\n  ") + "[" + Exact(s.b0) + ", " +
            Exact(s.b1) + ", " + Exact(s.b2) + ", " + Exact(s.a1) + ", " +
            Exact(s.a2) + "]";
  }
  return data + "]}";
}

}  // namespace

// The document type has to come before the other markup, or browsers lay the page out in quirks
// mode. SongPage begins with this same text, so the start of a page can be told without building
// one.
std::string_view SongPageStart() { return "<!DOCTYPE html>\n"; }

// Builds the whole page in memory and returns it; nothing is written out here. The names in
// `named` should differ from each other, because the script's setModel takes the first model whose
// name matches. `chosen` need not be among them: it replaces the entry with its name, or is added
// at the end.
std::string SongPage(const Timeline& timeline, std::string_view title,
                     const SpeakerModel& chosen,
                     std::span<const SpeakerModel> named) {
  // The named models, the chosen one in its place among them or after
  // them.
  std::vector<const SpeakerModel*> models;
  // The starting value doubles as the mark for "not found" and as the right answer in that case.
  // Each round of the loop adds one model, so a match gets an index below named.size(). With three
  // named models, a match on the second gives 1; with no match the index stays 3, which is where
  // the chosen model is then appended.
  std::size_t chosen_index = named.size();
  for (const SpeakerModel& model : named) {
    if (model.name == chosen.name) {
      chosen_index = models.size();
      // The address of `chosen` goes in, not that of the named entry, for two reasons: the page
      // then carries the coefficients the caller chose, and the option list can recognise the
      // entry by comparing pointers. The list only borrows the models, which is enough as it does
      // not outlive the call.
      models.push_back(&chosen);
    } else {
      models.push_back(&model);
    }
  }
  // Reached with the index unchanged only when no name matched. This also covers an empty `named`,
  // where the chosen model becomes the one entry, at index 0.
  if (chosen_index == named.size()) {
    models.push_back(&chosen);
  }
  // One frame serves the drawing, the size of the SVG and the numbers given to the script. The
  // script places the cursor with them and turns a click back into a time by scaling screen pixels
  // with width and height, so a second frame with other values would put cursor and clicks beside
  // the notes.
  const PianoRollFrame frame = FramePianoRoll(timeline);
  // Made once, so that the browser's title, the page's heading and the drawing show the same text.
  const std::string heading = PianoRollHeading(timeline, title);
  // Starting from SongPageStart keeps the promise that a page opens with exactly those bytes.
  std::string page(SongPageStart());
  // The character set is declared ahead of the title because browsers look for it in the first
  // 1024 bytes. The policy allows inline script and style and nothing else, so an image, a font, a
  // fetch or a worker added to the page would be blocked. That is why the drawing, the data and
  // the script are all written into the page itself.
  page +=
      "<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, "
      "initial-scale=1\">\n"
      // Nothing may come from elsewhere, even by a mistake of ours.
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src "
      "'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'\">\n"
      "<title>" +
      heading + "</title>\n<style>" + std::string(kStyle) +
      "</style>\n</head>\n<body>\n<main>\n<h1>" + heading + "</h1>\n";
  // The script looks up play, seek, time and model by these ids. The slider has a maximum of 0
  // until the script sets it to the song's duration, so it cannot be moved to a time that means
  // nothing. Its step of 0.01 matches the two decimals with which draw() sets its value and shows
  // the time.
  page +=
      "<div class=\"controls\">\n"
      "<button type=\"button\" id=\"play\">Play</button>\n"
      "<input type=\"range\" id=\"seek\" aria-label=\"Position\" min=\"0\" "
      "max=\"0\" step=\"0.01\" value=\"0\">\n"
      "<span id=\"time\">0:00.00</span>\n"
      "<label for=\"model\">Speaker model</label>\n<select id=\"model\">\n";
  // The options follow the order of `models`, as the JSON array further down does. The script uses
  // the selected option's index directly as an index into that array, so sorting or filtering just
  // one of the two would play a different model from the one shown.
  for (const SpeakerModel* model : models) {
    const std::string name = Escaped(model->name);
    // The comparison is by address and marks the entry that was put in for `chosen`. It has to
    // agree with the "model" index in the song data: the script starts from that index and does
    // not set the selection until a model is changed.
    page += "<option value=\"" + name + "\"" +
            (model == &chosen ? " selected" : "") + ">" + name + "</option>\n";
  }
  // The keys and the 5 seconds named here are those of the script's keydown handler and have to be
  // changed along with it. The handler leaves keys alone while the model list has the focus, and
  // leaves the space bar to a focused button, so that one press does not act twice.
  page +=
      "</select>\n</div>\n"
      "<p class=\"keys\">Space plays and pauses; the left and right arrows go "
      "5 seconds back and on; Home and End go to the start and the end; a "
      "click on the roll goes to that moment. The speaker model is the "
      "sound's: the ideal square wave, or the wave through a speaker's "
      "filters, as zorvelin renders it.</p>\n"
      "<noscript><p>The sound and the cursor need JavaScript.</p></noscript>\n";
  // The roll's drawing, packed: it repeats itself row after row and note
  // after note, and packed it is about a tenth of its size.
  std::string svg =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" role=\"img\" "
      "width=\"" +
      Number(frame.width) + "\" height=\"" + Number(frame.height) +
      "\" viewBox=\"0 0 " + Number(frame.width) + " " + Number(frame.height) +
      "\">\n";
  // The drawing goes in before the cursor line, because SVG paints later elements over earlier
  // ones and the cursor has to stay visible on top of the notes.
  svg += PianoRollDrawing(timeline, frame, heading);
  // The cursor starts where draw() puts it for time 0: at the left edge of the first row, as tall
  // as that row's range. From then on the script moves it by setting x1, x2, y1 and y2, and finds
  // it by its id. The line is part of the packed drawing, so it does not exist in the page until
  // the script has unpacked the roll.
  svg += "<line id=\"cursor\" x1=\"" + Number(Layout::kLeftPixels) +
         "\" y1=\"" + Number(Layout::kTitlePixels) + "\" x2=\"" +
         Number(Layout::kLeftPixels) + "\" y2=\"" +
         Number(Layout::kTitlePixels + frame.range_pixels) + "\"/>\n</svg>\n";
  // The empty div receives the unpacked drawing. Base64 has no "<", so the text cannot end its
  // script element early, and the type text/plain keeps the browser from running it. The script
  // strips all white space before decoding, which makes the line feeds harmless. Its inflateFixed
  // throws on blocks that are not in fixed codes, so a general deflate library could not simply
  // take the place of DeflateFixed. The line length of 100 is a multiple of 4, as Base64Lines
  // asks, and holds 75 bytes.
  page +=
      "<div id=\"roll\"></div>\n"
      "<script type=\"text/plain\" id=\"roll-drawing\">\n" +
      Base64Lines(DeflateFixed(svg), 100) + "\n</script>\n";
  // The timeline as the script reads it: each stretch's ticks and count,
  // one after another from tick 0.
  page +=
      "<script type=\"application/json\" id=\"song-data\">{\"frame\": "
      "{\"left\": " +
      Number(Layout::kLeftPixels) +
      ", \"top\": " + Number(Layout::kTitlePixels) +
      ", \"pixels_per_second\": " + Number(Layout::kPixelsPerSecond) +
      ", \"row_seconds\": " + Number(frame.row_seconds) +
      ", \"rows\": " + Number(frame.rows) +
      ", \"row_pixels\": " + Number(frame.row_pixels) +
      ", \"range_pixels\": " + Number(frame.range_pixels) +
      ", \"width\": " + Number(frame.width) +
      ", \"height\": " + Number(frame.height) +
      "},\n\"model\": " + std::to_string(chosen_index) + ",\n\"models\": [";
  // The same order as the option list, and the order that chosen_index counts in. Every model goes
  // into the page with its full coefficients, so changing models needs no new page: the script
  // keeps the ideal wave and runs it through the other model's sections.
  for (std::size_t i = 0; i < models.size(); ++i) {
    // The comma goes before each model but the first, as JSON allows none after the last element.
    page += (i == 0 ? "" : ",\n") + ModelData(*models[i]);
  }
  // The script takes both the duration shown and the end of the sound from length_ticks, not from
  // the sum of the stretches. A tick is 2048 periods of a 1193180 Hz clock, so 5826 ticks come to
  // 11931648 / 1193180, just under 10 seconds. The stretches therefore have to fit within this
  // length.
  page += "],\n\"length_ticks\": " + std::to_string(timeline.length_ticks) +
          ",\n\"stretches\": [";
  // Counts the characters since the last line feed, leaving out the "stretches" label that
  // precedes the first pair.
  std::size_t line = 0;
  // Start times are not written. The script adds up the ticks from 0 to find where each stretch
  // begins, so the stretches have to be in order, without gaps or overlaps; a pause needs a
  // stretch of its own. It converts the running total, not each length, to samples: ticks 1 and 2
  // fall at 82.39 and 164.78 and round to 82 and 165, so rounding errors do not add up.
  for (std::size_t i = 0; i < timeline.stretches.size(); ++i) {
    const Stretch& stretch = timeline.stretches[i];
    // A flat pair instead of an object keeps a long song small; the script steps through the array
    // two at a time. It takes a divisor of 0 as silence and turns the gate off. For the pairs
    // 96,2711 and 48,0 the array reads 96,2711,48,0: a tone of 1193180 / 2711, about 440 Hz, from
    // tick 0, then silence from tick 96 to tick 144.
    std::string pair =
        std::to_string(stretch.ticks) + "," + std::to_string(stretch.divisor);
    // The separator belongs to the pair before it, so it counts towards the line length and a new
    // line never begins with a comma. The last pair has none, as JSON.parse rejects a trailing
    // comma.
    if (i + 1 < timeline.stretches.size()) {
      pair += ",";
    }
    // Lines of about a hundred characters.
    if (line + pair.size() > 100) {
      // The break comes before the pair that would not fit, so a pair is not split. Between two
      // elements JSON treats a line feed as white space. With 95 characters in the line, a pair of
      // 8 with its comma makes 103 and starts a new line.
      page += "\n";
      line = 0;
    }
    // The pair is added whether or not a line was broken, and the count then covers just what
    // stands in the current line.
    page += pair;
    line += pair.size();
  }
  // The script comes last because it runs as soon as it is parsed and at once looks up the
  // controls, the roll and the song data, which have to be in the page by then. Loading only
  // unpacks the roll and draws the cursor; the sound is first worked out when it is played or
  // asked for through window.zorvelin. The script's text goes in unescaped, so it must not contain
  // a closing script tag, even in a string or a comment.
  page += "]}</script>\n<script>" + std::string(kScript) +
          "</script>\n</main>\n</body>\n</html>\n";
  return page;
}

}  // namespace zorvelin
