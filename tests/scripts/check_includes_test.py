#!/usr/bin/env python3
"""The include checker passes a tree that keeps the dependency rules and
reports each planted upward or unlinked include, file and line.

    check_includes_test.py CHECKER SOURCE_ROOT
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

CHECKER = ""
SOURCE_ROOT = ""

# A small tree in the project's shape: every rule has a case in it.
FIXTURE = {
    "Platform/Text/CMakeLists.txt": "tavo_library(Platform_Text)\n",
    "Platform/Text/Hex.h": "#pragma once\n#include <string>\n",
    "Platform/Files/CMakeLists.txt": "tavo_library(Platform_Files)\n",
    "Platform/Files/UniqueFd.h": "#pragma once\n",
    "Platform/Bytes.h": "#pragma once\n#include <vector>\n",
    "ZorurAza/Storage/CMakeLists.txt": (
        "# Files are only used inside.\n"
        "tavo_library(ZorurAza_Storage DEPS Platform_Text\n"
        "             PRIVATE_DEPS Platform_Files)\n"
    ),
    "ZorurAza/Storage/Database.h": '#pragma once\n#include "Platform/Text/Hex.h"\n#include "Platform/Bytes.h"\n',
    "ZorurAza/Storage/Database.cpp": '#include "Database.h"\n#include "Platform/Files/UniqueFd.h"\n',
    "ZorurAza/Capture/CMakeLists.txt": "tavo_library(ZorurAza_Capture DEPS ZorurAza_Storage nlohmann_json::nlohmann_json)\n",
    "ZorurAza/Capture/CaptureStore.h": '#pragma once\n#include "ZorurAza/Storage/Database.h"\n',
    "ZorurAza/Capture/CaptureStore.cpp": (
        '#include "ZorurAza/Capture/CaptureStore.h"\n'
        '#include "Platform/Text/Hex.h"\n'
        "#include <nlohmann/json.hpp>\n"
    ),
    "tavo_helper/Core/CMakeLists.txt": "tavo_library(tavo_helper_Core DEPS ZorurAza_Capture)\n",
    "tavo_helper/Core/HelperCore.h": '#pragma once\n#include "ZorurAza/Capture/CaptureStore.h"\n',
    "tavo_helper/Core/HelperCore.cpp": '#include "tavo_helper/Core/HelperCore.h"\n',
    "tavo_helper/Views/Menu/CMakeLists.txt": "tavo_library(tavo_helper_Views_Menu DEPS tavo_helper_Core Qt6::Widgets)\n",
    "tavo_helper/Views/Menu/MenuWindow.cpp": '#include "tavo_helper/Core/HelperCore.h"\n#include <QWidget>\n',
    "tests/Support/CMakeLists.txt": "tavo_library(TestSupport DEPS Platform_Files)\n",
    "tests/Support/TemporaryFolder.h": "#pragma once\n",
    "tests/ZorurAza/Capture/CMakeLists.txt": "tavo_test(test_ZorurAza_Capture DEPS ZorurAza_Capture LABELS tsan)\n",
    "tests/ZorurAza/Capture/StoreFixture.h": '#pragma once\n#include "tests/Support/TemporaryFolder.h"\n',
    "tests/ZorurAza/Capture/CaptureStoreTest.cpp": (
        "#include <gtest/gtest.h>\n"
        '#include "StoreFixture.h"\n'
        '#include "ZorurAza/Capture/CaptureStore.h"\n'
        "#include <nlohmann/json.hpp>\n"
    ),
    "tests/tavo_helper/Core/CMakeLists.txt": "tavo_test(test_tavo_helper_Core DEPS tavo_helper_Core)\n",
    "tests/tavo_helper/Core/HelperCoreTest.cpp": '#include "tavo_helper/Core/HelperCore.h"\n',
}

# (file, planted include, what the report must say)
PLANTED = [
    ("ZorurAza/Storage/Database.cpp", '"tavo_helper/Core/HelperCore.h"', "upward, from ZorurAza* into tavo_helper/Core"),
    ("Platform/Text/Hex.h", '"ZorurAza/Storage/Database.h"', "upward, from Platform into ZorurAza*"),
    ("ZorurAza/Capture/CaptureStore.cpp", '"tests/Support/TemporaryFolder.h"', "upward"),
    ("ZorurAza/Storage/Database.cpp", '"ZorurAza/Capture/CaptureStore.h"', "ZorurAza_Storage does not link ZorurAza_Capture"),
    # A PRIVATE link is not passed on to the targets that link this one.
    ("ZorurAza/Capture/CaptureStore.cpp", '"Platform/Files/UniqueFd.h"', "ZorurAza_Capture does not link Platform_Files"),
    ("tavo_helper/Core/HelperCore.cpp", "<QString>", "may include Qt"),
    ("Platform/Text/Hex.h", "<nlohmann/json.hpp>", "Platform_Text does not link nlohmann_json"),
    ("tests/ZorurAza/Capture/CaptureStoreTest.cpp", '"tavo_helper/Core/HelperCore.h"',
     "test_ZorurAza_Capture does not link tavo_helper_Core"),
    # A test's own helpers belong to its test, not to every test.
    ("tests/tavo_helper/Core/HelperCoreTest.cpp", '"tests/ZorurAza/Capture/StoreFixture.h"',
     "test_tavo_helper_Core does not link test_ZorurAza_Capture"),
]


def run_checker(root, *options):
    return subprocess.run([sys.executable, CHECKER, "--root", root, *options], capture_output=True, text=True)


def plant(root, path, include):
    """Appends the include to the file; returns its line number."""
    with open(os.path.join(root, path), encoding="utf-8") as stream:
        count = len(stream.readlines())
    with open(os.path.join(root, path), "a", encoding="utf-8") as stream:
        stream.write(f"#include {include}\n")
    return count + 1


class FixtureTree(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.root = self.folder.name
        for path, text in FIXTURE.items():
            os.makedirs(os.path.dirname(os.path.join(self.root, path)), exist_ok=True)
            with open(os.path.join(self.root, path), "w", encoding="utf-8") as stream:
                stream.write(text)

    def tearDown(self):
        self.folder.cleanup()

    def test_a_tree_that_keeps_the_rules_passes(self):
        result = run_checker(self.root)
        self.assertEqual((result.returncode, result.stdout), (0, ""), result.stderr)

    def test_each_planted_include_fails_with_its_file_and_line(self):
        for path, include, reason in PLANTED:
            with self.subTest(path=path, include=include):
                with open(os.path.join(self.root, path), encoding="utf-8") as stream:
                    backup = stream.read()
                line = plant(self.root, path, include)
                result = run_checker(self.root)
                with open(os.path.join(self.root, path), "w", encoding="utf-8") as stream:
                    stream.write(backup)
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertEqual(result.stdout.count("\n"), 1, result.stdout)
                self.assertIn(f"{path}:{line}: includes {include}", result.stdout)
                self.assertIn(reason, result.stdout)

    def test_folders_only_leaves_outside_libraries_but_qt(self):
        plant(self.root, "Platform/Text/Hex.h", "<nlohmann/json.hpp>")
        self.assertEqual(run_checker(self.root, "--folders-only").returncode, 0)
        plant(self.root, "tavo_helper/Core/HelperCore.cpp", "<QObject>")
        self.assertEqual(run_checker(self.root, "--folders-only").returncode, 1)


class ProjectTree(unittest.TestCase):
    """The project's own CMakeLists.txt files are read as the fixture's are."""

    def test_planted_includes_in_a_copy_of_the_project_are_reported(self):
        with tempfile.TemporaryDirectory() as folder:
            root = os.path.join(folder, "copy")
            shutil.copytree(SOURCE_ROOT, root, ignore=shutil.ignore_patterns(".git", "build*"))
            before = run_checker(root).stdout

            def first(folder, suffix):
                return next(f"{folder}/{name}" for name in sorted(os.listdir(os.path.join(root, folder)))
                            if name.endswith(suffix))

            upward = (first("Platform/Text", ".cpp"), f'"{first("tavo_helper/Core", ".h")}"')
            unlinked = (first("ZorurAza/Storage", ".cpp"), f'"{first("ZorurAza/Network", ".h")}"')
            lines = [f"{path}:{plant(root, path, include)}: includes {include}" for path, include in (upward, unlinked)]
            result = run_checker(root)
            self.assertEqual(result.returncode, 1)
            for line in lines:
                self.assertNotIn(line, before)
                self.assertIn(line, result.stdout)
            self.assertIn("upward", next(l for l in result.stdout.splitlines() if l.startswith(lines[0])))
            self.assertIn("ZorurAza_Storage does not link ZorurAza_Network", result.stdout)


if __name__ == "__main__":
    CHECKER, SOURCE_ROOT = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
