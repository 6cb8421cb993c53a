"""What the caches keep follows the bytes it was made from: an archive re-issues its files with other
values under the same names, the cached downloads are fetched again, and every map, point value and
run manifest is then that of the new bytes, as an empty cache gives it, on that run and later ones.

The products cover every kind of kept record: extracted fields (the direct maps and the point
series), decoded surface and isobaric records, windowed hour records, and the derived fields the
hour computes once for its two domains."""
import hashlib
import json
import pathlib
import shutil
import subprocess
import sys

import pytest

import ombrix
from model_archive_fixture import FIXTURES, served_model_archive

DATE, CYCLE, HOUR = "20240610", 18, 1
ARCHIVE = ("--date", DATE, "--cycles", str(CYCLE), "--hours", "0-%d" % HOUR, "--files", "sfc,prs", "--sources", "aws",
           "--nx", "48", "--ny", "29", "--levels", "1000,925,850,700,600,500,400,300,250,200")
PRODUCTS = ["2m_temperature_10m_winds", "500mb_height_winds", "theta_e_2m_10m_winds", "bulk_shear_0_6km", "sbcape",
            "QPF 1h", "10m_wind_run_max"]
DOMAINS = ["conus", "southern_plains"]
PLACE = {"lat": 35.2, "lon": -97.4}


class Archives:
    """The served archive and the two issues of its files it can be made to serve."""

    def __init__(self, served, first, reissued):
        self.served, self.first, self.reissued = served, first, reissued

    def serve(self, issue):
        shutil.copytree(issue, self.served, dirs_exist_ok=True)


@pytest.fixture(scope="module")
def archives(tmp_path_factory):
    base = tmp_path_factory.mktemp("archives")
    with served_model_archive(base / "served", *ARCHIVE):
        shutil.copytree(base / "served", base / "first")
        subprocess.run([sys.executable, str(FIXTURES / "make_model_archive.py"), "--root", str(base / "reissued"),
                        *ARCHIVE, "--reissue"], check=True, stdout=subprocess.DEVNULL)
        yield Archives(base / "served", base / "first", base / "reissued")


class Drawn:
    """One run's maps (by file name), the input digests its manifests name, and the point series'
    values of `variables` at PLACE."""

    def __init__(self, out_dir, cache, variables):
        reply = json.loads(ombrix.render_maps_json(json.dumps({
            "date": DATE, "cycle": CYCLE, "forecast_hour": HOUR, "source": "aws", "domains": DOMAINS,
            "products": PRODUCTS, "width": 320, "height": 240, "out_dir": str(out_dir), "cache_dir": str(cache)})))
        self.maps, self.digests = {}, {}
        for domain in reply["domains"]:
            for path in domain["summary"]["output_paths"]:
                self.maps[pathlib.Path(path).name] = pathlib.Path(path).read_bytes()
            manifest = json.loads(pathlib.Path(domain["publication_manifest_path"]).read_text())
            assert manifest["state"] == "complete"
            for fetch in manifest["input_fetches"]:
                self.digests[(domain["domain"]["slug"], fetch["fetch_key"])] = fetch["bytes_sha256"]
        assert len(self.maps) == len(PRODUCTS) * len(DOMAINS)
        series = json.loads(ombrix.sample_point_timeseries_json(json.dumps({
            "date": DATE, "cycle": CYCLE, "source": "aws", "forecast_hours": [HOUR], "cache_dir": str(cache),
            "variables": variables, **PLACE})))
        [hour] = series["hours"]
        self.values = hour["values"]


@pytest.fixture(scope="module")
def reissued_fresh(archives, tmp_path_factory):
    """The re-issued archive drawn into an empty cache."""
    folder = tmp_path_factory.mktemp("fresh")
    archives.serve(archives.reissued)
    try:
        yield Drawn(folder / "maps", folder / "cache", ["temperature_2m_c", "wind_u_10m_ms", "dewpoint_2m_c"])
    finally:
        archives.serve(archives.first)


def flip_middle_byte(path):
    data = bytearray(path.read_bytes())
    data[len(data) // 2] ^= 0x01
    path.write_bytes(bytes(data))


# The ways a cached download comes to be fetched again.
REDOWNLOADS = {"damaged": flip_middle_byte, "removed": pathlib.Path.unlink}


# The point series asks in turn for a field kept from the first issue and for one never kept (so
# that its download is read and found damaged or missing), then for two kept from the first issue.
SERIES_VARIABLES = [["temperature_2m_c", "wind_u_10m_ms"], ["temperature_2m_c", "dewpoint_2m_c"],
                    ["temperature_2m_c", "wind_u_10m_ms"]]


def fresh_values(reissued_fresh, variables):
    return {name: reissued_fresh.values[name] for name in variables}


@pytest.mark.parametrize("redownload", sorted(REDOWNLOADS))
def test_what_is_kept_from_a_download_fetched_again_is_made_from_the_new_bytes(archives, reissued_fresh, tmp_path,
                                                                                redownload):
    cache = tmp_path / "cache"
    archives.serve(archives.first)
    first = Drawn(tmp_path / "first", cache, SERIES_VARIABLES[0])
    # Every map, value and digest differs between the two issues, so none can pass by chance.
    assert {name for name in first.maps if first.maps[name] == reissued_fresh.maps[name]} == set()
    assert first.values["temperature_2m_c"] == pytest.approx(reissued_fresh.values["temperature_2m_c"] - 10.0, abs=0.1)
    assert first.values["wind_u_10m_ms"] == pytest.approx(reissued_fresh.values["wind_u_10m_ms"] / -1.5, abs=0.1)
    assert set(first.digests) == set(reissued_fresh.digests)
    assert {key for key in first.digests if first.digests[key] == reissued_fresh.digests[key]} == set()

    archives.serve(archives.reissued)
    downloads = sorted(cache.rglob("fetch.grib2"))
    assert len(downloads) == 3  # the surface and isobaric files of the maps, the series' own messages
    for download in downloads:
        REDOWNLOADS[redownload](download)
    for run, variables in zip(("run after the new downloads", "later run"), SERIES_VARIABLES[1:]):
        drawn = Drawn(tmp_path / run, cache, variables)
        assert sorted(name for name in drawn.maps if drawn.maps[name] != reissued_fresh.maps[name]) == [], run
        assert drawn.digests == reissued_fresh.digests, run
        assert drawn.values == fresh_values(reissued_fresh, variables), run
    # What was kept from the first issue was replaced where it lay, not moved aside as damage.
    assert sorted(path.name for path in cache.rglob("*.corrupt-*") if not path.name.startswith("fetch")) == []
    for download in cache.rglob("fetch.grib2"):
        meta = json.loads((download.parent / "fetch_meta.json").read_text())
        assert meta["payload"]["bytes_sha256"] == hashlib.sha256(download.read_bytes()).hexdigest()
