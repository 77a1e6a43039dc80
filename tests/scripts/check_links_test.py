#!/usr/bin/env python3
"""The link checker passes a tree whose Markdown links all resolve and
reports each planted broken or absolute link, file and line.

    check_links_test.py CHECKER
"""

import os
import subprocess
import sys
import tempfile
import unittest

CHECKER = ""

FIXTURE = {
    "README.md": (
        "# A project\n"
        "The map: [architecture](docs/ARCHITECTURE.md), the tests' [rules](tests/README.md#labels).\n"
        "A [web page](https://example.org/x) and a [section](#a-project) are not checked.\n"
        "`/dev/null` in code is fine, and so is a [link in code](`/nowhere/file`) span.\n"
        "```\n[not a link](/nowhere)\n```\n"
        "[defined]: docs/ARCHITECTURE.md\n"
    ),
    "docs/ARCHITECTURE.md": "See the [readme](../README.md) and [tests](../tests/).\n",
    "tests/README.md": "# Tests\n## Labels\n",
}


class CheckLinksTest(unittest.TestCase):
    def tree(self, extra=None):
        root = tempfile.mkdtemp()
        self.addCleanup(lambda: subprocess.run(["rm", "-rf", root], check=False))
        for name, text in {**FIXTURE, **(extra or {})}.items():
            os.makedirs(os.path.join(root, os.path.dirname(name)), exist_ok=True)
            with open(os.path.join(root, name), "w", encoding="utf-8") as handle:
                handle.write(text)
        return root

    def check(self, root):
        result = subprocess.run([sys.executable, CHECKER, root], capture_output=True, text=True)
        return result.returncode, result.stdout

    def test_a_tree_whose_links_resolve_passes(self):
        self.assertEqual(self.check(self.tree()), (0, ""))

    def test_each_planted_link_is_reported_with_its_file_and_line(self):
        cases = [
            ("docs/Guide.md", "one\n[map](/home/someone/ARCHITECTURE.md)\n", "docs/Guide.md:2: links to an absolute path"),
            ("docs/Guide.md", "[gone](missing.md)\n", "docs/Guide.md:1: links to a file that does not exist: missing.md"),
            ("docs/Guide.md", "[up](../docs/Missing.md#part)\n", "does not exist: ../docs/Missing.md#part"),
            ("docs/Guide.md", "[ref]: ../nowhere/\n", "docs/Guide.md:1: links to a file that does not exist"),
        ]
        for name, text, expected in cases:
            with self.subTest(text=text):
                status, output = self.check(self.tree({name: text}))
                self.assertEqual(status, 1)
                self.assertIn(expected, output)


if __name__ == "__main__":
    CHECKER = sys.argv.pop(1)
    unittest.main()
