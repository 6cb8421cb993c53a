"""latest_run_json, probe_sources_json and available_forecast_hours_json against a loopback archive.

Every base address of the catalogue points at tests/fixtures/archive_server.py; GRIB files are
written by ecCodes (tests/fixtures/make_grib_file.py) at the paths resolve_urls_json names.
"""
import json
import os
import pathlib
import subprocess
import sys
import urllib.request

import pytest

import ombrix

FIXTURES = pathlib.Path(__file__).resolve().parents[3] / "tests" / "fixtures"
MODEL_SLUGS = {"Hrrr": "hrrr", "Gfs": "gfs", "EcmwfOpenData": "ecmwf-open-data", "RrfsA": "rrfs-a", "WrfGdex": "wrf-gdex"}


def variable(model_slug, source_slug):
    return "OMBRIX_BASE_URL_%s_%s" % (model_slug.upper().replace("-", "_"), source_slug.upper())


class Archive:
    def __init__(self, root, base):
        self.root = root
        self.base = base

    def control(self, path):
        with urllib.request.urlopen(self.base + path) as reply:
            return json.loads(reply.read())

    def reset(self):
        self.control("/_control/reset")

    def log(self):
        return self.control("/_control/log")

    def url(self, model, date, hour, fhour, product, source):
        urls = json.loads(ombrix.resolve_urls_json(model, date, hour, fhour, product))
        return next(u for u in urls if u["source"].lower() == source)

    def publish(self, model, date, hour, fhour, product, sources):
        paths = []
        for source in sources:
            grib_url = self.url(model, date, hour, fhour, product, source)["grib_url"]
            paths.append(str(self.root / grib_url[len(self.base) + 1:]))
        subprocess.run([sys.executable, str(FIXTURES / "make_grib_file.py"), "--cycle", "%s%02d" % (date, hour),
                        "--fhour", str(fhour)] + paths, check=True, stdout=subprocess.DEVNULL)


@pytest.fixture(scope="module")
def archive(tmp_path_factory):
    root = tmp_path_factory.mktemp("archive")
    server = subprocess.Popen([sys.executable, str(FIXTURES / "archive_server.py"), "--root", str(root)],
                              stdout=subprocess.PIPE, text=True)
    base = "http://127.0.0.1:%d" % int(server.stdout.readline().split()[1])
    saved = dict(os.environ)
    os.environ["no_proxy"] = "127.0.0.1"
    for model in json.loads(ombrix.list_models_json()):
        for source in model["sources"]:
            slug = source["id"].lower()
            os.environ[variable(MODEL_SLUGS[model["id"]], slug)] = "%s/%s" % (base, slug)
    try:
        yield Archive(root, base)
    finally:
        os.environ.clear()
        os.environ.update(saved)
        server.terminate()
        server.wait()


def pretty(value):
    return json.dumps(value, indent=2)


def test_latest_run_is_the_newest_published_cycle(archive):
    for day, hour in [("20240701", 3), ("20240701", 5), ("20240630", 23)]:
        archive.publish("rrfs-a", day, hour, 0, "prs-conus", ["aws"])
    archive.reset()
    reply = ombrix.latest_run_json("rrfs-a", "20240701")
    assert reply == pretty({"model": "RrfsA", "cycle": {"date_yyyymmdd": "20240701", "hour_utc": 5}, "source": "Aws"})
    assert [r["method"] for r in archive.log()] == ["HEAD"] * (23 - 5 + 1)


def test_latest_run_falls_back_to_the_day_before_at_the_given_source(archive):
    archive.publish("hrrr", "20240702", 22, 0, "sfc", ["google"])
    reply = json.loads(ombrix.latest_run_json(" HRRR", "20240703", source="Google"))
    assert reply == {"model": "Hrrr", "cycle": {"date_yyyymmdd": "20240702", "hour_utc": 22}, "source": "Google"}


@pytest.mark.parametrize("args, error, text", [
    (("nope", "20240701"), ValueError, "unknown model 'nope'"),
    (("hrrr", "20240701", "auto"), ValueError, "unknown source 'auto'"),
    (("ecmwf", "20240701", "aws"), RuntimeError,
     "no working source found for model 'ecmwf-open-data' while probing latest availability: nothing was probed, "
     "ecmwf-open-data has no source 'aws' (its sources: ecmwf)"),
    (("gfs", "2024-07-01"), ValueError, "invalid cycle date '2024-07-01', expected YYYYMMDD"),
    (("hrrr", "20240230"), ValueError, "invalid cycle date '20240230', expected YYYYMMDD"),
])
def test_latest_run_errors(archive, args, error, text):
    archive.reset()
    with pytest.raises(error) as raised:
        ombrix.latest_run_json(*args)
    assert str(raised.value) == text
    assert archive.log() == []


