#!/usr/bin/env python3
"""Tests of tools/brumalog-export against the engines it feeds.

Each engine is started by the test in a temporary folder and stopped after:
influxd inside a private network namespace, spoken to over a Unix socket;
PostgreSQL 15 on a Unix socket only, run as an unprivileged user; promtool
making blocks and dumping them. The month files are written here as the
recorder writes them (tests/support/month_fixture.py): October 2024 across
the change to winter time and March 2024 across the change to summer time,
with null cells and unreadable rows. A missing engine fails its tests: CI
installs them all.

Run by ctest (with BRUMALOG_BUILD_DIR set for the install test), or directly:
python3 tests/brumalog_export_test.py.
"""

import json
import os
import pwd
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

TOP = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))
sys.path.insert(0, os.path.join(TOP, "tests", "support"))
sys.dont_write_bytecode = True
import month_fixture as mf  # noqa: E402
from influx_server import Influx, need  # noqa: E402
from installed import install_build, left_behind  # noqa: E402
from peak_memory import run_measured  # noqa: E402

TOOL = os.path.join(TOP, "tools", "brumalog-export")
PG_BIN = "/usr/lib/postgresql/15/bin"


def run_tool(args, cwd=None, tool=TOOL):
    return subprocess.run([sys.executable, tool] + args, capture_output=True, cwd=cwd,
                          timeout=300)


def skipped_message(path, month):
    lines = ", ".join(str(n) for n in month.unreadable)
    return (f"brumalog-export: {path}: {len(month.unreadable)} unreadable rows skipped "
            f"(lines {lines})\n")


def expected_stderr(*pairs):
    """The standard error of an export of (path, Month) pairs without --since."""
    text = ""
    for path, month in pairs:
        text += skipped_message(path, month)
        n = month.not_readings
        assert len(set(n)) == 1, "the fixtures have their texts on one line"
        text += (f"brumalog-export: {path}: {len(n)} cell{'s' if len(n) > 1 else ''} that "
                 f"{'are' if len(n) > 1 else 'is'} not a reading left out (line {n[0]})\n")
    return text


class Folder:
    """A temporary folder that an unprivileged user may enter."""

    def __init__(self):
        self.path = tempfile.mkdtemp(prefix="brumalog-export-test.")
        os.chmod(self.path, 0o755)

    def file(self, name):
        return os.path.join(self.path, name)

    def remove(self):
        shutil.rmtree(self.path, ignore_errors=True)

    @classmethod
    def for_class(cls, test_class):
        """A folder removed once `test_class`'s tests are done, even when its
        setUpClass fails after making it (an engine that cannot start), when
        tearDownClass does not run."""
        folder = cls()
        test_class.addClassCleanup(folder.remove)
        return folder


class Fixtures:
    """The two month files, written once for the whole run."""

    folder = None

    @classmethod
    def get(cls):
        if cls.folder is None:
            cls.folder = Folder()
            cls.october = mf.october_2024()
            cls.march = mf.march_2024()
            cls.october_path = cls.october.write(cls.folder.file("AL_2024-10.txt"))
            cls.march_path = cls.march.write(cls.folder.file("AL_2024-03.txt"))
        return cls

    @classmethod
    def readings(cls):
        """(UTC seconds, {member: value}) of both files, March first."""
        return cls.march.readings + cls.october.readings


def hand_made(folder):
    """A small file whose header names a column the recorder does not write ("note"),
    holding texts that need escaping in every format, and an exponent number.
    Returns its path and its readings, (UTC seconds, {name: value}) in order."""
    header = [
        "----------------;-------;-------;",
        "   Date/Heure   ;  temp ;  note ;",
        "                ;       ;       ;",
        "                ;       ;       ;",
        "                ;  °C   ;       ;",
        "----------------;-------;-------;",
    ]
    notes = ['say "hi"', "back\\slash", "a,b=c d", "", "caf\xe9", "1.5E17", None]
    first = mf.utc("2024-01-15 12:00")
    rows, readings = [], []
    for i, note in enumerate(notes):
        instant = first + 60 * i
        temp = f"{i}.5" if note is not None else "1.5E17"
        rows.append(mf.stamp(instant) + ";" + mf.cell(temp) + mf.cell(note))
        readings.append((instant, {"temp": float(temp), "note": note}))
    path = folder.file("AL_2024-01.txt")
    with open(path, "wb") as f:
        # UTF-8 units in the header, Windows-1252 texts in the rows.
        f.write("".join(line + "\r\n" for line in header).encode("utf-8"))
        f.write("".join(line + "\r\n" for line in rows).encode("cp1252"))
    return path, readings


