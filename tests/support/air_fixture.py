"""Month files of plausible air, for the tests and the benchmark of the report.

The readings follow days of clean air and days of pollution (each day's level
drawn from a seeded random sequence, changing smoothly from one day to the
next), a daily rhythm, and the sensor's own averages computed from them: the
24-hour and 3-hour means and a nowcast. Temperature and humidity follow the
season and the hour. Files are written as the recorder writes them
(month_fixture), one per local month.
"""

import collections
import datetime
import math
import os
import random

import month_fixture as mf

# A day's PM2.5 level in µg/m³: (share of the days, low, high).
DAY_KINDS = [(0.55, 2.0, 8.5), (0.27, 10.0, 30.0), (0.10, 36.0, 54.0), (0.06, 56.0, 120.0),
             (0.02, 130.0, 210.0)]


class Air:
    """Readings every `step` seconds from one seeded sequence; texts(instant) must
    be called for instants in rising order."""

    def __init__(self, step=300, seed=1):
        self.step = step
        self.random = random.Random(seed)
        self.levels = {}
        self.day_24h = collections.deque(maxlen=max(1, 86400 // step))
        self.day_3h = collections.deque(maxlen=max(1, 3 * 3600 // step))
        self.pm10_24h = collections.deque(maxlen=max(1, 86400 // step))
        self.pm10_3h = collections.deque(maxlen=max(1, 3 * 3600 // step))

    def level(self, day):
        if day not in self.levels:
            r = self.random.random()
            for share, low, high in DAY_KINDS:
                if r < share:
                    break
                r -= share
            self.levels[day] = self.random.uniform(low, high)
        return self.levels[day]

    def pm25(self, local):
        """The day's level, drawn at noon, changing linearly between noons."""
        noon = datetime.datetime.combine(local.date(), datetime.time(12))
        other = noon + datetime.timedelta(days=1 if local >= noon else -1)
        share = abs((local - noon).total_seconds()) / 86400
        base = self.level(noon.date()) * (1 - share) + self.level(other.date()) * share
        hour = local.hour + local.minute / 60
        rhythm = 1 + 0.35 * math.sin(2 * math.pi * (hour - 14) / 24)
        return max(0.0, base * rhythm * self.random.uniform(0.85, 1.15))

    def texts(self, instant):
        """The 24 cell texts of the reading at `instant` (UTC seconds)."""
        local = mf.local_of(instant)
        pm25 = self.pm25(local)
        pm10 = pm25 * self.random.uniform(1.4, 1.9)
        pm1 = pm25 * self.random.uniform(0.6, 0.8)
        for queue, value in ((self.day_24h, pm25), (self.day_3h, pm25), (self.pm10_24h, pm10),
                             (self.pm10_3h, pm10)):
            queue.append(value)
        day_of_year = local.timetuple().tm_yday
        hour = local.hour + local.minute / 60
        temp = (11 - 8 * math.cos(2 * math.pi * (day_of_year - 20) / 365)
                + 4 * math.sin(2 * math.pi * (hour - 9) / 24) + self.random.uniform(-0.4, 0.4))
        hum = min(99.0, max(15.0, 70 - 2.2 * (temp - 11) + self.random.uniform(-3, 3)))
        dew = temp - (100 - hum) / 5
        mean = lambda q: sum(q) / len(q)  # noqa: E731
        nowcast = 0.5 * pm25 + 0.5 * mean(self.day_3h)
        values = {
            "temp": temp, "hum": hum, "dew_point": dew, "wet_bulb": (temp + dew) / 2,
            "heat_index": temp, "pm_1_last": pm1, "pm_2p5_last": pm25, "pm_10_last": pm10,
            "pm_1": pm1, "pm_2p5": pm25, "pm_2p5_last_1_hour": mean(list(self.day_3h)[-12:]),
            "pm_2p5_last_3_hours": mean(self.day_3h), "pm_2p5_last_24_hours": mean(self.day_24h),
            "pm_2p5_nowcast": nowcast, "pm_10": pm10,
            "pm_10_last_1_hour": mean(list(self.pm10_3h)[-12:]),
            "pm_10_last_3_hours": mean(self.pm10_3h), "pm_10_last_24_hours": mean(self.pm10_24h),
            "pm_10_nowcast": 0.5 * pm10 + 0.5 * mean(self.pm10_3h),
        }
        texts = []
        for member, kind in zip(mf.MEMBERS, mf.KINDS):
            if kind == "T":
                texts.append(local.strftime("%d%m%y"))
            elif kind == "I":
                texts.append("100")
            else:
                texts.append(f"{values[member]:.1f}")
        return texts


def write_months(folder, first, last, step=300, seed=1, skip=(), air=None, keep=True):
    """Month files AL_yyyy-mm.txt in `folder` with a reading every `step` seconds
    from `first` to `last` ("YYYY-MM-DD HH:MM" UTC, both included), named by the
    local month, leaving out the readings within each (from, to) of `skip`
    (UTC texts, `to` excluded). Returns {path: month_fixture.Month}, or with
    `keep` False {path: None}, holding one month in memory at a time."""
    air = air or Air(step, seed)
    gaps = [(mf.utc(a), mf.utc(b)) for a, b in skip]
    written = {}
    month, key = None, None
    for instant in range(mf.utc(first), mf.utc(last) + 1, step):
        local = mf.local_of(instant)
        texts = air.texts(instant)
        if any(a <= instant < b for a, b in gaps):
            continue
        if (local.year, local.month) != key:
            if month is not None:
                path = os.path.join(folder, f"AL_{key[0]:04d}-{key[1]:02d}.txt")
                written[month.write(path)] = month if keep else None
            month, key = mf.Month(24), (local.year, local.month)
        month.add(instant, texts)
    if month is not None:
        path = os.path.join(folder, f"AL_{key[0]:04d}-{key[1]:02d}.txt")
        written[month.write(path)] = month if keep else None
    return written
