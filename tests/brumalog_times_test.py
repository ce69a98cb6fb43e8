#!/usr/bin/python3
"""Tests of tools/brumalog_tools/times.py, the one rule for the times of the
tools' options: which instant each text means, which texts are refused and
why, and the French time of an instant back and forth."""

import datetime
import os
import sys
import unittest

TOP = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))
sys.path.insert(0, os.path.join(TOP, "tools"))
sys.dont_write_bytecode = True
from brumalog_tools import times  # noqa: E402

UTC = datetime.timezone.utc


def utc(text: str) -> datetime.datetime:
    return datetime.datetime.fromisoformat(text).replace(tzinfo=UTC)


class ParseTest(unittest.TestCase):
    def test_texts_and_their_instants(self):
        cases = [
            # text, as an end (--to), instant, given as French time
            ("2026-12-21", False, "2026-12-20 23:00", True),
            ("2026-12-21", True, "2026-12-21 23:00", True),
            ("2026-12-31", True, "2026-12-31 23:00", True),  # the end of the year's last day
            ("2026-12-21 11:00", False, "2026-12-21 10:00", True),
            ("2026-12-21 11:00", True, "2026-12-21 10:00", True),  # a time is no day
            ("2026-12-21T11:00", False, "2026-12-21 10:00", True),
            ("2026-07-14 14:00", False, "2026-07-14 12:00", True),
            ("2026-07-14", False, "2026-07-13 22:00", True),
            # The change to summer time, at 00:00 UTC of the last Sunday of March.
            ("2026-03-29 00:59", False, "2026-03-28 23:59", True),
            ("2026-03-29 02:00", False, "2026-03-29 00:00", True),
            # Legal French time skips 02:00-02:59; the rows do not.
            ("2026-03-29 02:30", False, "2026-03-29 00:30", True),
            ("2026-03-29", True, "2026-03-29 22:00", True),
            # The change to winter time: 01:00-01:59 twice, told apart by the offset.
            ("2026-10-25 00:59", False, "2026-10-24 22:59", True),
            ("2026-10-25 01:30+02:00", False, "2026-10-24 23:30", False),
            ("2026-10-25 01:30+01:00", False, "2026-10-25 00:30", False),
            ("2026-10-25T01:59+01:00", False, "2026-10-25 00:59", False),
            ("2026-10-25 02:00", False, "2026-10-25 01:00", True),
            # Instants: the zone says which, whatever the rows' clock.
            ("2026-12-21T10:00Z", False, "2026-12-21 10:00", False),
            ("2026-12-21T10:00:30Z", False, "2026-12-21 10:00:30", False),
            ("2026-12-21T12:00+02:00", False, "2026-12-21 10:00", False),
            ("2026-12-21T05:00:00-05:00", False, "2026-12-21 10:00", False),
            ("2026-12-21T10:00:00+0000", True, "2026-12-21 10:00", False),
            ("2024-10-27T00:00:00Z", False, "2024-10-27 00:00", False),
        ]
        for text, end, instant, french in cases:
            with self.subTest(text=text, end=end):
                self.assertEqual(times.parse(text, end_of_day=end),
                                 times.Moment(utc(instant), french))

    def test_refusals_say_why(self):
        twice = ("'2026-10-25 01:30' is twice in French time on 2026-10-25 (the change to "
                 "winter time): write '2026-10-25 01:30+02:00' for the first (2026-10-24 23:30 "
                 "UTC) or '2026-10-25 01:30+01:00' for the second (2026-10-25 00:30 UTC)")
        gap = ("'2026-03-29 01:30' does not exist in French time: on 2026-03-29 the rows go "
               "from 00:59 to 02:00 (the change to summer time)")
        not_a_time = "is not a time: 'yyyy-mm-dd' or 'yyyy-mm-dd hh:mm' (French time)"
        cases = [
            ("2026-10-25 01:30", twice),
            ("2026-10-25T01:00", "is twice in French time on 2026-10-25"),
            ("2026-10-25 01:59", "is twice in French time on 2026-10-25"),
            ("2026-03-29 01:30", gap),
            ("2026-03-29 01:00", "does not exist in French time"),
            ("2026-03-29T01:59", "does not exist in French time"),
            ("2026-13-01", not_a_time),
            ("2026-02-29", not_a_time),
            ("2026-12-21 24:00", not_a_time),
            ("21/12/2026", not_a_time),
            ("2026-12-21 11", not_a_time),
            ("2026-12-21 11:00:00", not_a_time),  # French time is to the minute
            ("2026-12-21T10:00+25:00", not_a_time),
            ("2026-12-21T10:00 Z", not_a_time),
            ("2026-12-21 10:00z", not_a_time),
            (" 2026-12-21", not_a_time),
            ("yesterday", not_a_time),
            ("", not_a_time),
        ]
        for text, reason in cases:
            with self.subTest(text=text):
                with self.assertRaises(times.BadTime) as raised:
                    times.parse(text)
                self.assertIn(reason, str(raised.exception))
                self.assertEqual(str(raised.exception).count("\n"), 0)

    def test_the_end_of_a_day_is_never_refused(self):
        # As an end, a date is 00:00 of the next day, which always exists once.
        for day in ("2026-03-28", "2026-03-29", "2026-10-24", "2026-10-25"):
            with self.subTest(day=day):
                self.assertEqual(times.end_time(day), times.start_time(day) + datetime.timedelta(
                    hours=24 + (-1 if day == "2026-03-29" else 1 if day == "2026-10-25" else 0)))


class FrenchTimeTest(unittest.TestCase):
    def test_every_instant_around_the_changes_back_and_forth(self):
        for first in ("2026-03-28 20:00", "2026-10-24 20:00"):
            at = utc(first)
            for _ in range(8 * 12):
                with self.subTest(at=at):
                    local = times.french_local(at)
                    self.assertEqual(times.local_instant(local), at)
                at += datetime.timedelta(minutes=5)

    def test_french_times_of_the_changes(self):
        cases = [
            ("2026-03-28 23:59", "2026-03-29 00:59", 0),
            ("2026-03-29 00:00", "2026-03-29 02:00", 0),
            ("2026-10-24 23:30", "2026-10-25 01:30", 0),
            ("2026-10-25 00:30", "2026-10-25 01:30", 1),
            ("2026-10-25 01:00", "2026-10-25 02:00", 0),
            ("2026-12-21 10:00", "2026-12-21 11:00", 0),
        ]
        for instant, local, fold in cases:
            with self.subTest(instant=instant):
                got = times.french_local(utc(instant))
                self.assertEqual(got, datetime.datetime.fromisoformat(local))
                self.assertEqual(got.fold, fold)


class DurationTest(unittest.TestCase):
    def test_durations(self):
        for text, minutes in [("90m", 90), ("90min", 90), ("12h", 720), ("7d", 10080),
                              ("2w", 20160), (" 7d ", 10080)]:
            with self.subTest(text=text):
                self.assertEqual(times.duration(text), datetime.timedelta(minutes=minutes))
        for text in ["7", "0d", "1y", "-1h", "1.5h", "h", "", "99999999999999w"]:
            with self.subTest(text=text):
                with self.assertRaises(times.BadTime):
                    times.duration(text)


if __name__ == "__main__":
    unittest.main()
