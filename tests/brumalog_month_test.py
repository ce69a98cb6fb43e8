#!/usr/bin/env python3
"""Tests of tools/brumalog_tools/month.py, the month-file reader of the tools: the
UTC instant of a row's local time, and what a damaged line still gives."""

import datetime
import os
import re
import subprocess
import sys
import tempfile
import unittest

TOP = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))
sys.path.insert(0, os.path.join(TOP, "tools"))
sys.dont_write_bytecode = True
from brumalog_tools import month as bm  # noqa: E402

UTC = datetime.timezone.utc
TOOLS = os.path.join(TOP, "tools")


def at(text):
    return datetime.datetime.fromisoformat(text)


class InstantTest(unittest.TestCase):
    def test_local_times_back_to_their_instants(self):
        # Stamps and the local texts the recorder writes for them.
        cases = [
            (1705320000, "2024-01-15 13:00"),
            (1720958400, "2024-07-14 14:00"),
            (1711843140, "2024-03-31 00:59"),
            (1711843200, "2024-03-31 02:00"),  # last Sunday of March, 00:00 UTC
            (1711846800, "2024-03-31 03:00"),
            (1729990800, "2024-10-27 02:00"),
            (1704065400, "2024-01-01 00:30"),
            (1709163000, "2024-02-29 00:30"),
            (1719786600, "2024-07-01 00:30"),
            (946684800, "2000-01-01 01:00"),
            (954028740, "2000-03-26 00:59"),
            (954028800, "2000-03-26 02:00"),
            (972781200, "2000-10-29 02:00"),  # after the repeated hour of 2000
            (2147480040, "2038-01-19 03:14"),
        ]
        for stamp, local in cases:
            with self.subTest(local=local):
                self.assertEqual(bm.local_to_utc(at(local)),
                                 datetime.datetime.fromtimestamp(stamp, UTC))

    def test_repeated_hour_told_apart_by_row_order(self):
        resolver = bm.InstantResolver()
        locals_ = ["2024-10-27 01:50", "2024-10-27 01:55", "2024-10-27 01:00", "2024-10-27 01:55",
                   "2024-10-27 02:00"]
        got = [resolver.instant(at(t)).strftime("%d %H:%M") for t in locals_]
        self.assertEqual(got, ["26 23:50", "26 23:55", "27 00:00", "27 00:55", "27 01:00"])
        # Alone, a local time of that hour is its first instant, in summer time.
        self.assertEqual(bm.local_to_utc(at("2024-10-27 01:30")),
                         datetime.datetime(2024, 10, 26, 23, 30, tzinfo=UTC))


