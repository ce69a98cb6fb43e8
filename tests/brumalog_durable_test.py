#!/usr/bin/env python3
"""Tests of tools/brumalog_tools/durable.py, the one way the tools write a file a
user keeps: the target whole or as it was, the permissions it gets, and what a
failure at each step leaves."""

import errno
import os
import shutil
import stat
import sys
import tempfile
import unittest
from unittest import mock

TOP = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))
sys.path.insert(0, os.path.join(TOP, "tools"))
sys.dont_write_bytecode = True
from brumalog_tools import durable  # noqa: E402

UMASK = 0o027


def mode_of(path):
    return stat.S_IMODE(os.stat(path, follow_symlinks=False).st_mode)


class FolderTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="brumalog-durable-test.")
        self.addCleanup(shutil.rmtree, self.folder)
        old = os.umask(UMASK)
        self.addCleanup(os.umask, old)
        self.target = os.path.join(self.folder, "AL_Config.txt")

    def put(self, name, data, mode):
        path = os.path.join(self.folder, name)
        with open(path, "wb") as f:
            f.write(data)
        os.chmod(path, mode)
        return path

    def read(self, path):
        with open(path, "rb") as f:
            return f.read()


class ModeTest(FolderTest):
    def test_the_permissions_the_new_file_gets(self):
        new_file = 0o666 & ~UMASK
        # (the file there before: None or its mode, write()'s arguments, the mode after)
        cases = [
            (None, {}, new_file),
            (None, {"mode": 0o600}, 0o600),
            (None, {"mode": 0o644}, 0o644),  # wider than the umask allows: given all the same
            (None, {"mode": 0o644, "keep_mode": True}, 0o644),
            (None, {"keep_mode": True}, new_file),
            (0o600, {}, new_file),
            (0o600, {"mode": 0o644}, 0o644),
            (0o600, {"mode": 0o644, "keep_mode": True}, 0o600),
            (0o640, {"keep_mode": True}, 0o640),
            (0o4755, {"keep_mode": True}, 0o755),  # never a set-id bit
        ]
        for before, arguments, after in cases:
            with self.subTest(before=oct(before or 0), arguments=arguments):
                if before is not None:
                    self.put("AL_Config.txt", b"old\r\n", before)
                durable.write(self.target, b"10.0.0.9\r\n", **arguments)
                self.assertEqual(self.read(self.target), b"10.0.0.9\r\n")
                self.assertEqual(oct(mode_of(self.target)), oct(after))
                self.assertEqual(os.listdir(self.folder), ["AL_Config.txt"])
                os.unlink(self.target)

    def test_a_symbolic_link_is_replaced_not_followed(self):
        elsewhere = self.put("elsewhere", b"kept", 0o600)
        os.symlink("elsewhere", self.target)
        durable.write(self.target, b"new", mode=0o644, keep_mode=True)
        self.assertFalse(os.path.islink(self.target))
        self.assertEqual(self.read(self.target), b"new")
        # A link's mode is not the file's to keep.
        self.assertEqual(oct(mode_of(self.target)), oct(0o644))
        self.assertEqual((self.read(elsewhere), mode_of(elsewhere)), (b"kept", 0o600))

    @unittest.skipUnless(os.geteuid() == 0, "giving a file another owner needs root")
    def test_the_kept_mode_comes_with_the_owner_and_group(self):
        self.put("brumalog.prom", b"old\n", 0o640)
        path = os.path.join(self.folder, "brumalog.prom")
        os.chown(path, 12345, 23456)
        durable.write(path, b"new\n", mode=0o644, keep_mode=True)
        st = os.stat(path)
        self.assertEqual((st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode)), (12345, 23456, 0o640))


