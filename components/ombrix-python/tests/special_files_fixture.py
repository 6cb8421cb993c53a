"""Folder entries that are not regular files, made in a test's own folder: a character device
node with the null device's numbers and a FIFO, and a stand-in for a FIFO's writer so that a
reader wrongly waiting on one fails its test instead of hanging it."""
import contextlib
import os
import stat
import subprocess
import sys

import pytest


def char_device(path):
    """A character device at `path`; skips the test where mknod is not permitted."""
    try:
        os.mknod(path, 0o666 | stat.S_IFCHR, os.makedev(1, 3))
    except PermissionError as e:
        pytest.skip("mknod is not permitted here: %s" % e)
    return path


def fifo(path):
    os.mkfifo(path)
    return path


MAKERS = {"character device": char_device, "FIFO": fifo}


def kind(path):
    """The file type bits of what stands at `path`, links not followed."""
    return stat.S_IFMT(os.lstat(path).st_mode)


# Knocks until its standard input closes; exits with 1 when an open succeeded, which only
# happens while something has the FIFO open for reading.
KNOCKER = """
import os, select, sys
met = 0
while not select.select([sys.stdin], [], [], 0.005)[0]:
    try:
        os.close(os.open(sys.argv[1], os.O_WRONLY | os.O_NONBLOCK))
        met = 1
    except OSError:
        pass
sys.exit(met)
"""


@contextlib.contextmanager
def fifo_writer_stand_in(path):
    """While the block runs, opens and closes the FIFO's write end every few milliseconds: a reader
    that opened the FIFO and waits for a writer gets an end of file and goes on, and the block then
    fails on leaving. A reader that refuses the FIFO never meets this writer, whose opens fail for
    want of a reader. It runs as a process of its own, since a module call that waits may hold the
    interpreter lock. Anything but a FIFO is left alone."""
    if not stat.S_ISFIFO(os.lstat(path).st_mode):
        yield
        return
    knocker = subprocess.Popen([sys.executable, "-c", KNOCKER, str(path)], stdin=subprocess.PIPE)
    try:
        yield
    finally:
        knocker.stdin.close()
        met = knocker.wait()
    assert met == 0, "a reader opened %s and waited for a writer" % path
