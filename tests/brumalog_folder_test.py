#!/usr/bin/env python3
"""Tests of tools/brumalog_tools/folder.py, the tools' model of a sensor's folder:
its AL_Config.txt as the program reads it, the did kept beside it, its month
files and the months their names give, and the names folders are shown by."""

import os
import shutil
import sys
import tempfile
import unittest

TOP = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))
sys.path.insert(0, os.path.join(TOP, "tools"))
sys.dont_write_bytecode = True
from brumalog_tools import folder as bf  # noqa: E402
from brumalog_tools import month as bm  # noqa: E402


class FolderTest(unittest.TestCase):
    def setUp(self):
        self.path = tempfile.mkdtemp(prefix="brumalog-folder-test.")
        self.addCleanup(shutil.rmtree, self.path)
        self.folder = bf.Folder(self.path)

    def put(self, name, data):
        with open(os.path.join(self.path, name), "wb") as f:
            f.write(data)

    def read(self, name):
        with open(os.path.join(self.path, name), "rb") as f:
            return f.read()


class ConfigTest(FolderTest):
    def test_the_address_as_the_program_reads_it(self):
        cases = [
            (b"192.168.1.50\r\n", "192.168.1.50"),
            (b"192.168.1.50", "192.168.1.50"),
            (b"10.0.0.1\nsecond line\n", "10.0.0.1"),
            (b"10.0.0.1\x1a trailing", "10.0.0.1"),  # byte 26 ends it, as in the program
            (b"\r\n10.0.0.1\r\n", ""),
            (b"", ""),
            (b"capteur-\xe9t\xe9\r\n", "capteur-\xe9t\xe9"),  # each byte one character
        ]
        for data, address in cases:
            with self.subTest(data=data):
                self.put("AL_Config.txt", data)
                self.assertEqual(self.folder.config_address(), address)

    def test_no_config(self):
        with self.assertRaises(FileNotFoundError):
            self.folder.config_address()

    def test_written_as_the_dialogue_writes_it(self):
        self.put("AL_Config.txt", b"10.0.0.1\r\n")
        self.folder.write_config("10.77.0.10")
        self.assertEqual(self.read("AL_Config.txt"), b"10.77.0.10\r\n")
        self.assertEqual(self.folder.config_address(), "10.77.0.10")
        self.assertEqual(sorted(os.listdir(self.path)), ["AL_Config.txt"])


class DidTest(FolderTest):
    def test_the_kept_did(self):
        # (the file's bytes, the did read, or None when the file holds none)
        cases = [
            (b"001D0A100001\n", "001D0A100001"),
            (b"001D0A100001", "001D0A100001"),
            (b"!" + b"~" * 63 + b"\n", "!" + "~" * 63),
            (b"", None),
            (b"\n", None),
            (b"a" * 65 + b"\n", None),
            (b"two words\n", None),
            (b"001D0A100001\n\n", None),
            (b"001D0A100001\r\n", None),
            (b"d\xe9j\xe0\n", None),
            (b"\x1b]0;title\x07\n", None),
        ]
        for data, did in cases:
            with self.subTest(data=data):
                self.put("brumalog-find.did", data)
                if did is None:
                    with self.assertRaises(bf.BadDidFile) as raised:
                        self.folder.kept_did()
                    self.assertIn(self.folder.did_path, str(raised.exception))
                else:
                    self.assertEqual(self.folder.kept_did(), did)

    def test_kept_then_forgotten(self):
        self.assertIsNone(self.folder.kept_did())
        self.folder.keep_did("001D0A100001")
        self.assertEqual(self.read("brumalog-find.did"), b"001D0A100001\n")
        self.assertEqual(self.folder.kept_did(), "001D0A100001")
        self.folder.forget_did()
        self.folder.forget_did()  # nothing left to forget: no error
        self.assertIsNone(self.folder.kept_did())
        self.assertEqual(os.listdir(self.path), [])

    def test_what_a_sensor_sends_is_kept_only_as_a_plain_word(self):
        for did, keepable in [("001D0A100001", True), ("x" * 64, True), ("x" * 65, False),
                              ("", False), (None, False), ("a b", False), ("a\nb", False),
                              ("\u00e9t\u00e9", False)]:
            with self.subTest(did=did):
                self.assertEqual(bf.keepable_did(did), keepable)


class MonthFilesTest(FolderTest):
    def test_oldest_first_and_nothing_else(self):
        for name in ["AL_2024-05.txt", "AL_2023-12.txt", "AL_Config.txt", "brumalog-find.did",
                     "AL_2024-01.txt.bak", ".AL_2024-02.txt.1a2b3c4d.tmp", "AL_2024-1.txt"]:
            self.put(name, b"")
        os.mkdir(os.path.join(self.path, "AL_2024-03.txt"))  # a folder, not a month file
        self.assertEqual(self.folder.month_files(),
                         [os.path.join(self.path, n) for n in ["AL_2023-12.txt", "AL_2024-05.txt"]])
        self.assertEqual(self.folder.month_file(2024, 6), os.path.join(self.path, "AL_2024-06.txt"))

    def test_a_folder_without_month_files(self):
        self.put("AL_Config.txt", b"10.0.0.1\r\n")
        with self.assertRaises(bm.MonthFileError) as raised:
            self.folder.month_files()
        self.assertIn("no month file", str(raised.exception))

    def test_the_month_a_file_name_gives(self):
        cases = [
            ("AL_2024-05.txt", (2024, 5)),
            ("AL_0000-13.txt", (0, 13)),  # digits as written: the caller tells it is no month
            ("copy of AL_2024-10.txt.bak", (2024, 10)),
            ("AL_2024-1.txt", None),
            ("AL_Config.txt", None),
            ("al_2024-05.txt", None),
            ("AL_\u0662\u0660\u0662\u0664-05.txt", None),  # other digits than 0-9
        ]
        for name, month in cases:
            with self.subTest(name=name):
                self.assertEqual(bm.name_month(name), month)
                self.assertEqual(bm.is_month_file_name(name), name in ("AL_2024-05.txt",
                                                                       "AL_0000-13.txt"))


class DisplayNameTest(unittest.TestCase):
    def test_names_folders_are_shown_by(self):
        here = os.getcwd()
        cases = [
            (["/a/indoor", "/b/outdoor"], ["indoor", "outdoor"]),
            (["/a/home", "/b/home", "/c/garden"], ["/a/home", "/b/home", "garden"]),
            (["/a/home/", "/b/home"], ["/a/home", "/b/home"]),
            (["outdoor/"], ["outdoor"]),
            (["."], [os.path.basename(here) or here]),
            (["/"], ["/"]),
        ]
        for paths, names in cases:
            with self.subTest(paths=paths):
                self.assertEqual(bf.display_names(paths), names)


if __name__ == "__main__":
    unittest.main()
