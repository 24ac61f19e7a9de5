#!/usr/bin/env python3
"""The run script's build step, against a build folder of one step that makes a stand-in program:
a start that builds shows ninja's progress (the steps done, their total and the share), a start
that builds nothing prints only what the program prints."""
import os
import re
import shutil
import subprocess
import sys
import tempfile

BUILD_NINJA = """rule make
  command = mkdir -p app && printf '#!/bin/sh\\necho program-started\\n' > $out && chmod +x $out
  description = MAKE $out
build app/solvaneview: make
build solvaneview: phony app/solvaneview
"""


def start(root):
    env = {k: v for k, v in os.environ.items() if k != "NINJA_STATUS"}
    env["CMAKE_BUILD_PARALLEL_LEVEL"] = "1"
    run = subprocess.run(["bash", os.path.join(root, "scripts", "run.sh")], env=env,
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
    return run.returncode, run.stdout.decode()


def main():
    source = sys.argv[1]
    with tempfile.TemporaryDirectory(prefix="sv-runscript-") as root:
        os.makedirs(os.path.join(root, "scripts"))
        shutil.copy(os.path.join(source, "scripts", "run.sh"), os.path.join(root, "scripts"))
        build = os.path.join(root, "build", "release")
        os.makedirs(build)
        with open(os.path.join(build, "build.ninja"), "w") as f:
            f.write(BUILD_NINJA)
        failures = []
        code, out = start(root)
        if code != 0 or not re.search(r"^\[1/1 100(\.0)?%\] MAKE app/solvaneview$", out, re.M):
            failures.append("a start that builds shows no progress line: %r (exit %d)" % (out, code))
        if "program-started" not in out:
            failures.append("the program did not start after its build: %r" % out)
        code, out = start(root)
        if code != 0 or out != "program-started\n":
            failures.append("a start that builds nothing is not silent: %r (exit %d)" % (out, code))
        for failure in failures:
            print(failure)
        return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
