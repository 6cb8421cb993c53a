#!/usr/bin/env python3
"""The peers of the ABI benchmark: netCDF4's masked-and-scaled CMI read and
pyproj's inverse geostationary projection, whole or over a window.

  goes_peer.py read FILE [ROW0 ROWS COL0 COLS]   prints the read's seconds
  goes_peer.py mesh FILE [ROW0 ROWS COL0 COLS]   prints the mesh's seconds
"""
import sys
import time

import netCDF4
import numpy as np
import pyproj


def main(argv):
    mode, path = argv[0], argv[1]
    window = [int(v) for v in argv[2:6]] if len(argv) >= 6 else None
    with netCDF4.Dataset(path) as nc:
        if mode == "read":
            start = time.perf_counter()
            var = nc["CMI"]
            if window:
                r0, rows, c0, cols = window
                data = var[r0:r0 + rows, c0:c0 + cols]
            else:
                data = var[:]
            np.ma.filled(data, np.nan)
            print(time.perf_counter() - start)
            return
        x = np.asarray(nc["x"][:], dtype=np.float64)
        y = np.asarray(nc["y"][:], dtype=np.float64)
        p = nc["goes_imager_projection"]
        h = float(p.perspective_point_height)
        geos = pyproj.Proj(proj="geos", h=h, a=float(p.semi_major_axis), b=float(p.semi_minor_axis),
                           lon_0=float(p.longitude_of_projection_origin), sweep="x")
    if window:
        r0, rows, c0, cols = window
        x, y = x[c0:c0 + cols], y[r0:r0 + rows]
    start = time.perf_counter()
    # Blocks of rows keep the peer's memory near the result's own.
    xs = x * h
    lat = np.empty((y.size, x.size), np.float32)
    lon = np.empty((y.size, x.size), np.float32)
    step = max(1, 4_000_000 // max(1, x.size))
    for i in range(0, y.size, step):
        xx, yy = np.meshgrid(xs, y[i:i + step] * h)
        lo, la = geos(xx, yy, inverse=True, errcheck=False)
        lat[i:i + step] = la
        lon[i:i + step] = lo
    print(time.perf_counter() - start)


if __name__ == "__main__":
    main(sys.argv[1:])
