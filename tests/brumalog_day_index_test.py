#!/usr/bin/env python3
"""Tests of the day's index in tools/brumalog_tools/aqi.py (DayHighest), which
brumalog-plot's summary and brumalog-report's calendar both give: the worse of
PM2.5 and PM10 at the day's highest readings, and which of them it comes from."""

import os
import sys
import unittest

TOP = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))
sys.path.insert(0, os.path.join(TOP, "tools"))
sys.dont_write_bytecode = True
from brumalog_tools import aqi  # noqa: E402


def day_of(readings):
    day = aqi.DayHighest()
    for pollutant, value in readings:
        day.add(pollutant, value)
    return day


class DayIndexTest(unittest.TestCase):
    def test_the_worse_pollutant_at_its_highest_reading(self):
        # (the day's readings in order, scale, the pollutant whose highest gives
        # the level, which pollutants are named)
        cases = [
            ([("pm_2p5", 5.0), ("pm_2p5", 20.0), ("pm_2p5", 12.0), ("pm_10", 30.0)], "us",
             ("pm_2p5", 20.0), "PM2.5"),
            ([("pm_10", 200.0), ("pm_2p5", 20.0), ("pm_10", 10.0)], "us", ("pm_10", 200.0),
             "PM10"),
            # Both in the same band at the same index.
            ([("pm_2p5", 11.0), ("pm_10", 5.0), ("pm_10", 16.0)], "uk", ("pm_2p5", 11.0),
             "PM2.5, PM10"),
            ([("pm_10", 45.0), ("pm_2p5", 22.0)], "eu", ("pm_2p5", 22.0), "PM2.5, PM10"),
            ([("pm_2p5", 0.0)], "eu", ("pm_2p5", 0.0), "PM2.5"),
            # Beyond the scale's last band.
            ([("pm_2p5", 900.0), ("pm_10", 20.0)], "eu", ("pm_2p5", 900.0), "PM2.5"),
        ]
        for readings, scale, (pollutant, highest), by in cases:
            with self.subTest(readings=readings, scale=scale):
                level = day_of(readings).level(scale)
                expected = aqi.classify(scale, pollutant, highest)
                self.assertEqual(repr(level.level), repr(expected))
                self.assertEqual(level.by, by)
                self.assertEqual(level.rank, expected.rank)
                self.assertEqual(level.text(), f"{expected.text()} ({by})")

    def test_a_day_without_a_reading_of_either(self):
        for readings in ([], [("pm_2p5", -1.0)]):
            with self.subTest(readings=readings):
                level = day_of(readings).level("us")
                self.assertIsNone(level.level)
                self.assertEqual((level.rank, level.by, level.text()),
                                 (-1, "", "no 24-hour average"))


if __name__ == "__main__":
    unittest.main()
