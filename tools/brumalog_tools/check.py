"""Tells whether a Brumalog folder is still receiving readings.

  brumalog-check [--max-age MINUTES] [--textfile PATH] [--at TIME] FOLDER

See DESCRIPTION and EPILOG below, which --help prints.
"""

import argparse
import datetime
import os
import sys
import time

from . import durable
from . import folder as brumalog_folder
from . import month as brumalog_month
from . import sensor as brumalog_sensor
from . import times
from .month import (duration_text, french_time_text, gaps, label_value, terminal_text,
                    usual_interval)

PROG = "brumalog-check"

DESCRIPTION = """\
Tell whether a Brumalog folder is still receiving readings.

FOLDER is the folder the recorder writes into, the one that holds brumalog,
AL_Config.txt and the month files (such as ~/brumalog), not a month file. The
check reads its file of the current month (AL_yyyy-mm.txt, named after this
computer's clock), and the previous month's just after the month changed,
before the first row of the new one, and judges the last reading in it. It
prints one line: on standard output when the reading is recent, on standard
error otherwise (cron mails what a job prints, a systemd service's failure
can start an OnFailure= unit). Its times are French local time, UTC+1 in
winter and UTC+2 in summer, as the rows are written, whatever this
computer's zone; the line gives the offset. Rows after the last reading that
cannot be read (a sensor that began sending another set of values) are
counted in the line, and a month file that cannot be read at all is named
with the reason. A folder that has no month file yet is a new one: its
first readings are awaited ("no reading yet", exit status 0) until the limit
has passed since it was set up (the time of its AL_Config.txt). When the
readings stopped (exit status 1 or 66) and the
sensor no longer answers at the address in the folder's AL_Config.txt (or
another sensor answers there than the one whose did brumalog-find keeps in
brumalog-find.did), a second line says so, and that brumalog-find --follow
FOLDER can find the sensor and repair the address."""

EPILOG = """\
exit status (each with the name systemd shows beside it):
  0  (SUCCESS) the last reading is recent, or the folder was set up less
     than the limit ago and has no month file yet (no reading yet)
  1  (FAILURE) no reading for longer than the limit: --max-age, by default
     three times the usual interval between rows (15 minutes until that is
     known)
  2  (INVALIDARGUMENT) wrong use, or FOLDER or the textfile cannot be used
  65 (DATAERR) the sensor's clock seems unset: the last reading is dated far
     from the file's month, or ahead of this computer's clock
  66 (NOINPUT) no month file since the folder was set up longer than the
     limit ago, or no readable row in it
  75 (TEMPFAIL) the sensor seems to have just restarted: the
     data-completeness percentages of the last reading are all 0

--textfile writes, for Prometheus' node_exporter textfile collector, the time
of the check and of the last reading (Unix time), the readable rows and the
gaps of the current month and the verdict (brumalog_check_status, the exit
status), each labelled with the folder. The file is written whole under
another name, then renamed, so the collector never reads half of it; it keeps
the permissions of the file it replaces (a new one is readable by all), and it
is written whatever the verdict.

""" + times.help_table([
    ("--at TIME", "judge the folder as at TIME instead of now: its month file is the "
     "one this computer's clock names at TIME, a reading after TIME is ahead of the "
     "clock. A time without a zone was read as UTC before: a line on standard error "
     "says so, with the UTC form"),
]) + """

examples:
  brumalog-check ~/brumalog
  brumalog-check --max-age 30 ~/brumalog/outdoor
  brumalog-check --textfile /var/lib/prometheus/node-exporter/brumalog.prom ~/brumalog
  brumalog-check --at '2024-05-01 12:00' copy-of-the-folder"""

# The sysexits.h codes beside 0, 1 and 2, which systemd names in its journal
# and `systemctl status` by what they mean (3 to 7 it would name after
# init-script verdicts: "NOTIMPLEMENTED" for no reading).
FRESH, STALE, USAGE, CLOCK, NO_READING, RESTART = 0, 1, 2, 65, 66, 75