# ---------------------------------------------------------------- engines


class Postgres:
    """A PostgreSQL 15 cluster on a Unix socket only, owned by an unprivileged
    user: the one running the tests, or 'nobody' when that is root."""

    def __init__(self, folder):
        for program in ("initdb", "pg_ctl", "psql"):
            need(os.path.join(PG_BIN, program), "postgresql-15")
        self.dir = folder.file("pg")
        os.mkdir(self.dir, 0o700)
        self.user = {}
        if os.geteuid() == 0:
            nobody = pwd.getpwnam("nobody")
            os.chown(self.dir, nobody.pw_uid, nobody.pw_gid)
            self.user = {"user": nobody.pw_uid, "group": nobody.pw_gid, "extra_groups": []}
        self.data = os.path.join(self.dir, "data")
        self.run(["initdb", "-D", self.data, "-U", "brumalog", "--auth=trust", "-E", "UTF8",
                  "--locale=C", "--no-sync"])
        with open(os.path.join(self.data, "postgresql.conf"), "a") as f:
            f.write(f"listen_addresses = ''\nunix_socket_directories = '{self.dir}'\n"
                    "fsync = off\n")
        self.start()

    def start(self):
        self.run(["pg_ctl", "-D", self.data, "-l", os.path.join(self.dir, "log"), "-w", "-t", "60",
                  "start"])

    def run(self, argv, stdin=b"", env=None):
        done = subprocess.run([os.path.join(PG_BIN, argv[0])] + argv[1:], input=stdin,
                              capture_output=True, timeout=120, cwd=self.dir,
                              env=dict(os.environ, **(env or {})), **self.user)
        if done.returncode != 0:
            raise AssertionError(f"{argv[0]} failed: {done.stderr.decode(errors='replace')}")
        return done.stdout.decode("utf-8")

    def sql(self, command, stdin=b"", time_zone="America/New_York"):
        """Runs one command; the session's time zone is not UTC on purpose."""
        return self.run(["psql", "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-h", self.dir,
                         "-U", "brumalog", "-d", "postgres", "-c", command], stdin,
                        env={"PGTZ": time_zone})

    def stop(self):
        self.run(["pg_ctl", "-D", self.data, "-m", "fast", "-w", "stop"])


# ---------------------------------------------------------------- tests


class InfluxTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = Folder.for_class(cls)
        cls.fixtures = Fixtures.get()
        cls.influx = Influx(cls.folder)

    @classmethod
    def tearDownClass(cls):
        cls.influx.stop()

    def test_every_reading_once_at_its_instant_with_its_value(self):
        f = self.fixtures
        self.influx.query("", "CREATE DATABASE air")
        done = run_tool(["--format", "influx", "--tag", "site=home",
                         "--tag", "room=salle à manger", f.march_path, f.october_path])
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stderr.decode(), expected_stderr((f.march_path, f.march),
                                                               (f.october_path, f.october)))
        status, body = self.influx.write("air", done.stdout)
        self.assertEqual(status, 204, body)

        # One field type per field: numbers are floats, the date column strings.
        keys = self.influx.query("air", "SHOW FIELD KEYS FROM airlink")[0]["values"]
        self.assertEqual(dict(keys), {m: ("string" if k == "T" else "float")
                                      for m, k in zip(mf.MEMBERS, mf.KINDS)})

        series = self.influx.query("air", "SELECT * FROM airlink GROUP BY *")
        self.assertEqual(len(series), 1, "one series: the tags of every point")
        self.assertEqual(series[0]["tags"], {"site": "home", "room": "salle à manger"})
        columns = series[0]["columns"]
        got = [dict(zip(columns, values)) for values in series[0]["values"]]
        expected = [(t, v) for t, v in f.readings() if any(x is not None for x in v.values())]
        self.assertEqual(len(got), len(expected))
        for point, (instant, values) in zip(got, expected):
            self.assertEqual(point["time"], instant)
            want = {m: values.get(m) for m in mf.MEMBERS}
            self.assertEqual({m: point[m] for m in mf.MEMBERS}, want, f"at {instant}")

        # The repeated local hour of 27 October: 24 points in the two UTC hours,
        # in order, none lost to another.
        hour = self.influx.query("air", "SELECT temp, hum FROM airlink WHERE "
                                 "time >= '2024-10-26T23:00:00Z' AND time < '2024-10-27T01:00:00Z'")
        times = [v[0] for v in hour[0]["values"]]
        self.assertEqual(times, list(range(mf.utc("2024-10-26 23:00"), mf.utc("2024-10-27 01:00"),
                                           300)))

    def test_names_and_texts_escaped(self):
        path, readings = hand_made(self.folder)
        self.influx.query("", "CREATE DATABASE odd")
        done = run_tool(["--format", "influx", "--measurement", "air quality,v2",
                         "--tag", "k ey,x=a,b=c d", "--tag", "q=\"1\"", path])
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stderr, b"")
        status, body = self.influx.write("odd", done.stdout)
        self.assertEqual(status, 204, body)
        series = self.influx.query("odd", 'SELECT * FROM "air quality,v2" GROUP BY *')
        self.assertEqual(len(series), 1)
        self.assertEqual(series[0]["name"], "air quality,v2")
        self.assertEqual(series[0]["tags"], {"k ey,x": "a,b=c d", "q": '"1"'})
        got = [dict(zip(series[0]["columns"], v)) for v in series[0]["values"]]
        self.assertEqual([(p["time"], p["temp"], p["note"]) for p in got],
                         [(t, v["temp"], v["note"]) for t, v in readings])


class PostgresTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = Folder.for_class(cls)
        cls.fixtures = Fixtures.get()
        cls.pg = Postgres(cls.folder)

    @classmethod
    def tearDownClass(cls):
        cls.pg.stop()

    def copy(self, table, csv_bytes, types):
        """Creates the table from the CSV's header line and COPYs the CSV into it."""
        header = csv_bytes.split(b"\r\n", 1)[0].decode()
        columns = ", ".join(f'"{name}" {types(name)}' for name in header.split(","))
        self.pg.sql(f"CREATE TABLE {table} ({columns})")
        self.pg.sql(f"COPY {table} FROM STDIN WITH (FORMAT csv, HEADER true)", csv_bytes)
        return header.split(",")

    def test_copy_gives_every_reading_with_its_instant_and_nulls(self):
        f = self.fixtures
        done = run_tool(["--format", "csv", "--tag", "site=home", f.march_path, f.october_path])
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stderr.decode(), expected_stderr((f.march_path, f.march),
                                                               (f.october_path, f.october)))
        kinds = dict(zip(mf.MEMBERS, mf.KINDS))
        header = self.copy("readings", done.stdout, lambda name: {
            "time": "timestamptz NOT NULL", "site": "text"}.get(
                name, "date" if kinds.get(name) == "T" else "double precision"))
        self.assertEqual(header, ["time", "site"] + mf.MEMBERS)

        expected = f.readings()
        counts = self.pg.sql("SELECT count(*), count(DISTINCT time), "
                             + ", ".join(f"count({m})" for m in mf.MEMBERS) + " FROM readings")
        self.assertEqual([int(n) for n in counts.split("|")],
                         [len(expected), len(expected)]
                         + [sum(v.get(m) is not None for _, v in expected) for m in mf.MEMBERS])

        # Every row: its instant as seconds since 1970, then each value.
        rows = self.pg.sql("COPY (SELECT extract(epoch FROM time)::bigint, site, "
                           + ", ".join(f"{m}::text" for m in mf.MEMBERS)
                           + " FROM readings ORDER BY time) TO STDOUT WITH (FORMAT csv)")
        got = [line.split(",") for line in rows.splitlines()]
        self.assertEqual(len(got), len(expected))
        for row, (instant, values) in zip(got, expected):
            self.assertEqual(int(row[0]), instant)
            self.assertEqual(row[1], "home")
            for m, text in zip(mf.MEMBERS, row[2:]):
                want = values.get(m)
                value = None if text == "" else (text if kinds[m] == "T" else float(text))
                self.assertEqual(value, want, f"{m} at {instant}")

        # Read in Paris legal time, the rows written 01:50, 01:55, then 01:00, 01:05 on
        # 27 October follow each other: the recorder changes an hour before the law.
        paris = self.pg.sql("SELECT to_char(time, 'HH24:MI') FROM readings WHERE time >= "
                            "'2024-10-26 23:50Z' AND time < '2024-10-27 00:10Z' ORDER BY time",
                            time_zone="Europe/Paris")
        self.assertEqual(paris.split(), ["01:50", "01:55", "02:00", "02:05"])

    def test_texts_and_empty_texts_come_back_as_written(self):
        path, readings = hand_made(self.folder)
        done = run_tool(["--format", "csv", path])
        self.assertEqual(done.returncode, 0, done.stderr)
        self.copy("odd", done.stdout, lambda name: {"time": "timestamptz", "temp": "double precision"}
                  .get(name, "text"))
        rows = self.pg.sql("SELECT json_agg(json_build_array(extract(epoch FROM time)::bigint, "
                           "temp, note) ORDER BY time) FROM odd")
        self.assertEqual(json.loads(rows), [[t, v["temp"], v["note"]] for t, v in readings])


class PrometheusTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = Folder.for_class(cls)
        cls.fixtures = Fixtures.get()
        cls.promtool = need("promtool", "prometheus")

    def blocks_and_dump(self, exports):
        """Makes blocks of each OpenMetrics text with promtool, in one folder, and dumps
        every sample: {(metric name, labels without the name, ms since 1970): value}."""
        blocks = self.folder.file("blocks")
        shutil.rmtree(blocks, ignore_errors=True)
        for export in exports:
            source = self.folder.file("export.om")
            with open(source, "wb") as f:
                f.write(export)
            made = subprocess.run([self.promtool, "tsdb", "create-blocks-from", "openmetrics",
                                   "-q", source, blocks], capture_output=True, timeout=300)
            self.assertEqual(made.returncode, 0, made.stderr)
        os.mkdir(os.path.join(blocks, "wal"))  # dump opens the folder as a Prometheus data folder
        dump = subprocess.run([self.promtool, "tsdb", "dump", blocks], capture_output=True,
                              timeout=300)
        self.assertEqual(dump.returncode, 0, dump.stderr)
        samples = {}
        label = re.compile(r'([a-zA-Z_][a-zA-Z0-9_]*)="((?:[^"\\]|\\.)*)"')
        for line in dump.stdout.decode().splitlines():
            found = re.fullmatch(r"\{(.*)\} (\S+) (-?\d+)", line)
            self.assertIsNotNone(found, line)
            labels = {k: json.loads(f'"{v}"') for k, v in label.findall(found.group(1))}
            name = labels.pop("__name__")
            key = (name, tuple(sorted(labels.items())), int(found.group(3)))
            self.assertNotIn(key, samples, "one sample per series and instant")
            samples[key] = float(found.group(2))
        return samples

    def test_every_sample_at_its_instant_with_its_value(self):
        # One export per month file: promtool reads its input once per block.
        f = self.fixtures
        exports = []
        for path, month in ((f.march_path, f.march), (f.october_path, f.october)):
            done = run_tool(["--format", "openmetrics", "--tag", "site=home", "--tag",
                             'room=salle "à" manger\\', path])
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertEqual(done.stderr.decode(), expected_stderr((path, month)))
            self.assertTrue(done.stdout.endswith(b"\n# EOF\n"))
            names = re.findall(rb"^# TYPE (\S+) gauge$", done.stdout, re.M)
            self.assertEqual(names, [f"airlink_{m}".encode() for m, k in zip(month.members,
                                                                             month.kinds)
                                     if k != "T"])
            exports.append(done.stdout)
        labels = (("room", 'salle "à" manger\\'), ("site", "home"))
        expected = {(f"airlink_{m}", labels, instant * 1000): value
                    for instant, values in f.readings()
                    for m, value in values.items() if isinstance(value, float)}
        self.assertEqual(self.blocks_and_dump(exports), expected)

    def test_text_columns_left_out_and_exponents_read(self):
        path, readings = hand_made(self.folder)
        done = run_tool(["--format", "openmetrics", "--measurement", "room:air", path])
        self.assertEqual(done.returncode, 0, done.stderr)
        expected = {("room:air_temp", (), t * 1000): v["temp"] for t, v in readings}
        self.assertEqual(self.blocks_and_dump([done.stdout]), expected)


