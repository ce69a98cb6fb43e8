"""Month files read on several cores: the --jobs option and an ordered map.

A tool that reads many month files hands each file (or each month) to
`ordered(work, tasks, jobs)`, which runs `work(task)` in up to `jobs` worker
processes and yields the results in the order of the tasks, so that what the
tool writes is the same as when it reads the files one after the other. With
one job, or one task, everything runs in the calling process.

Workers are forked: they start with the modules already imported and share
the caller's memory pages until they write them, which keeps a Raspberry Pi's
memory to about one month's work per process. At most `jobs` results wait to
be taken, so a tool that streams its output keeps no more than that many
months of it aside.

Errors: an exception raised by `work` is raised again by `ordered` at that
task's turn, after the results before it were yielded; WorkerLost when a
worker process died without a result (killed, out of memory).
"""

import argparse
import collections
import itertools
import os
from collections.abc import Callable, Iterable, Iterator
from typing import TYPE_CHECKING, TypeVar

if TYPE_CHECKING:
    import concurrent.futures

Task = TypeVar("Task")
Result = TypeVar("Result")


class WorkerLost(Exception):
    """A worker process ended without giving its result."""


def processor_count() -> int:
    """The processors this process may run on: the default of --jobs."""
    count = getattr(os, "process_cpu_count", None)
    if count is not None:
        found = count()
        if found:
            return int(found)
    try:
        return len(os.sched_getaffinity(0)) or 1
    except (AttributeError, OSError):
        return os.cpu_count() or 1


def job_count(text: str) -> int:
    """The argparse type of --jobs: a whole number of processes, at least 1."""
    try:
        value = int(text, 10)
    except ValueError:
        value = 0
    if value < 1:
        raise argparse.ArgumentTypeError(f"{text!r} is not a number of processes (1 or more)")
    return value


def add_option(parser: argparse.ArgumentParser) -> None:
    """Adds --jobs N to a tool's options."""
    parser.add_argument("--jobs", type=job_count, default=None, metavar="N",
                        help="month files read at once, each by a process of its own "
                        "(default: the processor count; 1 reads them in this process)")


class Workers:
    """Up to `jobs` worker processes (None: processor_count()), started at once:
    a tool that starts threads of its own makes its Workers before them, since a
    process with threads cannot be forked safely. With one job there is no
    worker and ordered() runs the work in this process. Use as a context manager:
    leaving it waits for the workers to end."""

    def __init__(self, jobs: int | None, tasks: int) -> None:
        self.jobs = min(processor_count() if jobs is None else jobs, max(tasks, 1))
        self.pool: "concurrent.futures.ProcessPoolExecutor | None" = None
        if self.jobs > 1:
            # Read here: a run in one process keeps their memory (2 MB).
            import multiprocessing
            from concurrent import futures
            self.pool = futures.ProcessPoolExecutor(
                self.jobs, mp_context=multiprocessing.get_context("fork"),
                initializer=_follow, initargs=(os.getpid(),))
            # Forking all the workers now, before any thread of the caller.
            self.pool.submit(os.getpid).result()

    def ordered(self, work: Callable[[Task], Result], tasks: Iterable[Task]) -> Iterator[Result]:
        """work(task) of each task, in the tasks' order. `work` must be a
        module-level function and each task and result picklable."""
        if self.pool is None:
            for item in tasks:
                yield work(item)
            return
        from concurrent.futures import process
        waiting: "collections.deque[concurrent.futures.Future[Result]]" = collections.deque()
        upcoming = iter(tasks)
        try:
            while True:
                for item in itertools.islice(upcoming, self.jobs - len(waiting)):
                    waiting.append(self.pool.submit(work, item))
                if not waiting:
                    return
                try:
                    result = waiting.popleft().result()
                except process.BrokenProcessPool:
                    raise WorkerLost("a process reading the month files ended without its "
                                     "result (out of memory? try fewer --jobs)") from None
                yield result
        finally:
            for future in waiting:
                future.cancel()

    def close(self) -> None:
        if self.pool is not None:
            self.pool.shutdown(wait=True, cancel_futures=True)
            self.pool = None

    def __enter__(self) -> "Workers":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()


def _follow(parent: int) -> None:
    """Starts a worker: it ends with the tool's process however that ends, since
    a worker left behind would hold what it inherited (the report's lock on its
    folder); Ctrl-C is for the tool's process, which ends the workers."""
    import ctypes
    import signal
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    try:
        ctypes.CDLL(None, use_errno=True).prctl(_PR_SET_PDEATHSIG, signal.SIGKILL)
    except (OSError, AttributeError):
        pass  # not Linux: a worker ends when it finds its queue closed
    if os.getppid() != parent:
        os._exit(1)  # the tool's process ended before the line above


_PR_SET_PDEATHSIG = 1


def ordered(work: Callable[[Task], Result], tasks: Iterable[Task],
            jobs: int | None) -> Iterator[Result]:
    """work(task) of each task, in the tasks' order, by up to `jobs` processes
    started for them (see Workers)."""
    items = list(tasks)
    with Workers(jobs, len(items)) as workers:
        yield from workers.ordered(work, items)