# When the rows do not tell their usual interval yet: the program is meant to
# run every five minutes.
DEFAULT_INTERVAL = datetime.timedelta(minutes=5)
# A row written at 00:00:30 on the 1st may carry the sensor's time of the 31st:
# a day either side of the file's month is still the right clock.
MONTH_SLACK = datetime.timedelta(days=1)
COMPLETENESS_MEMBERS = ("pct_pm_data_last_1_hour", "pct_pm_data_last_3_hours",
                        "pct_pm_data_nowcast", "pct_pm_data_last_24_hours")


class Failure(Exception):
    """Ends the run with exit code 2 and one line on standard error."""


def previous_month(year, month):
    return (year - 1, 12) if month == 1 else (year, month - 1)


class MonthRead:
    """What one month file gave: its name, its readable rows (None when there is
    no such file, [] with `error` set when it cannot be read as a month file),
    its completeness columns, the description of the rows it could not read
    ("" when none) and how many of those come after the last readable one."""

    def __init__(self, folder: brumalog_folder.Folder, year: int, month: int) -> None:
        self.year, self.month = year, month
        path = folder.month_file(year, month)
        self.name = os.path.basename(path)
        self.rows = None
        self.error = None
        self.completeness = []
        self.skipped = ""
        self.unreadable_after = 0
        if not os.path.isfile(path):
            return
        try:
            with brumalog_month.MonthFile(path) as f:
                self.rows = []
                skipped_before_last = 0
                for row in f:
                    self.rows.append(row)
                    skipped_before_last = f.skipped_count
                # Rows the recorder still writes but that cannot be read (a record
                # of another shape, say) would otherwise pass for no reading at all.
                self.unreadable_after = f.skipped_count - skipped_before_last
                self.skipped = f.describe_skipped()
                self.completeness = [c.index for c in f.columns
                                     if c.member in COMPLETENESS_MEMBERS]
        except brumalog_month.MonthFileError as e:
            # An empty file is what a run that failed while creating it leaves.
            self.rows, self.error = [], str(e)

    def state(self):
        """Why the file gave no readable row, for a verdict line."""
        if self.rows is None:
            return f"no month file {self.name}"
        if self.error:
            return f"{self.name}: {self.error}"
        if self.skipped:
            return f"no readable row in {self.name}: {self.skipped}"
        return f"no readable row in {self.name}"

    def after_last(self):
        """"; N unreadable rows after it", or "" when the last row is the last one."""
        if not self.unreadable_after:
            return ""
        return f"; {brumalog_month.plural(self.unreadable_after, 'unreadable row')} after it"


class Verdict:
    def __init__(self, code, text, current, last=None):
        self.code = code
        self.text = text
        self.current = current  # MonthRead of the current month
        self.last = last  # the row judged, or None


def stale_limit(rows, max_age):
    """The longest time without a reading that is not stale, for `rows` (Rows in
    time order) and max_age (a timedelta, or None for the default): max_age, or
    three times the usual interval between the rows (DEFAULT_INTERVAL while the
    rows do not tell it)."""
    if max_age is not None:
        return max_age
    return 3 * (usual_interval(rows) or DEFAULT_INTERVAL)


def judge(folder, now, max_age):
    """The Verdict on `folder` at `now` (aware UTC datetime); max_age a timedelta or
    None for the default."""
    local_now = datetime.datetime.fromtimestamp(now.timestamp())
    place = brumalog_folder.Folder(folder)
    current = MonthRead(place, local_now.year, local_now.month)
    read = before = current
    if not current.rows:
        before = MonthRead(place, *previous_month(current.year, current.month))
        if before.rows:
            read = before
    if not read.rows:
        awaited = awaiting_first_reading(place, current, before, now, max_age)
        if awaited:
            return Verdict(FRESH, awaited, current)
        return Verdict(NO_READING, current.state(), current)

    rows = read.rows if read is current else read.rows + (current.rows or [])
    limit = stale_limit(rows, max_age)
    last = read.rows[-1]
    where = f"{french_time_text(last)} in {read.name}"

    start, end = brumalog_month.month_span(read.year, read.month)
    if not start - MONTH_SLACK <= last.local < end + MONTH_SLACK:
        return Verdict(CLOCK, f"the sensor's clock seems unset: the last reading is dated "
                              f"{french_time_text(last)}, far from the month of {read.name}",
                       current, last)
    age = now - last.utc
    if age < -limit:
        return Verdict(CLOCK, f"the sensor's clock seems wrong: the last reading ({where}) is "
                              f"{duration_text(-age)} ahead of this computer's clock",
                       current, last)
    if age > limit:
        if read is current:
            missing = ""
        elif current.error or current.skipped:
            # The new month's file is there but cannot be read: say so, not "no row".
            missing = f"; {current.state()}"
        else:
            missing = f"; no row yet in {current.name}"
        return Verdict(STALE, f"no reading for {duration_text(age)} (last {where}; limit "
                              f"{duration_text(limit)}){read.after_last()}{missing}",
                       current, last)
    shares = [last.number(j) for j in read.completeness]
    shares = [s for s in shares if s is not None]
    if shares and all(s == 0 for s in shares):
        return Verdict(RESTART, f"the sensor seems to have just restarted: its data "
                                f"completeness is 0 % in the last reading ({where})",
                       current, last)
    ago = duration_text(max(age, datetime.timedelta()))
    return Verdict(FRESH, f"last reading {where}, {ago} ago{read.after_last()}", current, last)


