"""The calls that download, decode or draw let other Python threads run while they work, and the
same calls made from several threads at once answer as they do one after another."""
import json
import pathlib
import sys
import threading
import time
import urllib.parse
import urllib.request

import numpy as np
import pytest

import ombrix
from goes_store_fixture import served_goes_store
from model_archive_fixture import served_model_archive

ROOT = pathlib.Path(__file__).resolve().parents[3]
sys.path.insert(0, str(ROOT / "tests" / "fixtures"))
import make_goes_files  # noqa: E402
from isobaric_sounding import warm_sector_column  # noqa: E402

DATE, CYCLE, HOUR = "20240610", 18, 1
TICK_S = 0.01


@pytest.fixture(scope="module")
def archive(tmp_path_factory):
    with served_model_archive(tmp_path_factory.mktemp("archive"), "--date", DATE, "--cycles", str(CYCLE), "--hours",
                              "0-%d" % HOUR, "--files", "sfc", "--sources", "aws", "--nx", "48", "--ny", "29") as base:
        yield base


def control(base, command):
    with urllib.request.urlopen(base + "/_control/" + command) as reply:
        reply.read()


@pytest.fixture
def slow_archive(archive):
    """The archive answers the files of the run's first hours half a second late, HEAD and GET alike,
    so that every archive call lasts at least that long whatever the machine."""
    folder = "/aws/hrrr.%s/conus/hrrr.t%02dz." % (DATE, CYCLE)
    for name in ("wrfsfcf00.grib2.idx", "wrfsfcf01.grib2.idx", "wrfsfcf01.grib2"):
        spec = urllib.parse.quote(json.dumps({"delay_s": 0.5}))
        control(archive, "always?path=%s&spec=%s" % (urllib.parse.quote(folder + name), spec))
    yield archive
    control(archive, "reset")


@pytest.fixture(scope="module")
def goes_store(tmp_path_factory):
    with served_goes_store(tmp_path_factory.mktemp("store"), tmp_path_factory.mktemp("written")) as store:
        yield store


@pytest.fixture(scope="module")
def glm_folder(tmp_path_factory):
    folder = tmp_path_factory.mktemp("glm")
    make_goes_files.write_glm(str(folder), start="2024-05-01T20:00:00.0", flashes=200, files=3)
    return folder


def render_maps(out, cache=None):
    return ombrix.render_maps_json(json.dumps({
        "date": DATE, "cycle": CYCLE, "forecast_hour": HOUR, "source": "aws", "width": 480, "height": 360,
        "bounds": [-100.0, -94.0, 32.0, 37.0], "products": ["2m_temperature"], "out_dir": str(out / "maps"),
        "cache_dir": str(cache or out / "cache")}))


def sample_point(out):
    return ombrix.sample_point_timeseries_json(json.dumps({
        "date": DATE, "cycle": CYCLE, "source": "aws", "forecast_hours": [HOUR], "lat": 35.0, "lon": -97.0,
        "variables": ["t2m"], "cache_dir": str(out / "cache")}))


def command_line(out, monkeypatch):
    monkeypatch.setattr(sys, "argv", [
        "ombrix", "render-maps", "--date", DATE, "--cycle", str(CYCLE), "--forecast-hour", str(HOUR), "--source",
        "aws", "--bounds", "-100,-94,32,37", "--product", "2m_temperature", "--out-dir", str(out / "maps"),
        "--cache-dir", str(out / "cache")])
    assert ombrix.cli_main() == 0


def render_satellite(out, cache):
    return ombrix.render_goes_satellite_json(json.dumps({
        "satellite": "G18", "products": ["GeoColor", "c13"], "width": 560, "height": 440, "out_dir": str(out),
        "cache_dir": str(cache)}))


def render_lightning(out, glm):
    return ombrix.render_glm_lightning_json(json.dumps({
        "bounds": [-110.0, -75.0, 20.0, 50.0], "data_dir": str(glm), "out_dir": str(out)}))


def render_sounding(out):
    return ombrix.render_sounding_column(warm_sector_column(), str(out / "sounding.png"))


def projected_grid(n):
    lat, lon = np.meshgrid(np.linspace(32, 44, n), np.linspace(-106, -88, n), indexing="ij")
    field = 1500 + 1000 * np.sin(np.radians(lon * 8)) * np.cos(np.radians(lat * 6))
    return lat, lon, field


PROJECTION = {"map_proj": 1, "truelat1": 30, "truelat2": 60, "stand_lon": -98, "cen_lat": 38.5}


def render_projected(out, grid, name="render_projected_map"):
    spec = {"output_path": str(out / "projected.png"), "product_key": "sbcape", "field_units": "J/kg",
            "title": "Threads", "scale": {"kind": "palette", "palette": "cape", "levels": list(range(0, 3001, 250))},
            "projection": PROJECTION, "basemap_style": "filled", "contour": {"levels": [1000, 2000]}}
    lat, lon, field = grid
    if name.endswith("_json"):
        return getattr(ombrix, name)(json.dumps(spec), lat, lon, field)
    return getattr(ombrix, name)(spec, lat, lon, field)