class Recorder:
    """Records, in order, the flushes to disk (of a file or a folder) and the
    rename, with what the target and the temporary file hold at the rename."""

    def __init__(self, test, target):
        self.steps = []
        self.test = test
        self.target = target
        self.real_fsync, self.real_replace = os.fsync, os.replace

    def fsync(self, fd):
        self.steps.append("flush folder" if stat.S_ISDIR(os.fstat(fd).st_mode) else "flush file")
        return self.real_fsync(fd)

    def replace(self, source, target):
        self.test.assertEqual(os.path.dirname(source), os.path.dirname(target))
        self.test.assertTrue(os.path.basename(source).startswith("."))
        self.steps.append(("rename", self.test.read(target) if os.path.exists(target) else None,
                           self.test.read(source)))
        return self.real_replace(source, target)

    def __enter__(self):
        self.patches = [mock.patch.object(os, "fsync", self.fsync),
                        mock.patch.object(os, "replace", self.replace)]
        for patch in self.patches:
            patch.start()
        return self

    def __exit__(self, *exc):
        for patch in self.patches:
            patch.stop()


class OrderTest(FolderTest):
    def test_the_target_is_whole_at_every_step(self):
        data = b"x" * 200_000 + b"\r\n"
        for flush in (True, False):
            with self.subTest(flush=flush):
                self.put("AL_Config.txt", b"old\r\n", 0o644)
                with Recorder(self, self.target) as recorder:
                    durable.write(self.target, data, flush=flush)
                    # Before the rename the target still held the old file, the
                    # temporary one all of the new data, flushed.
                    expected = ["flush file", ("rename", b"old\r\n", data)]
                    self.assertEqual(recorder.steps, expected + ["flush folder"] * flush)
                    durable.flush_folder(self.folder)
                    self.assertEqual(recorder.steps[-1], "flush folder")
                self.assertEqual(self.read(self.target), data)

    def test_a_temporary_name_is_hidden_and_no_reader_takes_it_for_the_target(self):
        name = os.path.basename(durable.temporary_name(os.path.join(self.folder, "brumalog.prom")))
        self.assertRegex(name, r"\A\.brumalog\.prom\.[0-9a-f]{8}\.tmp\Z")


class FailureTest(FolderTest):
    def test_a_failure_before_the_rename_leaves_the_old_file_and_no_temporary_one(self):
        full = OSError(errno.ENOSPC, "No space left on device")
        # (what fails, how)
        cases = [
            ("fsync", full),
            ("replace", OSError(errno.EIO, "Input/output error")),
            ("fchmod", OSError(errno.EPERM, "Operation not permitted")),
            ("fsync", KeyboardInterrupt()),
        ]
        for name, failure in cases:
            with self.subTest(step=name, failure=type(failure).__name__):
                self.put("AL_Config.txt", b"old\r\n", 0o600)
                with mock.patch.object(os, name, side_effect=failure):
                    with self.assertRaises(type(failure)):
                        durable.write(self.target, b"new\r\n", mode=0o644)
                self.assertEqual(self.read(self.target), b"old\r\n")
                self.assertEqual(mode_of(self.target), 0o600)
                self.assertEqual(os.listdir(self.folder), ["AL_Config.txt"])

    def test_a_failed_write_leaves_no_temporary_file(self):
        # The data cannot be written at all: a folder that is not there, one that
        # cannot be written into.
        with self.assertRaises(FileNotFoundError):
            durable.write(os.path.join(self.folder, "missing", "x"), b"data")
        self.assertEqual(os.listdir(self.folder), [])
        if os.geteuid() != 0:
            os.chmod(self.folder, 0o500)
            self.addCleanup(os.chmod, self.folder, 0o700)
            with self.assertRaises(PermissionError):
                durable.write(self.target, b"data")
            self.assertEqual(os.listdir(self.folder), [])

    def test_a_folder_that_cannot_be_flushed(self):
        real_fsync = os.fsync

        def failing_for(code):
            def fsync(fd):
                if stat.S_ISDIR(os.fstat(fd).st_mode):
                    raise OSError(code, os.strerror(code))
                return real_fsync(fd)
            return fsync

        # A file system that cannot flush a folder is let be; another failure is
        # told, the new data being in place already.
        with mock.patch.object(os, "fsync", failing_for(errno.EINVAL)):
            durable.write(self.target, b"first")
        with mock.patch.object(os, "fsync", failing_for(errno.EIO)):
            with self.assertRaises(OSError) as raised:
                durable.write(self.target, b"second")
        self.assertEqual(raised.exception.errno, errno.EIO)
        self.assertEqual(self.read(self.target), b"second")
        self.assertEqual(os.listdir(self.folder), ["AL_Config.txt"])


if __name__ == "__main__":
    unittest.main()