def awaiting_first_reading(place, current, before, now, max_age):
    """The verdict's text for a folder that has not recorded yet and was set up
    (its AL_Config.txt written) less than the limit before `now`, or None.
    Only when neither this month's nor the previous month's file exists: a
    file without a readable row is a fault, not a new folder."""
    if current.rows is not None or before.rows is not None:
        return None
    try:
        set_up = os.stat(place.config_path).st_mtime
    except OSError:
        return None
    limit = stale_limit([], max_age)
    age = max(now - datetime.datetime.fromtimestamp(set_up, datetime.timezone.utc),
              datetime.timedelta())
    if age > limit:
        return None
    return (f"no reading yet: set up {duration_text(age)} ago ({brumalog_folder.CONFIG_NAME}); "
            f"the check fails if none comes within {duration_text(limit)}")


def address_hint(folder):
    """When readings stopped: the line that says brumalog-find --follow can
    repair the folder's address, or None. Only when AL_Config.txt holds an IPv4
    address and the sensor no longer answers there (or another sensor does than
    the one whose did brumalog-find keeps)."""
    place = brumalog_folder.Folder(folder)
    config = place.config_path
    try:
        stored = place.config_address()
        kept = place.kept_did()
    except (OSError, brumalog_folder.BadDidFile):
        return None
    address = brumalog_sensor.ipv4_literal(stored)
    if address is None:
        return None
    answer = brumalog_sensor.ask(address)
    if not answer.recordable:
        what = f"does not answer as a sensor: it {answer.reason}"
    elif kept is not None and answer.did != kept:
        name = f' ("{answer.name}")' if answer.name is not None else ""
        what = f"reaches another sensor, {answer.did or 'one without a did'}{name}"
    else:
        return None
    return (f"the sensor's address {stored} ({config}) {what}: if the sensor took a new "
            f"address, brumalog-find --follow {folder} can find it and repair "
            f"{brumalog_folder.CONFIG_NAME}")


# ---------------------------------------------------------------- textfile


def metrics(folder, verdict, now):
    """The node_exporter textfile: # HELP and # TYPE, then one sample per metric."""
    labels = f'{{folder="{label_value(os.path.abspath(folder))}"}}'
    rows = verdict.current.rows or []
    interval = usual_interval(rows)
    found = gaps(rows, interval)
    lost = brumalog_month.gap_time(found)
    samples = [
        ("brumalog_check_timestamp_seconds", "When this check ran (Unix time).",
         int(now.timestamp())),
        ("brumalog_check_status", "The check's exit code: 0 fresh (or no reading yet), 1 stale, "
         "65 clock unset, 66 no reading, 75 sensor restarted.", verdict.code),
        ("brumalog_month_rows", "Readable rows in the current month file.", len(rows)),
        ("brumalog_month_gaps", "Intervals in the current month file longer than twice "
         "the usual one.", len(found)),
        ("brumalog_month_gap_seconds", "Time spent in those gaps.", int(lost.total_seconds())),
    ]
    if verdict.last is not None:
        samples.insert(1, ("brumalog_last_reading_timestamp_seconds",
                           "Time of the last reading (Unix time).", verdict.last.timestamp()))
    out = []
    for name, help_text, value in samples:
        out.append(f"# HELP {name} {help_text}")
        out.append(f"# TYPE {name} gauge")
        out.append(f"{name}{labels} {value}")
    return "\n".join(out) + "\n"


