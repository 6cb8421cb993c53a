#!/usr/bin/env python3
"""Prints the whole-grid figures of aero_math_bench and the per-column cost of
its surface-based CAPE/CIN against MetPy's on the same column.

usage: compare_metpy.py PATH/TO/aero_math_bench [--nx N --ny N]
"""
import json
import subprocess
import sys
import time

import numpy as np
import metpy.calc as mpcalc
from metpy.units import units


def metpy_column_seconds(column, repeats=20):
    p = np.array([column["psfc"]] + column["p"]) * units.hPa
    t = np.array([column["tsfc"]] + column["t"]) * units.degC
    td = np.array([column["tdsfc"]] + column["td"]) * units.degC
    cape, cin = mpcalc.surface_based_cape_cin(p, t, td)  # warm-up
    start = time.perf_counter()
    for _ in range(repeats):
        cape, cin = mpcalc.surface_based_cape_cin(p, t, td)
    return (time.perf_counter() - start) / repeats, cape.to("J/kg").m, cin.to("J/kg").m


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    out = subprocess.run([sys.argv[1], "--json"] + sys.argv[2:], check=True, capture_output=True, text=True).stdout
    r = json.loads(out)
    n, threads = r["columns"], r["threads"]
    print(f"grid of {n} columns, pool of {threads} threads")
    for name, key in (("surface CAPE/CIN", "cape_cin_s"), ("SRH 0-1 km", "srh_s"), ("bulk shear 0-6 km", "shear_s"),
                      ("varied CAPE/CIN", "varied_cape_cin_s")):
        one, many, cpu = r[key]
        print(f"{name:18s} 1 thread {one:8.3f} s (CPU {cpu:7.3f} s) {n / one:11.0f} col/s | {threads} threads "
              f"{many:7.3f} s {n / many:11.0f} col/s | scaling {one / many:5.2f}x")
    mp_s, mp_cape, mp_cin = metpy_column_seconds(r)
    ours = r["column_seconds"]
    print(f"one column: ombrix {ours * 1e6:.1f} us (CAPE {r['column_cape']:.0f}, CIN {r['column_cin']:.0f} J/kg), "
          f"MetPy {mp_s * 1e3:.1f} ms (CAPE {mp_cape:.0f}, CIN {mp_cin:.0f} J/kg)")
    print(f"ratio MetPy / ombrix per column: {mp_s / ours:.0f}x (target >= 100x)")
    print(f"whole-grid CAPE/CIN on {threads} threads: {r['cape_cin_s'][1]:.2f} s measured, "
          f"{r['cape_cin_s'][2] / threads:.2f} s for {threads} idle cores (CPU time / cores); target < 3 s on 8 cores")
    print(f"varied-sounding CAPE/CIN on {threads} threads: {r['varied_cape_cin_s'][1]:.2f} s measured, "
          f"{r['varied_cape_cin_s'][2] / threads:.2f} s for {threads} idle cores (CPU time / cores); "
          f"target < 3 s on 8 cores")


if __name__ == "__main__":
    main()
