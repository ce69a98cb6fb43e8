#!/usr/bin/env python3
"""brumalog.exe needs only the libraries every Windows has, and
scripts/package-windows makes the zip that holds the Brumalog folder with the
program and both texts, with Windows line ends, the program in it being the
cross-built one without its debugging sections. The texts agree with the zip
and with the README: the folder they say to extract into holds the program
where their commands name it, and they explain every line of the tables of
what a run says when something goes wrong (docs/troubleshooting.md).
Usage: package_test.py SOURCE_DIR BRUMALOG_EXE"""

import os
import re
import subprocess
import sys
import tempfile
import unittest
import zipfile

SOURCE, EXE = sys.argv[1], sys.argv[2]


class Package(unittest.TestCase):
    def test_the_program_imports_system_libraries_only(self):
        # objdump's labels are translated: read them in the C locale.
        dump = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", EXE], check=True,
                              capture_output=True, text=True,
                              env=dict(os.environ, LC_ALL="C")).stdout
        dlls = {line.split(":", 1)[1].strip().lower()
                for line in dump.splitlines() if "DLL Name:" in line}
        self.assertIn("kernel32.dll", dlls)
        # No C++ runtime, threads library or gcc support library to carry.
        self.assertLessEqual(dlls, {"kernel32.dll", "msvcrt.dll", "ws2_32.dll"})

    def test_the_zip_a_user_unpacks(self):
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, "brumalog-windows.zip")
            subprocess.run([os.path.join(SOURCE, "scripts", "package-windows"), EXE, out],
                           check=True, stdout=subprocess.DEVNULL)
            with zipfile.ZipFile(out) as z:
                names = sorted(n for n in z.namelist() if not n.endswith("/"))
                self.assertEqual(names, ["Brumalog/LISEZMOI.txt", "Brumalog/README.txt",
                                         "Brumalog/brumalog.exe"])
                program = z.read("Brumalog/brumalog.exe")
                self.assertEqual(program[:2], b"MZ")
                self.assertLess(len(program), os.path.getsize(EXE))
                for name, words in (("Brumalog/LISEZMOI.txt", "Premier lancement"),
                                    ("Brumalog/README.txt", "The first start")):
                    text = z.read(name)
                    self.assertTrue(text.startswith(b"\xef\xbb\xbf"), name)
                    body = text[3:].decode("utf-8")
                    self.assertIn(words, body)
                    self.assertIn("schtasks /Create /TN Brumalog", body)
                    # A scheduled task's standard error is kept only by a redirection.
                    self.assertIn('/TR "cmd /c C:\\Brumalog\\brumalog.exe 2>>', body)
                    self.assertNotIn("\n", body.replace("\r\n", ""), name + ": a bare line feed")
                    self.assertNotIn("AL_*", body, name + ": a pattern that takes in AL_Config.txt")
                    self.check_paths(name, body, z.namelist())
                    self.check_error_lines(name, body)

    def check_paths(self, name, body, members):
        # The folder the text says to extract into, and where the program
        # then stands.
        found = re.search(r"(?:Extract the zip into|Extrayez le zip dans) (C:\\\S*) ", body)
        self.assertIsNotNone(found, name + ": where to extract the zip")
        member = next(m for m in members if m.endswith("brumalog.exe"))
        program = found.group(1).rstrip("\\") + "\\" + member.replace("/", "\\")
        # Every path of the program that holds no blank (those that do are
        # examples of another folder) is where the zip put it, and the folder
        # a command goes into (cd /d) is its folder.
        named = re.findall(r"C:\\[^\s\"]*brumalog\.exe", body)
        self.assertTrue(named, name)
        for path in named:
            self.assertEqual(path, program, name)
        folder = program.rsplit("\\", 1)[0]
        for path in re.findall(r"cd /d (C:\\[^\s\"]*)", body):
            self.assertEqual(path, folder, name)

    def check_error_lines(self, name, body):
        with open(os.path.join(SOURCE, "docs", "troubleshooting.md"), encoding="utf-8") as f:
            readme = f.read()
        section = readme.split("## What the program says", 1)[1].split("\n#", 1)[0]
        lines = [line for row in re.findall(r"^\| (`.*?) \|", section, re.M)
                 for line in re.findall(r"`([^`]+)`", row)]
        self.assertGreaterEqual(len(lines), 10, "the tables of docs/troubleshooting.md")
        for line in lines:
            self.assertTrue(line in body, f"{name} does not explain: {line}")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
