"""What a caller reads when no source serves a run: each source tried is named with why it failed,
or, when none could be tried, why not; a map whose file could not be downloaded is blocked once, by
that failure.

Every source is local: HRRR's operational archive and Azure mirror at a port that refuses
connections, its AWS and Google sources and the ECMWF server at an archive server holding no file.
"""
import json
import os
import re
import socket

import pytest

import ombrix
from model_archive_fixture import archive_server

DATE, DAY_BEFORE = "20240610", "20240609"
NO_RUN = "no working source found for model '%s' while probing latest availability"
# curl's words for a refused connection ("Failed to connect to 127.0.0.1 port N after 0 ms: ...").
REFUSED = r"Failed to connect to 127\.0\.0\.1 port \d+ [^|]*"


@pytest.fixture(scope="module")
def sources(tmp_path_factory):
    refusing = socket.socket()  # bound and never listening: every connection is refused
    refusing.bind(("127.0.0.1", 0))
    refused = "http://127.0.0.1:%d" % refusing.getsockname()[1]
    saved = dict(os.environ)
    with archive_server(tmp_path_factory.mktemp("empty_archive")) as missing, refusing:
        os.environ["no_proxy"] = "127.0.0.1"
        os.environ["OMBRIX_BASE_URL_HRRR_NOMADS"] = refused
        os.environ["OMBRIX_BASE_URL_HRRR_AWS"] = missing + "/aws"
        os.environ["OMBRIX_BASE_URL_HRRR_GOOGLE"] = missing + "/google"
        os.environ["OMBRIX_BASE_URL_HRRR_AZURE"] = refused + "/azure"
        os.environ["OMBRIX_BASE_URL_ECMWF_OPEN_DATA_ECMWF"] = missing + "/ecmwf"
        try:
            yield
        finally:
            os.environ.clear()
            os.environ.update(saved)


def addresses(source, date):
    """The addresses of HRRR's 00z surface file at a source: "grib_url" and "idx_url"."""
    urls = json.loads(ombrix.resolve_urls_json("hrrr", date, 0, 0, "sfc"))
    return next(u for u in urls if u["source"].lower() == source)


def probed(source, date):
    """What a probe asks: the index, or the file itself at the operational archive and at sources
    without an index."""
    url = addresses(source, date)
    return url["grib_url"] if source == "nomads" or url["idx_url"] is None else url["idx_url"]


def request(tmp_path, **members):
    body = {"date": DATE, "cache_dir": str(tmp_path / "cache")}
    body.update(members)
    return json.dumps(body)


def error_text(call):
    with pytest.raises(RuntimeError) as failed:
        call()
    return [str(failed.value)]


def point_series_without_source(tmp_path):
    return error_text(lambda: ombrix.sample_point_timeseries_json(request(
        tmp_path, lat=35.2, lon=-97.4, forecast_hours=[0])))


def latest_run_at_every_source(tmp_path):
    return error_text(lambda: ombrix.latest_run_json("hrrr", DATE))


def map_blockers(tmp_path, **members):
    reply = json.loads(ombrix.render_maps_json(request(
        tmp_path, cycle=0, width=480, height=360, out_dir=str(tmp_path / "maps"),
        products=["2m_temperature_10m_winds", "cloud_cover_levels"], **members)))
    [domain] = reply["domains"]
    assert domain["direct"]["recipes"] == []
    return ["%s: %s" % (b["recipe_slug"], b["reason"]) for b in domain["direct"]["blockers"]]


def ecmwf_maps_from_a_source_it_lacks(tmp_path):
    return map_blockers(tmp_path, model="ecmwf", source="aws")


def hrrr_maps_whose_file_is_missing(tmp_path):
    return map_blockers(tmp_path, model="hrrr", source="aws")


def tried(source, date, why):
    """A source named with the reason its last probe failed: the probe's address, then why."""
    return re.escape("%s: %s: " % (source, probed(source, date))) + why + re.escape(" (the last of 48 cycles tried)")


def each_map(reason):
    return [re.escape(slug + ": ") + reason for slug in ("2m_temperature_10m_winds", "cloud_cover_levels")]


def missing_file(source, date):
    """A download that found neither the index nor the file: the whole file was asked for last."""
    url = addresses(source, date)["grib_url"]
    return re.escape("%s: HTTP error: HTTP request failed for %s: %s: status code 404" % (source, url, url))


NO_RUN_AT = re.escape(NO_RUN % "hrrr" + ": ")


@pytest.mark.parametrize("road, expected", [
    pytest.param(point_series_without_source,
                 lambda: [NO_RUN_AT + tried("nomads", DAY_BEFORE, REFUSED)],
                 id="point series probing its one source"),
    pytest.param(latest_run_at_every_source,
                 lambda: [NO_RUN_AT + re.escape(" | ").join([
                     tried("nomads", DAY_BEFORE, REFUSED), tried("aws", DAY_BEFORE, "status code 404"),
                     tried("google", DAY_BEFORE, "status code 404"), tried("azure", DAY_BEFORE, REFUSED)])],
                 id="latest run at every source"),
    pytest.param(ecmwf_maps_from_a_source_it_lacks,
                 lambda: each_map(re.escape("download client error: all sources failed for ecmwf-open-data f000: "
                                            "none tried, ecmwf-open-data has no source 'aws' (its sources: ecmwf)")),
                 id="ecmwf maps from a source it lacks"),
    pytest.param(hrrr_maps_whose_file_is_missing,
                 lambda: each_map(re.escape("download client error: all sources failed for hrrr f000: ") +
                                  missing_file("aws", DATE)),
                 id="hrrr maps whose file is missing"),
])
def test_every_source_tried_is_named_with_its_reason(sources, tmp_path, road, expected):
    texts, patterns = road(tmp_path), expected()
    assert len(texts) == len(patterns), texts
    for text, pattern in zip(texts, patterns):
        assert re.fullmatch(pattern, text), text
