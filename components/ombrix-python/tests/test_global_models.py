"""render_maps_json on the global models against loopback archives written by the project's ecCodes
generator: a GFS-like file with its wgrib2-style .idx and an ECMWF-open-data-like file with its
JSON-lines .index. The server's log tells which bytes each map hour downloaded; the maps are read
back for the below-ground colour."""
import json
import os
import subprocess
import sys
import urllib.request

import pytest
from PIL import Image

import ombrix
from model_archive_fixture import FIXTURES, served_model_archive

DATE, CYCLE, HOUR = "20240610", 18, 6
GFS_FILE = "/aws/gfs.%s/%02d/atmos/gfs.t%02dz.pgrb2.0p25.f%03d" % (DATE, CYCLE, CYCLE, HOUR)
BELOW_GROUND = (210, 200, 181)
PLATEAU = [70.0, 110.0, 20.0, 45.0]  # the generator's plateau near 33 N 88 E, above 600 hPa at its top


@pytest.fixture(scope="module")
def gfs(tmp_path_factory):
    root = tmp_path_factory.mktemp("gfs")
    with served_model_archive(root, "--model", "gfs", "--date", DATE, "--cycles", str(CYCLE), "--hours",
                              str(HOUR)) as base:
        yield root, base


@pytest.fixture(scope="module")
def ecmwf(tmp_path_factory):
    root = tmp_path_factory.mktemp("ecmwf")
    # The 12z run lacks the mean sea-level pressure; the 18z run is whole.
    subprocess.run([sys.executable, str(FIXTURES / "make_model_archive.py"), "--root", str(root), "--model",
                    "ecmwf-open-data", "--date", DATE, "--cycles", "12", "--hours", str(HOUR), "--drop", "msl"],
                   check=True, stdout=subprocess.DEVNULL)
    with served_model_archive(root, "--model", "ecmwf-open-data", "--date", DATE, "--cycles", str(CYCLE),
                              "--hours", str(HOUR)):
        yield root


def control(base, command):
    with urllib.request.urlopen("%s/_control/%s" % (base, command)) as reply:
        return json.loads(reply.read())


def render(tmp_path, **members):
    body = {"date": DATE, "cycle": CYCLE, "forecast_hour": HOUR, "width": 600, "height": 450, "use_cache": False,
            "out_dir": str(tmp_path / "maps"), "cache_dir": str(tmp_path / "cache")}
    body.update(members)
    return json.loads(ombrix.render_maps_json(json.dumps(body)))


def below_ground_pixels(path):
    """Pixels of the below-ground colour (within the few levels the downsampling moves a fill)."""
    with Image.open(path) as image:
        return sum(1 for pixel in image.convert("RGB").get_flattened_data()
                   if max(abs(a - b) for a, b in zip(pixel, BELOW_GROUND)) <= 3)


@pytest.mark.parametrize("products", [
    {"direct_recipes": ["2m_temperature"]},
    {"direct_recipes": ["2m_temperature_10m_winds", "850mb_temperature_height_winds", "precipitable_water",
                        "total_qpf", "cloud_cover"],
     "derived_recipes": ["vpd_2m", "sbcape"]},
], ids=["one_map", "direct_and_derived"])
def test_gfs_downloads_only_the_messages_its_maps_read(gfs, tmp_path, products):
    root, base = gfs
    size = os.path.getsize(str(root) + GFS_FILE)
    control(base, "reset")
    reply = render(tmp_path, model="gfs", source="aws", domain="global", **products)
    log = control(base, "log")
    [domain] = reply["domains"]
    rendered = [r["recipe_slug"] for r in domain["direct"]["recipes"]]
    assert rendered == products["direct_recipes"], domain["direct"]["blockers"]
    if "derived_recipes" in products:
        assert len(domain["derived"]["recipes"]) == 2, domain["derived"]
    assert [e["path"] for e in log if e["path"].endswith(".idx")] == [GFS_FILE + ".idx"]
    grib = [e for e in log if e["path"] == GFS_FILE]
    assert grib and all(e["method"] == "GET" and e["range"] for e in grib), grib
    fetched = sum(e["bytes"] for e in grib)
    assert fetched < size / 5, (fetched, size)


def test_gfs_isobaric_maps_mask_the_ground_above_their_level(gfs, tmp_path):
    # Over the plateau the surface pressure falls below 850 hPa but stays above 500 hPa.
    reply = render(tmp_path, model="gfs", source="aws", bounds=PLATEAU, domain="plateau",
                   direct_recipes=["850mb_temperature_height_winds", "500mb_temperature_height_winds"])
    [domain] = reply["domains"]
    maps = {r["recipe_slug"]: r["output_path"] for r in domain["direct"]["recipes"]}
    assert below_ground_pixels(maps["850mb_temperature_height_winds"]) > 2000
    assert below_ground_pixels(maps["500mb_temperature_height_winds"]) == 0


ECMWF_PRODUCTS = ["mslp_10m_winds", "precipitable_water", "total_qpf", "cloud_cover", "2m_temperature_10m_winds"]


def test_ecmwf_products_read_ecmwf_encodings(ecmwf, tmp_path):
    reply = render(tmp_path, model="ecmwf-open-data", source="ecmwf", domain="global", direct_recipes=ECMWF_PRODUCTS)
    [domain] = reply["domains"]
    assert domain["direct"]["blockers"] == []
    assert [r["recipe_slug"] for r in domain["direct"]["recipes"]] == ECMWF_PRODUCTS


def test_a_missing_isobar_field_blocks_the_maps_it_overlays(ecmwf, tmp_path):
    reply = render(tmp_path, model="ecmwf-open-data", source="ecmwf", cycle=12, domain="global",
                   direct_recipes=["2m_temperature_10m_winds", "precipitable_water"])
    [domain] = reply["domains"]
    assert [r["recipe_slug"] for r in domain["direct"]["recipes"]] == ["precipitable_water"]
    assert domain["direct"]["blockers"] == [{
        "recipe_slug": "2m_temperature_10m_winds",
        "reason": "missing GRIB message for contour selector pressure_reduced_to_mean_sea_level_mean_sea_level"}]
