#!/usr/bin/env python3
"""Draws the columns the sheet example wrote as a MetPy Skew-T with a
hodograph, to set beside the sheet when looking at it.

usage: metpy_skewt.py COLUMNS.json OUT.png [REPEATS]

COLUMNS.json holds p (hPa), z (m), t, td (degC), u, v (kt), as written by
sondrix_sounding_sheet. Draws temperature, dewpoint, the surface-based and
100 hPa mixed-layer parcels, barbs, and the 0-12 km hodograph. With REPEATS
(the sheet benchmark's peer) it draws and saves the figure that many times
more and prints the time of one.
"""
import json
import sys
import time

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt
import numpy as np
import metpy
import metpy.calc as mpcalc
from metpy.plots import Hodograph, SkewT
from metpy.units import units


def draw(cols_path, out_path):
    c = json.load(open(cols_path))
    ok = np.isfinite(np.array(c["p"], dtype=float)) & np.isfinite(np.array(c["t"], dtype=float))
    p = np.array(c["p"], dtype=float)[ok] * units.hPa
    z = np.array(c["z"], dtype=float)[ok] * units.m
    t = np.array(c["t"], dtype=float)[ok] * units.degC
    td = np.array(c["td"], dtype=float)[ok] * units.degC
    u = np.array(c["u"], dtype=float)[ok] * units.knot
    v = np.array(c["v"], dtype=float)[ok] * units.knot

    fig = plt.figure(figsize=(14, 9), dpi=100)
    skew = SkewT(fig, rect=(0.05, 0.08, 0.55, 0.88), rotation=45)
    skew.plot(p, t, "r", linewidth=2.5)
    skew.plot(p, td, "g", linewidth=2.5)
    sb = mpcalc.parcel_profile(p, t[0], td[0]).to("degC")
    skew.plot(p, sb, "k--", linewidth=1.5, label="SB parcel")
    ml_p, ml_t, ml_td = mpcalc.mixed_parcel(p, t, td, depth=100 * units.hPa)
    above = p <= ml_p
    ml = mpcalc.parcel_profile(np.concatenate([[ml_p.m], p[above].m]) * units.hPa, ml_t, ml_td).to("degC")
    skew.plot(np.concatenate([[ml_p.m], p[above].m]) * units.hPa, ml, color="orange", linestyle="--", label="ML parcel")
    skew.shade_cape(p, t, sb)
    skew.shade_cin(p, t, sb, td)
    step = max(1, len(p) // 30)
    skew.plot_barbs(p[::step], u[::step], v[::step])
    skew.plot_dry_adiabats(alpha=0.2)
    skew.plot_moist_adiabats(alpha=0.2)
    skew.plot_mixing_lines(alpha=0.2)
    skew.ax.set_ylim(1050, 100)
    skew.ax.set_xlim(-40, 50)
    skew.ax.legend(loc="upper left")

    ax = fig.add_axes((0.64, 0.45, 0.33, 0.5))
    h = Hodograph(ax, component_range=80.0)
    h.add_grid(increment=20)
    agl = (z - z[0]).m
    keep = agl <= 12000
    h.plot_colormapped(u[keep], v[keep], agl[keep] * units.m, intervals=np.array([0, 1000, 3000, 6000, 9000, 12000]) * units.m,
                       colors=["red", "orange", "yellow", "green", "blue"])
    right, left, mean = mpcalc.bunkers_storm_motion(p, u, v, z)
    ax.plot(right[0].m, right[1].m, "ro", label="Bunkers RM")
    ax.plot(left[0].m, left[1].m, "b^", label="Bunkers LM")
    ax.legend(loc="lower right")
    fig.savefig(out_path)
    plt.close(fig)
    return len(p)


def main(cols_path, out_path, repeats=0):
    levels = draw(cols_path, out_path)
    if repeats > 0:
        start = time.perf_counter()
        for _ in range(repeats):
            draw(cols_path, out_path)
        ms = (time.perf_counter() - start) / repeats * 1e3
        print(f"  MetPy {metpy.__version__} Skew-T with parcels, shading, barbs and hodograph, {levels} levels, "
              f"PNG {matplotlib.rcParams['figure.dpi']:.0f} dpi: {ms:.1f} ms per figure")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2], int(sys.argv[3]) if len(sys.argv) > 3 else 0))
