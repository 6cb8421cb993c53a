#!/usr/bin/env python3
"""Times MetPy's parcel work on the column the parcel benchmark wrote.

usage: metpy_peer.py COLUMN.json

Surface-based, 100 hPa mixed-layer and 300 hPa most-unstable CAPE/CIN and
downdraft CAPE, the work the C++ benchmark times as "all parcels" (MetPy has
no effective inflow layer; it is left out of its figure).
"""
import json
import sys
import time

import numpy as np
import metpy
import metpy.calc as mpcalc
from metpy.units import units


def main(path):
    col = json.load(open(path))
    p = np.array(col["p"]) * units.hPa
    t = np.array(col["t"]) * units.degC
    td = np.array(col["td"]) * units.degC

    def work():
        mpcalc.surface_based_cape_cin(p, t, td)
        mpcalc.mixed_layer_cape_cin(p, t, td, depth=100 * units.hPa)
        mpcalc.most_unstable_cape_cin(p, t, td, depth=300 * units.hPa)
        mpcalc.downdraft_cape(p, t, td)

    work()
    repeats = 10
    start = time.perf_counter()
    for _ in range(repeats):
        work()
    ms = (time.perf_counter() - start) / repeats * 1e3
    print(f"  MetPy {metpy.__version__} SB+ML+MU CAPE/CIN + DCAPE, {len(p)} levels: {ms:.2f} ms per sounding")


if __name__ == "__main__":
    main(sys.argv[1])
