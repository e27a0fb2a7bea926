"""The format check (scripts/format_check.py) on a small tree with the
project's own .clang-format: it passes a file as clang-format writes it,
and names each file that is not, and only those."""

import os
import shutil
import tempfile
import unittest

import format_check

STYLE = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(format_check.__file__))), ".clang-format")

KEPT = """#pragma once
namespace pkg {
inline int Twice(int n) { return n * 2; }
}  // namespace pkg
"""


class FormatCheck(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="format-check-")
        self.addCleanup(shutil.rmtree, self.root)
        shutil.copy(STYLE, os.path.join(self.root, ".clang-format"))
        self.write("src/pkg/kept.h", KEPT)

    def write(self, path, text):
        full = os.path.join(self.root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write(text)

    def test_a_formatted_tree_passes(self):
        self.assertEqual(format_check.check(self.root), [])

    def test_each_lapse_is_named_once_with_its_file(self):
        cases = {
            "tests/pkg/spaces_test.cc": "int  main( ) {return 0;}\n",
            "bench/pkg/long_bench.cc": "int f(int a, int b, int c) { return a + b + c; }" + " " * 80 + "// x\n",
            "src/pkg/indent.cc": "namespace pkg {\n    int x = 1;\n}  // namespace pkg\n",
        }
        for path, text in cases.items():
            self.write(path, text)
        self.write("src/pkg/notes.txt", "  not  C++  ")
        found = format_check.check(self.root)
        self.assertEqual(sorted(p.split(":")[0] for p in found), sorted(cases))


if __name__ == "__main__":
    unittest.main()
