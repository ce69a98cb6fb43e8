#!/usr/bin/env python3
"""Times tools/brumalog-export on a year of one-minute rows in each format.

  python3 bench/export_bench.py [RUNS]

Writes the twelve month files of 2023 (525,600 rows of the 24 columns, as the
recorder writes them) in a temporary folder, then exports all of them in one
command per format, RUNS times each (default 3), into a file in that folder.
Prints, per format, the median wall time, the rows per second, the peak
resident memory (from wait4) and the size of the export.
"""

import os
import shutil
import statistics
import sys
import tempfile

TOP = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))
sys.path.insert(0, os.path.join(TOP, "tests", "support"))
sys.dont_write_bytecode = True
import month_fixture as mf  # noqa: E402
from peak_memory import run_measured  # noqa: E402

TOOL = os.path.join(TOP, "tools", "brumalog-export")


def write_year(folder):
    """The month files of 2023, every minute, named by the local month; one month
    in memory at a time."""
    def write(month, number):
        return month.write(os.path.join(folder, f"AL_2023-{number:02d}.txt"))

    paths, month, number = [], None, None
    instants = range(mf.utc("2022-12-31 23:00"), mf.utc("2023-12-31 23:00"), 60)
    for i, instant in enumerate(instants):
        local_month = mf.local_of(instant).month
        if local_month != number:
            if month is not None:
                paths.append(write(month, number))
            month, number = mf.Month(24), local_month
        month.add(instant, month.texts(i, instant))
    paths.append(write(month, number))
    return paths, len(instants)


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 3
    folder = tempfile.mkdtemp(prefix="export_bench.")
    try:
        paths, rows = write_year(folder)
        size = sum(os.path.getsize(p) for p in paths)
        print(f"{rows} rows in {len(paths)} month files, {size / 1e6:.1f} MB; "
              f"median of {runs} runs")
        print(f"{'format':<12} {'seconds':>8} {'rows/s':>8} {'peak MiB':>9} {'output MB':>10}")
        out_path = os.path.join(folder, "export")
        for form in ("influx", "csv", "openmetrics"):
            results = []
            for _ in range(runs):
                seconds, kib, status, err = run_measured(
                    [sys.executable, TOOL, "--format", form, "--tag", "site=home"] + paths, out_path)
                if status != 0:
                    raise SystemExit(f"{form}: exit status {status}: {err.decode()}")
                results.append((seconds, kib))
            seconds = statistics.median(r[0] for r in results)
            peak = max(r[1] for r in results) / 1024
            print(f"{form:<12} {seconds:>8.1f} {rows / seconds:>8.0f} {peak:>9.1f} "
                  f"{os.path.getsize(out_path) / 1e6:>10.0f}")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
