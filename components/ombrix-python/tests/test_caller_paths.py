"""Paths a caller gives that hold a NUL: the system's file calls would read them only up to the NUL
and go on with another path, so every function and command refuses them whole, naming the member,
before any folder is made or any request reaches the archive."""
import json
import os
import pathlib
import subprocess
import sys
import urllib.request

import numpy as np
import pytest

import ombrix

ROOT = pathlib.Path(__file__).resolve().parents[3]
sys.path.insert(0, str(ROOT / "tests" / "fixtures"))
from isobaric_sounding import warm_sector_column  # noqa: E402

DATE = "20240610"


@pytest.fixture(scope="module")
def archive(tmp_path_factory):
    """An archive on 127.0.0.1 that the model and GOES downloads of these calls go to; it holds
    nothing, and its log shows whether anything was asked of it."""
    server = subprocess.Popen([sys.executable, str(ROOT / "tests" / "fixtures" / "archive_server.py"), "--root",
                               str(tmp_path_factory.mktemp("archive"))], stdout=subprocess.PIPE, text=True)
    base = "http://127.0.0.1:%d" % int(server.stdout.readline().split()[1])
    try:
        yield base
    finally:
        server.terminate()
        server.wait()


def archive_log(base):
    with urllib.request.urlopen(base + "/_control/log") as reply:
        return json.loads(reply.read())


@pytest.fixture
def workdir(archive, tmp_path, monkeypatch):
    """The test's own folder as the working folder (where default output folders would appear),
    with the archive addresses pointed at the empty archive and its log cleared."""
    monkeypatch.chdir(tmp_path)
    monkeypatch.setenv("no_proxy", "127.0.0.1")
    monkeypatch.setenv("OMBRIX_BASE_URL_HRRR_AWS", archive + "/aws")
    monkeypatch.setenv("OMBRIX_BASE_URL_GOES_AWS", archive)
    monkeypatch.setenv("OMBRIX_BASEMAP_DIR", str(ROOT / "assets" / "basemap"))
    monkeypatch.delenv("OMBRIX_CACHE_DIR", raising=False)
    urllib.request.urlopen(archive + "/_control/reset").read()
    yield tmp_path
    # Nothing made in the folder, nothing downloaded.
    assert list(tmp_path.iterdir()) == []
    assert archive_log(archive) == []


def maps_request(folder):
    return {"date": DATE, "cycle": 18, "forecast_hour": 0, "source": "aws", "domain": "reno_square",
            "products": ["2m_temperature"], "out_dir": str(folder / "maps"), "cache_dir": str(folder / "cache")}


def point_request(folder):
    return {"date": DATE, "cycle": 18, "source": "aws", "lat": 35.2, "lon": -97.4, "forecast_hours": [0],
            "cache_dir": str(folder / "cache")}


def store_request(folder):
    return {"date": DATE, "cycle": 18, "source": "aws", "bounds": [-98.0, -96.0, 34.0, 36.0], "forecast_hours": [0],
            "cache_dir": str(folder / "cache")}


def satellite_request(folder):
    return {"out_dir": str(folder / "out"), "cache_dir": str(folder / "cache"), "scan_lookback_hours": 1,
            "discovery_retries": 0, "retry_sleep_ms": 0, "no_glm": True}


def lightning_request(folder):
    return {"data_dir": str(folder / "glm"), "out_dir": str(folder / "out")}


def cross_section_request(folder):
    return {"path": {"start": {"lat": 35, "lon": -100}, "end": {"lat": 40, "lon": -90}},
            "field": {"product_key": "theta"}, "render": {"output_path": str(folder / "xs" / "x.png")}}


def map_spec(folder):
    return {"output_path": str(folder / "out" / "map.png"), "product_key": "sbcape", "field_units": "J/kg",
            "scale": {"kind": "palette", "palette": "cape", "levels": list(range(0, 3001, 250))},
            "projection": {"map_proj": 6}, "width": 200, "height": 150}


def grid():
    lat, lon = np.meshgrid(np.linspace(32, 44, 30), np.linspace(-106, -88, 40), indexing="ij")
    return lat, lon, 1500 + 1000 * np.sin(np.radians(lon * 8)) * np.cos(np.radians(lat * 6))


def with_nul(path):
    """The path with a NUL and more after it: cut at the NUL it names a folder under the test's own."""
    return path + "\0evil"


def request_with_nul(make, member, folder):
    """The request `make` gives, its member (a dotted name: "render.output_path") holding a NUL."""
    request = make(folder)
    *outer, last = member.split(".")
    target = request
    for key in outer:
        target = target[key]
    target[last] = with_nul(target[last])
    return request


def maps_request_with_out(folder):
    request = maps_request(folder)
    request["out"] = request.pop("out_dir")
    return request


# (function, request maker, member as written in the request, member the message names)
REQUEST_CASES = [
    ("render_maps_json", maps_request, "out_dir", "out_dir"),
    ("render_maps_json", maps_request_with_out, "out", "out_dir"),
    ("render_maps_json", maps_request, "cache_dir", "cache_dir"),
    ("sample_point_timeseries_json", point_request, "cache_dir", "cache_dir"),
    ("warm_point_timeseries_store_json", store_request, "cache_dir", "cache_dir"),
    ("render_goes_satellite_json", satellite_request, "out_dir", "out_dir"),
    ("render_goes_satellite_json", satellite_request, "cache_dir", "cache_dir"),
    ("render_glm_lightning_json", lightning_request, "data_dir", "data_dir"),
    ("render_glm_lightning_json", lightning_request, "out_dir", "out_dir"),
    ("normalize_cross_section_request_json", cross_section_request, "render.output_path", "render.output_path"),
]