def ticks_inside(call):
    """Runs `call` on a thread of its own while this thread wakes every 10 ms; the wakes that fell
    inside the call, and the call's length in seconds."""
    span = {}

    def run():
        span["start"] = time.monotonic()
        try:
            call()
        except BaseException as error:  # raised again on the test's thread
            span["error"] = error
        span["end"] = time.monotonic()

    worker = threading.Thread(target=run)
    ticks = []
    worker.start()
    while worker.is_alive():
        ticks.append(time.monotonic())
        time.sleep(TICK_S)
    worker.join()
    if "error" in span:
        raise span["error"]
    return sum(span["start"] < t < span["end"] for t in ticks), span["end"] - span["start"]


def prepared(call, *args):
    """`call` bound to its arguments, made before the call is timed."""
    return lambda: call(*args)


# Each case: the fixture it needs, and a function of that fixture, a scratch folder and monkeypatch
# that prepares the arguments and gives back the call.
LONG_CALLS = {
    "render_maps_json": ("slow_archive", lambda _, out, mp: prepared(render_maps, out)),
    "latest_run_json": ("slow_archive", lambda _, out, mp: prepared(ombrix.latest_run_json, "hrrr", DATE, "aws")),
    "available_forecast_hours_json": (
        "slow_archive", lambda _, out, mp: prepared(ombrix.available_forecast_hours_json, "hrrr", DATE, CYCLE, None,
                                                    "aws")),
    "probe_sources_json": (
        "slow_archive", lambda _, out, mp: prepared(ombrix.probe_sources_json, "hrrr", DATE, CYCLE, HOUR, None, "aws")),
    "sample_point_timeseries_json": ("slow_archive", lambda _, out, mp: prepared(sample_point, out)),
    "cli_main": ("slow_archive", lambda _, out, mp: prepared(command_line, out, mp)),
    "render_goes_satellite_json": ("goes_store", lambda _, out, mp: prepared(render_satellite, out / "out",
                                                                             out / "cache")),
    "render_glm_lightning_json": ("glm_folder", lambda glm, out, mp: prepared(render_lightning, out, glm)),
    "render_sounding_column": (None, lambda _, out, mp: prepared(render_sounding, out)),
    "render_sounding_column_json": (
        None, lambda _, out, mp: prepared(ombrix.render_sounding_column_json, json.dumps(warm_sector_column()),
                                          str(out / "s.png"))),
    "render_projected_map": (None, lambda _, out, mp: prepared(render_projected, out, projected_grid(800))),
    "render_wrf_map_json": (
        None, lambda _, out, mp: prepared(render_projected, out, projected_grid(800), "render_wrf_map_json")),
    "build_projected_basemap_overlays": (
        None, lambda _, out, mp: prepared(ombrix.build_projected_basemap_overlays, {"projection": PROJECTION},
                                          *projected_grid(1600)[:2])),
}


@pytest.mark.parametrize("name", list(LONG_CALLS))
def test_other_threads_run_while_a_call_works(name, request, tmp_path, monkeypatch):
    fixture, prepare = LONG_CALLS[name]
    call = prepare(request.getfixturevalue(fixture) if fixture else None, tmp_path, monkeypatch)
    inside, seconds = ticks_inside(call)
    # Holding the lock throughout, the ticker would wake once the call is over, never inside it.
    assert seconds > 0.1
    assert inside >= max(5, seconds / TICK_S / 4), (inside, seconds)


def pngs(folder):
    return {str(p.relative_to(folder)): p.read_bytes() for p in sorted(pathlib.Path(folder).rglob("*.png"))}


def test_render_calls_from_several_threads_draw_the_bytes_of_serial_calls(archive, goes_store, glm_folder, tmp_path):
    """Two threads per render function, all started together: every call succeeds and draws what
    the same call alone drew. The threads of the archive renders share one download cache, as
    calls that name no cache do."""
    grid = projected_grid(300)
    renders = {
        "maps": lambda out, shared: render_maps(out, (shared or out) / "model"),
        "satellite": lambda out, shared: render_satellite(out, (shared or out) / "goes"),
        "lightning": lambda out, shared: render_lightning(out, glm_folder),
        "sounding": lambda out, shared: render_sounding(out),
        "projected": lambda out, shared: render_projected(out, grid),
    }
    serial = {}
    for kind, render in renders.items():
        out = tmp_path / "serial" / kind
        out.mkdir(parents=True)
        render(out, None)
        serial[kind] = pngs(out)
        assert serial[kind], kind

    shared = tmp_path / "shared-cache"
    runs = [(kind, tmp_path / ("thread%d" % i) / kind) for i in range(2) for kind in renders]
    start = threading.Barrier(len(runs))
    failures = []

    def run(kind, out):
        out.mkdir(parents=True)
        start.wait()
        try:
            renders[kind](out, shared)
        except BaseException as error:
            failures.append((kind, repr(error)))

    threads = [threading.Thread(target=run, args=run_args) for run_args in runs]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert failures == []
    for kind, out in runs:
        drawn = pngs(out)
        assert drawn.keys() == serial[kind].keys(), kind
        assert all(drawn[name] == serial[kind][name] for name in drawn), kind
