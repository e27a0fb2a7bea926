#!/usr/bin/python3
"""Compiles the usage examples in the opening comments of headers.

    scripts/header_examples.py BUILD_DIR [ROOT] [-j N]

An example is a block of a header's comment that follows a line holding
only "// Example:" (an empty "//" line may stand between them). The block
is every following comment line that is empty ("//") or indented by at
least three spaces ("//   "), up to the first other line. It is written as
it would stand in a source file at namespace scope: whole declarations and
function definitions, with any #include it needs besides the header. Names
it uses without declaring them are an error, as in any source.

Each block is compiled, after an include of its header, with the compile
command of a source of the header's own directory from BUILD_DIR's
compile_commands.json and -fsyntax-only, so it sees the header's package
with the warnings of the build (-Werror included). Its diagnostics point at
the header's own lines. ROOT is the tree whose src/ is searched (by default
the project's).

Exit code 0 when every example compiled, 1 when one did not or when the
tree holds no example at all, 2 when the check could not run.
"""
import argparse
import concurrent.futures
import json
import os
import subprocess
import sys
import tempfile

import gcc_check

MARKER = "// Example:"
INDENT = "//   "


def examples(path):
    """The example blocks of a header: (first line number, code lines)."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    found = []
    i = 0
    while i < len(lines):
        if lines[i].strip() != MARKER:
            i += 1
            continue
        i += 1
        start, code = None, []
        while i < len(lines) and (lines[i].rstrip() == "//" or lines[i].startswith(INDENT)):
            text = lines[i][len(INDENT):] if lines[i].startswith(INDENT) else ""
            if start is None and text:
                start = i + 1
            if start is not None:
                code.append(text)
            i += 1
        while code and not code[-1]:
            code.pop()
        found.append((start, code))
    return found


def syntax_command(entry, source):
    """The entry's command, reading `source` in place of the entry's file."""
    return [source if os.path.abspath(os.path.join(entry["directory"], a)) == entry["file"] else a
            for a in gcc_check.syntax_command(entry)]


def check(header, rel, start, code, entry, tmp):
    if start is None:
        return rel, f"{rel}: an \"Example:\" line with no code after it\n"
    source = os.path.join(tmp, rel.replace(os.sep, "_") + f"_{start}.cc")
    with open(source, "w", encoding="utf-8") as f:
        f.write(f'#include "{header}"\n#line {start} "{header}"\n' + "\n".join(code) + "\n")
    proc = subprocess.run(syntax_command(entry, source), cwd=entry["directory"], capture_output=True, text=True)
    if proc.returncode != 0:
        return rel, proc.stdout + proc.stderr
    return rel, None


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("build")
    ap.add_argument("root", nargs="?", default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    ap.add_argument("-j", "--jobs", type=int, default=4)
    opts = ap.parse_args()

    src = os.path.join(os.path.abspath(opts.root), "src")
    try:
        entries = json.load(open(os.path.join(opts.build, "compile_commands.json"), encoding="utf-8"))
    except (OSError, ValueError) as e:
        print(f"header examples: no compile commands in {opts.build}: {e}", file=sys.stderr)
        return 2
    by_dir = {}
    for e in entries:
        path = os.path.abspath(os.path.join(e["directory"], e["file"]))
        by_dir.setdefault(os.path.dirname(path), []).append(dict(e, file=path))

    jobs = []
    for d, _, files in sorted(os.walk(src)):
        for name in sorted(files):
            if not name.endswith(".h"):
                continue
            header = os.path.join(d, name)
            for start, code in examples(header):
                jobs.append((header, os.path.relpath(header, src), start, code))
    if not jobs:
        print(f"header examples: no example in {src}", file=sys.stderr)
        return 1

    failed = []
    with tempfile.TemporaryDirectory() as tmp, \
            concurrent.futures.ThreadPoolExecutor(max_workers=max(1, opts.jobs)) as pool:
        runs = []
        for header, rel, start, code in jobs:
            # The header's own source first: its command sees what the
            # header includes.
            dir_entries = sorted(by_dir.get(os.path.dirname(header), []),
                                 key=lambda e: os.path.splitext(e["file"])[0] != os.path.splitext(header)[0])
            if not dir_entries:
                failed.append(rel)
                print(f"header examples: {rel}: no compiled source beside it in {opts.build}", file=sys.stderr)
                continue
            runs.append(pool.submit(check, header, rel, start, code, dir_entries[0], tmp))
        for run in runs:
            rel, output = run.result()
            if output is not None:
                failed.append(rel)
                sys.stderr.write(output + f"header examples: FAILED {rel}\n")
    print(f"header examples: {len(jobs)} examples, {len(failed)} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