class DamagedLineTest(unittest.TestCase):
    def read(self, content):
        with tempfile.NamedTemporaryFile(suffix=".txt", delete=False) as f:
            f.write(content)
        self.addCleanup(os.unlink, f.name)
        with bm.MonthFile(f.name) as month:
            rows = [(r.line_number, r.local.strftime("%H:%M"), r.cells) for r in month]
            return month.columns, rows, month.skipped_count, month.describe_skipped()

    HEADER = ("----------------;-------;-------;\r\n   Date/Heure   ;  temp ;  pm_2p5;\r\n"
              "                ;       ;nowcast;\r\n                ;       ;       ;\r\n"
              "                ;  \u00b0C   ; \u00b5g/m\u00b3 ;\r\n"
              "----------------;-------;-------;\r\n").encode("utf-8")

    def test_columns_by_their_labels(self):
        columns, _, _, _ = self.read(self.HEADER)
        self.assertEqual([(c.name, c.kind, c.unit) for c in columns],
                         [("temp", "F", "\u00b0C"), ("pm_2p5_nowcast", "R", "\u00b5g/m\u00b3")])

    def test_what_each_line_gives(self):
        cases = [
            # line bytes after the header, rows (line, time, cells), unreadable count
            (b"01/05/2024 10:00;  20.0 ; ---- ;\r\n", [(7, "10:00", ["20.0", None])], 0),
            (b"01.05.2024 10h00;  \xe9t\xe9 ;  1.0  ;\r\n", [(7, "10:00", ["\u00e9t\u00e9", "1.0"])],
             0),
            (b"01/05/2024 10:00;  20.0 ;  1.0  ;  2.0  ;\r\n", [], 1),
            (b"01/05/2024 10:00;  20.0 ;  1.0  ;\r\n01/05/2024 10:05;  20", [(7, "10:00",
                                                                           ["20.0", "1.0"])], 1),
            # A run stopped in its row; the next run's row follows on the same line.
            (b"01/05/2024 10:00;  20.0 ;  101/05/2024 10:05;  21.0 ;  2.0  ;\r\n",
             [(7, "10:05", ["21.0", "2.0"])], 1),
            # A whole row whose line end was lost, and the next one.
            (b"01/05/2024 10:00;  20.0 ;  1.0  ;01/05/2024 10:05;  21.0 ;  2.0  ;\r\n",
             [(7, "10:00", ["20.0", "1.0"]), (7, "10:05", ["21.0", "2.0"])], 0),
            # What the recorder leaves after a row cut off by a power cut: the
            # next row on a line of its own, after a line end of its own.
            (b"01/05/2024 10:00;  20.0 ;  1\r\n01/05/2024 10:05;  21.0 ;  2.0  ;\r\n",
             [(8, "10:05", ["21.0", "2.0"])], 1),
            (b"\x00" * 211 + b"\r\n01/05/2024 10:05;  21.0 ;  2.0  ;\r\n",
             [(8, "10:05", ["21.0", "2.0"])], 1),
            (b"01/05/2024 10:00;  20.0 ;  1.0  ;\r\r\n01/05/2024 10:05;  21.0 ;  2.0  ;\r\n",
             [(8, "10:05", ["21.0", "2.0"])], 1),
            (b"x" * (bm.MAX_LINE * 3) + b"\r\n01/05/2024 10:05;  21.0 ;  2.0  ;\r\n",
             [(8, "10:05", ["21.0", "2.0"])], 1),
            # The first hours of the calendar have no instant an hour or two before.
            (b"01/01/0001 01:59;  20.0 ;  1.0  ;\r\n01/01/0001 02:00;  21.0 ;  2.0  ;\r\n",
             [(8, "02:00", ["21.0", "2.0"])], 1),
        ]
        for content, rows, unreadable in cases:
            with self.subTest(content=content[:60]):
                _, got, skipped, _ = self.read(self.HEADER + content)
                self.assertEqual(got, rows)
                self.assertEqual(skipped, unreadable)

    def test_skipped_rows_described(self):
        bad = b"01/05/2024 10:00;  20.0 ;\r\n"
        cases = [
            (0, ""),
            (1, "1 unreadable row skipped (line 7)"),
            (2, "2 unreadable rows skipped (lines 7, 8)"),
            # Only the first few line numbers are shown.
            (7, "7 unreadable rows skipped (lines 7, 8, 9, 10, 11, ...)"),
        ]
        for count, description in cases:
            with self.subTest(count=count):
                _, _, skipped, described = self.read(self.HEADER + bad * count)
                self.assertEqual((skipped, described), (count, description))

    def test_no_header(self):
        for content in [b"", b"01/05/2024 10:00;  20.0 ;\r\n", self.HEADER[:-40], b"\x00" * 10]:
            with self.subTest(content=content[:40]):
                with self.assertRaises(bm.MonthFileError) as failure:
                    self.read(content)
                self.assertEqual(str(failure.exception), bm.NO_HEADER)


