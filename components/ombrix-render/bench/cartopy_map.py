#!/usr/bin/env python3
"""Draws the pipeline benchmark's surface map with matplotlib + cartopy, the
peer to set beside ombrix's render of the same fields.

usage: cartopy_map.py FIELDS_DIR OUT.png [REPEATS [BASEMAP_DIR]]

FIELDS_DIR holds what pipeline_bench writes: meta.json (grid size and
spacing, fill levels, pressure isolines, barb stride, cities, subtitles) and
float32 rows north to south of lat, lon, t2m (degC), mslp (hPa), u, v (kt).
The map is 1100 x 850 px on the grid's own Lambert conformal projection:
filled temperature with extended ends, labelled pressure isolines with highs
and lows (three passes of an 11 x 11 mean, then window extremes, as the
renderer looks for them), barbs every BARB_STRIDE points, city markers with
haloed labels, a horizontal colour bar, and the basemap's coastlines,
borders and state lines when BASEMAP_DIR is given. The fields are handed to
matplotlib in projection metres, the fastest road cartopy offers (no
per-point transform of 1.9 M longitudes and latitudes). With REPEATS the map
is drawn and saved that many times more and the median of one is printed.
"""
import json
import os
import statistics
import sys
import time

import matplotlib

matplotlib.use("Agg")
import cartopy.crs as ccrs
import cartopy.io.shapereader as shpreader
import matplotlib.patheffects as pe
import matplotlib.pyplot as plt
import numpy as np
from matplotlib.colors import BoundaryNorm, LinearSegmentedColormap
from scipy import ndimage

# The renderer's temperature palette stops.
TEMPERATURE = ["#2b5d7e", "#75a8b0", "#aee3dc", "#a0b8d6", "#968bc5", "#8243b2", "#a343b3", "#f7f7ff",
               "#a0b8d6", "#0f5575", "#6d8c77", "#f8eea2", "#aa714d", "#5f0000", "#852c40", "#b28f85",
               "#e7e0da", "#959391", "#454844"]
GLOBE = ccrs.Globe(ellipse=None, semimajor_axis=6370000.0, semiminor_axis=6370000.0)
LAMBERT = ccrs.LambertConformal(central_longitude=-97.5, central_latitude=38.5,
                                standard_parallels=(38.5, 38.5), globe=GLOBE)


def load(fields_dir):
    meta = json.load(open(os.path.join(fields_dir, "meta.json")))
    shape = (meta["ny"], meta["nx"])
    f = {name: np.fromfile(os.path.join(fields_dir, name + ".f32"), dtype=np.float32).reshape(shape)
         for name in ("lat", "lon", "t2m", "mslp", "u", "v")}
    nx, ny, dx = meta["nx"], meta["ny"], meta["dx_m"]
    f["x"] = (np.arange(nx) - (nx - 1) / 2) * dx
    f["y"] = ((ny - 1) / 2 - np.arange(ny)) * dx
    return meta, f


def basemap_lines(basemap_dir):
    """Coastlines, country borders and state lines at the finest resolution
    present, read once (the renderer also reads its layers once a process)."""
    if not basemap_dir:
        return []
    for res in ("10m", "110m"):
        folder = os.path.join(basemap_dir, "natural_earth_" + res)
        if os.path.isdir(folder):
            break
    else:
        return []
    geoms = []
    for what in ("coastline", "admin_0_boundary_lines_land", "admin_1_states_provinces_lines"):
        path = os.path.join(folder, "ne_%s_%s.shp" % (res, what))
        if os.path.exists(path):
            geoms.append(list(shpreader.Reader(path).geometries()))
    return geoms


