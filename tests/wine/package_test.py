#!/usr/bin/env python3
"""brumalog.exe needs only the libraries every Windows has, and
scripts/package-windows makes the zip that holds the Brumalog folder with the
program and both texts, with Windows line ends, the program in it being the
cross-built one without its debugging sections.
Usage: package_test.py SOURCE_DIR BRUMALOG_EXE"""

import os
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


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
