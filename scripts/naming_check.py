#!/usr/bin/python3
"""Checks the names declared in the headers of src/ against the naming style.

    scripts/naming_check.py BUILD_DIR [ROOT]

The style is the one docs/architecture.md gives ("Naming"), written as
clang-tidy's readability-identifier-naming options in ROOT/.clang-tidy. The
names that it would spell otherwise but that keep their spelling are listed
once, in ROOT/docs/given_names.txt, each under the kind of declaration it is
excused for. Any other name off the style fails, with the place that
declares it and the style's own spelling of it.

Every header under ROOT/src/ is included by one generated source, which
clang-tidy reads once with the include paths of the sources of src/ in
the compile_commands.json of BUILD_DIR, a build whose generated headers are
made: that checks each declaration of every
header in about the time of one source, where checking every source would
take minutes. Names declared only in sources are not seen. clang-tidy 14
does not check a class whose first declaration is a forward one, so the
names of the types the headers define are also read here.

The given names are excused here, from clang-tidy's findings, rather than by
its <Kind>IgnoredRegexp options: matching each declaration against a few
hundred names doubles clang-tidy's time.

The list is held to what the tree needs: a name listed twice, a line of an
unknown kind, or a name that no header under src/ holds any more fails too.

Exit code 0 when every name keeps the style, 1 when one does not or the list
is wrong, 2 when the check could not run.
"""
import argparse
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

import yaml

LIST = "docs/given_names.txt"

# The kinds a line of the list may name, and the kinds of declaration
# clang-tidy's findings name (as .clang-tidy's options set their case).
KINDS = {
    "type": ["class", "struct", "union", "enum", "type alias", "typedef", "type template parameter"],
    "function": ["function"],
    "method": ["method"],
    "member": ["private member", "protected member", "public member"],
    "parameter": ["parameter"],
    "variable": ["local variable"],
    "constant": ["constexpr variable", "global constant", "static constant", "class constant"],
    "namespace": ["namespace"],
}
LIST_KIND = {found: kind for kind, founds in KINDS.items() for found in founds}

CHECK = "readability-identifier-naming"
FINDING = re.compile(r"invalid case style for (?P<kind>[a-z ]+) '(?P<name>[^']+)'")
# The definition of a type: its keyword and its name.
TYPE_DEFINITION = re.compile(r"^\s*(?:template\s*<.*>\s*)?(class|struct|union|enum(?:\s+class|\s+struct)?)\s+"
                             r"(?:\[\[[^\]]*\]\]\s*)?([A-Za-z_][A-Za-z0-9_]*)\s*(?:final\s*)?(?::(?!:)|\{|$)")
PASCAL_CASE = re.compile(r"[A-Z][A-Za-z0-9]*")
NAME = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")


class CannotRun(Exception):
    pass


