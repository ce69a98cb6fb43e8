#!/usr/bin/python3
"""Tests of tools/brumalog_tools/chart.py, the chart drawn by the report and the
plot: where a series breaks, which readings are dots, the index bands on an
axis, the value axes; and that both drawings break their curves where the
model does."""

import datetime
import os
import re
import sys
import tempfile
import unittest

TOP = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))
sys.path.insert(0, os.path.join(TOP, "tools"))
sys.path.insert(0, os.path.join(TOP, "tests", "support"))
sys.dont_write_bytecode = True
from brumalog_tools import aqi  # noqa: E402
from brumalog_tools import chart  # noqa: E402
from brumalog_tools import month as bm  # noqa: E402
from brumalog_tools import plot  # noqa: E402
from brumalog_tools import report  # noqa: E402
import month_fixture as mf  # noqa: E402

MINUTE = datetime.timedelta(minutes=1)
T0 = 1_700_000_000  # any instant: the cases are minutes after it


def points(minutes, value=1.0):
    return [(T0 + 60 * m, value, None) for m in minutes]


def minutes_of(series, runs):
    """The minutes after T0 of the readings of each run (ranges of indexes)."""
    return [[(series.times[k] - T0) // 60 for k in run] for run in runs]


class RunsTest(unittest.TestCase):
    def test_a_series_breaks_where_readings_are_further_apart_than_twice_the_interval(self):
        five = 5 * MINUTE
        cases = [
            # (minutes of the readings, usual interval, minutes of each run)
            ([], five, []),
            ([0], five, [[0]]),
            ([0, 5, 10, 15], five, [[0, 5, 10, 15]]),
            ([0, 5, 15, 20], five, [[0, 5, 15, 20]]),  # 10 minutes: twice, no gap
            ([0, 5, 16, 21], five, [[0, 5], [16, 21]]),  # 11 minutes: a gap
            ([0, 5, 30, 60, 65], five, [[0, 5], [30], [60, 65]]),
            ([20, 0, 5, 15], five, [[0, 5, 15, 20]]),  # read out of order
            ([0, 0, 5], five, [[0, 0, 5]]),  # a reading taken twice
            ([0, 500, 9000], None, [[0, 500, 9000]]),  # interval unknown: never a gap
            ([0, 1, 3, 6], MINUTE, [[0, 1, 3], [6]]),  # 2 minutes: no gap; 3: a gap
        ]
        for minutes, interval, expected in cases:
            with self.subTest(minutes=minutes, interval=interval):
                series = chart.series("PM2.5", "look", points(minutes), interval)
                self.assertEqual(minutes_of(series, series.runs()), expected)

    def test_readings_out_of_order_keep_their_values_and_local_times(self):
        local = datetime.datetime(2024, 5, 1, 12, 0)
        given = [(T0 + 600, 3.0, local + 10 * MINUTE), (T0, 1.0, local),
                 (T0 + 300, 2.0, local + 5 * MINUTE)]
        for made in (chart.series("PM2.5", "look", given, None),
                     chart.Series("PM2.5", "look", [p[0] for p in given], [p[1] for p in given],
                                  None, locals=[p[2] for p in given])):
            with self.subTest(made=made):
                self.assertEqual(list(made.points()), sorted(given))
                self.assertEqual((len(made), made.extent()), (3, (1.0, 3.0)))

    def test_runs_that_lie_at_one_time_are_dots(self):
        five, hour = 5 * MINUTE, 60 * MINUTE
        october = datetime.datetime(2024, 10, 27, 2, 30)  # written twice that night
        cases = [
            # (readings as (minutes, local time or None), usual interval,
            #  minutes of the runs drawn as lines, of the readings drawn as dots)
            ([(0, None), (5, None)], five, [[0, 5]], []),
            ([(0, None)], five, [], [0]),
            ([(0, None), (0, None)], five, [], [0, 0]),  # the first reading taken twice
            ([(0, None), (60, None), (65, None), (200, None)], five, [[60, 65]], [0, 200]),
            # On a local time axis, the hour written twice is one place.
            ([(0, october), (60, october)], hour, [], [0, 60]),
            ([(0, october), (5, october + five)], hour, [[0, 5]], []),
        ]
        for readings, interval, lines, dots in cases:
            with self.subTest(readings=readings):
                series = chart.series("PM2.5", "look", [(T0 + 60 * m, 1.0, local)
                                                        for m, local in readings], interval)
                found_lines, found_dots = series.lines_and_dots()
                self.assertEqual(minutes_of(series, found_lines), lines)
                self.assertEqual(minutes_of(series, [found_dots]), [dots])

    def test_thinning_keeps_each_slices_lowest_and_highest_in_time_order(self):
        # Ten slices of 100 s; values chosen so that each slice's extremes are known.
        series = chart.series("PM2.5", "look", [(T0 + t, v, None) for t, v in [
            (0, 5.0), (10, 9.0), (20, 1.0), (30, 5.0),   # slice 0: 9 then 1
            (150, 3.0),                                  # slice 1: alone
            (210, 4.0), (220, 4.0), (230, 4.0),          # slice 2: all equal, the first
            (990, 2.0), (995, 7.0)]], None)              # slice 9
        kept = series.thin(range(10), T0, T0 + 1000, 10)
        self.assertEqual([(series.times[k] - T0, series.values[k]) for k in kept],
                         [(10, 9.0), (20, 1.0), (150, 3.0), (210, 4.0), (990, 2.0), (995, 7.0)])
        self.assertEqual(series.thin(range(5, 8), T0, T0 + 1000, 10), [5])


class BandsTest(unittest.TestCase):
    def test_bands_follow_each_scale_and_are_cut_at_the_top_of_the_axis(self):
        for key, scale in aqi.SCALES.items():
            for pollutant in aqi.POLLUTANTS:
                with self.subTest(scale=key, pollutant=pollutant):
                    bands = chart.bands(key, pollutant, 10_000.0)
                    self.assertEqual([b.colour for b in bands], [r[4] for r in scale.rows])
                    self.assertEqual(bands[0].low, 0.0)
                    for below, above in zip(bands, bands[1:]):
                        self.assertEqual(below.high, above.low)
                    # Each band holds the concentrations the scale classifies in it.
                    for rank, band in enumerate(bands[:-1]):
                        middle = (band.low + band.high) / 2
                        self.assertEqual(aqi.classify(key, pollutant, middle).rank, rank)
                    # An axis ending inside a band: the bands up to it, the last cut.
                    third = bands[2]
                    top = (third.low + third.high) / 2
                    cut = chart.bands(key, pollutant, top)
                    self.assertEqual(cut[:2], bands[:2])
                    self.assertEqual((len(cut), cut[-1].low, cut[-1].high),
                                     (3, third.low, top))
                    # An axis ending where a band starts does not show that band.
                    self.assertEqual(chart.bands(key, pollutant, third.low), bands[:2])

    def test_an_unknown_scale_or_pollutant_is_refused(self):
        for key, pollutant in (("fr", "pm_2p5"), ("us", "pm_1")):
            with self.subTest(scale=key, pollutant=pollutant):
                with self.assertRaises(KeyError):
                    chart.bands(key, pollutant, 100.0)


class AxesTest(unittest.TestCase):
    def test_extents_per_axis_across_the_same_panel_of_several_sensors(self):
        def weather(temps, hums):
            panel = chart.Panel("weather", "Temperature and humidity")
            panel.add(chart.series("T", "t", [(T0 + k, v, None) for k, v in enumerate(temps)],
                                   None))
            panel.add(chart.series("H", "h", [(T0 + k, v, None) for k, v in enumerate(hums)],
                                   None, chart.RIGHT))
            return panel

        a, b, empty = weather([3.0, -2.5], [40.0]), weather([7.0], []), weather([], [])
        self.assertEqual(len(b.series), 1)  # a series without a reading is not added
        self.assertEqual(empty.series, [])
        self.assertEqual(chart.extent_of([a, b], chart.LEFT), (-2.5, 7.0))
        self.assertEqual(chart.extent_of([a, b], chart.RIGHT), (40.0, 40.0))
        self.assertEqual(b.extent(chart.RIGHT), None)
        self.assertEqual(chart.extent_of([empty], chart.LEFT), None)
        for times, values, axis in (([], [], "up"), ([T0], [], chart.LEFT)):
            with self.assertRaises(ValueError):
                chart.Series("X", "x", times, values, None, axis)

    def test_axes_have_round_ticks_around_the_readings(self):
        cases = [
            # (lowest, highest, intervals or None for from_zero)
            (None, None, None), (0.0, 0.4, None), (0.0, 37.2, None), (0.0, 480.0, None),
            (-3.2, 18.7, 4), (12.0, 12.3, 4), (41.0, 87.5, 5), (0.2, 0.9, 3),
        ]
        for lowest, highest, intervals in cases:
            with self.subTest(lowest=lowest, highest=highest, intervals=intervals):
                if intervals is None:
                    axis = chart.Axis.from_zero(highest)
                    self.assertEqual(axis.low, 0)
                else:
                    axis = chart.Axis.spanning(lowest, highest, intervals)
                    self.assertEqual(len(axis.ticks) - 1, intervals)
                    self.assertLessEqual(axis.low, lowest)
                self.assertGreaterEqual(axis.high, max(highest or 0, 1.0))
                self.assertEqual(axis.ticks[0], axis.low)
                self.assertAlmostEqual(axis.ticks[-1], axis.high)
                self.assertIn(round(axis.step / 10 ** _exponent(axis.step), 6), (1, 2, 2.5, 5))
                self.assertEqual((axis.y(axis.low), axis.y(axis.high)), (100, 0))


def _exponent(value):
    """The power of ten of `value`'s first digit."""
    exponent = 0
    while value >= 10:
        value, exponent = value / 10, exponent + 1
    while value < 1:
        value, exponent = value * 10, exponent - 1
    return exponent


def hour_means_of(path, first, days):
    """The PM2.5 HourMeans of a month file's rows, by their French time."""
    means = chart.HourMeans(first, days)
    with bm.MonthFile(path) as f:
        column = f.column_named("pm_2p5").index
        for row in f:
            value = row.number(column)
            if value is not None:
                means.add(row.local, value)
    return means


class HourGridTest(unittest.TestCase):
    """The heat map of hours: which hour a reading counts in, what a cell shows."""

    def test_clock_hours_of_the_french_days(self):
        cases = [
            # (date, hour, clock hours it holds)
            (datetime.date(2024, 3, 31), 0, 1),
            (datetime.date(2024, 3, 31), 1, 0),  # 00:59 is followed by 02:00
            (datetime.date(2024, 3, 31), 2, 1),
            (datetime.date(2024, 3, 30), 1, 1),
            (datetime.date(2024, 10, 27), 0, 1),
            (datetime.date(2024, 10, 27), 1, 2),  # 01:00-01:59 at UTC+2, then at UTC+1
            (datetime.date(2024, 10, 27), 2, 1),
            (datetime.date(2025, 3, 30), 1, 0),
            (datetime.date(2025, 10, 26), 1, 2),
            (datetime.date(2024, 7, 14), 23, 1),
        ]
        for date, hour, expected in cases:
            with self.subTest(date=date, hour=hour):
                self.assertEqual(chart.clock_hours(date, hour), expected)
        for date, hours in ((datetime.date(2024, 3, 31), 23), (datetime.date(2024, 10, 27), 25),
                            (datetime.date(2024, 10, 28), 24)):
            self.assertEqual(sum(chart.clock_hours(date, h) for h in range(24)), hours, date)

    def test_a_reading_counts_in_the_hour_of_its_rows_french_time(self):
        with tempfile.TemporaryDirectory() as folder:
            # Every ten minutes across both changes of clock of 2024.
            cases = [("AL_2024-03.txt", "2024-03-30 20:00", "2024-03-31 21:50", datetime.date(2024, 3, 30)),
                     ("AL_2024-10.txt", "2024-10-26 20:00", "2024-10-27 22:50", datetime.date(2024, 10, 26))]
            for name, start, end, first in cases:
                month = mf.Month(24)
                month.fill(mf.utc(start), mf.utc(end), 600)
                path = month.write(os.path.join(folder, name))
                means = hour_means_of(path, first, 3)
                counts = [[means.counts[d * 24 + h] for h in range(24)] for d in range(3)]
                expected = {}
                for instant, values in month.readings:
                    if values["pm_2p5"] is None:
                        continue
                    local = mf.local_of(instant)
                    cell = ((local.date() - first).days, local.hour)
                    expected.setdefault(cell, []).append(values["pm_2p5"])
                with self.subTest(month=name):
                    for (day, hour), values in expected.items():
                        self.assertAlmostEqual(means.mean(day, hour),
                                               sum(values) / len(values), places=9)
                        self.assertEqual(counts[day][hour], len(values))
                    # The day of the change: the hour 01:00 holds none or two hours.
                    march = name == "AL_2024-03.txt"
                    self.assertEqual(counts[1][1], 0 if march else len(expected[(1, 1)]))
                    if not march:
                        self.assertGreater(counts[1][1], 6, "two clock hours")
                    self.assertEqual(sum(1 for c in counts[1] if c), 23 if march else 24)
                    self.assertIsNone(means.mean(2, 23), "no reading after the last row")

    def test_cells_missing_and_skipped_are_blanks_not_a_look(self):
        first = datetime.date(2024, 3, 30)
        means = chart.HourMeans(first, 2)
        for local, value in ((datetime.datetime(2024, 3, 30, 0, 5), 4.0),
                             (datetime.datetime(2024, 3, 30, 0, 55), 20.0),
                             (datetime.datetime(2024, 3, 30, 1, 0), 30.0),
                             (datetime.datetime(2024, 3, 31, 0, 0), 1.0),
                             (datetime.datetime(2024, 3, 31, 2, 0), 1.0)):
            self.assertTrue(means.add(local, value))
        self.assertFalse(means.add(datetime.datetime(2024, 4, 1, 0, 0), 9.0), "outside")
        self.assertFalse(means.add(datetime.datetime(2024, 3, 29, 23, 59), 9.0), "outside")
        self.assertEqual(means.mean(0, 0), 12.0)
        model = chart.HeatMap(first, means.days, [None if v is None else "high" if v > 10
                                                  else "low" for v in means.means()])
        self.assertEqual([model.cell(0, h) for h in range(3)],
                         ["high", "high", chart.Blank.NO_READING])
        self.assertEqual([model.cell(1, h) for h in range(3)],
                         ["low", chart.Blank.NO_HOUR, "low"])
        self.assertEqual(model.cell(1, 23), chart.Blank.NO_READING)
        with self.assertRaises(IndexError):
            model.cell(2, 0)
        with self.assertRaises(IndexError):
            means.mean(0, 24)
        with self.assertRaises(ValueError):
            chart.HeatMap(first, 2, ["low"] * 47)
        self.assertEqual(means.hour_of_day()[:3], [(25 / 3, 3), (30.0, 1), (1.0, 1)])
        self.assertEqual(means.hour_of_day()[3], None)
        self.assertEqual(means.overall(), (56 / 5, 5))
        self.assertIsNone(chart.HourMeans(first, 1).overall())

    def test_runs_cover_every_cell_once_and_join_neighbours_of_one_look(self):
        first = datetime.date(2023, 1, 1)
        looks = []
        for day in range(10):
            for hour in range(24):
                looks.append(None if (day, hour) in ((3, 5), (4, 5)) else
                             "a" if day < 6 or hour else "b")
        model = chart.HeatMap(first, 10, looks)
        runs = model.runs()
        covered = [(r.hour, r.day + k) for r in runs for k in range(r.length)]
        self.assertEqual(sorted(covered), sorted((h, d) for d in range(10) for h in range(24)))
        for r in runs:
            self.assertTrue(all(model.cell(r.day + k, r.hour) == r.look for k in range(r.length)))
        self.assertEqual([r for r in runs if r.hour == 0],
                         [chart.Run(0, 0, 6, "a"), chart.Run(0, 6, 4, "b")])
        self.assertEqual([r for r in runs if r.hour == 5],
                         [chart.Run(5, 0, 3, "a"), chart.Run(5, 3, 2, chart.Blank.NO_READING),
                          chart.Run(5, 5, 5, "a")])
        self.assertEqual(len(runs), 24 + 1 + 2)

    def test_month_boundaries_of_a_year_and_of_part_of_one(self):
        for year, days, february in ((2024, 366, 29), (2023, 365, 28), (2100, 365, 28)):
            with self.subTest(year=year):
                self.assertEqual(chart.year_days(year), days)
                model = chart.HeatMap(datetime.date(year, 1, 1), days, [None] * days * 24)
                marks = model.months()
                self.assertEqual([m.month for m in marks], list(range(1, 13)))
                self.assertEqual([m.days for m in marks][:3], [31, february, 31])
                self.assertEqual(marks[2].day, 31 + february)
                self.assertEqual(marks[-1], chart.MonthMark(year, 12, days - 31, 31))
                self.assertEqual(model.date(marks[5].day), datetime.date(year, 6, 1))
        part = chart.HeatMap(datetime.date(2024, 10, 20), 20, [None] * 20 * 24)
        self.assertEqual(part.months(), [chart.MonthMark(2024, 10, 0, 12),
                                         chart.MonthMark(2024, 11, 12, 8)])


class BothDrawingsTest(unittest.TestCase):
    """The report's SVG and the plot's data break a curve where the model does."""

    def test_the_report_and_the_plot_break_pm25_at_the_same_gaps(self):
        with tempfile.TemporaryDirectory() as folder:
            month = mf.Month(24)
            first = mf.utc("2024-05-10 08:00")
            # Every five minutes, with two gaps of an hour and a lone reading.
            skipped = [(first + 3600, first + 7200), (first + 14400, first + 18000),
                       (first + 18300, first + 21600)]
            for k in range(100):
                instant = first + 300 * k
                if not any(a <= instant < b for a, b in skipped):
                    month.add(instant, month.texts(k, instant))
            path = month.write(os.path.join(folder, "AL_2024-05.txt"))
            expected_runs = 4

            sensor = report.SensorMonth("home", path, 2024, 5)
            sensor.read()
            report_pm25 = report.month_chart(sensor).panel("pm25").series[0]
            html = report.chart(report.PANELS[0], report.month_chart(sensor), sensor,
                                report.panel_axes([report.month_chart(sensor).panel("pm25")]),
                                report.Scheme("us"), report.day_starts(2024, 5), False)

            sensors = plot.load_sensors([folder])
            start, end = plot.time_range(sensors, None, None, None)
            for s in sensors:
                s.keep(start, end)
            pm25 = plot.build_chart(sensors, "us").panel("pm_2p5").series[0]

            _, data = plot.build_plot(sensors, "svg", None, "us", start, end)

        self.assertEqual(len(report_pm25.runs()), expected_runs)
        self.assertEqual(minutes_of(report_pm25, report_pm25.runs()),
                         minutes_of(pm25, pm25.runs()))
        # The report: one path of the lines' runs, one of the lone reading's dot.
        lines = re.search(r'<path class="s-pm25" d="([^"]*)"', html).group(1)
        dots = re.search(r'<path class="s-pm25 dot" d="([^"]*)"', html).group(1)
        self.assertEqual((lines.count("M"), dots.count("M")), (expected_runs - 1, 1))
        # The plot: the lines' block first (a blank line between runs), then the dot.
        blocks = data.split("\n\n\n")
        self.assertEqual(blocks[0].strip().count("\n\n"), expected_runs - 2)
        self.assertEqual(len(blocks[1].strip().split("\n")), 1)


if __name__ == "__main__":
    unittest.main()
