"""Runs a program and measures its wall time and peak resident memory.

The program is started from a small launcher process, not from the caller:
a child's peak memory counts the memory of the process it was forked from
until it calls exec, so a caller holding large test data would otherwise be
measured too.
"""

import subprocess
import sys

_LAUNCHER = r"""
import os, sys, time
fd = os.open(sys.argv[1], os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
start = time.monotonic()
pid = os.fork()
if pid == 0:
    os.dup2(fd, 1)
    os.execv(sys.argv[2], sys.argv[2:])
_, status, usage = os.wait4(pid, 0)
print(time.monotonic() - start, usage.ru_maxrss, os.waitstatus_to_exitcode(status))
"""


def run_measured(argv, out_path="/dev/null"):
    """Runs argv (argv[0] a path) with its standard output into out_path.
    Returns (seconds, peak resident KiB, exit status, standard error bytes)."""
    done = subprocess.run([sys.executable, "-c", _LAUNCHER, out_path] + argv,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=3600)
    if done.returncode != 0:
        raise RuntimeError(f"the launcher failed: {done.stderr.decode(errors='replace')}")
    seconds, kib, status = done.stdout.split()
    return float(seconds), int(kib), int(status), done.stderr
