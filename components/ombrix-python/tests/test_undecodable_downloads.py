"""Downloads whose bytes cannot be decoded, on every road that decodes the hour's surface file:
the hour runner's direct, windowed and derived lanes, and the point series. Such bytes are moved
aside and fetched once more in the same call; when that copy fails too the call fails naming the
file and its source, and nothing is kept that would stop the next call from fetching it again.

The archive (loopback, f000-f001 surface files written by ecCodes) is damaged the way a broken
mirror damages a file: its middle third zeroed, the size unchanged."""
import hashlib
import json
import shutil
import urllib.request

import pytest

import ombrix
from model_archive_fixture import served_model_archive

DATE, CYCLE, HOUR = "20240610", 18, 1
SURFACE = "aws/hrrr.%s/conus/hrrr.t%02dz.wrfsfcf%02d.grib2" % (DATE, CYCLE, HOUR)
ASIDE = "fetch.grib2.corrupt-fetch_bytes_decode_error-"


class Archive:
    def __init__(self, root, base):
        self.root, self.base = root, base
        self.surface = root / SURFACE
        self.good = self.surface.read_bytes()

    def url(self):
        return "%s/%s" % (self.base, SURFACE)

    def serve(self, data):
        self.surface.write_bytes(data)

    def reset_log(self):
        urllib.request.urlopen(self.base + "/_control/reset").read()

    def surface_bytes_served(self):
        """The bytes of the surface file served since the last reset (index reads left out)."""
        with urllib.request.urlopen(self.base + "/_control/log") as reply:
            log = json.loads(reply.read())
        return sum(entry["bytes"] for entry in log if entry["method"] == "GET" and entry["path"] == "/" + SURFACE)


def damaged(data):
    out = bytearray(data)
    third = len(out) // 3
    out[third:2 * third] = bytes(third)
    return bytes(out)


@pytest.fixture(scope="module")
def archive(tmp_path_factory):
    root = tmp_path_factory.mktemp("archive")
    with served_model_archive(root, "--date", DATE, "--cycles", str(CYCLE), "--hours", "0-%d" % HOUR, "--files", "sfc",
                              "--sources", "aws", "--nx", "48", "--ny", "29") as base:
        archive = Archive(root, base)
        yield archive
        archive.serve(archive.good)


def render_maps(products):
    def call(tmp_path):
        return ombrix.render_maps_json(json.dumps({
            "date": DATE, "cycle": CYCLE, "forecast_hour": HOUR, "source": "aws", "domain": "southern_plains",
            "products": products, "width": 300, "height": 200, "out_dir": str(tmp_path / "maps"),
            "cache_dir": str(tmp_path / "cache")}))
    return call


def drew(count_name):
    return lambda reply: reply["domains"][0]["summary"][count_name] == 1


def sample_point(tmp_path):
    return ombrix.sample_point_timeseries_json(json.dumps({
        "date": DATE, "cycle": CYCLE, "source": "aws", "lat": 35.2, "lon": -97.4, "forecast_hours": [HOUR],
        "variables": ["temperature_2m_c"], "cache_dir": str(tmp_path / "cache")}))


def sampled(reply):
    return reply["hours"][0]["values"]["temperature_2m_c"] is not None


ROADS = {
    "direct": (render_maps(["2m_temperature"]), drew("direct_rendered_count")),
    "windowed": (render_maps(["QPF 1h"]), drew("windowed_rendered_count")),
    "derived": (render_maps(["vpd_2m"]), drew("derived_rendered_count")),
    "point_series": (sample_point, sampled),
}


def texts(value):
    if isinstance(value, str):
        yield value
    elif isinstance(value, dict):
        for item in value.values():
            yield from texts(item)
    elif isinstance(value, list):
        for item in value:
            yield from texts(item)


def outcome(road, tmp_path):
    """(the reply, or None when the call raised; the texts that say the file cannot be decoded)"""
    call, _ = ROADS[road]
    try:
        reply = json.loads(call(tmp_path))
    except RuntimeError as failure:
        return None, [str(failure)]
    return reply, [text for text in texts(reply) if "cannot be decoded" in text]


def set_aside(cache):
    """Per cache entry, the sizes of its downloads moved aside as undecodable."""
    sizes = {}
    for path in cache.rglob(ASIDE + "*"):
        sizes.setdefault(path.parent, []).append(path.stat().st_size)
    return sizes


@pytest.mark.parametrize("road", sorted(ROADS))
def test_a_file_served_damaged_fails_once_fetched_twice_and_is_fetched_again_when_mended(archive, tmp_path, road):
    _, produced = ROADS[road]
    archive.serve(damaged(archive.good))
    archive.reset_log()
    reply, failures = outcome(road, tmp_path)
    damaged_bytes = archive.surface_bytes_served()
    assert failures, reply
    for failure in failures:
        assert "%s from aws cannot be decoded, nor can the copy fetched again: " % archive.url() in failure, failure
    # Each download of the file (a lane may ask for other messages of it when its first request
    # fails) was fetched twice, and both copies were moved aside: every byte served is in one of
    # them, and nothing of them is kept to be served to the next call.
    entries = set_aside(tmp_path / "cache")
    assert entries and {len(copies) for copies in entries.values()} == {2}
    assert damaged_bytes == sum(sum(copies) for copies in entries.values())
    assert not any((entry / "fetch.grib2").exists() for entry in entries)

    archive.serve(archive.good)
    archive.reset_log()
    reply, failures = outcome(road, tmp_path)
    assert reply is not None and failures == []
    assert produced(reply)
    assert archive.surface_bytes_served() > 0


@pytest.mark.parametrize("road", sorted(ROADS))
def test_a_damaged_download_kept_in_the_cache_is_fetched_again_in_the_same_call(archive, tmp_path, road):
    _, produced = ROADS[road]
    archive.serve(archive.good)
    reply, _ = outcome(road, tmp_path)
    assert produced(reply)
    # What an archive's damaged file leaves in a cache that keeps whatever it downloads: the
    # damaged bytes under their own, matching digest, and nothing decoded from them.
    entries = [meta.parent for meta in (tmp_path / "cache").rglob("fetch_meta.json") if "/f%03d/sfc/" % HOUR in
               meta.as_posix()]
    assert entries
    for entry in entries:
        bytes_file, meta_file = entry / "fetch.grib2", entry / "fetch_meta.json"
        data = damaged(bytes_file.read_bytes())
        bytes_file.write_bytes(data)
        meta = json.loads(meta_file.read_text())
        meta["payload"]["bytes_sha256"] = hashlib.sha256(data).hexdigest()
        meta_file.write_text(json.dumps(meta, indent=2))
        for records in ("fields", "decoded"):
            shutil.rmtree(entry / records, ignore_errors=True)

    archive.reset_log()
    reply, failures = outcome(road, tmp_path)
    assert reply is not None and failures == []
    assert produced(reply)
    # Each entry was downloaded once, and its damaged bytes moved aside.
    assert archive.surface_bytes_served() == sum((entry / "fetch.grib2").stat().st_size for entry in entries)
    assert {entry: len(copies) for entry, copies in set_aside(tmp_path / "cache").items()} == \
        {entry: 1 for entry in entries}
