#!/usr/bin/env python3
"""The text check reports each string literal that names what only a Mac has,
file and line, and nothing in comments, #include lines, tests, or the names
that are true on Linux too.

    check_texts_test.py CHECKER
"""

import os
import subprocess
import sys
import tempfile
import unittest

CHECKER = ""

# Sources that must pass: every way a Mac word can sit outside a text.
CLEAN = {
    "tavo_helper/Views/Clean.cpp": (
        '#include "tavo_helper/Views/System Settings/Thing.h"\n'
        "// opens System Settings on a Mac; here it says so in words\n"
        "/* the menu bar, Touch ID\n   and iCloud Keychain */\n"
        'const char* a = "open when you log in";\n'
        'const char* b = "there is no Apple Notes on this computer. open tavo helper on the Mac that keeps your "\n'
        '                "notes.";\n'
        "const char quote = '\"'; const char* c = \"the tray\"; // this Mac\n"
        'const char* d = "run this once in a terminal.";\n'
        'const char* e = "Terminal=false\\n";  // a desktop entry key\n'
        'const char* f = "x-apple.systempreferences:Privacy";  // check-texts: not shown\n'
    ),
    "tests/tavo_helper/Views/ViewTest.cpp": 'const char* old = "this Mac";\n',
    "ZorurAzaDesign/Tokens.h": "int separators = 1'000'000; // ⌘\n",
    "standins/core/Core.cpp": 'const char* s = "macOS";\n',  # not a scanned folder
}

# (file, source, the line reported, the word reported)
PLANTED = [
    ("tavo_helper/Views/Welcome.cpp", 'x = "tavo helper stays in your menu bar";\n', 1, "menu bar"),
    ("tavo_helper/Model/Texts.h", 'inline const char* t =\n    "it reaches this device through iCloud "\n    "Keychain";\n',
     2, "iCloud"),
    ("Platform/Desktop/Words.cpp", 'auto s = R"(turn it on in System Settings)";\n', 1, "System Settings"),
    ("ZorurAzaImport/Error.cpp", 'throw Error("macOS refused");\n', 1, "macOS"),
    ("tavo_helper/App/Keys.h", 'constexpr const char* key = "\u2303\u2325\u2318N";\n', 1, "\u2318"),
    ("tavo_helper/Views/Import/Card.cpp", '/* a comment */ f("locked with Touch ID or your Mac\'s password");\n', 1,
     "your Mac"),
    ("tavo_helper/Views/Assistants/Set.cpp", 'f("run this once in Terminal.");\n', 1, "Terminal"),
    ("tavo_helper/Views/Import/Lower.cpp", 'f("readable by anyone at this mac");\n', 1, "this Mac"),
    ("tavo_helper/Views/Menu/Row.cpp", 'f(u8"open Login Items\u2026");\n', 1, "Login Items"),
    ("tavo_helper/Views/Mail/Card.cpp", 'f("allow Full Disk Access");\n', 1, "Full Disk Access"),
]


def run_checker(root, *folders):
    return subprocess.run([sys.executable, CHECKER, "--root", root, *folders], capture_output=True, text=True)


class FixtureTree(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.root = self.folder.name
        for path, text in CLEAN.items():
            self.write(path, text)

    def tearDown(self):
        self.folder.cleanup()

    def write(self, path, text):
        full = os.path.join(self.root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as stream:
            stream.write(text)

    def test_texts_that_say_the_linux_truth_pass(self):
        result = run_checker(self.root)
        self.assertEqual((result.returncode, result.stdout), (0, ""), result.stderr)

    def test_each_planted_word_fails_with_its_file_and_line(self):
        for path, source, line, word in PLANTED:
            with self.subTest(path=path):
                self.write(path, source)
                result = run_checker(self.root)
                os.remove(os.path.join(self.root, path))
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertEqual(result.stdout.count("\n"), 1, result.stdout)
                self.assertIn(f"{path}:{line}: text holds '{word}'", result.stdout)

    def test_named_folders_limit_the_scan(self):
        self.write("tavo_helper/Views/Menu/Row.cpp", 'f("open Login Items");\n')
        self.assertEqual(run_checker(self.root, "ZorurAzaDesign", "tavo_helper/Model").returncode, 0)
        self.assertEqual(run_checker(self.root, "tavo_helper/Views").returncode, 1)


if __name__ == "__main__":
    CHECKER = sys.argv[1]
    unittest.main(argv=sys.argv[:1], verbosity=2)
