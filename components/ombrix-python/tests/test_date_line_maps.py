"""WRF maps over the date line: the grid fill and the coastline where longitudes jump from 180 to -180,
and grids given in 0..360 longitudes."""

import json
import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import ombrix
from basemap_fixture import keep_to_own_layers


def pixels(path):
    from PIL import Image

    with Image.open(path) as image:
        return np.asarray(image.convert("RGB")).astype(int)


def wrf_like_grid(centre_lon, ny=30, nx=40):
    """A 40x30 grid over 50-62 N spanning 30 degrees of longitude about `centre_lon`, with
    longitudes as a WRF file holds them (-180 to 180) and a field that changes along every row
    and depends only on the offset from the centre, so the same grid anywhere on the globe draws
    the same map."""
    lat, lon = np.meshgrid(np.linspace(50, 62, ny), np.linspace(centre_lon - 15, centre_lon + 15, nx), indexing="ij")
    field = 1500 + 1200 * np.sin(np.radians((lon - centre_lon) * 12)) + 300 * np.cos(np.radians(lat * 15))
    return lat, (lon + 180.0) % 360.0 - 180.0, field


def render(path, lat, lon, field, projection, **extra):
    spec = {"output_path": str(path), "product_key": "sbcape", "field_units": "J/kg",
            "scale": {"kind": "palette", "palette": "cape", "levels": list(range(0, 3001, 250))},
            "projection": projection, "colorbar": False, "domain_frame": False}
    spec.update(extra)
    return ombrix.render_wrf_map(spec, lat, lon, field)


def lambert(stand_lon):
    return {"map_proj": 1, "truelat1": 50.0, "truelat2": 60.0, "stand_lon": stand_lon, "cen_lat": 56.0}


def mercator(cen_lon):
    return {"map_proj": 3, "truelat1": 55.0, "cen_lon": cen_lon}


def latitude_longitude(_):
    return {"map_proj": 6}


# A grid across the date line draws the very map the same grid draws 60 degrees further west,
# where nothing jumps: the cells at the date line are not filled across the map. Centres off the
# date line itself (-175, 176) put the jump inside the grid away from its middle.
@pytest.mark.parametrize("projection", [lambert, mercator, latitude_longitude])
@pytest.mark.parametrize("centre", [180.0, -175.0, 176.0])
def test_a_grid_across_the_date_line_draws_as_it_does_away_from_it(tmp_path, projection, centre):
    west = (centre - 60.0 + 180.0) % 360.0 - 180.0
    crossing = render(tmp_path / "crossing.png", *wrf_like_grid(centre), projection(centre))
    away = render(tmp_path / "away.png", *wrf_like_grid(west), projection(west))
    a, b = pixels(tmp_path / "crossing.png"), pixels(tmp_path / "away.png")
    assert crossing["pixel_bounds"] == away["pixel_bounds"]
    extent = np.array(crossing["valid_data_extent"])
    assert np.allclose(np.diff(extent)[::2], np.diff(away["valid_data_extent"])[::2], rtol=1e-9)
    # Rounding may move a contour edge by a pixel here and there, nothing more.
    assert (np.abs(a - b).sum(axis=2) > 0).mean() < 0.002

    # No row of the map is one fill run across most of its width, as a torn cell would draw.
    bounds = crossing["pixel_bounds"]
    frame = a[bounds["y_start"] + 8:bounds["y_end"] - 8, bounds["x_start"] + 8:bounds["x_end"] - 8]
    filled = np.abs(frame - 250).sum(axis=2) > 30  # not the pale background
    same_as_left = np.all(frame[:, 1:] == frame[:, :-1], axis=2) & filled[:, 1:] & filled[:, :-1]
    longest = 0
    for row in same_as_left:
        edges = np.flatnonzero(np.diff(np.concatenate(([0], row.astype(int), [0]))))
        if edges.size:
            longest = max(longest, int((edges[1::2] - edges[::2]).max()))
    assert longest < 0.6 * frame.shape[1]


DRAW_SCRIPT = textwrap.dedent("""
    import json, sys
    import numpy as np
    import ombrix
    lat, lon = np.meshgrid(np.linspace(-20, -13, 30), np.linspace(175, 183, 40), indexing="ij")
    lon = (lon + 180.0) % 360.0 - 180.0
    spec = {"output_path": sys.argv[1], "product_key": "sbcape", "field_units": "J/kg",
            "scale": {"kind": "palette", "palette": "cape", "levels": [0, 1000, 2000]},
            "projection": {"map_proj": 6}, "basemap_style": "filled", "colorbar": False,
            "domain_frame": False}
    print(json.dumps(ombrix.render_wrf_map(spec, lat, lon, np.full(lat.shape, 500.0))))
""")


def write_island_cut_along_the_date_line(folder):
    import shapefile

    ne = folder / "natural_earth_110m"
    ne.mkdir(parents=True)
    # The coastline holds the land polygons' edges, so an island the source cut along the date
    # line comes as two rings, each with an edge on the line; the second ring also joins -180 to
    # 180 the way the real coastline does at Fiji.
    with shapefile.Writer(str(ne / "ne_110m_coastline"), shapeType=shapefile.POLYLINE) as w:
        w.field("name", "C")
        w.line([[(179.0, -17.0), (180.0, -17.0), (180.0, -16.0), (179.0, -16.0), (179.0, -17.0)]])
        w.record("west half")
        w.line([[(-180.0, -16.0), (-179.0, -16.0), (-179.0, -17.0), (-180.0, -17.0), (180.0, -16.5),
                 (-180.0, -16.0)]])
        w.record("east half")
    keep_to_own_layers(folder)


