"""The layer check (scripts/layers.py) on a small tree: it passes the tree as
written and names the file, the line and both layers of each include that
runs against the order."""

import os
import tempfile
import unittest

import layers

DOC = """# Architecture

### Layers

| Layer | Packages and schemas, bottom first | Stands on |
|---|---|---|
| `base` | `util/a`, `util/b` | |
| `schema` | `proto_s` | |
| `top` | `app` | `base`, `schema` |

## Next section
"""

PROTO_CMAKE = "vx_proto(proto_s ROOT ${CMAKE_CURRENT_SOURCE_DIR} FILES s/s.proto)\n"

# path -> text; a package is a folder with a CMakeLists.txt.
TREE = {
    "docs/architecture.md": DOC,
    "proto/CMakeLists.txt": PROTO_CMAKE,
    "proto/s/s.proto": 'syntax = "proto3";\n',
    "src/util/a/CMakeLists.txt": "vx_library(a SOURCES a.cc)\n",
    "src/util/a/a.h": "#pragma once\n",
    "src/util/a/a.cc": '#include "util/a/a.h"\n',
    "src/util/b/CMakeLists.txt": "# generates table.inc\nvx_library(b SOURCES b.cc)\n",
    "src/util/b/b.h": '#pragma once\n#include <string>\n#include "util/a/a.h"\n',
    "src/util/b/b.cc": '#include "util/b/b.h"\n#include "table.inc"\n',
    "src/app/CMakeLists.txt": "vx_library(app SOURCES app.cc)\n",
    "src/app/app.h": '#pragma once\n#include "s/s.pb.h"\n',
    "src/app/app.cc": '#include "app/app.h"\n#include "util/b/b.h"\n',
}


def check(changes):
    with tempfile.TemporaryDirectory() as root:
        for path, text in {**TREE, **changes}.items():
            if text is None:
                continue
            os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
            with open(os.path.join(root, path), "w") as f:
                f.write(text)
        return layers.check(root)


class LayersTest(unittest.TestCase):
    def test_tree_as_written_passes(self):
        self.assertEqual(check({}), [])

    def test_refused(self):
        # (what is changed, words each problem must hold)
        cases = [
            ("upward include",
             {"src/util/a/a.h": '#pragma once\n\n#include "app/app.h"\n'},
             ["src/util/a/a.h:3", "util/a (layer base)", "app/app.h", "app (layer top)"]),
            ("include of a package listed later in the same layer",
             {"src/util/a/a.cc": '#include "util/b/b.h"\n'},
             ["src/util/a/a.cc:1", "util/b (layer base)"]),
            ("schema the layer does not stand on",
             {"src/util/b/b.cc": '#include "s/s.pb.h"\n'},
             ["src/util/b/b.cc:1", "proto_s (layer schema)"]),
            ("schema importing upward",
             {"proto/CMakeLists.txt": PROTO_CMAKE + "vx_proto(proto_t ROOT ${CMAKE_CURRENT_SOURCE_DIR} FILES t.proto)\n",
              "proto/s/s.proto": 'syntax = "proto3";\nimport "t.proto";\n',
              "proto/t.proto": 'syntax = "proto3";\n',
              "docs/architecture.md": DOC.replace("| `top` | `app` |", "| `top` | `proto_t`, `app` |")},
             ["proto/s/s.proto:2", "proto_s (layer schema)", "proto_t (layer top)"]),
            ("header not included by its path below src/",
             {"src/util/a/a.cc": '#include "a.h"\n'},
             ["src/util/a/a.cc:1", '"a.h"']),
            ("package in no layer",
             {"src/extra/CMakeLists.txt": "vx_library(extra SOURCES extra.cc)\n"},
             ["extra stands in no layer"]),
            ("layer naming a package that does not exist",
             {"src/util/b/CMakeLists.txt": None, "src/util/b/b.h": None, "src/util/b/b.cc": None,
              "src/app/app.cc": '#include "app/app.h"\n'},
             ["names util/b"]),
            ("layer standing on one above it",
             {"docs/architecture.md": DOC.replace("| `base` | `util/a`, `util/b` | |",
                                                  "| `base` | `util/a`, `util/b` | `top` |")},
             ["layer base stands on top"]),
        ]
        for name, changes, words in cases:
            with self.subTest(name):
                problems = check(changes)
                self.assertEqual(len(problems), 1, problems)
                for w in words:
                    self.assertIn(w, problems[0])


if __name__ == "__main__":
    unittest.main()
