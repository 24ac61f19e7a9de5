"""Steps a viewer through a folder of pictures whose markers alternate (green, magenta, ...) on the
X display in DISPLAY, waiting after every step for the picture to show and then SETTLE seconds,
so that a preload of the next neighbour can finish; then prints the viewer's peak resident memory
(VmHWM, from /proc) and ends it.

Usage: python3 viewer_memory.py STEPS SETTLE FIRST -- COMMAND...
COMMAND is run with FIRST appended, in the caller's environment.
Prints "launch MS", "step N MS" for every step and "VmHWM KB"."""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from viewer_compare import MARKERS, Keyboard, Screen

split = sys.argv.index("--")
steps, settle, first = int(sys.argv[1]), float(sys.argv[2]), sys.argv[3]
command = sys.argv[split + 1:]
screen = Screen()
keyboard = Keyboard(screen.display)
subprocess.run(["xdotool", "mousemove", str(screen.width // 2), str(screen.height // 2)],
               check=True)
start = time.perf_counter()
viewer = subprocess.Popen(command + [first], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
try:
    print(f"launch {screen.wait_for(MARKERS['first'], start):.0f}", flush=True)
    time.sleep(settle)
    for i in range(steps):
        begun = time.perf_counter()
        keyboard.press("Next")
        shown = screen.wait_for(MARKERS["second" if i % 2 == 0 else "first"], begun)
        print(f"step {i + 1} {shown:.0f}", flush=True)
        time.sleep(settle)
    status = open(f"/proc/{viewer.pid}/status").read()
    peak = next(line.split()[1] for line in status.splitlines() if line.startswith("VmHWM"))
    print(f"VmHWM {peak}", flush=True)
finally:
    viewer.terminate()
    viewer.wait()
