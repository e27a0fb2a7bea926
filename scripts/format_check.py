#!/usr/bin/python3
"""The format check: every C++ source and header under src/, tests/, bench/
and fuzz/ of ROOT must be as clang-format writes it with ROOT/.clang-format.

Names each file that differs with the first lines clang-format would change,
and exits 1 when there is one. `clang-format -i FILE` mends a file.

usage: format_check.py [root]
"""

import argparse
import os
import shutil
import subprocess
import sys

DIRS = ("src", "tests", "bench", "fuzz")
SUFFIXES = (".cc", ".h")
# clang-format's output differs between its versions; the tree is kept as
# the one Debian 12 installs writes it.
TOOLS = ("clang-format-14", "clang-format")


class CannotRun(Exception):
    pass


def clang_format():
    for name in (os.environ.get("CLANG_FORMAT"), *TOOLS):
        if name and shutil.which(name):
            return shutil.which(name)
    raise CannotRun("clang-format is not installed (scripts/install-deps.sh installs it)")


def sources(root):
    found = []
    for top in DIRS:
        for here, dirs, files in os.walk(os.path.join(root, top)):
            dirs.sort()
            found.extend(os.path.join(here, f) for f in sorted(files) if f.endswith(SUFFIXES))
    return found


def check(root):
    """The problems found under `root`: one line for each file that differs."""
    tool = clang_format()
    style = os.path.join(root, ".clang-format")
    if not os.path.isfile(style):
        raise CannotRun(f"{style} is missing")
    problems = []
    files = sources(root)
    # A few hundred files a call keeps the command line short and the calls few.
    for i in range(0, len(files), 200):
        batch = files[i:i + 200]
        run = subprocess.run([tool, f"--style=file:{style}", "--dry-run", *batch],
                             capture_output=True, text=True)
        if run.returncode != 0 and not run.stderr:
            raise CannotRun(f"{tool} failed with status {run.returncode}")
        seen = set()
        for line in run.stderr.splitlines():
            # clang-format writes "FILE:LINE:COL: warning: code should be
            # clang-formatted [-Wclang-format-violations]" for each place.
            if "[-Wclang-format-violations]" not in line:
                continue
            path, lineno = line.split(":", 2)[:2]
            if path in seen:
                continue
            seen.add(path)
            problems.append(f"{os.path.relpath(path, root)}:{lineno}: not as clang-format writes it")
    return problems


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("root", nargs="?", default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    args = parser.parse_args(argv)
    try:
        problems = check(os.path.abspath(args.root))
    except CannotRun as e:
        print(f"format: {e}", file=sys.stderr)
        return 2
    for p in problems:
        print(p)
    if problems:
        print(f"format: {len(problems)} file{'s' if len(problems) != 1 else ''} to format"
              " (clang-format -i FILE mends one)")
        return 1
    print("format: every file is as clang-format writes it")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