@pytest.mark.parametrize("function, make, member, named", REQUEST_CASES,
                         ids=["%s-%s" % (c[0], c[2]) for c in REQUEST_CASES])
def test_request_members_holding_a_nul_are_refused(workdir, function, make, member, named):
    request = json.dumps(request_with_nul(make, member, workdir))
    with pytest.raises(ValueError, match="^%s must not contain a NUL character$" % named):
        getattr(ombrix, function)(request)


def test_object_forms_refuse_the_same_members(workdir):
    lat, lon, field = grid()
    spec = map_spec(workdir)
    spec["output_path"] = with_nul(spec["output_path"])
    for render in (ombrix.render_wrf_map, ombrix.render_projected_map):
        with pytest.raises(ValueError, match="^output_path must not contain a NUL character$"):
            render(spec, lat, lon, field)
    for render in (ombrix.render_wrf_map_json, ombrix.render_projected_map_json):
        with pytest.raises(ValueError, match="^output_path must not contain a NUL character$"):
            render(json.dumps(spec), lat, lon, field)
    with pytest.raises(ValueError, match="^render.output_path must not contain a NUL character$"):
        ombrix.normalize_cross_section_request(request_with_nul(cross_section_request, "render.output_path", workdir))


def test_sounding_output_path_holding_a_nul_is_refused(workdir):
    column = warm_sector_column()
    target = with_nul(str(workdir / "out" / "s.png"))
    with pytest.raises(ValueError, match="^output_path must not contain a NUL character$"):
        ombrix.render_sounding_column(column, target)
    with pytest.raises(ValueError, match="^output_path must not contain a NUL character$"):
        ombrix.render_sounding_column_json(json.dumps(column), target)
    with pytest.raises(ValueError, match="^output_path must not contain a NUL character$"):
        ombrix.render_sounding_column(column, output_path=str(workdir / "s.png\0x"))


def nul(folder, name):
    return with_nul(str(folder / name))


# Command lines that, without the NUL, would download or write; the option as typed is named.
CLI_CASES = [
    (["render-maps", "--date", DATE, "--cycle", "18", "--source", "aws", "--domain", "reno_square", "--out-dir",
      "{nul:maps}"], "--out-dir"),
    (["render-map", "--date", DATE, "--source", "aws", "--out", "{nul:maps}"], "--out"),
    (["render-maps", "--date", DATE, "--cycle", "18", "--source", "aws", "--cache-dir", "{nul:cache}"], "--cache-dir"),
    (["render-maps", "--request", "{nul:request.json}"], "--request"),
    (["sample-point-timeseries", "--date", DATE, "--cycle", "18", "--source", "aws", "--lat", "35", "--lon", "-97",
      "--cache-dir", "{nul:cache}"], "--cache-dir"),
    (["point-timeseries", "--request", "{nul:request.json}"], "--request"),
    (["render-lightning", "--data-dir", "{nul:glm}", "--out-dir", "out"], "--data-dir"),
    (["render-lightning", "--out-dir", "{nul:out}"], "--out-dir"),
    (["render-satellite", "--discovery-retries", "0", "--retry-sleep-ms", "0", "--cache-dir", "{nul:cache}"],
     "--cache-dir"),
    (["satellite", "--discovery-retries", "0", "--retry-sleep-ms", "0", "--out-dir", "{nul:out}"], "--out-dir"),
    (["render-satellite", "--request", "{nul:request.json}"], "--request"),
]


def expand(args, folder):
    return [nul(folder, a[len("{nul:"):-1]) if a.startswith("{nul:") else a for a in args]


@pytest.mark.parametrize("args, option", CLI_CASES, ids=["%s-%s" % (c[0][0], c[1]) for c in CLI_CASES])
def test_command_line_paths_holding_a_nul_fail_with_status_2(workdir, monkeypatch, capfd, args, option):
    monkeypatch.setattr(sys, "argv", ["ombrix", *expand(args, workdir)])
    assert ombrix.cli_main() == 2
    out, err = capfd.readouterr()
    assert (out, err) == ("", "ombrix: ValueError: %s must not contain a NUL character\n" % option)


@pytest.mark.parametrize("command, make, member", [
    ("render-maps", maps_request, "cache_dir"),
    ("sample-point-timeseries", point_request, "cache_dir"),
    ("render-lightning", lightning_request, "data_dir"),
    ("render-satellite", satellite_request, "out_dir"),
])
def test_command_line_request_documents_name_the_member(workdir, monkeypatch, capfd, command, make, member):
    monkeypatch.setattr(sys, "argv", ["ombrix", command, "--request-json",
                                      json.dumps(request_with_nul(make, member, workdir))])
    assert ombrix.cli_main() == 2
    out, err = capfd.readouterr()
    assert (out, err) == ("", "ombrix: ValueError: %s must not contain a NUL character\n" % member)


def test_paths_with_unusual_characters_but_no_nul_are_taken(tmp_path, monkeypatch):
    # The refusal is of the NUL alone: a path of spaces, a newline and non-ASCII letters is written.
    monkeypatch.setenv("OMBRIX_BASEMAP_DIR", str(ROOT / "assets" / "basemap"))
    lat, lon, field = grid()
    spec = map_spec(tmp_path)
    spec["output_path"] = str(tmp_path / "a b\nc" / "é.png")
    doc = ombrix.render_wrf_map(spec, lat, lon, field)
    assert doc["output_path"] == spec["output_path"]
    assert os.path.getsize(spec["output_path"]) > 0