class BlockReaderTest(unittest.TestCase):
    """The reader takes a file in chunks of whole lines: what a line gives must not
    depend on where a chunk ends, and reading on from a row's place must give
    what follows it."""

    HEADER = DamagedLineTest.HEADER
    ROWS = [
        b"27/10/2024 01:50;  20.0 ;  1.0  ;\r\n",
        b"27/10/2024 01:55;  20",  # cut off, the next row glued to it
        b"27/10/2024 01:00;  21.0 ; ---- ;\r\n",  # the hour written again, an hour later
        b"27/10/2024 01:05;  21.0 ;  2.0  ;27/10/2024 01:10;  22.0 ;  3.0  ;\r\n",
        b"27/10/2024 01:15;  1.0  ;  2.0  ;xy27/10/2024 01:20;\r\n",  # one cell too many
        b"27/10/2024 01:25;  1.0  ;\r\n",  # one too few: together, as many fields as two rows
        b"27/10/2024 01:30;  23.0 ;  4.0  ;\n",
        b"\r\n",
        b"27/10/2024 02:00;  24.0 ;  5.0  ;",  # the last line, without its end
    ]

    def write(self, content):
        with tempfile.NamedTemporaryFile(suffix=".txt", delete=False) as f:
            f.write(content)
        self.addCleanup(os.unlink, f.name)
        return f.name

    def read(self, path, chunk, after=None):
        with bm.MonthFile(path) as month:
            month._CHUNK = chunk
            if after is not None:
                month.resolver.seconds = after[2]
                month.read_after(after[0], after[1])
            rows = [(line, instant, fields[:-1], start, end)
                    for line, instant, fields, start, end in month.records()]
            return rows, month.skipped_lines

    def test_chunks_change_nothing(self):
        path = self.write(self.HEADER + b"".join(self.ROWS))
        whole, skipped = self.read(path, 1 << 20)
        self.assertEqual([(line, bm.stamp_text(datetime.datetime.fromtimestamp(instant, UTC)))
                          for line, instant, *_ in whole],
                         [(7, "2024-10-26 23:50"), (8, "2024-10-27 00:00"), (9, "2024-10-27 00:05"),
                          (9, "2024-10-27 00:10"), (12, "2024-10-27 00:30"),
                          (14, "2024-10-27 01:00")])
        self.assertEqual(skipped, [8, 10, 11, 13])
        for chunk in (1, 2, 7, 33, 64, 100):
            with self.subTest(chunk=chunk):
                self.assertEqual(self.read(path, chunk), (whole, skipped))

    def test_read_on_after_each_row(self):
        path = self.write(self.HEADER + b"".join(self.ROWS))
        whole, skipped = self.read(path, 1 << 20)
        with bm.MonthFile(path) as month:
            for line, instant, fields, start, end in whole:
                self.assertEqual(month.row_text(start, end), ";".join(fields) + ";")
        for k, (line, instant, _, _, end) in enumerate(whole):
            for chunk in (3, 1 << 20):
                with self.subTest(row=k, chunk=chunk):
                    rest, rest_skipped = self.read(path, chunk, (end, line, instant))
                    self.assertEqual(rest, whole[k + 1:])
                    self.assertEqual(rest_skipped, [n for n in skipped if n > line])

    def test_read_on_after_a_row_whose_line_end_came_later(self):
        # The row was read before its line end was written, then the file grew.
        row = b"27/10/2024 02:00;  24.0 ;  5.0  ;"
        path = self.write(self.HEADER + row)
        (line, instant, _, _, end), = self.read(path, 1 << 20)[0]
        with open(path, "ab") as f:
            f.write(b"\r\n27/10/2024 02:05;  25.0 ;  6.0  ;\r\n")
        rest, skipped = self.read(path, 1 << 20, (end, line, instant))
        self.assertEqual([(n, fields) for n, _, fields, _, _ in rest],
                         [(8, ["27/10/2024 02:05", "  25.0 ", "  6.0  "])])
        self.assertEqual(skipped, [])

    def test_a_date_and_a_time_seen_apart_make_no_time_before_the_first_one(self):
        # 01/01/0001 01:00 is no time, though that date and that hour are met apart.
        rows = (b"01/01/0001 03:00;  1.0  ;  1.0  ;\r\n01/01/2024 01:00;  2.0  ;  2.0  ;\r\n"
                b"01/01/0001 01:00;  3.0  ;  3.0  ;\r\n")
        path = self.write(self.HEADER + rows * 3)
        for chunk in (1, 1 << 15):
            with self.subTest(chunk=chunk):
                got, skipped = self.read(path, chunk)
                self.assertEqual([line for line, *_ in got], [7, 8, 10, 11, 13, 14])
                self.assertEqual(skipped, [9, 12, 15])

    def test_rows_as_written_read_whole(self):
        # Many chunks of rows as the recorder writes them, across the changes to summer
        # and to winter time: each row at its instant, as when read one by one.
        instants = [start + datetime.timedelta(minutes=5 * i)
                    for start in (datetime.datetime(2024, 3, 29, 23, 0, tzinfo=UTC),
                                  datetime.datetime(2024, 10, 25, 23, 0, tzinfo=UTC))
                    for i in range(600)]
        lines = []
        for i, instant in enumerate(instants):
            local = instant + datetime.timedelta(hours=1 if bm.winter_time(instant.date()) else 2)
            cells = "  ---- ;" if i % 7 == 0 else f"  {i % 50}.5 ;"
            lines.append(f"{local:%d/%m/%Y %H:%M};{cells}  {i % 3}.0  ;\r\n")
        path = self.write(self.HEADER + "".join(lines).encode())
        for chunk in (100, 1 << 15):
            with self.subTest(chunk=chunk):
                with bm.MonthFile(path) as month:
                    month._CHUNK = chunk
                    rows = [(r.line_number, r.utc, r.cells) for r in month]
                self.assertEqual(rows, [(7 + i, instant, [None if i % 7 == 0 else f"{i % 50}.5",
                                                          f"{i % 3}.0"])
                                        for i, instant in enumerate(instants)])


    def test_rows_of_other_cells_among_rows_as_written(self):
        # A row of one cell too many whose last cell holds a time, then a row of one
        # too few: as many fields as two rows, neither of which is one.
        good = [f"15/01/2024 10:{m:02d};  {m}.0  ;  1.0  ;\r\n" for m in range(20)]
        odd = ["15/01/2024 10:20;  1.0  ;  2.0  ;xy15/01/2024 10:21;\r\n",
               "15/01/2024 10:22;  3.0  ;\r\n"]
        path = self.write(self.HEADER + "".join(good[:10] + odd + good[10:]).encode())
        with bm.MonthFile(path) as month:
            rows = [r.line_number for r in month]
            self.assertEqual(month.skipped_lines, [17, 18])
        self.assertEqual(rows, list(range(7, 17)) + list(range(19, 29)))


