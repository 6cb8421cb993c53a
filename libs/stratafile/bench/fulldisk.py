#!/usr/bin/env python3
"""The full-disk benchmark's companion: `make PATH` writes a 5424 x 5424
int16 dataset chunked 226 x 226 with deflate and shuffle (the shape of a
full-disk satellite band); `time PATH` prints the seconds h5py takes to read it."""
import sys
import time

import h5py
import numpy as np

SHAPE = (5424, 5424)


def make(path):
    y, x = np.mgrid[0:SHAPE[0], 0:SHAPE[1]]
    rng = np.random.default_rng(3)
    field = (1000 * np.sin(x / 300.0) * np.cos(y / 200.0) + rng.normal(0, 20, SHAPE)).astype("<i2")
    with h5py.File(path, "w") as f:
        f.create_dataset("Rad", data=field, chunks=(226, 226), compression="gzip", compression_opts=1, shuffle=True)


def read_seconds(path):
    with h5py.File(path, "r") as f:
        start = time.perf_counter()
        f["Rad"][...]
        return time.perf_counter() - start


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2])
    else:
        print(read_seconds(sys.argv[2]))