def write_textfile(path: str, text: str) -> None:
    """Writes the textfile whole (durable.write), keeping the permissions of the
    file it replaces, so that a collector given access to it keeps it; a new
    one readable by all, as the collector may run as another user."""
    try:
        durable.write(path, text.encode("utf-8"), mode=0o644, keep_mode=True)
    except OSError as e:
        raise Failure(f"cannot write {path}: {e.strerror or e}") from None


# ---------------------------------------------------------------- main


def at_note(at: times.Moment) -> str | None:
    """For --at given as French time: the line that says so, since --at read a
    time without a zone as UTC before, and how to write that UTC time; None for a
    time with its zone."""
    if not at.french:
        return None
    local = times.french_local(at.instant)
    offset = round((local - at.instant.replace(tzinfo=None)).total_seconds() / 3600)
    return (f"note: --at {local:%Y-%m-%d %H:%M} is French time (UTC{offset:+d}), "
            f"{times.utc_text(at.instant)}; before, --at read a time without a zone as UTC: "
            f"for that, write --at {local:%Y-%m-%dT%H:%M}Z")


def positive_minutes(text):
    try:
        minutes = float(text)
    except ValueError:
        minutes = -1
    if not minutes > 0:
        raise argparse.ArgumentTypeError("expected a number of minutes above 0")
    try:
        return datetime.timedelta(minutes=minutes)
    except OverflowError:
        # "inf" or 1e300: no duration holds it, and without this a crash would
        # leave exit code 1, which says "stale".
        raise argparse.ArgumentTypeError("expected a number of minutes above 0, "
                                         "not that many") from None


def build_parser() -> argparse.ArgumentParser:
    """The command's options (its --help and its manual page)."""
    parser = argparse.ArgumentParser(
        prog=PROG, formatter_class=argparse.RawDescriptionHelpFormatter,
        description=DESCRIPTION, epilog=EPILOG)
    parser.add_argument("--max-age", type=positive_minutes, metavar="MINUTES",
                        help="longest time without a reading (default: three times the usual "
                             "interval between rows)")
    parser.add_argument("--textfile", metavar="PATH",
                        help="also write the figures as a node_exporter textfile (name it .prom)")
    parser.add_argument("--at", type=times.parse, metavar="TIME",
                        help="judge as at this time instead of now (for a copied folder; see "
                        "the table below)")
    parser.add_argument("folder", metavar="FOLDER",
                        help="the recorder's folder, which holds the month files")
    return parser


def main(argv: list[str] | None = None) -> int:
    parser = build_parser()
    args = parser.parse_args(argv)
    if args.textfile == "":
        # Else no textfile would be written, and nothing would say so.
        parser.error("argument --textfile: expected a file name")
    if args.at is not None:
        note = at_note(args.at)
        if note is not None:
            print(f"{PROG}: {note}", file=sys.stderr, flush=True)
        now = args.at.instant
    else:
        now = datetime.datetime.fromtimestamp(time.time(), datetime.timezone.utc)
    try:
        if os.path.isfile(args.folder):
            raise Failure("not a folder: give the folder that holds the month files, "
                          "not one of its files")
        if not os.path.isdir(args.folder):
            raise Failure("not a folder: there is no such folder")
        verdict = judge(args.folder, now, args.max_age)
        # The verdict is told even when the textfile then cannot be written: a
        # stale folder must not hide behind a textfile fault.
        print(terminal_text(f"{PROG}: {args.folder}: {verdict.text}"),
              file=sys.stdout if verdict.code == FRESH else sys.stderr, flush=True)
        # The readings stopped, now: a sensor that took a new address is the
        # usual cause, and one brumalog-find can mend. Not for a copied folder
        # judged at another time.
        if verdict.code in (STALE, NO_READING) and args.at is None:
            hint = address_hint(args.folder)
            if hint:
                print(terminal_text(f"{PROG}: {args.folder}: {hint}"), file=sys.stderr,
                      flush=True)
        if args.textfile:
            write_textfile(args.textfile, metrics(args.folder, verdict, now))
    except Failure as e:
        print(terminal_text(f"{PROG}: {args.folder}: {e}"), file=sys.stderr)
        return USAGE
    return verdict.code

