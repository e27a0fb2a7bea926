"""The example check (scripts/header_examples.py) on a small tree: it
passes examples that compile, and fails naming the header's own line where
one does not or where the tree holds none."""

import json
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.environ.get("VX_SCRIPTS", "../../scripts"), "header_examples.py")

GOOD = """// Adds.
//
// Example:
//
//   int Three() { return a::Add(1, 2); }
//
// Prose after the example is not compiled.
#pragma once
namespace a {
inline int Add(int x, int y) { return x + y; }
}  // namespace a
"""

# The example calls a function the header does not declare.
BROKEN = """// Subtracts.
//
// Example:
//
//   int One() {
//     return a::Sub(2, 1);
//   }
#pragma once
namespace a {
inline int Subtract(int x, int y) { return x - y; }
}  // namespace a
"""


def run(headers):
    """The check's exit code and output on a tree of the given headers
    (name -> text) in one package, beside the source a.cc."""
    with tempfile.TemporaryDirectory() as root:
        pkg = os.path.join(root, "src", "a")
        os.makedirs(pkg)
        for name, text in {**headers, "a.cc": ""}.items():
            with open(os.path.join(pkg, name), "w") as f:
                f.write(text)
        source = os.path.join(pkg, "a.cc")
        command = [os.environ.get("CXX", "c++"), "-std=c++20", "-Wall", "-Werror", "-I" + os.path.join(root, "src"),
                   "-c", source, "-o", "a.o"]
        with open(os.path.join(root, "compile_commands.json"), "w") as f:
            json.dump([{"directory": root, "arguments": command, "file": source}], f)
        proc = subprocess.run([sys.executable, SCRIPT, root, root], capture_output=True, text=True)
        return proc.returncode, proc.stdout + proc.stderr


class HeaderExamplesTest(unittest.TestCase):
    def test_example_that_compiles_passes(self):
        code, out = run({"add.h": GOOD})
        self.assertEqual(code, 0, out)
        self.assertIn("1 examples, 0 failed", out)

    def test_broken_example_fails_at_its_line(self):
        code, out = run({"add.h": GOOD, "sub.h": BROKEN})
        self.assertEqual(code, 1, out)
        self.assertIn("sub.h:6:", out)
        self.assertIn("FAILED a/sub.h", out)
        self.assertNotIn("FAILED a/add.h", out)

    def test_tree_without_examples_fails(self):
        code, out = run({"add.h": GOOD.replace("// Example:", "// For example:")})
        self.assertEqual(code, 1, out)
        self.assertIn("no example", out)


if __name__ == "__main__":
    unittest.main()
