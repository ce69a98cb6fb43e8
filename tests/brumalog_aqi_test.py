#!/usr/bin/env python3
"""Tests of tools/brumalog_tools/aqi.py, the air-quality index tables, at every
breakpoint edge of every scale, with the expected indexes worked out by hand
from the published tables."""

import math
import os
import sys
import unittest
from collections.abc import Sequence

TOP = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))
sys.path.insert(0, os.path.join(TOP, "tools"))
sys.dont_write_bytecode = True
from brumalog_tools import aqi  # noqa: E402

# The expected level: its text and its rank, or None for no level.
Expected = tuple[str, int] | None
Case = tuple[str, str, object, Expected]


class ClassifyTest(unittest.TestCase):
    def expect_levels(self, cases: Sequence[Case]) -> None:
        for scale, pollutant, value, expected in cases:
            with self.subTest(scale=scale, pollutant=pollutant, value=value):
                level = aqi.classify(scale, pollutant, value)
                self.assertEqual(None if level is None else (level.text(), level.rank), expected)

    # US: index = round((Ihi - Ilo) / (Chi - Clo) * (C - Clo) + Ilo), after truncating
    # PM2.5 to 0.1 and PM10 to 1 µg/m³. Each band's edges give its own Ilo and Ihi.
    def test_us_index_at_every_breakpoint(self) -> None:
        usg = "Unhealthy for Sensitive Groups"
        self.expect_levels([
            ("us", "pm_2p5", 0.0, ("0 Good", 0)),
            ("us", "pm_2p5", 9.0, ("50 Good", 0)),
            ("us", "pm_2p5", 9.1, ("51 Moderate", 1)),
            ("us", "pm_2p5", 35.4, ("100 Moderate", 1)),
            ("us", "pm_2p5", 35.5, (f"101 {usg}", 2)),
            ("us", "pm_2p5", 55.4, (f"150 {usg}", 2)),
            ("us", "pm_2p5", 55.5, ("151 Unhealthy", 3)),
            ("us", "pm_2p5", 125.4, ("200 Unhealthy", 3)),
            ("us", "pm_2p5", 125.5, ("201 Very Unhealthy", 4)),
            ("us", "pm_2p5", 225.4, ("300 Very Unhealthy", 4)),
            ("us", "pm_2p5", 225.5, ("301 Hazardous", 5)),
            ("us", "pm_2p5", 325.4, ("500 Hazardous", 5)),
            ("us", "pm_2p5", 325.5, ("Beyond the index", 6)),
            ("us", "pm_10", 0.0, ("0 Good", 0)),
            ("us", "pm_10", 54.0, ("50 Good", 0)),
            ("us", "pm_10", 55.0, ("51 Moderate", 1)),
            ("us", "pm_10", 154.0, ("100 Moderate", 1)),
            ("us", "pm_10", 155.0, (f"101 {usg}", 2)),
            ("us", "pm_10", 254.0, (f"150 {usg}", 2)),
            ("us", "pm_10", 255.0, ("151 Unhealthy", 3)),
            ("us", "pm_10", 354.0, ("200 Unhealthy", 3)),
            ("us", "pm_10", 355.0, ("201 Very Unhealthy", 4)),
            ("us", "pm_10", 424.0, ("300 Very Unhealthy", 4)),
            ("us", "pm_10", 425.0, ("301 Hazardous", 5)),
            ("us", "pm_10", 604.0, ("500 Hazardous", 5)),
            ("us", "pm_10", 605.0, ("Beyond the index", 6)),
        ])

    def test_us_index_inside_bands_and_truncation(self) -> None:
        self.expect_levels([
            # 49 / 26.3 * 10.9 + 51 = 71.31
            ("us", "pm_2p5", 20.0, ("71 Moderate", 1)),
            # 50 / 9 * 4.5 = 25 exactly
            ("us", "pm_2p5", 4.5, ("25 Good", 0)),
            # 49 / 99 * 45 + 51 = 73.27
            ("us", "pm_10", 100.0, ("73 Moderate", 1)),
            # 199 / 99.9 * 50 + 301 = 400.60: rounded up
            ("us", "pm_2p5", 275.5, ("401 Hazardous", 5)),
            # Truncated, not rounded: 9.19 is 9.1, 35.49 is 35.4, 54.9 is 54, 604.9 is 604.
            ("us", "pm_2p5", 9.19, ("51 Moderate", 1)),
            ("us", "pm_2p5", 35.49, ("100 Moderate", 1)),
            ("us", "pm_10", 54.9, ("50 Good", 0)),
            ("us", "pm_10", 604.9, ("500 Hazardous", 5)),
            # 0.3 is 0.29999... in binary: truncated as 0.3 (50 / 9 * 0.3 = 1.67), not 0.2 (1.11).
            ("us", "pm_2p5", 0.3, ("2 Good", 0)),
        ])

    # UK: bands printed in whole µg/m³; a band reaches up to the next band's lower
    # bound, and index 10 has no top.
    def test_uk_daqi_at_every_band_edge(self) -> None:
        pm_2p5 = [(0, "1 Low", 0), (11, "1 Low", 0), (11.9, "1 Low", 0), (12, "2 Low", 1),
                  (23, "2 Low", 1), (24, "3 Low", 2), (35, "3 Low", 2), (36, "4 Moderate", 3),
                  (41, "4 Moderate", 3), (42, "5 Moderate", 4), (47, "5 Moderate", 4),
                  (48, "6 Moderate", 5), (53, "6 Moderate", 5), (54, "7 High", 6),
                  (58, "7 High", 6), (59, "8 High", 7), (64, "8 High", 7), (65, "9 High", 8),
                  (70.9, "9 High", 8), (71, "10 Very High", 9), (5000, "10 Very High", 9)]
        pm_10 = [(16, "1 Low", 0), (17, "2 Low", 1), (33, "2 Low", 1), (34, "3 Low", 2),
                 (50, "3 Low", 2), (51, "4 Moderate", 3), (58, "4 Moderate", 3),
                 (59, "5 Moderate", 4), (66, "5 Moderate", 4), (67, "6 Moderate", 5),
                 (75, "6 Moderate", 5), (76, "7 High", 6), (83, "7 High", 6), (84, "8 High", 7),
                 (91, "8 High", 7), (92, "9 High", 8), (100, "9 High", 8),
                 (101, "10 Very High", 9)]
        self.expect_levels([("uk", "pm_2p5", float(v), (t, r)) for v, t, r in pm_2p5]
                           + [("uk", "pm_10", float(v), (t, r)) for v, t, r in pm_10])

    # Europe: each band's upper bound belongs to the band.
    def test_european_bands_at_every_edge(self) -> None:
        pm_2p5 = [(0, "Good", 0), (10, "Good", 0), (10.1, "Fair", 1), (20, "Fair", 1),
                  (20.1, "Moderate", 2), (25, "Moderate", 2), (25.1, "Poor", 3), (50, "Poor", 3),
                  (50.1, "Very poor", 4), (75, "Very poor", 4), (75.1, "Extremely poor", 5),
                  (800, "Extremely poor", 5), (800.1, "Beyond the index", 6)]
        pm_10 = [(20, "Good", 0), (20.1, "Fair", 1), (40, "Fair", 1), (40.1, "Moderate", 2),
                 (50, "Moderate", 2), (50.1, "Poor", 3), (100, "Poor", 3), (100.1, "Very poor", 4),
                 (150, "Very poor", 4), (150.1, "Extremely poor", 5), (1200, "Extremely poor", 5),
                 (1200.1, "Beyond the index", 6)]
        self.expect_levels([("eu", "pm_2p5", float(v), (t, r)) for v, t, r in pm_2p5]
                           + [("eu", "pm_10", float(v), (t, r)) for v, t, r in pm_10])

    def test_nothing_to_classify_gives_no_level(self) -> None:
        values: list[object] = [None, -0.1, math.nan, math.inf, "n/a"]
        self.expect_levels([(scale, "pm_2p5", value, None)
                            for scale in ("us", "uk", "eu") for value in values])

    def test_unknown_scale_or_pollutant_is_a_key_error(self) -> None:
        for scale, pollutant in (("fr", "pm_2p5"), ("us", "pm_1"), ("eu", "temp")):
            with self.subTest(scale=scale, pollutant=pollutant):
                with self.assertRaises(KeyError):
                    aqi.classify(scale, pollutant, 5.0)


if __name__ == "__main__":
    unittest.main()
