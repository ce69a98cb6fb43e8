"""Writing a file a user keeps: whole, or not at all, and still there after a
power cut.

    from brumalog_tools import durable
    durable.write(path, data)                         # a new file's permissions
    durable.write(path, data, mode=0o600)             # these permissions
    durable.write(path, data, mode=0o644, keep_mode=True)  # the replaced file's, else these
    durable.write(page, data, flush=False) ...        # many files of one folder,
    durable.flush_folder(folder)                      # then the folder once

The data goes to a temporary file beside the target (".NAME.XXXXXXXX.tmp":
hidden, and never taken for the target by a reader that matches names, such
as node_exporter's *.prom or the month files' AL_yyyy-mm.txt), is flushed to
the disk, and takes the target's name in one step (a symbolic link there is
replaced, not followed); then the folder is flushed, so that the new name
survives a power cut too. A reader of the target sees the old file or the new
one, never a part.

Errors: OSError. Until the rename, a failure (or an interruption) leaves the
target as it was and removes the temporary file. A failure of the folder's
flush comes after the rename: the target then holds the new data, which a
power cut may still undo.
"""

import errno
import os
import secrets
import stat

_FLAGS = os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC


def temporary_name(path: str) -> str:
    """A new temporary name beside `path` (the same folder): ".NAME.XXXXXXXX.tmp"."""
    folder, name = os.path.split(path)
    return os.path.join(folder, f".{name}.{secrets.token_hex(4)}.tmp")


def _kept(path: str) -> os.stat_result | None:
    """The status of the regular file at `path`, or None when there is none
    (nothing, or something else: a link, a folder)."""
    try:
        found = os.stat(path, follow_symlinks=False)
    except FileNotFoundError:
        return None
    return found if stat.S_ISREG(found.st_mode) else None


def _create(path: str, private: bool) -> tuple[int, str]:
    """A new temporary file beside `path`, open for writing: (descriptor, name).
    `private`: readable by its owner alone until given its permissions; else
    with those of a new file (0o666 less the umask, or the folder's default
    access list)."""
    for _ in range(100):
        name = temporary_name(path)
        try:
            return os.open(name, _FLAGS, 0o600 if private else 0o666), name
        except FileExistsError:
            continue
    raise FileExistsError(errno.EEXIST, "no free temporary name", path)


def _own_as(fd: int, old: os.stat_result) -> None:
    """Gives the new file the owner and group of the one it replaces where this
    process may (a group it belongs to; any owner as root): a mode kept for a
    reader in that group is of no use without the group."""
    mine = os.fstat(fd)
    for uid, gid, differs in ((-1, old.st_gid, old.st_gid != mine.st_gid),
                              (old.st_uid, -1, old.st_uid != mine.st_uid)):
        if differs:
            try:
                os.fchown(fd, uid, gid)
            except PermissionError:
                pass

def write(path: str, data: bytes, mode: int | None = None, keep_mode: bool = False,
          flush: bool = True) -> None:
    """Makes `path` hold exactly `data`, replacing what was there (see the module's
    text for how).

    The new file's permissions: with `keep_mode`, those of the regular file it
    replaces (with its owner and group where this process may give them);
    else, or when there is none, `mode` (permission bits) when given; else
    those a new file gets.
    flush: False leaves the folder's flush to the caller, who writes several
    files there and then calls flush_folder() once.
    Raises OSError (see the module's text for what is left)."""
    old = _kept(path) if keep_mode else None
    if old is not None:
        wanted: int | None = stat.S_IMODE(old.st_mode) & 0o777
    else:
        wanted = None if mode is None else mode & 0o777
    fd, temporary = _create(path, wanted is not None)
    try:
        with os.fdopen(fd, "wb") as f:
            if old is not None:
                _own_as(f.fileno(), old)
            if wanted is not None:
                os.fchmod(f.fileno(), wanted)
            f.write(data)
            f.flush()
            os.fsync(f.fileno())
        os.replace(temporary, path)
    except BaseException:
        try:
            os.unlink(temporary)
        except OSError:
            pass
        raise
    if flush:
        flush_folder(os.path.dirname(os.path.abspath(path)))


def flush_folder(folder: str) -> None:
    """Flushes the folder's entries to the disk, so that names given in it
    survive a power cut. A file system that cannot flush a folder (EINVAL) is
    let be. Raises OSError."""
    fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
    try:
        os.fsync(fd)
    except OSError as e:
        if e.errno != errno.EINVAL:
            raise
    finally:
        os.close(fd)
