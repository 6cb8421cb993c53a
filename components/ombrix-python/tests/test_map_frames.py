"""The map frames of render_maps_json: every map of a domain is drawn on one undistorted map,
whichever lane computed it, and no empty band is left above its title.

A basemap written with pyshp holds one box along two meridians and two parallels. Each map is drawn
twice, with that basemap and with none, and the pixels that differ are the box as drawn; the
shape of their bounding rectangle is compared with that of the box projected with one scale for x
and y. The archives are GFS-like
(a regular latitude/longitude grid, drawn plate carree) and HRRR-like (a Lambert cone), written by
the project's ecCodes generator and served on 127.0.0.1."""
import json
import math
import os
import pathlib
import subprocess
import sys

import numpy as np
import pytest

from basemap_fixture import keep_to_own_layers
from model_archive_fixture import served_model_archive

DATE, CYCLE, HOUR = "20240610", 18, 6
WIDTH, HEIGHT = 1200, 900
# West, east, south, north: a box some hundreds of pixels wide on the domain's map.
BOXES = {"conus": (-110.0, -80.0, 30.0, 45.0), "global": (-150.0, -30.0, -30.0, 30.0), "wide": (60.0, 120.0, 50.0, 70.0)}
# A domain as wide as Russia, across the date line: its map is a band across the canvas.
WIDE_BOUNDS = [19.0, -169.0, 41.0, 82.0]

RENDER = """
import json, sys
import ombrix
print(json.dumps(ombrix.render_maps_json(sys.argv[1])))
"""


@pytest.fixture(scope="module")
def gfs(tmp_path_factory):
    root = tmp_path_factory.mktemp("gfs")
    with served_model_archive(root, "--model", "gfs", "--date", DATE, "--cycles", str(CYCLE), "--hours", str(HOUR),
                              "--sources", "aws", "--nx", "360", "--ny", "181", "--levels",
                              "1000,925,850,700,500,300,250") as base:
        yield base


@pytest.fixture(scope="module")
def hrrr(tmp_path_factory):
    root = tmp_path_factory.mktemp("hrrr")
    with served_model_archive(root, "--date", DATE, "--cycles", str(CYCLE), "--hours", str(HOUR), "--files",
                              "sfc,prs", "--sources", "aws", "--nx", "120", "--ny", "71", "--levels",
                              "1000,925,850,700,600,500,400,300,250") as base:
        yield base


@pytest.fixture(scope="module")
def basemaps(tmp_path_factory):
    """A basemap folder per domain holding its box as the coastline, and one with no basemap."""
    import shapefile

    folder = tmp_path_factory.mktemp("basemaps")
    for domain, box in BOXES.items():
        ne = folder / domain / "natural_earth_110m"
        ne.mkdir(parents=True)
        with shapefile.Writer(str(ne / "ne_110m_coastline"), shapeType=shapefile.POLYLINE) as w:
            w.field("name", "C")
            w.line([box_outline(box)])
            w.record("box")
        keep_to_own_layers(folder / domain)
    keep_to_own_layers(folder / "none")
    return folder


def box_outline(box, step=0.25):
    """The box as a closed line, a point every `step` degrees so that it bends with the map."""
    west, east, south, north = box
    lons = np.arange(west, east + step / 2, step)
    lats = np.arange(south, north + step / 2, step)
    ring = [(x, south) for x in lons] + [(east, y) for y in lats] + [(x, north) for x in lons[::-1]]
    ring += [(west, y) for y in lats[::-1]]
    return [(float(x), float(y)) for x, y in ring]


