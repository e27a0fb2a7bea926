#!/usr/bin/python3
"""Checks the project's sources with gcc, as a plain build compiles them.

    scripts/gcc_check.py BUILD_DIR [TREE ...] [-j N]

BUILD_DIR is a gcc configuration of the project (tests on), of which only
the generated headers are built. Each source under the named trees of the
project (by default src/, tests/, bench/ and fuzz/, which the sanitized
test build compiles only with clang) is then compiled with exactly the
command of that build and -fsyntax-only: gcc reads, instantiates and warns
as it would with -c (-Werror included), but generates no code, which takes
about half of an optimised build's time. The warnings that need the
optimiser (-Wmaybe-uninitialized, -Warray-bounds, -Wstringop-*) are not
seen; a gcc build of src/ at -O2 would see them, at close to twice the cost
of reading it, which CI's budget does not allow. Everything else the
compilers disagree on is seen (gtest's assertion macros under an unbraced
`if`, which clang accepts and gcc rejects with -Wdangling-else, among them).

A source whose command, text and headers have not changed since it last
passed is not read again. Exit code 0 when every source passed, 1 when one
did not (its diagnostics are printed), 2 when the check could not run.
"""
import argparse
import concurrent.futures
import hashlib
import json
import os
import re
import shlex
import subprocess
import sys

DEFAULT_TREES = ("src", "tests", "bench", "fuzz")


def generated_headers(build):
    """The outputs of the build's custom commands that sources include."""
    out = subprocess.run(["ninja", "-C", build, "-t", "targets", "all"], check=True, capture_output=True,
                         text=True).stdout
    heads = []
    for line in out.splitlines():
        path, _, rule = line.rpartition(": ")
        if rule.strip() == "CUSTOM_COMMAND" and re.search(r"\.(h|inc)$", path):
            heads.append(path)
    return heads


def syntax_command(entry):
    """The entry's compile command with -fsyntax-only in place of the object
    output, and its dependencies written to a file of our own."""
    args = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    out, skip = [], False
    for a in args:
        if skip:
            skip = False
            continue
        if a in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
            continue
        if a in ("-c", "-MD", "-MMD"):
            continue
        out.append(a)
    return out + ["-fsyntax-only"]


def deps_of(depfile):
    try:
        text = open(depfile, encoding="utf-8", errors="replace").read()
    except OSError:
        return None
    text = text.replace("\\\n", " ")
    _, _, rest = text.partition(":")
    return [p.replace("\\ ", " ") for p in re.findall(r"(?:\\ |\S)+", rest)]


def up_to_date(stamp, depfile, key):
    """Whether the source passed with this command and nothing it reads
    changed since."""
    try:
        if open(stamp, encoding="utf-8").read() != key:
            return False
        when = os.stat(stamp).st_mtime
    except OSError:
        return False
    deps = deps_of(depfile)
    if not deps:
        return False
    for d in deps:
        try:
            if os.stat(d).st_mtime >= when:
                return False
        except OSError:
            return False
    return True


def check(entry, state_dir):
    cmd = syntax_command(entry)
    key = hashlib.sha256("\0".join(cmd).encode()).hexdigest()
    name = hashlib.sha256(entry["file"].encode()).hexdigest()[:24]
    stamp = os.path.join(state_dir, name + ".ok")
    depfile = os.path.join(state_dir, name + ".d")
    if up_to_date(stamp, depfile, key):
        return entry["file"], True, "", True
    try:
        os.unlink(stamp)
    except OSError:
        pass
    proc = subprocess.run(cmd + ["-MD", "-MF", depfile], cwd=entry["directory"], capture_output=True, text=True)
    if proc.returncode != 0:
        return entry["file"], False, proc.stdout + proc.stderr, False
    with open(stamp, "w", encoding="utf-8") as f:
        f.write(key)
    return entry["file"], True, "", False


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("build")
    ap.add_argument("-j", "--jobs", type=int, default=os.cpu_count() or 2)
    ap.add_argument("trees", nargs="*", default=list(DEFAULT_TREES))
    opts = ap.parse_args()

    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    build = os.path.abspath(opts.build)
    try:
        entries = json.load(open(os.path.join(build, "compile_commands.json"), encoding="utf-8"))
    except (OSError, ValueError) as e:
        print(f"gcc check: no compile commands in {build}: {e}", file=sys.stderr)
        return 2
    own = []
    for e in entries:
        path = os.path.abspath(os.path.join(e["directory"], e["file"]))
        rel = os.path.relpath(path, root)
        if rel.split(os.sep)[0] in opts.trees and not path.startswith(build + os.sep):
            own.append(dict(e, file=path))
    if not own:
        print("gcc check: the build lists none of the project's sources", file=sys.stderr)
        return 2

    heads = generated_headers(build)
    if heads:
        gen = subprocess.run(["ninja", "-C", build] + heads, capture_output=True, text=True)
        if gen.returncode != 0:
            print(gen.stdout + gen.stderr, file=sys.stderr)
            print("gcc check: the generated headers could not be built", file=sys.stderr)
            return 2

    state_dir = os.path.join(build, "gcc-check")
    os.makedirs(state_dir, exist_ok=True)
    failed, read = [], 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, opts.jobs)) as pool:
        for path, ok, output, cached in pool.map(lambda e: check(e, state_dir), own):
            if not cached:
                read += 1
            if not ok:
                failed.append(path)
                sys.stderr.write(output)
    print(f"gcc check: {len(own)} sources, {read} read, {len(failed)} failed")
    for path in failed:
        print(f"gcc check: FAILED {os.path.relpath(path, root)}", file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
