#!/usr/bin/env python3
"""Tests of layering_check.py over small made-up source trees."""

import pathlib
import subprocess
import sys
import tempfile
import unittest

CHECK = pathlib.Path(__file__).with_name("layering_check.py")

# A tree that keeps the rule: every layer including its own and lower ones.
GOOD_TREE = {
    "base/failure.h": "#include <string>\n",
    "base/failure.cpp": '#include "base/failure.h"\n',
    "platform/file_system.h": '#include "base/failure.h"\n',
    "platform/file_system_posix.cpp": '#include <unistd.h>\n#include "platform/file_system.h"\n',
    "sensor/document.h": '#include "platform/file_system.h"\n',
    "time/local_time.h": '#include "base/failure.h"\n',
    "log/recording.cpp": '#include "sensor/document.h"\n#include "time/local_time.h"\n',
    "driver/run_sequence.cpp": '#include "log/recording.h"\n',
    "main.cpp": '#include "driver/run_sequence.h"\n#include "platform/file_system.h"\n',
}


def run_check(tree):
    with tempfile.TemporaryDirectory() as folder:
        src = pathlib.Path(folder) / "src"
        for name, text in tree.items():
            path = src / name
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text)
        done = subprocess.run([sys.executable, str(CHECK), str(src)], capture_output=True,
                              text=True)
        return done.returncode, done.stdout.replace(str(src) + "/", "")


def planted(name, text):
    tree = dict(GOOD_TREE)
    tree[name] = text
    return tree


class LayeringCheckTest(unittest.TestCase):
    def test_a_tree_that_keeps_the_order_passes(self):
        self.assertEqual(run_check(GOOD_TREE), (0, ""))

    def test_each_break_fails_naming_file_and_line(self):
        cases = [
            ("upward from base", "base/io_message.cpp",
             '#include <cstdio>\n\n#include "driver/failure.h"\n',
             "base/io_message.cpp:3:"),
            ("upward from platform", "platform/io_error_posix.cpp",
             '#include "platform/io_error.h"\n#include "sensor/json.h"\n',
             "platform/io_error_posix.cpp:2:"),
            ("peer sensor to time", "sensor/document.cpp",
             '#include "time/local_time.h"\n', "sensor/document.cpp:1:"),
            ("peer time to sensor", "time/local_time.cpp",
             '#include "sensor/json.h"\n', "time/local_time.cpp:1:"),
            ("log to driver", "log/cells.h", '// cells\n#include "driver/report.h"\n',
             "log/cells.h:2:"),
            ("a header in no layer", "log/cells.cpp", '#include "cells.h"\n',
             "log/cells.cpp:1:"),
            ("a file in no layer", "util/helper.cpp", '#include "base/failure.h"\n',
             "util/helper.cpp:0:"),
        ]
        for what, name, text, where in cases:
            with self.subTest(what):
                code, output = run_check(planted(name, text))
                self.assertEqual(code, 1, output)
                lines = output.splitlines()
                self.assertEqual(len(lines), 1, output)
                self.assertTrue(lines[0].startswith(where), output)

    def test_an_include_of_the_entry_from_driver_fails(self):
        code, output = run_check(planted("driver/first_run.cpp", '#include "main.cpp"\n'))
        self.assertEqual(code, 1)
        self.assertIn("driver/first_run.cpp:1:", output)

    def test_a_commented_out_include_is_not_read(self):
        code, output = run_check(planted("base/failure.cpp", '// #include "driver/report.h"\n'))
        self.assertEqual((code, output), (0, ""))


if __name__ == "__main__":
    unittest.main()