def test_probe_sources_reports_every_candidate_in_priority_order(archive):
    archive.publish("hrrr", "20240601", 6, 3, "sfc", ["aws"])
    reply = ombrix.probe_sources_json("hrrr", "20240601", 6, 3)
    expected = []
    for source, available in [("nomads", False), ("aws", True), ("google", False), ("azure", False)]:
        url = archive.url("hrrr", "20240601", 6, 3, "sfc", source)
        expected.append({"source": url["source"], "available": available, "grib_url": url["grib_url"],
                         "idx_url": url["idx_url"]})
    assert reply == pretty(expected)
    assert expected[3]["idx_url"] is None
    with_patterns = ombrix.probe_sources_json("hrrr", "20240601", 6, 3, variable_patterns=["TMP:2 m above ground"])
    assert with_patterns == reply
    only = json.loads(ombrix.probe_sources_json("hrrr", "20240601", 6, 3, source="nomads"))
    assert [r["source"] for r in only] == ["Nomads"]


@pytest.mark.parametrize("args, kwargs, error, text", [
    (("hrrr", "20240601", 24, 0), {}, ValueError, "invalid cycle hour 24, expected 0..23"),
    (("hrrr", "20240230", 6, 0), {}, ValueError, "invalid cycle date '20240230', expected YYYYMMDD"),
    (("hrrr", "20240601", 6, 1000), {}, ValueError, "invalid forecast hour 1000"),
    (("hrrr", "20240601", 6, 0), {"source": "ftp"}, ValueError, "unknown source 'ftp'"),
    (("rrfs-a", "20240601", 6, 0), {"product": "prs-ak-x"}, RuntimeError,
     "unsupported product 'prs_ak_x' for model 'rrfs-a'"),
])
def test_probe_sources_errors(archive, args, kwargs, error, text):
    with pytest.raises(error) as raised:
        ombrix.probe_sources_json(*args, **kwargs)
    assert str(raised.value) == text


def test_available_forecast_hours_lists_published_hours_ascending(archive):
    for fhour in (7, 0, 1):
        archive.publish("rrfs-a", "20240605", 12, fhour, "prs-conus", ["aws"])
    assert ombrix.available_forecast_hours_json("rrfs-a", "20240605", 12) == "[\n  0,\n  1,\n  7\n]"
    for fhour in (2, 0):
        archive.publish("hrrr", "20240605", 13, fhour, "prs", ["azure"])
    hours = ombrix.available_forecast_hours_json("hrrr", "20240605", 13, product="prs", source="azure")
    assert json.loads(hours) == [0, 2]
    assert ombrix.available_forecast_hours_json("hrrr", "20240605", 13) == "[]"  # the sfc files are missing


@pytest.mark.parametrize("args, text", [
    (("rrfs-a", "20240230", 12), "invalid cycle date '20240230', expected YYYYMMDD"),
    (("hrrr", "2024-06-05", 12), "invalid cycle date '2024-06-05', expected YYYYMMDD"),
    (("rrfs-a", "20240605", 200), "invalid cycle hour 200, expected 0..23"),
])
def test_available_forecast_hours_of_an_invalid_cycle_are_refused(archive, args, text):
    archive.reset()
    with pytest.raises(ValueError) as raised:
        ombrix.available_forecast_hours_json(*args)
    assert str(raised.value) == text
    assert archive.log() == []


@pytest.mark.parametrize("args, error, text", [
    (("hrrr", "20240605", 256), OverflowError, "out of range integral type conversion attempted"),
    (("hrrr", "20240605", -1), OverflowError, "out of range integral type conversion attempted"),
    (("nope", "20240605", 0), ValueError, "unknown model 'nope'"),
])
def test_available_forecast_hours_argument_errors(args, error, text):
    with pytest.raises(error) as raised:
        ombrix.available_forecast_hours_json(*args)
    assert str(raised.value) == text
