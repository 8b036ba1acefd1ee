#!/usr/bin/python3
"""The song page (ZORVELIN_AUDIO=file:NAME.html) in a real browser.

Debian's chromium, driven by chromedriver through selenium, opens each page
from file:// with networking off. The page's own samples are read out and
compared with the WAV render of the same song (read by Python's wave
module); the cursor, the keys and a click are checked against the piano
roll's layout (60 pixels a second, 48 pixels left of the plot, 40 above
the first row); the page is validated by tidy and checked by axe-core
(from tests/page/node_modules, installed by scripts/setup_tests.sh). Pages
rendered with a filtered ZORVELIN_SPEAKER are compared with the WAV render
of the same model, and their model choice with the other models' renders.

usage: song_page_test.py BUILD_DIR SOURCE_DIR
"""

import base64
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import wave
import zlib

import numpy
from selenium import webdriver
from selenium.webdriver.chrome.options import Options
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

BUILD_DIR = SOURCE_DIR = ""
EXAMPLES = ["scale", "frere", "odetojoy", "twinkle", "yankee"]
TUNES = {"legato": "T200 ML L16 O2 CDEFGAB>CDEFGAB>C<BAGFEDC MN L8 CEG MS CEG",
         "extremes": "T120 L4 N1 N84 L64 N1 N84 N1 P8 O6 L32 CC#DD#E",
         "empty": ""}
TICKS_PER_SECOND = 1193180 / 2048
PIXELS_PER_SECOND = 60
LEFT_PIXELS = 48
TITLE_PIXELS = 40
ROW_SECONDS = 20
# The filtered models, and a chain whose two odd orders make first-order
# sections that the design joins into one.
CHAIN = "hpf:3:200,lpf:5:4000"
# More than four sections: the program runs its sections four at a time.
LONG_CHAIN = "hpf:5:100,lpf:5:4000"
SPEAKERS = ["cone", "piezo", CHAIN, LONG_CHAIN]
MODEL_SONGS = ["frere", "twinkle"]
# The empty tune, whose sound is the model's ring of silence, and a tune
# that sounds to its very end, whose render rings on past the ideal one.
MODEL_TUNES = {"empty": "", "ringing": "T120 ML L8 O4 CEG"}


def render(song, path, extra_env=None, program="zorvelin", status=0):
    env = dict(os.environ, ZORVELIN_AUDIO="file:" + path)
    env.pop("ZORVELIN_VOLUME", None)
    env.update(extra_env or {})
    # zorvelin reaches its song by DOS names: a folder of a long name is
    # found by its 8.3 form, which the other test folders beside it share,
    # so the song is named from its own folder.
    folder = None
    if program == "zorvelin" and os.sep in song:
        folder, song = os.path.split(song)
    done = subprocess.run([os.path.join(BUILD_DIR, program), song],
                          env=env, capture_output=True, timeout=120,
                          cwd=folder)
    if done.returncode != status:
        raise AssertionError("render of %s to %s failed: %r" %
                             (song, path, done.stderr))


def wav_samples(path):
    with wave.open(path) as sound:
        assert sound.getframerate() == 48000, sound.getframerate()
        assert sound.getnchannels() == 1 and sound.getsampwidth() == 2
        return numpy.frombuffer(sound.readframes(sound.getnframes()),
                                dtype="<i2")


def start_browser(user_data):
    options = Options()
    for argument in ["--headless", "--disable-gpu", "--disable-quic",
                     "--no-first-run", "--disable-background-networking",
                     "--disable-component-update", "--disable-sync",
                     "--autoplay-policy=no-user-gesture-required",
                     "--window-size=1400,900",
                     "--user-data-dir=" + user_data]:
        options.add_argument(argument)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    chromium = shutil.which("chromium")
    driver_path = shutil.which("chromedriver")
    if chromium is None or driver_path is None:
        raise AssertionError("chromium and chromedriver must be on PATH "
                             "(scripts/setup_tests.sh installs them)")
    options.binary_location = chromium
    options.set_capability("goog:loggingPrefs",
                           {"browser": "ALL", "performance": "ALL"})
    return webdriver.Chrome(options=options, service=Service(driver_path))


class SongPageTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="zorvelin-page-")
        cls.pages = {}
        cls.wavs = {}
        for name in EXAMPLES:
            song = os.path.join(SOURCE_DIR, "examples", name + ".txt")
            cls.pages[name] = os.path.join(cls.work, name + ".html")
            cls.wavs[name] = os.path.join(cls.work, name + ".wav")
            render(song, cls.pages[name])
            render(song, cls.wavs[name])
        # zorvelin-tune's legato and staccato: counts changed while the
        # wave sounds, which keep its phase, and the lowest and highest notes.
        for name, tune in TUNES.items():
            cls.pages[name] = os.path.join(cls.work, name + ".html")
            cls.wavs[name] = os.path.join(cls.work, name + ".wav")
            render(tune, cls.pages[name], program="zorvelin-tune")
            render(tune, cls.wavs[name], program="zorvelin-tune")
        cls.wavs["ringing"] = os.path.join(cls.work, "ringing.wav")
        render(MODEL_TUNES["ringing"], cls.wavs["ringing"], program="zorvelin-tune")
        for name in MODEL_SONGS + list(MODEL_TUNES):
            for speaker in SPEAKERS:
                key = name + "@" + speaker
                env = {"ZORVELIN_SPEAKER": speaker}
                for kind, files in [("html", cls.pages), ("wav", cls.wavs)]:
                    files[key] = os.path.join(
                        cls.work, "%s-%d.%s" % (name, SPEAKERS.index(speaker), kind))
                    if name in MODEL_TUNES:
                        render(MODEL_TUNES[name], files[key], env,
                               program="zorvelin-tune")
                    else:
                        render(os.path.join(SOURCE_DIR, "examples", name + ".txt"),
                               files[key], env)
        # A song that ends in an error report: both files hold what was
        # heard before it.
        cls.error_song = os.path.join(cls.work, "error.txt")
        with open(cls.error_song, "wb") as out:
            for i in range(40):
                out.write(b"n\t%d\r\nl\t8\r\n" % (25 + i % 12))
            out.write(b"n\t85\r\nl\t8\r\n")
        for kind in ["html", "wav"]:
            path = os.path.join(cls.work, "error." + kind)
            (cls.pages if kind == "html" else cls.wavs)["error"] = path
            render(cls.error_song, path, status=1)
        # A song of one and a half rows, for the second row's cursor.
        cls.long_song = os.path.join(cls.work, "long.txt")
        with open(cls.long_song, "wb") as out:
            for i in range(120):
                out.write(b"\t%d\r\n\t4\r\n" % (13 + i % 48))
        cls.pages["long"] = os.path.join(cls.work, "long.html")
        render(cls.long_song, cls.pages["long"])
        cls.driver = start_browser(os.path.join(cls.work, "profile"))
        cls.driver.execute_cdp_cmd("Network.enable", {})
        cls.driver.execute_cdp_cmd("Network.emulateNetworkConditions", {
            "offline": True, "latency": 0, "downloadThroughput": -1,
            "uploadThroughput": -1})

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        shutil.rmtree(cls.work, ignore_errors=True)

    def open(self, name):
        self.driver.get_log("browser")
        self.driver.get_log("performance")
        self.driver.get("file://" + self.pages[name])
        self.assertTrue(self.driver.execute_script(
            "return typeof window.zorvelin === 'object'"))

    def frames(self, count=2):
        """Lets the page draw `count` animation frames."""
        self.driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            let left = arguments[0];
            const next = () => --left < 0 ? done() : requestAnimationFrame(next);
            requestAnimationFrame(next);""", count)

    def page_samples(self):
        text = self.driver.execute_script("""
            const bytes = new Uint8Array(window.zorvelin.samples().buffer);
            let text = "";
            for (let i = 0; i < bytes.length; i += 8192) {
              text += String.fromCharCode.apply(null, bytes.subarray(i, i + 8192));
            }
            return btoa(text);""")
        return numpy.frombuffer(base64.b64decode(text), dtype="<i2")

    def position(self):
        return self.driver.execute_script("return window.zorvelin.position()")

    def playing(self):
        return self.driver.execute_script("return window.zorvelin.playing()")

    def test_offline_self_contained_and_no_console_error(self):
        for name in EXAMPLES + ["empty"]:
            with self.subTest(song=name):
                self.open(name)
                # The sound is made and played, so that its errors show too.
                self.driver.execute_script(
                    "window.zorvelin.samples(); window.zorvelin.play();")
                self.frames()
                self.driver.execute_script("window.zorvelin.pause()")
                errors = [entry for entry in self.driver.get_log("browser")
                          if entry["level"] in ("SEVERE", "WARNING")]
                self.assertEqual(errors, [])
                urls = set()
                for entry in self.driver.get_log("performance"):
                    message = json.loads(entry["message"])["message"]
                    if message["method"] == "Network.requestWillBeSent":
                        urls.add(message["params"]["request"]["url"])
                self.assertEqual(urls, {"file://" + self.pages[name]})

    def test_samples_equal_the_wav_render(self):
        for name in EXAMPLES + list(TUNES) + ["error"]:
            with self.subTest(song=name):
                self.open(name)
                page = self.page_samples()
                reference = wav_samples(self.wavs[name])
                self.assertEqual(len(page), len(reference))
                difference = numpy.abs(page.astype(numpy.int32) -
                                       reference.astype(numpy.int32))
                worst = int(difference.argmax())
                self.assertLessEqual(
                    int(difference[worst]), 1,
                    "sample %d: page %d, WAV %d" %
                    (worst, page[worst], reference[worst]))
                # Not a silent pair: the song sounds (but for the empty one).
                loudest = int(numpy.abs(reference).max())
                if name == "empty":
                    self.assertEqual(loudest, 0)
                else:
                    self.assertGreater(loudest, 8000)

    def assert_samples_equal(self, page, path):
        reference = wav_samples(path)
        self.assertEqual(len(page), len(reference))
        difference = numpy.abs(page.astype(numpy.int32) -
                               reference.astype(numpy.int32))
        worst = int(difference.argmax())
        self.assertLessEqual(int(difference[worst]), 1,
                             "sample %d: page %d, WAV %d" %
                             (worst, page[worst], reference[worst]))
        return reference

    def test_model_samples_equal_the_wav_render(self):
        for name in MODEL_SONGS + list(MODEL_TUNES):
            ideal = wav_samples(self.wavs[name])
            for speaker in SPEAKERS:
                key = name + "@" + speaker
                with self.subTest(song=name, speaker=speaker):
                    self.open(key)
                    self.assertEqual(self.driver.execute_script(
                        "return window.zorvelin.model()"), speaker)
                    reference = self.assert_samples_equal(self.page_samples(),
                                                          self.wavs[key])
                    if name == "empty":
                        self.assertEqual(int(numpy.abs(reference).max()), 0)
                        continue
                    if name == "ringing":
                        self.assertGreater(len(reference), len(ideal))
                    # The model's own sound: loud, and not the ideal wave's.
                    self.assertGreater(int(numpy.abs(reference).max()), 4000)
                    shared = min(len(ideal), len(reference))
                    self.assertGreater(int(numpy.abs(
                        reference[:shared].astype(numpy.int32) -
                        ideal[:shared]).max()), 1000)
                    self.assertEqual(self.driver.get_log("browser"), [])

    def test_model_choice_switches_the_samples(self):
        # The chain's page offers the named models and the chain, last,
        # chosen; the list, the keyboard and setModel change the sound, and
        # a change while playing keeps the moment and plays on.
        self.open("frere@" + CHAIN)
        names = self.driver.execute_script("return window.zorvelin.models()")
        self.assertEqual(names, ["ideal", "cone", "piezo", CHAIN])
        choice = self.driver.find_element(By.ID, "model")
        self.assertEqual(choice.get_attribute("value"), CHAIN)
        self.assert_samples_equal(self.page_samples(), self.wavs["frere@" + CHAIN])
        self.driver.execute_script(
            "window.clockNow = 0; window.zorvelin.useClock(() => window.clockNow);"
            "window.zorvelin.play(); window.clockNow = 3;")
        for speaker, path in [("ideal", self.wavs["frere"]),
                              ("piezo", self.wavs["frere@piezo"]),
                              (CHAIN, self.wavs["frere@" + CHAIN])]:
            with self.subTest(speaker=speaker):
                self.driver.execute_script("window.zorvelin.setModel(arguments[0])",
                                           speaker)
                self.assertEqual(choice.get_attribute("value"), speaker)
                self.assertEqual(self.driver.execute_script(
                    "return window.zorvelin.model()"), speaker)
                self.assertTrue(self.playing())
                self.assertAlmostEqual(self.position(), 3.0, places=6)
                self.assert_samples_equal(self.page_samples(), path)
        self.driver.execute_script("window.zorvelin.pause()")
        # By keyboard: the list takes its arrows and space, which neither
        # seek nor play.
        choice.send_keys(Keys.HOME)
        self.assertEqual(choice.get_attribute("value"), "ideal")
        choice.send_keys(Keys.ARROW_DOWN)
        self.assertEqual(self.driver.execute_script(
            "return window.zorvelin.model()"), "cone")
        self.assertFalse(self.playing())
        self.assertAlmostEqual(self.position(), 3.0, places=6)
        self.assert_samples_equal(self.page_samples(), self.wavs["frere@cone"])
        self.assertIn("no speaker model", self.driver.execute_script("""
            try { window.zorvelin.setModel('tweeter'); return 'taken'; }
            catch (e) { return e.message; }"""))
        self.assertEqual(self.driver.execute_script(
            "return window.zorvelin.model()"), "cone")

    def test_duration_is_the_timeline_length(self):
        self.open("frere")
        with open(self.pages["frere"]) as page:
            text = page.read()
        length = int(text.split('"length_ticks": ')[1].split(",")[0])
        self.assertAlmostEqual(
            self.driver.execute_script("return window.zorvelin.duration()"),
            length / TICKS_PER_SECOND, places=9)

    def cursor_x_y(self):
        """The cursor's centre in the picture's own pixels."""
        return self.driver.execute_script("""
            const svg = document.querySelector('#roll svg').getBoundingClientRect();
            const line = document.getElementById('cursor').getBoundingClientRect();
            const scale = svg.width / Number(document.querySelector('#roll svg')
                                             .getAttribute('width'));
            return [(line.left + line.width / 2 - svg.left) / scale,
                    (line.top - svg.top) / scale];""")

    def test_cursor_follows_the_audio_clock(self):
        # The test drives the clock: playing starts at clock 100, and the
        # cursor is looked at when the clock has gone on 5 s (and 25 s, in
        # the second row of the long song).
        for name, seconds in [("frere", 5.0), ("long", 5.0), ("long", 25.0)]:
            with self.subTest(song=name, seconds=seconds):
                self.open(name)
                self.driver.execute_script(
                    "window.clockNow = 100;"
                    "window.zorvelin.useClock(() => window.clockNow);"
                    "window.zorvelin.play();")
                self.driver.execute_script("window.clockNow = 100 + arguments[0]",
                                           seconds)
                self.frames()
                self.assertAlmostEqual(self.position(), seconds, places=9)
                x, y = self.cursor_x_y()
                row = int(seconds // ROW_SECONDS)
                expected_x = LEFT_PIXELS + (seconds - row * ROW_SECONDS) * PIXELS_PER_SECOND
                self.assertLessEqual(abs(x - expected_x), 1.0, (x, expected_x))
                row_pixels = self.driver.execute_script(
                    "return JSON.parse(document.getElementById('song-data')"
                    ".textContent).frame.row_pixels")
                self.assertLessEqual(abs(y - (TITLE_PIXELS + row * row_pixels)), 1.0)
                self.driver.execute_script("window.zorvelin.pause()")

    def test_keys_and_click(self):
        self.open("long")
        body = self.driver.find_element(By.TAG_NAME, "body")
        duration = self.driver.execute_script("return window.zorvelin.duration()")
        self.driver.execute_script(
            "window.clockNow = 0; window.zorvelin.useClock(() => window.clockNow)")
        body.send_keys(Keys.SPACE)
        self.assertTrue(self.playing())
        body.send_keys(Keys.SPACE)
        self.assertFalse(self.playing())
        self.assertAlmostEqual(self.position(), 0.0, places=6)
        cases = [(Keys.ARROW_RIGHT, 5.0), (Keys.ARROW_RIGHT, 10.0),
                 (Keys.ARROW_LEFT, 5.0), (Keys.ARROW_LEFT, 0.0),
                 (Keys.ARROW_LEFT, 0.0), (Keys.END, duration),
                 (Keys.ARROW_RIGHT, duration), (Keys.HOME, 0.0)]
        for key, expected in cases:
            body.send_keys(key)
            self.assertAlmostEqual(self.position(), expected, places=6,
                                   msg=repr(key))
        # The play button takes its own space bar, once.
        button = self.driver.find_element(By.ID, "play")
        self.assertEqual(self.driver.execute_script(
            "return document.getElementById('play').textContent"), "Play")
        button.send_keys(Keys.SPACE)
        self.assertTrue(self.playing())
        self.frames()
        self.assertEqual(button.text, "Pause")
        button.send_keys(Keys.SPACE)
        self.assertFalse(self.playing())
        # A click at 7 s of the first row, and at 3 s of the second.
        row_pixels = self.driver.execute_script(
            "return JSON.parse(document.getElementById('song-data')"
            ".textContent).frame.row_pixels")
        for row, seconds in [(0, 7.0), (1, 3.0)]:
            x = LEFT_PIXELS + seconds * PIXELS_PER_SECOND
            y = TITLE_PIXELS + row * row_pixels + 20
            # The point is scrolled into the window, then clicked there as
            # a mouse would.
            client_x, client_y = self.driver.execute_script("""
                const svg = document.querySelector('#roll svg');
                let box = svg.getBoundingClientRect();
                window.scrollBy(0, box.top + arguments[1] - window.innerHeight / 2);
                box = svg.getBoundingClientRect();
                const scale = box.width / Number(svg.getAttribute('width'));
                return [box.left + arguments[0] * scale, box.top + arguments[1] * scale];""",
                x, y)
            for kind in ["mousePressed", "mouseReleased"]:
                self.driver.execute_cdp_cmd("Input.dispatchMouseEvent", {
                    "type": kind, "x": client_x, "y": client_y,
                    "button": "left", "clickCount": 1})
            self.assertLessEqual(
                abs(self.position() - (row * ROW_SECONDS + seconds)),
                1 / PIXELS_PER_SECOND)

    def test_no_scrolling_under_reduced_motion(self):
        self.driver.set_window_size(900, 300)
        try:
            for reduce, scrolls in [("reduce", False), ("no-preference", True)]:
                with self.subTest(motion=reduce):
                    self.driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {
                        "features": [{"name": "prefers-reduced-motion",
                                      "value": reduce}]})
                    self.open("long")
                    self.driver.execute_script(
                        "window.scrollTo(0, 0); window.clockNow = 0;"
                        "window.zorvelin.useClock(() => window.clockNow);"
                        "window.zorvelin.play(); window.clockNow = 30;")
                    self.frames(3)
                    scrolled = self.driver.execute_script(
                        "return window.scrollY + document.getElementById('roll').scrollTop")
                    self.driver.execute_script("window.zorvelin.pause()")
                    self.assertEqual(scrolled > 0, scrolls, scrolled)
        finally:
            self.driver.execute_cdp_cmd("Emulation.setEmulatedMedia",
                                        {"features": []})
            self.driver.set_window_size(1400, 900)

    def test_accessibility(self):
        axe = os.path.join(SOURCE_DIR, "tests", "page", "node_modules",
                           "axe-core", "axe.min.js")
        self.assertTrue(os.path.exists(axe),
                        axe + " is missing: run scripts/setup_tests.sh")
        with open(axe) as script:
            axe_source = script.read()
        for name in ["frere", "long", "frere@cone", "frere@" + CHAIN]:
            with self.subTest(song=name):
                self.open(name)
                self.driver.execute_script(axe_source)
                result = self.driver.execute_async_script("""
                    const done = arguments[arguments.length - 1];
                    axe.run(document, {runOnly: {type: 'tag', values:
                        ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'best-practice']}})
                      .then(r => done({violations: r.violations.map(v =>
                          v.id + ': ' + v.nodes.map(n => n.target.join(' ')).join(', ')),
                        passes: r.passes.length}))
                      .catch(e => done({error: String(e)}));""")
                self.assertNotIn("error", result)
                self.assertEqual(result["violations"], [])
                self.assertGreater(result["passes"], 10)
                # The controls and the roll have the names a reader says.
                names = self.driver.execute_script("""
                    const svg = document.querySelector('#roll svg');
                    return [document.getElementById('play').textContent,
                            document.getElementById('seek').getAttribute('aria-label'),
                            svg.getAttribute('role'),
                            svg.querySelector(':scope > title').textContent];""")
                self.assertEqual(names[:3], ["Play", "Position", "img"])
                self.assertIn(".txt", names[3])
                # As the browser hands them to a screen reader.
                tree = self.driver.execute_cdp_cmd("Accessibility.getFullAXTree", {})
                seen = set()
                for node in tree["nodes"]:
                    if node.get("ignored"):
                        continue
                    role = node.get("role", {}).get("value")
                    label = node.get("name", {}).get("value")
                    seen.add((role, label))
                self.assertIn(("button", "Play"), seen)
                self.assertIn(("slider", "Position"), seen)
                self.assertIn(("combobox", "Speaker model"), seen)
                self.assertIn(("image", names[3]), seen)

    def test_html_validator(self):
        # The file as written, and the document once its script has
        # unpacked the roll into it.
        for name in EXAMPLES + ["long", "frere@cone", "twinkle@" + CHAIN]:
            with self.subTest(song=name):
                done = subprocess.run(["tidy", "-q", "-e", self.pages[name]],
                                      capture_output=True, text=True)
                self.assertEqual((done.returncode, done.stderr), (0, ""))
                self.open(name)
                unpacked = os.path.join(self.work, name + "-unpacked.html")
                with open(unpacked, "w", encoding="utf-8") as out:
                    out.write("<!DOCTYPE html>\n" + self.driver.execute_script(
                        "return document.documentElement.outerHTML"))
                done = subprocess.run(["tidy", "-q", "-e", unpacked],
                                      capture_output=True, text=True)
                self.assertEqual((done.returncode, done.stderr), (0, ""))

    def test_the_roll_is_the_svg_renders_drawing(self):
        # The page's packed roll, unpacked by zlib, holds what the .svg
        # render of the same song draws, element for element.
        for name in EXAMPLES:
            with self.subTest(song=name):
                song = os.path.join(SOURCE_DIR, "examples", name + ".txt")
                picture = os.path.join(self.work, name + ".svg")
                render(song, picture)
                with open(picture, encoding="utf-8") as svg:
                    drawn = svg.read()
                drawing = drawn[drawn.index("<title>"):drawn.rindex("</svg>")]
                with open(self.pages[name], encoding="utf-8") as page:
                    text = page.read()
                packed = text.split('id="roll-drawing">')[1].split("</script>")[0]
                roll = zlib.decompress(base64.b64decode("".join(packed.split())),
                                       -15).decode("utf-8")
                self.assertTrue(roll.startswith(
                    '<svg xmlns="http://www.w3.org/2000/svg" role="img"'))
                self.assertIn(drawing, roll)
                self.assertEqual(roll.count("<rect"), drawn.count("<rect"))

    def test_same_bytes_every_run(self):
        again = os.path.join(self.work, "again.html")
        render(os.path.join(SOURCE_DIR, "examples", "frere.txt"), again)
        with open(again, "rb") as one, open(self.pages["frere"], "rb") as two:
            self.assertEqual(one.read(), two.read())
        # And with a model: its coefficients are written the same each time.
        render(os.path.join(SOURCE_DIR, "examples", "frere.txt"), again,
               extra_env={"ZORVELIN_SPEAKER": CHAIN})
        with open(again, "rb") as one, open(self.pages["frere@" + CHAIN], "rb") as two:
            self.assertEqual(one.read(), two.read())
        # A page has no level: the volume does not change it.
        render(os.path.join(SOURCE_DIR, "examples", "frere.txt"), again,
               extra_env={"ZORVELIN_VOLUME": "50"})
        with open(again, "rb") as one, open(self.pages["frere"], "rb") as two:
            self.assertEqual(one.read(), two.read())

    def test_sizes(self):
        # Three minutes of quarter notes over four octaves, and the longest
        # song the string space takes: 2,400 pairs of a two-digit note and
        # a one-digit length (eighths, quarters and halves, 25 minutes).
        cases = [("three", 352, [4], 180, 100_000),
                 ("largest", 2400, [8, 4, 2], 1400, 400_000)]
        for name, pairs, lengths, at_least_seconds, limit in cases:
            with self.subTest(song=name):
                song = os.path.join(self.work, name + ".txt")
                with open(song, "wb") as out:
                    for i in range(pairs):
                        out.write(b"n\t%d\r\nl\t%d\r\n" %
                                  (13 + (i * 7) % 48, lengths[i % len(lengths)]))
                page = os.path.join(self.work, name + ".html")
                render(song, page)
                self.pages[name] = page
                self.open(name)
                self.assertGreaterEqual(self.driver.execute_script(
                    "return window.zorvelin.duration()"), at_least_seconds)
                self.assertEqual(self.driver.get_log("browser"), [])
                size = os.path.getsize(page)
                print("%s: %d pairs, %d bytes" % (name, pairs, size),
                      file=sys.stderr)
                self.assertLess(size, limit)

    def test_screenshot(self):
        self.open("frere")
        self.driver.execute_script(
            "window.clockNow = 0; window.zorvelin.useClock(() => window.clockNow);"
            "window.zorvelin.play(); window.clockNow = 6.5;")
        self.frames()
        path = os.path.join(BUILD_DIR, "song-page.png")
        self.assertTrue(self.driver.save_screenshot(path))
        self.driver.execute_script("window.zorvelin.pause()")
        with open(path, "rb") as picture:
            self.assertEqual(picture.read(8), b"\x89PNG\r\n\x1a\n")


if __name__ == "__main__":
    BUILD_DIR, SOURCE_DIR = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    del sys.argv[1:3]
    unittest.main(verbosity=2)
