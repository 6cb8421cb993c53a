#!/usr/bin/env python3
"""The peer of the hour benchmark: one matplotlib + cartopy map like the hour's, a filled field on
the full HRRR Lambert grid (1799 x 1059) with coastlines, a colour bar and a title, written as a
1400 x 1100 PNG. Prints the seconds of the map (figure to file), after one untimed map that pays
the imports' and caches' first costs.

  map_peer.py OUT_PNG [COASTLINE_SHP]

Cartopy's own Natural Earth files need a download; without a shapefile given, coastline-like
polylines of the same order of vertices (about 5,000 over the domain) stand in for them.
"""
import sys
import time

import matplotlib

matplotlib.use("Agg")
import cartopy.crs as ccrs  # noqa: E402
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

NX, NY, DX = 1799, 1059, 3000.0
LCC = ccrs.LambertConformal(central_longitude=-97.5, central_latitude=38.5, standard_parallels=(38.5, 38.5))


def field():
    x = (np.arange(NX) - NX / 2) * DX
    y = (np.arange(NY) - NY / 2) * DX
    xx, yy = np.meshgrid(x, y)
    values = 20 + 15 * np.sin(xx / 7e5) * np.cos(yy / 5e5) - yy / 1e5
    return x, y, values


def coastlines(path):
    if path:
        import cartopy.io.shapereader as shapereader
        return list(shapereader.Reader(path).geometries()), ccrs.PlateCarree()
    from shapely.geometry import LineString
    rng = np.random.default_rng(7)
    lines = []
    for k in range(50):
        lon0, lat0 = -125 + k * 1.2, 25 + (k % 7) * 3
        steps = rng.normal(0, 0.08, (100, 2)).cumsum(axis=0)
        lines.append(LineString(np.column_stack([lon0 + steps[:, 0] + np.linspace(0, 4, 100), lat0 + steps[:, 1]])))
    return lines, ccrs.PlateCarree()


def draw(out, x, y, values, geometries, crs):
    fig = plt.figure(figsize=(14, 11), dpi=100)
    ax = fig.add_axes([0.03, 0.1, 0.94, 0.82], projection=LCC)
    ax.set_extent([x[0], x[-1], y[0], y[-1]], crs=LCC)
    filled = ax.contourf(x, y, values, levels=np.arange(-20, 50, 2.5), cmap="turbo", transform=LCC, extend="both")
    ax.add_geometries(geometries, crs, facecolor="none", edgecolor="black", linewidth=0.6)
    fig.colorbar(filled, ax=ax, orientation="horizontal", fraction=0.04, pad=0.02)
    ax.set_title("2 m temperature (C)  HRRR f006")
    fig.savefig(out)
    plt.close(fig)


def main(argv):
    out = argv[0]
    x, y, values = field()
    geometries, crs = coastlines(argv[1] if len(argv) > 1 else None)
    draw(out, x, y, values, geometries, crs)
    start = time.perf_counter()
    draw(out, x, y, values, geometries, crs)
    print(time.perf_counter() - start)


if __name__ == "__main__":
    main(sys.argv[1:])
