#!/usr/bin/python3
"""Checks the includes of src/ against the order of layers.

    scripts/layers.py [repository root]

The order is the table under "### Layers" in docs/architecture.md; this
reads it from there, so the document and the tree cannot drift apart. A
package may include its own headers, those of the packages listed before it
in its own layer, and those of every layer its layer stands on, directly or
through the layers below. A schema (a library of proto/CMakeLists.txt) is
included by its generated headers and imports other schemas by the same
rule. Every package under src/ and every schema stands in exactly one layer.

Prints one line per problem and exits 1 when there is one.
"""

import os
import re
import sys

DOC = "docs/architecture.md"
HEADING = "### Layers"
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
IMPORT = re.compile(r'^\s*import\s+(?:public\s+|weak\s+)?"([^"]+)"\s*;')
SOURCE_SUFFIXES = (".h", ".cc", ".inc")


class Layer:
    def __init__(self, name, members, stands_on):
        self.name = name
        self.members = members
        self.stands_on = stands_on


def read_layers(doc_text):
    """The layers of the table under HEADING, bottom first, and the problems
    of the table itself."""
    lines = doc_text.split("\n")
    try:
        start = lines.index(HEADING)
    except ValueError:
        return [], [f"{DOC}: no section {HEADING!r}"]
    rows = []
    for line in lines[start + 1:]:
        if line.startswith("#"):
            break
        if line.startswith("|"):
            rows.append([c.strip() for c in line.strip().strip("|").split("|")])
        elif rows:
            break  # the table ended
    if len(rows) < 3 or len(rows[0]) != 3:
        return [], [f"{DOC}: the table under {HEADING!r} needs the columns layer, packages, stands on"]
    layers, problems = [], []
    seen = set()
    for cells in rows[2:]:
        names = [re.findall(r"`([^`]+)`", c) for c in cells]
        if len(names[0]) != 1:
            problems.append(f"{DOC}: a row of {HEADING!r} names no single layer: {'|'.join(cells)}")
            continue
        name = names[0][0]
        for below in names[2]:
            if below not in seen:
                problems.append(f"{DOC}: layer {name} stands on {below}, which is not listed before it (the table goes bottom first)")
        seen.add(name)
        layers.append(Layer(name, names[1], [b for b in names[2] if b in seen]))
    return layers, problems


def read_schemas(root):
    """{library: (headers, import names, .proto paths)} from the vx_proto
    calls of proto/CMakeLists.txt."""
    proto_dir = os.path.join(root, "proto")
    with open(os.path.join(proto_dir, "CMakeLists.txt")) as f:
        text = re.sub(r"#.*", "", f.read())
    schemas = {}
    for call in re.findall(r"\bvx_proto\(([^)]*)\)", text):
        words = call.replace("${CMAKE_CURRENT_SOURCE_DIR}", proto_dir).split()
        name, grpc, key = words[0], "GRPC" in words, None
        proto_root, files = proto_dir, []
        for w in words[1:]:
            if w in ("ROOT", "FILES", "DEPS", "GRPC"):
                key = w
            elif key == "ROOT":
                proto_root = w
            elif key == "FILES":
                files.append(w)
        headers = set()
        for f in files:
            base = f[: -len(".proto")]
            headers.add(base + ".pb.h")
            if grpc:
                headers.add(base + ".grpc.pb.h")
        schemas[name] = (headers, set(files), [os.path.join(proto_root, f) for f in files])
    return schemas


def find_packages(src):
    """Every directory below src/ with a CMakeLists.txt, as its path below src/."""
    packages = set()
    for d, dirs, files in os.walk(src):
        dirs.sort()
        if "CMakeLists.txt" in files and d != src:
            packages.add(os.path.relpath(d, src))
    return packages


def owner(path, packages):
    """The package that holds `path` (below src/): the longest package path
    that is a folder of it."""
    d = os.path.dirname(path)
    while d and d not in packages:
        d = os.path.dirname(d)
    return d or None


def allowed_sets(layers):
    """{member: (layer name, what it may include)}."""
    below = {}  # layer name -> every member of it and of what it stands on
    out = {}
    for layer in layers:
        reach = set()
        for b in layer.stands_on:
            reach |= below[b]
        earlier = set()
        for m in layer.members:
            out[m] = (layer.name, reach | earlier)
            earlier.add(m)
        below[layer.name] = reach | earlier
    return out


def check(root):
    """The problems of the tree at `root`, as lines of text."""
    with open(os.path.join(root, DOC)) as f:
        layers, problems = read_layers(f.read())
    schemas = read_schemas(root)
    src = os.path.join(root, "src")
    packages = find_packages(src)

    placed = {}
    for layer in layers:
        for m in layer.members:
            if m in placed:
                problems.append(f"{DOC}: {m} stands in two layers, {placed[m]} and {layer.name}")
            placed[m] = layer.name
            if m not in packages and m not in schemas:
                problems.append(f"{DOC}: layer {layer.name} names {m}, which is no package under src/ and no schema")
    for m in sorted((packages | set(schemas)) - set(placed)):
        problems.append(f"{DOC}: {m} stands in no layer of {HEADING!r}")
    allowed = allowed_sets(layers)

    header_of = {h: lib for lib, (headers, _, _) in schemas.items() for h in headers}
    import_of = {i: lib for lib, (_, imports, _) in schemas.items() for i in imports}

    def judge(where, who, what, target):
        if target == who or who not in allowed:
            return
        layer, may = allowed[who]
        if target not in may:
            problems.append(f"{where}: {who} (layer {layer}) includes {what} of {target} "
                            f"(layer {placed.get(target, '?')}), which is not below it")

    for lib, (_, _, protos) in sorted(schemas.items()):
        for proto in protos:
            with open(proto) as f:
                for n, line in enumerate(f, 1):
                    m = IMPORT.match(line)
                    if m and m.group(1) in import_of:
                        judge(f"{os.path.relpath(proto, root)}:{n}", lib, m.group(1), import_of[m.group(1)])

    for d, dirs, files in os.walk(src):
        dirs.sort()
        for name in sorted(files):
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            path = os.path.join(d, name)
            rel = os.path.relpath(path, root)
            pkg = owner(os.path.relpath(path, src), packages)
            if pkg is None:
                problems.append(f"{rel}: stands in no package (no CMakeLists.txt above it below src/)")
                continue
            with open(os.path.join(src, pkg, "CMakeLists.txt")) as f:
                own_cmake = f.read()
            with open(path, errors="replace") as f:
                for n, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    h = m.group(1)
                    if h in header_of:
                        judge(f"{rel}:{n}", pkg, h, header_of[h])
                    elif os.path.isfile(os.path.join(src, h)) and owner(h, packages):
                        judge(f"{rel}:{n}", pkg, h, owner(h, packages))
                    elif "/" in h or h not in own_cmake:
                        # The package's own generated files are named in its
                        # CMakeLists.txt; anything else is included by its
                        # path below src/.
                        problems.append(f"{rel}:{n}: includes \"{h}\", which is no header of a package below "
                                        "src/, of a schema or that the package generates")
    return problems


def main(argv):
    root = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    problems = check(root)
    for p in problems:
        print(p)
    if problems:
        print(f"layers: {len(problems)} problem(s); the order is the table under {HEADING!r} in {DOC}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
