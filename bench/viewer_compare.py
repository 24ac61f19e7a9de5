"""Times a picture viewer on the X display in DISPLAY (no window manager) by watching the screen:
launches until the first frame showing the first picture, and next-picture steps until the frame
showing the other one. The two pictures carry large solid marker areas of different colours; the
screen is polled through root-window grabs of a few rows, and keys are pressed through the X test
extension on the same connection (python3-xlib), so a step's time holds no program start.

Usage: python3 viewer_compare.py NAME NEXT-KEY PREVIOUS-KEY RUNS FIRST SECOND [--config FOLDER]
       -- COMMAND...
COMMAND is run with FIRST appended, with a fresh HOME and XDG_CONFIG_HOME for every launch; with
--config, that XDG_CONFIG_HOME starts as a copy of FOLDER (the viewer's settings).
Prints "NAME launch MS" and "NAME next MS": medians of RUNS in milliseconds."""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from Xlib import X, XK, display
from Xlib.ext import xtest

MARKERS = {"first": (0, 200, 0), "second": (200, 0, 200)}
TOLERANCE = 40  # JPEG shifts solid colours by a few levels; the markers lie far apart
MATCHES = 200  # pixels of the marker colour on the polled rows that count as "shown"
TIMEOUT = 60.0


class Screen:
    def __init__(self):
        self.display = display.Display()
        self.root = self.display.screen().root
        geometry = self.root.get_geometry()
        self.width, self.height = geometry.width, geometry.height
        self.rows = [self.height * k // 8 for k in range(2, 7)]

    def count(self, colour):
        """Pixels near colour on the polled rows."""
        total = 0
        for y in self.rows:
            data = self.root.get_image(0, y, self.width, 1, X.ZPixmap, 0xFFFFFFFF).data
            for i in range(0, len(data) - 3, 4):
                b, g, r = data[i], data[i + 1], data[i + 2]
                if (abs(r - colour[0]) < TOLERANCE and abs(g - colour[1]) < TOLERANCE
                        and abs(b - colour[2]) < TOLERANCE):
                    total += 1
        return total

    def wait_for(self, colour, start):
        while time.perf_counter() - start < TIMEOUT:
            if self.count(colour) >= MATCHES:
                return (time.perf_counter() - start) * 1000
            time.sleep(0.002)
        raise RuntimeError("the marker never showed")


class Keyboard:
    """Presses keys through the X server's test extension from this process, which is already
    running: a key costs a request to the server, not the start of a program inside the timed
    step."""

    def __init__(self, connection):
        self.display = connection
        if not self.display.has_extension("XTEST"):
            raise RuntimeError("the X server has no XTEST extension")

    def press(self, name):
        code = self.display.keysym_to_keycode(XK.string_to_keysym(name))
        if code == 0:
            raise RuntimeError(f"no key for {name}")
        xtest.fake_input(self.display, X.KeyPress, code)
        xtest.fake_input(self.display, X.KeyRelease, code)
        self.display.sync()


def main():
    options = sys.argv[1:sys.argv.index("--")]
    command = sys.argv[sys.argv.index("--") + 1:]
    config = None
    if "--config" in options:
        at = options.index("--config")
        config = options[at + 1]
        del options[at:at + 2]
    name, next_key, previous_key, runs, first = options[:5]
    runs = int(runs)
    screen = Screen()
    keyboard = Keyboard(screen.display)
    # The keyboard follows the pointer without a window manager: keep it in the screen's middle.
    subprocess.run(["xdotool", "mousemove", str(screen.width // 2), str(screen.height // 2)],
                   check=True)
    launches, steps = [], []
    for _ in range(runs):
        home = tempfile.mkdtemp(prefix="viewer-bench-")
        if config is not None:
            shutil.copytree(config, os.path.join(home, "config"))
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"),
                   XDG_CACHE_HOME=os.path.join(home, "cache"))
        start = time.perf_counter()
        process = subprocess.Popen(command + [first], env=env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        try:
            launches.append(screen.wait_for(MARKERS["first"], start))
            time.sleep(0.5)  # let start-up work after the first frame settle
            start = time.perf_counter()
            keyboard.press(next_key)
            steps.append(screen.wait_for(MARKERS["second"], start))
            keyboard.press(previous_key)
            screen.wait_for(MARKERS["first"], time.perf_counter())
        finally:
            process.terminate()
            process.wait()
            shutil.rmtree(home, ignore_errors=True)
    print(f"{name} launch {statistics.median(launches):.0f}")
    print(f"{name} next {statistics.median(steps):.0f}")


if __name__ == "__main__":
    main()
