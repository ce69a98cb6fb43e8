#!/usr/bin/env python3
"""Holds docs/month-file.md to the program: the header block that its table of
columns makes, by the centring rule it states, is byte for byte the one the
program writes (tests/fixtures/header_block_26_members.txt, which
recording_test holds to the program); the block it shows is that one too; and
its member names, kinds and labels are those of the program's catalogue and
of the tools' reader."""

import os
import re
import sys
import unittest

TOP = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))
sys.path.insert(0, os.path.join(TOP, "tools"))
sys.dont_write_bytecode = True
from brumalog_tools import month  # noqa: E402

ROW = re.compile(r"^\| (\d+) \| `([^`]+)` \| ([A-Z]) \| (.*?) \| (.*?) \| (.*?) \| `\"(.*)\"` \| .* \|$")


def read(path: str) -> bytes:
    with open(os.path.join(TOP, path), "rb") as f:
        return f.read()


def label(cell: str) -> str:
    return cell.strip().strip("`")


def doc_columns() -> list[tuple[str, str, str, str, str, str]]:
    """(member, kind, label 1, label 2, label 3, unit text) of the doc's table."""
    rows = []
    for line in read("docs/month-file.md").decode("utf-8").splitlines():
        m = ROW.match(line)
        if m:
            if int(m.group(1)) != len(rows) + 1:
                raise AssertionError(f"docs/month-file.md: row {m.group(1)} out of order")
            rows.append((m.group(2), m.group(3), label(m.group(4)), label(m.group(5)),
                         label(m.group(6)), m.group(7)))
    return rows


def centred(text: bytes) -> bytes:
    """A cell by the doc's rule: an odd blank goes left; 7 bytes or more stay whole."""
    if len(text) >= 7:
        return text
    return b" " * ((7 - len(text) + 1) // 2) + text + b" " * ((7 - len(text)) // 2)


class MonthFileDocTest(unittest.TestCase):
    def setUp(self) -> None:
        self.columns = doc_columns()
        self.header = read("tests/fixtures/header_block_26_members.txt")

    def test_the_table_makes_the_programs_header_block(self) -> None:
        self.assertEqual(len(self.columns), 24)
        dashes = b"-" * 16 + b";" + b"-------;" * len(self.columns)
        lines = [dashes]
        for i, first in enumerate([b"   Date/Heure   ;"] + [b" " * 16 + b";"] * 3):
            lines.append(first + b"".join(centred(c[2 + i].encode("utf-8")) + b";"
                                          for c in self.columns))
        lines.append(dashes)
        self.assertEqual(b"".join(line + b"\r\n" for line in lines), self.header)

    def test_the_block_shown_is_the_programs(self) -> None:
        doc = read("docs/month-file.md").decode("utf-8")
        shown = re.search(r"```text\n(----------------;.*?)```", doc, re.S)
        assert shown is not None, "docs/month-file.md shows no header block"
        self.assertEqual(shown.group(1).encode("utf-8"), self.header.replace(b"\r\n", b"\n"))

    def test_names_kinds_and_labels_are_the_catalogues(self) -> None:
        catalogue = re.findall(r'\{"(\w+)", \'([A-Z])\', "([^"]*)", "([^"]*)", "([^"]*)", \w+\}',
                               read("src/log/catalogue.cpp").decode("utf-8"))
        self.assertEqual([c[:5] for c in self.columns], catalogue)
        reader = [(c[0], c[1], " ".join(filter(None, c[2:5]))) for c in self.columns]
        self.assertEqual(reader, [tuple(entry) for entry in month.CATALOGUE])


if __name__ == "__main__":
    unittest.main()