class TerminalTest(unittest.TestCase):
    """What the tools print from a file, its name or a folder's name reaches the
    terminal with its control characters shown, not obeyed."""

    CLEAR = "\x1b[2J"  # erase the screen
    # Header labels and units are the file's own: an erasing label, a C1 CSI unit.
    HEADER = ("----------------;-------;\r\n   Date/Heure   ;" + CLEAR + ";\r\n                ;"
              "       ;\r\n                ;       ;\r\n                ;\u009b1m;\r\n"
              "----------------;-------;\r\n").encode("utf-8")

    def test_control_characters_escaped(self):
        folder = tempfile.mkdtemp(prefix="brumalog-terminal-test.")
        self.addCleanup(subprocess.run, ["rm", "-rf", folder])
        crafted = os.path.join(folder, "AL_2024-05.txt")
        with open(crafted, "wb") as f:
            f.write(self.HEADER + b"01/05/2024 10:00;  20.0 ;\r\n01/05/2024 10:05;  2\r\n")
        named = os.path.join(folder, f"AL_{self.CLEAR}.txt")
        with open(named, "wb") as f:
            f.write(b"not a month file\n")
        empty_folder = os.path.join(folder, f"sensor{self.CLEAR}")
        os.mkdir(empty_folder)
        cases = [
            # tool and arguments, what must show escaped
            (["brumalog-plot", "--summary", crafted], ["\\x1b[2J", "\\x9b1m"]),
            (["brumalog-plot", "--summary", named], ["AL_\\x1b[2J.txt"]),
            (["brumalog-export", "--format", "csv", named], ["AL_\\x1b[2J.txt: no header"]),
            (["brumalog-check", "--at", "2024-05-01 08:10", empty_folder],
             ["sensor\\x1b[2J: no month file"]),
        ]
        for argv, shown in cases:
            with self.subTest(argv=argv[:2]):
                done = subprocess.run([sys.executable, os.path.join(TOOLS, argv[0])] + argv[1:],
                                      capture_output=True, timeout=120)
                printed = (done.stdout + done.stderr).decode("utf-8")
                for text in shown:
                    self.assertIn(text, printed)
                self.assertIsNone(re.search("[\x00-\x09\x0b-\x1f\x7f-\x9f]", printed), printed)


class MonthFilesTest(unittest.TestCase):
    """What a folder on the command line stands for."""

    def folder(self, names):
        folder = tempfile.mkdtemp(prefix="brumalog-month-files-test.")
        self.addCleanup(subprocess.run, ["rm", "-rf", folder])
        for name in names:
            open(os.path.join(folder, name), "wb").close()
        return folder

    def test_a_folder_gives_its_month_files_oldest_first(self):
        folder = self.folder(["AL_2025-01.txt", "AL_Config.txt", "AL_2024-12.txt", "AL_2024-1.txt",
                              "AL_2024-11.txt.bak", "errors.log", "AL_2024-11.txt"])
        os.mkdir(os.path.join(folder, "AL_2024-10.txt"))  # a folder of that name is no file
        got = [os.path.basename(p) for p in bm.month_files([folder])]
        self.assertEqual(got, ["AL_2024-11.txt", "AL_2024-12.txt", "AL_2025-01.txt"])

    def test_files_and_folders_keep_the_order_given(self):
        folder = self.folder(["AL_2024-05.txt"])
        config = os.path.join(folder, "AL_Config.txt")
        self.assertEqual(bm.month_files([config, folder, config]),
                         [config, os.path.join(folder, "AL_2024-05.txt"), config])

    def test_a_folder_without_month_files_is_an_error(self):
        folder = self.folder(["AL_Config.txt"])
        with self.assertRaises(bm.MonthFileError) as caught:
            bm.month_files([folder])
        self.assertEqual(str(caught.exception),
                         f"{folder}: no month file (AL_yyyy-mm.txt) in this folder")

    def test_month_file_names(self):
        for name, expected in [("AL_2024-05.txt", True), ("AL_Config.txt", False),
                               ("AL_2024-05.txt~", False), ("al_2024-05.txt", False),
                               ("AL_24-05.txt", False), ("xAL_2024-05.txt", False)]:
            with self.subTest(name=name):
                self.assertEqual(bm.is_month_file_name(name), expected)


if __name__ == "__main__":
    unittest.main()