class SinceTest(unittest.TestCase):
    """--since keeps the rows after a UTC instant, also inside the repeated hour."""

    def test_rows_after_the_instant(self):
        f = Fixtures.get()
        both = ((f.march_path, f.march), (f.october_path, f.october))
        cases = [
            # --since, its instant, the files whose faults lie after it (reported)
            ("2024-10-27T00:30:00Z", mf.utc("2024-10-27 00:30"), []),
            ("2024-10-27T02:30:00+02:00", mf.utc("2024-10-27 00:30"), []),
            ("2024-10-26T23:30Z", mf.utc("2024-10-26 23:30"), []),
            ("2024-03-31T00:02:00Z", mf.utc("2024-03-31 00:02"), both[1:]),
            ("2024-03-01T00:00:00Z", mf.utc("2024-03-01 00:00"), both),
            ("2030-01-01T00:00:00Z", mf.utc("2030-01-01 00:00"), []),
        ]
        for since, instant, reported in cases:
            with self.subTest(since=since):
                done = run_tool(["--format", "csv", "--since", since, f.march_path,
                                 f.october_path])
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(done.stderr.decode(), expected_stderr(*reported))
                lines = done.stdout.decode().split("\r\n")
                self.assertEqual(lines[0].split(",")[0], "time")
                self.assertEqual(lines[-1], "")
                got = [line.split(",", 1)[0] for line in lines[1:-1]]
                want = [time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(t))
                        for t, _ in f.readings() if t > instant]
                self.assertEqual(got, want)

    def test_texts_that_are_no_time_refused(self):
        f = Fixtures.get()
        # A French time is to the minute, without seconds.
        for since in ["2024-10-27T00:30:00", "yesterday", ""]:
            with self.subTest(since=since):
                done = run_tool(["--format", "influx", "--since", since, f.october_path])
                self.assertEqual(done.returncode, 2)
                self.assertEqual(done.stdout, b"")
                self.assertIn(b"is not a time: 'yyyy-mm-dd' or 'yyyy-mm-dd hh:mm' (French time)",
                              done.stderr)

    def test_from_and_since_together_refused(self):
        f = Fixtures.get()
        done = run_tool(["--format", "csv", "--from", "2024-10-27", "--since", "2024-10-27",
                         f.october_path])
        self.assertEqual(done.returncode, 2)
        self.assertEqual(done.stdout, b"")
        self.assertIn(b"--from and --since say the same: give one", done.stderr)