def highs_and_lows(field):
    """Points holding the extreme of the smoothed field in their window, above
    the 90th (below the 20th) percentile, thinned to 20 points apart."""
    ny, nx = field.shape
    s = field.astype(np.float64)
    for _ in range(3):
        s = ndimage.uniform_filter(s, size=11, mode="nearest")
    radius = min(max(ny // 10, 10), 30)
    margin = max(ny // 15, 8)
    hi, lo = np.percentile(field, 90), np.percentile(field, 20)
    found = []
    for filt, thresh, high in ((ndimage.maximum_filter, hi, True), (ndimage.minimum_filter, lo, False)):
        ext = filt(s, size=2 * radius + 1, mode="nearest")
        mask = (ext == s) & ((field > thresh) if high else (field < thresh))
        mask[:margin] = mask[-margin:] = False
        mask[:, :margin] = mask[:, -margin:] = False
        kept = []
        for r, c in zip(*np.nonzero(mask)):
            if all((r - kr) ** 2 + (c - kc) ** 2 >= 400 for kr, kc in kept):
                kept.append((r, c))
        found += [(r, c, field[r, c], high) for r, c in kept]
    return found


def draw(meta, f, lines, out_path):
    fig = plt.figure(figsize=(11, 8.5), dpi=100)
    ax = fig.add_axes((0.03, 0.14, 0.94, 0.78), projection=LAMBERT)
    ax.set_extent((f["x"][0], f["x"][-1], f["y"][-1], f["y"][0]), crs=LAMBERT)
    levels = meta["fill_levels"]
    cmap = LinearSegmentedColormap.from_list("temperature", TEMPERATURE, N=256)
    norm = BoundaryNorm(levels, cmap.N, extend="both")
    cf = ax.contourf(f["x"], f["y"], f["t2m"], levels=levels, cmap=cmap, norm=norm, extend="both",
                     transform=LAMBERT)
    for geoms in lines:
        ax.add_geometries(geoms, ccrs.PlateCarree(), facecolor="none", edgecolor="black", linewidth=0.6)
    cs = ax.contour(f["x"], f["y"], f["mslp"], levels=meta["isolines"], colors="#282828", linewidths=1,
                    transform=LAMBERT)
    ax.clabel(cs, fmt="%d", fontsize=8)
    halo = [pe.withStroke(linewidth=3, foreground="#10141c")]
    for r, c, value, high in highs_and_lows(f["mslp"]):
        colour = "#2060ff" if high else "#e02020"
        ax.text(f["x"][c], f["y"][r], "H" if high else "L", color=colour, fontsize=16, fontweight="bold",
                ha="center", va="bottom", path_effects=halo, transform=LAMBERT)
        ax.text(f["x"][c], f["y"][r], "%d" % round(value), color=colour, fontsize=9, ha="center", va="top",
                path_effects=halo, transform=LAMBERT)
    k = meta["barb_stride"]
    ax.barbs(f["x"][::k], f["y"][::k], f["u"][::k, ::k], f["v"][::k, ::k], length=5.5, linewidth=0.8,
             color="#141414", transform=LAMBERT)
    white = [pe.withStroke(linewidth=2, foreground="white")]
    for city in meta["cities"]:
        ax.plot(city["lon"], city["lat"], "o", markersize=5, markerfacecolor="white", markeredgecolor="black",
                transform=ccrs.PlateCarree())
        ax.text(city["lon"], city["lat"], "  " + city["name"], fontsize=9, fontweight="bold", ha="left", va="top",
                path_effects=white, transform=ccrs.PlateCarree())
    ax.set_title(meta["subtitle_left"], loc="left", fontsize=10)
    ax.set_title(meta["subtitle_right"], loc="right", fontsize=10)
    cax = fig.add_axes((0.1, 0.07, 0.8, 0.03))
    fig.colorbar(cf, cax=cax, orientation="horizontal", ticks=levels[::2], extend="both")
    fig.savefig(out_path, dpi=100)
    plt.close(fig)


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    fields_dir, out_path = sys.argv[1], sys.argv[2]
    repeats = int(sys.argv[3]) if len(sys.argv) > 3 else 0
    basemap_dir = sys.argv[4] if len(sys.argv) > 4 else None
    meta, f = load(fields_dir)
    lines = basemap_lines(basemap_dir)
    draw(meta, f, lines, out_path)  # the first draw warms caches (fonts, projections)
    if repeats <= 0:
        return
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        draw(meta, f, lines, out_path)
        times.append((time.perf_counter() - start) * 1e3)
    print("  matplotlib %s + cartopy %s, surface map 1100 x 850, median of %d: %.1f ms (min %.1f ms) -> %s"
          % (matplotlib.__version__, __import__("cartopy").__version__, repeats, statistics.median(times),
             min(times), out_path))


if __name__ == "__main__":
    main()