def draw(base, basemap, out, **members):
    """The reply of render_maps_json in a process of its own (the basemap is read once per process)."""
    body = {"date": DATE, "cycle": CYCLE, "forecast_hour": HOUR, "source": "aws", "width": WIDTH,
            "height": HEIGHT, "out_dir": str(out), "cache_dir": str(out / "cache")}
    body.update(members)
    env = dict(os.environ, OMBRIX_BASEMAP_DIR=str(basemap), HOME=str(basemap), no_proxy="127.0.0.1",
               OMBRIX_BASE_URL_GFS_AWS=base + "/aws", OMBRIX_BASE_URL_HRRR_AWS=base + "/aws")
    env.pop("OMBRIX_ASSETS_DIR", None)
    run = subprocess.run([sys.executable, "-c", RENDER, json.dumps(body)], env=env, capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    return json.loads(json.loads(run.stdout))


def pixels(path):
    from PIL import Image

    with Image.open(path) as image:
        return np.asarray(image.convert("RGBA")).astype(int)


def maps_by_product(reply):
    [domain] = reply["domains"]
    paths = {}
    for lane in ("direct", "derived"):
        for recipe in (domain.get(lane) or {}).get("recipes", []):
            paths[recipe["recipe_slug"]] = pathlib.Path(recipe["output_path"])
    return paths


def drawn_boxes(base, basemaps, tmp_path, **members):
    """Per product: the pixel rows and columns of the domain's box as drawn (left, right, top,
    bottom of the pixels that the box's lines changed)."""
    with_box = maps_by_product(draw(base, basemaps / members["domain"], tmp_path / "box", **members))
    without = maps_by_product(draw(base, basemaps / "none", tmp_path / "none", **members))
    assert with_box.keys() == without.keys()
    boxes = {}
    for slug, path in with_box.items():
        a, b = pixels(path), pixels(without[slug])
        assert a.shape == b.shape, slug
        rows, cols = np.nonzero(np.abs(a - b).sum(axis=2) > 60)
        assert rows.size > 100, slug
        boxes[slug] = (cols.min(), cols.max(), rows.min(), rows.max())
    return boxes, with_box


def lambert_xy(lon, lat, lat_tangent=38.5, lon_centre=-97.5):
    """The HRRR cone on a unit sphere: x east, y north."""
    n = math.sin(math.radians(lat_tangent))
    rho = 1.0 / math.tan(math.pi / 4 + math.radians(lat) / 2) ** n
    theta = n * math.radians(lon - lon_centre)
    return rho * math.sin(theta), -rho * math.cos(theta)


def box_shape(box, project):
    """Width over height of the projected box's bounding box."""
    xy = np.array([project(lon, lat) for lon, lat in box_outline(box)])
    return np.ptp(xy[:, 0]) / np.ptp(xy[:, 1])


def drawn_shape(box):
    # The line's own width lies once in each span; a 1 px line is about 2 px wide after resampling.
    left, right, top, bottom = box
    return (right - left - 1) / (bottom - top - 1)


GFS_PRODUCTS = ["2m_temperature", "vpd_2m", "sbcape"]  # the direct, the derived and the native derived lane
DOMAINS = ["conus", "global", "wide"]


@pytest.fixture(scope="module")
def gfs_maps(gfs, basemaps, tmp_path_factory):
    """The box as drawn on each GFS product's map of a domain, and the maps with the box, drawn
    once per domain."""
    drawn = {}

    def maps(domain):
        if domain not in drawn:
            members = {"bounds": WIDE_BOUNDS} if domain == "wide" else {}
            drawn[domain] = drawn_boxes(gfs, basemaps, tmp_path_factory.mktemp(domain), model="gfs", domain=domain,
                                        products=GFS_PRODUCTS, **members)
        return drawn[domain]

    return maps


# Plate carree: a box twice (three times) as many degrees wide as high is drawn twice (three times)
# as wide as high, on a regional, the global and a wide map, by every lane.
@pytest.mark.parametrize("domain", DOMAINS)
def test_gfs_maps_have_square_degrees_on_every_lane(gfs_maps, domain):
    boxes, _ = gfs_maps(domain)
    assert boxes.keys() == set(GFS_PRODUCTS)
    for slug, box in boxes.items():
        assert drawn_shape(box) == pytest.approx(box_shape(BOXES[domain], lambda lon, lat: (lon, lat)), rel=0.01), slug


# Every map of a domain is drawn on that domain's map: the box lies on the same pixels whichever
# lane drew the map (the lines blend into different fills, so an edge may move by a pixel or two).
@pytest.mark.parametrize("domain", DOMAINS)
def test_every_lane_draws_the_domains_map(gfs_maps, domain):
    boxes, _ = gfs_maps(domain)
    reference = np.array(boxes["2m_temperature"])
    for slug in ("vpd_2m", "sbcape"):
        assert np.abs(np.array(boxes[slug]) - reference).max() <= 2, slug


# A map narrower than its canvas keeps no empty band above its title: the canvas is cut to the
# title's margin even though a supersampled render leaves a transparent border round it.
def test_wide_maps_start_at_their_title(gfs_maps):
    _, paths = gfs_maps("wide")
    for slug, path in paths.items():
        image = pixels(path)
        assert image.shape[0] < HEIGHT * 0.85, slug
        canvas = image[image.shape[0] // 2, 1]  # the canvas colour, beside the map
        content = (np.abs(image - canvas).sum(axis=2) >= 7) & (image[:, :, 3] >= 7)
        assert np.flatnonzero(content.any(axis=1))[0] <= 12, slug


# The Lambert cone: the box's drawn shape is its shape on the cone, with one scale for x and y.
def test_hrrr_lambert_maps_keep_one_scale(hrrr, basemaps, tmp_path):
    boxes, _ = drawn_boxes(hrrr, basemaps, tmp_path, model="hrrr", domain="conus",
                           products=["2m_temperature", "lapse_rate_700_500"])
    assert boxes.keys() == {"2m_temperature", "lapse_rate_700_500"}
    for slug, box in boxes.items():
        assert drawn_shape(box) == pytest.approx(box_shape(BOXES["conus"], lambert_xy), rel=0.01), slug
