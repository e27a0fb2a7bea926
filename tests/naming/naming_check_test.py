"""The naming check (scripts/naming_check.py) on a small tree with the
project's own style: it passes the tree as written, given names and
accessors included, and names the place and the name of each lapse and
each wrong line of the list."""

import json
import os
import shutil
import tempfile
import unittest

import naming_check

STYLE = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(naming_check.__file__))), ".clang-tidy")

HEADER = """#pragma once
namespace pkg {
inline constexpr int kLimit = 3;
struct Record {
  int plain_field = 0;
  int GivenField = 0;
};
class Counter {
 public:
  int Add(int step_size) {
    const int twice = step_size * 2;
    count_ += twice;
    return count_;
  }
  int count() const { return count_; }
  void givenMethod();

 private:
  static const int kStart;
  int count_ = 0;
};
class Later;
class Later {};
}  // namespace pkg
"""

LIST = """# Kept names.
== Given
member: GivenField
method: count givenMethod
"""


def check(header_tail="", names=LIST):
    """The problems of the tree whose header is HEADER with `header_tail`
    after it, and whose list of given names is `names`."""
    with tempfile.TemporaryDirectory() as root:
        os.makedirs(os.path.join(root, "src", "pkg"))
        os.makedirs(os.path.join(root, "docs"))
        shutil.copy(STYLE, os.path.join(root, ".clang-tidy"))
        with open(os.path.join(root, "src", "pkg", "a.h"), "w") as f:
            f.write(HEADER + header_tail)
        with open(os.path.join(root, "docs", "given_names.txt"), "w") as f:
            f.write(names)
        source = os.path.join(root, "src", "pkg", "a.cc")
        command = ["c++", "-std=c++20", "-I", os.path.join(root, "src"), "-c", source, "-o", "a.o"]
        with open(os.path.join(root, "compile_commands.json"), "w") as f:
            json.dump([{"directory": root, "arguments": command, "file": source}], f)
        return naming_check.check(root, root)


class NamingCheckTest(unittest.TestCase):
    def test_tree_as_written_passes(self):
        self.assertEqual(check(), [])

    def test_lapses(self):
        # (what the header adds, words the one problem must hold)
        first = len(HEADER.splitlines()) + 1
        cases = [
            ("private member in camel case", "class Budget {\n  int floorUnits_ = 0;\n};\n",
             [f"src/pkg/a.h:{first + 1}", "private member 'floorUnits_'", "'floor_units_'"]),
            ("method in lower camel case", "struct S {\n  void doIt();\n};\n", ["method 'doIt'", "'DoIt'"]),
            ("function in snake case", "void do_it();\n", ["function 'do_it'"]),
            ("public field in camel case", "struct T {\n  int gapAt = 0;\n};\n", ["public member 'gapAt'"]),
            ("constant without its k", "inline constexpr int limit = 1;\n", ["constexpr variable 'limit'"]),
            ("static constant in a function", "inline int F() {\n  static const int table = 1;\n  return table;\n}\n",
             ["static constant 'table'", "'kTable'"]),
            ("parameter with a trailing underscore", "void Take(int count_);\n", ["parameter 'count_'"]),
            ("local in camel case", "inline int G() {\n  int someValue = 1;\n  return someValue;\n}\n",
             ["local variable 'someValue'"]),
            ("type declared before it is defined", "class lowerThing;\nclass lowerThing {};\n",
             [f"src/pkg/a.h:{first + 1}", "class 'lowerThing'"]),
            ("namespace in camel case", "namespace BadSpace {}\n", ["namespace 'BadSpace'"]),
            ("given name of another kind", "class U {\n  int count = 0;\n};\n", ["private member 'count'"]),
        ]
        for name, tail, words in cases:
            with self.subTest(name):
                problems = check(tail)
                self.assertEqual(len(problems), 1, problems)
                for w in words:
                    self.assertIn(w, problems[0])

    def test_list_refused(self):
        cases = [
            ("name no header holds", LIST + "method: gone\n", ["docs/given_names.txt:5", "'gone'", "no header"]),
            ("name listed twice", LIST + "member: GivenField\n", ["docs/given_names.txt:5", "listed already, on line 3"]),
            ("unknown kind", LIST + "thing: Later\n", ["docs/given_names.txt:5", "known kind"]),
        ]
        for name, names, words in cases:
            with self.subTest(name):
                problems = check(names=names)
                self.assertEqual(len(problems), 1, problems)
                for w in words:
                    self.assertIn(w, problems[0])

    def test_header_that_does_not_compile_cannot_run(self):
        # Its names were not all read, so passing it would say nothing.
        with self.assertRaisesRegex(naming_check.CannotRun, "undeclared_thing"):
            check("inline int H() { return undeclared_thing; }\n")

    def test_no_compile_commands_cannot_run(self):
        with tempfile.TemporaryDirectory() as root:
            os.makedirs(os.path.join(root, "src"))
            os.makedirs(os.path.join(root, "docs"))
            open(os.path.join(root, "docs", "given_names.txt"), "w").close()
            with self.assertRaisesRegex(naming_check.CannotRun, "no compile commands"):
                naming_check.check(root, root)


if __name__ == "__main__":
    unittest.main()