def read(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


def read_list(path):
    """The given names, as {kind: {name: line number}}, and the list's
    problems."""
    names = {k: {} for k in KINDS}
    problems = []
    try:
        lines = read(path).splitlines()
    except OSError as e:
        raise CannotRun(f"no list of given names: {e}")
    for number, line in enumerate(lines, 1):
        text = line.split("#", 1)[0].strip()
        if not text or text.startswith("=="):
            continue
        kind, colon, rest = text.partition(":")
        kind = kind.strip()
        if not colon or kind not in KINDS:
            problems.append(f"{LIST}:{number}: not a line \"kind: names\" of a known kind ({', '.join(KINDS)})")
            continue
        for name in rest.split():
            if not NAME.fullmatch(name):
                problems.append(f"{LIST}:{number}: '{name}' is not a name")
            elif name in names[kind]:
                problems.append(f"{LIST}:{number}: {kind} '{name}' is listed already, on line {names[kind][name]}")
            else:
                names[kind][name] = number
    return names, problems


def headers(src):
    found = []
    for d, dirs, files in os.walk(src):
        dirs.sort()
        found += [os.path.join(d, f) for f in sorted(files) if f.endswith(".h")]
    return found


def include_flags(build, src):
    """The -I and -isystem flags, and the language standard, of the build's
    sources under `src`, each once, in the order they first appear."""
    try:
        entries = json.loads(read(os.path.join(build, "compile_commands.json")))
    except (OSError, ValueError) as e:
        raise CannotRun(f"no compile commands in {build}: {e}")
    flags, seen = [], set()
    for e in entries:
        if not os.path.abspath(os.path.join(e["directory"], e["file"])).startswith(src + os.sep):
            continue
        args = e["arguments"] if "arguments" in e else shlex.split(e["command"])
        for i, a in enumerate(args):
            flag = None
            if a in ("-I", "-isystem") and i + 1 < len(args):
                flag = (a, os.path.join(e["directory"], args[i + 1]))
            elif a.startswith("-I"):
                flag = ("-I", os.path.join(e["directory"], a[2:]))
            elif a.startswith("-std="):
                flag = (a,)
            if flag and flag not in seen:
                seen.add(flag)
                flags.append(flag)
    if not flags:
        raise CannotRun(f"no source under {src} in {build}/compile_commands.json")
    return [part for flag in flags for part in flag]


def clang_tidy():
    for name in (os.environ.get("CLANG_TIDY"), "clang-tidy-14", "clang-tidy"):
        if name and shutil.which(name):
            return shutil.which(name)
    raise CannotRun("clang-tidy is not installed (scripts/install-deps.sh installs it)")


def posix_escape(text):
    """`text` as a regular expression of clang-tidy's (POSIX) kind."""
    return re.sub(r"([.^$*+?()\[\]{}|\\])", r"\\\1", text)


def tidy_findings(root, src, heads, flags):
    """clang-tidy's findings on the headers, as (file, line, kind, name,
    the style's spelling or None)."""
    style = os.path.join(root, ".clang-tidy")
    if not os.path.exists(style):
        raise CannotRun(f"no style in {style}")
    with tempfile.TemporaryDirectory() as tmp:
        source = os.path.join(tmp, "all_headers.cc")
        with open(source, "w", encoding="utf-8") as f:
            f.writelines(f'#include "{h}"\n' for h in heads)
        fixes_path = os.path.join(tmp, "fixes.yaml")
        # The style is named: clang-tidy would otherwise look for it beside
        # each header, and find none outside ROOT.
        proc = subprocess.run(
            [clang_tidy(), "--quiet", f"--config-file={style}", f"--header-filter=^{posix_escape(src)}/",
             f"--export-fixes={fixes_path}", source, "--"] + flags,
            capture_output=True, text=True)
        if proc.returncode != 0:
            raise CannotRun("clang-tidy could not read the headers:\n" + proc.stdout + proc.stderr)
        fixes = {}
        if os.path.exists(fixes_path):
            loader = getattr(yaml, "CSafeLoader", yaml.SafeLoader)
            fixes = yaml.load(read(fixes_path), Loader=loader) or {}
    found = []
    for d in fixes.get("Diagnostics", []):
        if d.get("DiagnosticName") != CHECK:
            continue
        message = d["DiagnosticMessage"]
        path = message["FilePath"]
        if not path:
            # A name the compiler makes up, as for the type of a constrained
            # `auto`: no header declares it.
            continue
        with open(path, "rb") as f:
            line = f.read(message["FileOffset"]).count(b"\n") + 1
        m = FINDING.search(message["Message"])
        kind, name = (m["kind"], m["name"]) if m else (message["Message"], "")
        spelling = [r["ReplacementText"] for r in message.get("Replacements", [])]
        found.append((os.path.relpath(path, root), line, kind, name, spelling[0] if spelling else None))
    return found


def type_findings(root, heads):
    """The types whose definitions name them off the style."""
    found = []
    for h in heads:
        for number, line in enumerate(read(h).splitlines(), 1):
            m = TYPE_DEFINITION.match(line)
            if m and not PASCAL_CASE.fullmatch(m[2]):
                found.append((os.path.relpath(h, root), number, m[1].split()[0], m[2], None))
    return found


def check(build, root):
    """The problems of the tree's names and of the list: lines to print."""
    root = os.path.abspath(root)
    src = os.path.join(root, "src")
    names, problems = read_list(os.path.join(root, LIST))
    heads = headers(src)

    held = set()
    for h in heads:
        held.update(NAME.findall(read(h)))
    for kind, listed in names.items():
        problems += [f"{LIST}:{number}: {kind} '{name}' is in no header under src/ any more"
                     for name, number in listed.items() if name not in held]

    findings = tidy_findings(root, src, heads, include_flags(build, src))
    reported = {(path, name) for path, _, _, name, _ in findings}
    findings += [f for f in type_findings(root, heads) if (f[0], f[3]) not in reported]
    lapses = []
    for path, line, kind, name, spelling in sorted(findings):
        if name in names.get(LIST_KIND.get(kind), {}):
            continue
        text = f"{path}:{line}: {kind} '{name}'"
        lapses.append(text + (f", which the style spells '{spelling}'" if spelling else ""))
    return lapses + problems


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("build")
    ap.add_argument("root", nargs="?", default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    opts = ap.parse_args()
    try:
        problems = check(opts.build, opts.root)
    except CannotRun as e:
        print(f"naming: {e}", file=sys.stderr)
        return 2
    for p in problems:
        print(p, file=sys.stderr)
    if problems:
        print(f"naming: {len(problems)} problem{'s' if len(problems) > 1 else ''}")
    else:
        print("naming: every name keeps the style")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