class BadInputTest(unittest.TestCase):
    """Each fault gives its message, its count and its exit status, and a failed
    run writes nothing."""

    def test_faults_in_every_format(self):
        folder = Folder()
        self.addCleanup(folder.remove)
        good = mf.Month(3)
        first = mf.utc("2024-05-01 08:00")
        for i in range(3):
            good.add(first + 300 * i, ["20.0", "50.0", None])
        header = "".join(line + "\r\n" for line in mf.header(3))
        rows = "".join(line + "\r\n" for line in good.lines[6:])
        cut = good.lines[7][:30]
        extra = good.lines[7] + "  1.0  ;"
        no_header = "{path}: no header block (the six lines that name the columns)"
        cases = [
            # name, file content, exit status, lines of standard error after
            # "brumalog-export: ", rows written
            ("truncated row", header + rows + cut + "\r\n", 0,
             ["{path}: 1 unreadable row skipped (line 10)"], 3),
            ("extra cell", header + rows.replace(good.lines[7], extra), 0,
             ["{path}: 1 unreadable row skipped (line 8)"], 2),
            ("cut row with the next glued to it",
             header + good.lines[6] + "\r\n" + cut + rows[len(good.lines[6]) + 2:], 0,
             ["{path}: 1 unreadable row skipped (line 8)"], 3),
            ("a reading taken twice in a minute", header + rows + good.lines[8] + "\r\n", 0,
             ["{path}: 1 row not later than the row before left out (line 10)"], 3),
            ("a clock set back", header + rows + good.lines[6] + "\r\n" + good.lines[8]
             + "\r\n", 0, ["{path}: 2 rows not later than the row before left out "
                            "(lines 10, 11)"], 3),
            ("a column named twice", "".join(line + line.split(";", 1)[1] + "\r\n"
                                             for line in mf.header(1)) + rows, 1,
             ["{path}: the header names the column 'temp' twice"], 0),
            ("no header", rows, 1, [no_header], 0),
            ("not a month file", "\x89PNG\r\n\x1a\n" + "\x00" * 100, 1, [no_header], 0),
            ("one endless line", "x" * 200000, 1, [no_header], 0),
            ("header alone", header, 1, ["no readable row in {path}"], 0),
            ("no readable row", header + cut + "\r\n" + extra + "\r\n", 1,
             ["{path}: 2 unreadable rows skipped (lines 7, 8)", "no readable row in {path}"], 0),
        ]
        for name, content, status, messages, written in cases:
            for form in ("influx", "csv", "openmetrics"):
                with self.subTest(name=name, format=form):
                    path = folder.file("AL_2024-05.txt")
                    with open(path, "wb") as f:
                        f.write(content.encode("latin-1"))
                    done = run_tool(["--format", form, path])
                    self.assertEqual(done.returncode, status, done.stderr)
                    self.assertEqual(done.stderr.decode(), "".join(
                        "brumalog-export: " + m.format(path=path) + "\n" for m in messages))
                    if status:
                        self.assertEqual(done.stdout, b"", "nothing half-written")
                    else:
                        out = done.stdout.decode()
                        points = {"influx": out.count("\n"), "csv": out.count("\r\n") - 1,
                                  "openmetrics": out.count("\nairlink_temp ")}[form]
                        self.assertEqual(points, written)

    def test_one_bad_file_among_good_ones_writes_nothing(self):
        f = Fixtures.get()
        folder = Folder()
        self.addCleanup(folder.remove)
        bad = folder.file("notes.txt")
        with open(bad, "w") as out:
            out.write("shopping: bread, milk\n")
        for form in ("influx", "csv", "openmetrics"):
            with self.subTest(format=form):
                done = run_tool(["--format", form, f.october_path, bad])
                self.assertEqual(done.returncode, 1)
                self.assertEqual(done.stdout, b"")
                self.assertEqual(done.stderr.decode(), f"brumalog-export: {bad}: no header block "
                                 "(the six lines that name the columns)\n")
                missing = folder.file("AL_1999-01.txt")
                done = run_tool(["--format", form, missing, f.october_path])
                self.assertEqual((done.returncode, done.stdout), (1, b""))
                self.assertEqual(done.stderr.decode(),
                                 f"brumalog-export: {missing}: No such file or directory\n")

    def test_a_folder_is_its_month_files_oldest_first(self):
        f = Fixtures.get()
        folder = Folder()
        self.addCleanup(folder.remove)
        for path in (f.october_path, f.march_path):
            shutil.copy(path, folder.file(os.path.basename(path)))
        # What else lies in the recorder's folder is no month file.
        with open(folder.file("AL_Config.txt"), "w") as out:
            out.write("192.168.1.50\r\n")
        with open(folder.file("AL_2024-10.svg"), "w") as out:
            out.write("<svg/>")
        os.mkdir(folder.file("AL_2024-11.txt"))
        files = run_tool(["--format", "csv", f.march_path, f.october_path])
        self.assertEqual(files.returncode, 0, files.stderr)
        done = run_tool(["--format", "csv", folder.path])
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout, files.stdout)
        self.assertEqual(done.stderr, files.stderr.replace(f.folder.path.encode(),
                                                           folder.path.encode()))
        empty = Folder()
        self.addCleanup(empty.remove)
        with open(empty.file("AL_Config.txt"), "w") as out:
            out.write("192.168.1.50\r\n")
        cases = [
            ([empty.path], f"{empty.path}: no month file (AL_yyyy-mm.txt) in this folder"),
            ([folder.file("AL_Config.txt")],
             f"{folder.file('AL_Config.txt')}: no header block (the six lines that name the "
             "columns)"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                done = run_tool(["--format", "influx"] + args)
                self.assertEqual((done.returncode, done.stdout), (1, b""))
                self.assertEqual(done.stderr.decode(), f"brumalog-export: {message}\n")

    def test_names_an_engine_cannot_take_refused(self):
        f = Fixtures.get()
        cases = [
            (["--format", "openmetrics", "--measurement", "air quality"],
             "the measurement 'air quality' cannot start an OpenMetrics metric name"),
            (["--format", "openmetrics", "--tag", "__name__=x"],
             "the tag key '__name__' is not an OpenMetrics label name"),
            (["--format", "influx", "--tag", "site="], "the value of tag site is empty"),
            (["--format", "influx", "--tag", "site=a\\"], "ends with a backslash"),
            (["--format", "influx", "--measurement", "#air"], "may not start with '#'"),
            # InfluxDB would store "air quality" and "air=quality": the backslash lost.
            (["--format", "influx", "--measurement", "air\\ quality"],
             "holds a backslash before ',', ' ' or '='"),
            (["--format", "influx", "--measurement", "air\\=quality"],
             "holds a backslash before ',', ' ' or '='"),
            # InfluxDB would drop every point.
            (["--format", "influx", "--tag", "time=now"], "the tag key is 'time'"),
            (["--format", "csv", "--tag", "temp=1"], "the tag temp would be a second column"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                done = run_tool(args + [f.october_path])
                self.assertEqual(done.returncode, 1, done.stderr)
                self.assertEqual(done.stdout, b"")
                self.assertIn(message, done.stderr.decode())


class StreamingTest(unittest.TestCase):
    def test_memory_does_not_grow_with_the_input(self):
        folder = Folder()
        self.addCleanup(folder.remove)
        small, large = mf.Month(24), mf.Month(24)
        first = mf.utc("2024-05-01 00:00")
        small.fill(first, first + 60 * 999, 60)
        large.fill(first, first + 60 * 39999, 60)
        small_path = small.write(folder.file("AL_small.txt"))
        large_path = large.write(folder.file("AL_large.txt"))
        for form in ("influx", "csv", "openmetrics"):
            with self.subTest(format=form):
                runs = [run_measured([sys.executable, TOOL, "--format", form, path])
                        for path in (small_path, large_path)]
                self.assertEqual([r[2] for r in runs], [0, 0], [r[3] for r in runs])
                base, grown = runs[0][1], runs[1][1]
                # 40 000 rows of 24 cells held in memory would take over 50 MB.
                self.assertLess(grown - base, 8 * 1024, f"{base} KiB, then {grown} KiB")


class InstallTest(unittest.TestCase):
    def test_installed_beside_the_program_and_runs_from_there(self):
        folder = Folder()
        self.addCleanup(folder.remove)
        prefix = folder.file("air log")
        install_build(self, prefix)
        for name in ("brumalog", "brumalog-plot", "brumalog-export"):
            self.assertTrue(os.access(os.path.join(prefix, name), os.X_OK), name)
        f = Fixtures.get()
        installed = run_tool(["--format", "csv", f.october_path],
                             tool=os.path.join(prefix, "brumalog-export"))
        from_source = run_tool(["--format", "csv", f.october_path])
        self.assertEqual(installed.returncode, 0, installed.stderr)
        self.assertEqual(installed.stdout, from_source.stdout)
        self.assertIn("month.py", os.listdir(os.path.join(prefix, "brumalog_tools")))
        self.assertEqual(left_behind(prefix), [], "nothing left in the user's folder")


def tearDownModule():
    if Fixtures.folder is not None:
        Fixtures.folder.remove()


if __name__ == "__main__":
    unittest.main()