def test_coastline_edges_along_the_date_line_are_not_drawn(tmp_path):
    write_island_cut_along_the_date_line(tmp_path / "basemap")
    env = dict(os.environ, OMBRIX_BASEMAP_DIR=str(tmp_path / "basemap"), HOME=str(tmp_path))
    env.pop("OMBRIX_ASSETS_DIR", None)
    png = tmp_path / "fiji.png"
    run = subprocess.run([sys.executable, "-c", DRAW_SCRIPT, str(png)], env=env, capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    doc = json.loads(run.stdout)
    x0, x1 = doc["data_extent"][:2]
    b = doc["pixel_bounds"]
    px = lambda lon: int(round(b["x_start"] + (lon - x0) / (x1 - x0) * (b["x_end"] - b["x_start"])))
    dark = pixels(png).sum(axis=2) < 200  # the coast, not the fill or the background
    # The island's coasts along 16 S and 17 S, found where they cross 179.5 E.
    north, south = np.flatnonzero(dark[:, px(179.5)])[[0, -1]]
    assert south - north > 50
    between = slice(north + 4, south - 3)

    assert not dark[between, px(180.0) - 3:px(180.0) + 4].any()  # the cut, drawn from either side, is gone
    assert dark[between, px(179.0) - 2:px(179.0) + 3].any(axis=1).all()  # the island's real coasts stay
    assert dark[between, px(181.0) - 2:px(181.0) + 3].any(axis=1).all()
    # The coasts along 16 S and 17 S still reach the date line from both sides.
    for row in (north, south):
        assert dark[row - 2:row + 3, px(179.8):px(180.2)].any(axis=0).all()


ZERO_TO_360_SCRIPT = textwrap.dedent("""
    import json, sys
    import numpy as np
    import ombrix
    centre, ny, nx = float(sys.argv[2]), 30, 40
    lat, lon = np.meshgrid(np.linspace(30, 45, ny), np.linspace(centre - 15, centre + 15, nx), indexing="ij")
    field = 1500 + 1200 * np.sin(np.radians((lon - centre) * 12)) + 300 * np.cos(np.radians(lat * 15))
    spec = {"product_key": "sbcape", "field_units": "J/kg", "basemap_style": "filled",
            "scale": {"kind": "palette", "palette": "cape", "levels": list(range(0, 3001, 250))},
            "projection": json.loads(sys.argv[3])}
    docs = [ombrix.render_wrf_map(dict(spec, output_path=sys.argv[1] + "_a.png"), lat, (lon + 180) % 360 - 180, field),
            ombrix.render_wrf_map(dict(spec, output_path=sys.argv[1] + "_b.png"), lat, lon % 360, field)]
    print(json.dumps(docs))
""")


# The same grid with longitudes from -180 to 180 and from 0 to 360 draws the same map, basemap
# included: over the plains (0..360 puts it more than half a turn from the central meridian) and
# about the date line (where -180..180 longitudes jump and 0..360 ones do not).
@pytest.mark.parametrize("projection", [
    lambda c: {"map_proj": 1, "truelat1": 30.0, "truelat2": 60.0, "stand_lon": c, "cen_lat": 37.5},
    lambda c: {"map_proj": 2, "truelat1": 60.0, "stand_lon": c, "cen_lat": 37.5},
    lambda c: {"map_proj": 3, "truelat1": 37.5, "cen_lon": c},
    lambda c: {"map_proj": 6},
], ids=["lambert", "polar", "mercator", "latlon"])
@pytest.mark.parametrize("centre", [-95.0, 180.0])
def test_longitudes_from_0_to_360_draw_the_map_they_draw_from_minus_180(tmp_path, projection, centre):
    from basemap_fixture import write_basemap

    write_basemap(tmp_path / "basemap")
    env = dict(os.environ, OMBRIX_BASEMAP_DIR=str(tmp_path / "basemap"), HOME=str(tmp_path))
    env.pop("OMBRIX_ASSETS_DIR", None)
    run = subprocess.run([sys.executable, "-c", ZERO_TO_360_SCRIPT, str(tmp_path / "map"), str(centre),
                          json.dumps(projection(centre))], env=env, capture_output=True, text=True,
                         cwd=os.path.dirname(__file__))
    assert run.returncode == 0, run.stderr
    signed, turned = json.loads(run.stdout)
    assert signed["pixel_bounds"] == turned["pixel_bounds"]
    for key in ("data_extent", "valid_data_extent"):
        shift = np.array(signed[key], dtype=float) - np.array(turned[key], dtype=float)
        # The plain map may hold the grid a whole turn round.
        shift[:2] = np.remainder(shift[:2] + 180.0, 360.0) - 180.0 if projection(0)["map_proj"] == 6 else shift[:2]
        assert np.allclose(shift, 0.0, atol=1e-6), key
    a, b = pixels(str(tmp_path / "map_a.png")), pixels(str(tmp_path / "map_b.png"))
    assert (np.abs(a - b).sum(axis=2) > 0).mean() == 0.0
