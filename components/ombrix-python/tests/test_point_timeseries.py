"""Point time series against a loopback HRRR-like archive (f000-f003, written by ecCodes).

The values are checked against what ecCodes reads from the served files at the grid point nearest
the place; the warmed store is checked against the direct series.
"""
import json
import math
import pathlib
import shutil
import subprocess
import sys
import threading
import time
import urllib.parse
import urllib.request

import eccodes
import numpy as np
import pytest

import ombrix
from model_archive_fixture import served_model_archive

DATE, CYCLE = "20240610", 18
PLACE = {"lat": 35.2, "lon": -97.4}
BOX = [-100.0, -95.0, 33.0, 37.0]
GRIB = "aws/hrrr.%s/conus/hrrr.t%02dz.wrfsfcf%02d.grib2"

# (variable, discipline, category, number, surface type, level, value from the GRIB value)
ORACLE = [
    ("temperature_2m_c", 0, 0, 0, 103, 2, lambda v: v - 273.15),
    ("wind_u_10m_ms", 0, 2, 2, 103, 10, lambda v: v),
    ("mslp_hpa", 0, 3, 198, 101, 0, lambda v: v / 100.0),
]


class Archive:
    def __init__(self, root, base):
        self.root, self.base = root, base

    def grib(self, hour):
        return self.root / (GRIB % (DATE, CYCLE, hour))

    def control(self, path):
        with urllib.request.urlopen(self.base + path) as reply:
            return json.loads(reply.read())


@pytest.fixture(scope="module")
def archive(tmp_path_factory):
    root = tmp_path_factory.mktemp("archive")
    with served_model_archive(root, "--date", DATE, "--cycles", str(CYCLE), "--hours", "0-3", "--files", "sfc",
                              "--sources", "aws", "--nx", "48", "--ny", "29") as base:
        yield Archive(root, base)


def request(tmp_path, **members):
    body = {"date": DATE, "cycle": CYCLE, "source": "aws", "cache_dir": str(tmp_path / "cache")}
    body.update(members)
    return json.dumps(body)


def grib_messages(path):
    """(discipline, category, number, surface type, level, step range) -> (lats, lons, values)."""
    found = {}
    with open(path, "rb") as f:
        while True:
            handle = eccodes.codes_grib_new_from_file(f)
            if handle is None:
                return found
            try:
                key = tuple(eccodes.codes_get(handle, k, int) for k in (
                    "discipline", "parameterCategory", "parameterNumber", "typeOfFirstFixedSurface", "level"))
                step = eccodes.codes_get(handle, "stepRange", str)
                found.setdefault(key, {})[step] = (eccodes.codes_get_array(handle, "latitudes"),
                                                   eccodes.codes_get_array(handle, "longitudes"),
                                                   eccodes.codes_get_values(handle))
            finally:
                eccodes.codes_release(handle)


def nearest(lats, lons, lat, lon):
    wlon = max(abs(math.cos(math.radians(lat))), 0.2)
    dlon = (np.where(lons > 180, lons - 360, lons) - lon + 180.0) % 360.0 - 180.0
    return int(np.argmin((lats - lat) ** 2 + (wlon * dlon) ** 2))


def test_series_matches_ecCodes_at_the_nearest_grid_point(archive, tmp_path):
    reply = json.loads(ombrix.sample_point_timeseries_json(request(
        tmp_path, point={"lat_deg": PLACE["lat"], "lon_deg": PLACE["lon"]}, forecast_hours=[3, 0, 2, 1],
        variables=[v[0] for v in ORACLE])))
    assert [h["forecast_hour"] for h in reply["hours"]] == [0, 1, 2, 3]
    assert [f["forecast_hour"] for f in reply["fetches"]] == [0, 1, 2, 3]
    assert "blockers" not in reply
    for hour in reply["hours"]:
        messages = grib_messages(archive.grib(hour["forecast_hour"]))
        assert hour["valid_time_utc"] == "2024-06-10T%02d:00:00Z" % (CYCLE + hour["forecast_hour"])
        assert "missing" not in hour
        for name, *key, convert in ORACLE:
            (lats, lons, values), = messages[tuple(key)].values()
            k = nearest(lats, lons, PLACE["lat"], PLACE["lon"])
            assert hour["grid_point"]["lat_deg"] == pytest.approx(lats[k], abs=1e-4)
            assert hour["grid_point"]["lon_deg"] == pytest.approx(lons[k] - 360 if lons[k] > 180 else lons[k], abs=1e-4)
            assert hour["values"][name] == pytest.approx(convert(values[k]), abs=1e-4)


def test_a_missing_hour_is_reported_with_its_blocker(archive, tmp_path):
    grib = archive.grib(3)
    aside = tmp_path / "f003"
    aside.mkdir()
    for suffix in ("", ".idx"):
        shutil.move(str(grib) + suffix, aside / (grib.name + suffix))
    try:
        reply = json.loads(ombrix.sample_point_timeseries_json(request(
            tmp_path, **PLACE, forecast_hour_start=0, forecast_hour_end=3,
            variables=["temperature_2m_c", "cloud_low_pct"])))
    finally:
        for suffix in ("", ".idx"):
            shutil.move(aside / (grib.name + suffix), str(grib) + suffix)
    last = reply["hours"][3]
    assert last["grid_point"] is None
    assert last["values"] == {"cloud_low_pct": None, "temperature_2m_c": None}
    assert last["missing"] == ["temperature_2m_c", "cloud_low_pct"]
    assert [(b["forecast_hour"], b["variable"]) for b in reply["blockers"]] == [(3, None)]
    assert [f["forecast_hour"] for f in reply["fetches"]] == [0, 1, 2]
    assert all(h["grid_point"] is not None and "missing" not in h for h in reply["hours"][:3])


def test_a_place_off_the_grid_gets_blockers_not_edge_values(archive, tmp_path):
    reply = json.loads(ombrix.sample_point_timeseries_json(request(
        tmp_path, lat=10.0, lon=0.0, forecast_hours=[0, 1], variables=["t2m"])))
    assert [f["forecast_hour"] for f in reply["fetches"]] == [0, 1]
    assert [b["forecast_hour"] for b in reply["blockers"]] == [0, 1]
    assert all(b["reason"].startswith("point (10, 0) lies outside the model grid") for b in reply["blockers"])
    assert all(h["grid_point"] is None and h["values"] == {"temperature_2m_c": None} for h in reply["hours"])


def test_accumulated_precipitation_is_the_total_since_the_run_start(archive, tmp_path):
    """A file whose first precipitation total covers the last hour only: the series still reads
    the total since the run's start, and the hourly amount is the difference of two totals."""
    grib = archive.grib(3)
    original = grib.read_bytes(), pathlib.Path(str(grib) + ".idx").read_text()
    lines = original[1].splitlines()
    apcp = next(i for i, line in enumerate(lines) if line.split(":")[3] == "APCP")
    offsets = [int(line.split(":")[1]) for line in lines] + [len(original[0])]
    whole = original[0][offsets[apcp]:offsets[apcp + 1]]
    handle = eccodes.codes_new_from_message(whole)
    try:
        eccodes.codes_set(handle, "startStep", 2)
        eccodes.codes_set(handle, "endStep", 3)
        eccodes.codes_set_values(handle, np.full(eccodes.codes_get(handle, "numberOfValues"), 777.0))
        last_hour = eccodes.codes_get_message(handle)
    finally:
        eccodes.codes_release(handle)
    data = original[0][:offsets[apcp]] + last_hour + original[0][offsets[apcp]:]
    parts = lines[apcp].split(":")
    extra = ":".join(parts[:1] + [str(offsets[apcp])] + parts[2:5] + ["2-3 hour acc fcst", ""])
    shifted = []
    for i, line in enumerate(lines[:apcp] + [extra] + lines[apcp:]):
        fields = line.split(":")
        offset = int(fields[1]) + (len(last_hour) if i > apcp else 0)
        shifted.append(":".join([str(i + 1), str(offset)] + fields[2:]))
    try:
        grib.write_bytes(data)
        pathlib.Path(str(grib) + ".idx").write_text("\n".join(shifted) + "\n")
        reply = json.loads(ombrix.sample_point_timeseries_json(request(
            tmp_path, **PLACE, forecast_hours=[3], variables=["precip_accum_mm", "precip_hourly_mm"])))
    finally:
        grib.write_bytes(original[0])
        pathlib.Path(str(grib) + ".idx").write_text(original[1])
    totals = {}
    for hour in (2, 3):
        (lats, lons, values), = {s: v for s, v in grib_messages(archive.grib(hour))[(0, 1, 8, 1, 0)].items()
                                 if s.startswith("0-")}.values()
        totals[hour] = values[nearest(lats, lons, PLACE["lat"], PLACE["lon"])]
    values = reply["hours"][0]["values"]
    assert values["precip_accum_mm"] == pytest.approx(totals[3], abs=1e-4)
    assert values["precip_hourly_mm"] == pytest.approx(max(totals[3] - totals[2], 0.0), abs=1e-4)


def test_warmed_store_answers_like_the_direct_series(archive, tmp_path):
    variables = ["t2m", "rh2m", "wspd10m", "gust", "precip_hourly", "lcc", "mslp", "hdw", "fwc"]
    direct = json.loads(ombrix.sample_point_timeseries_json(request(
        tmp_path, **PLACE, forecast_hour_end=3, variables=variables)))
    built = json.loads(ombrix.warm_point_timeseries_store_json(request(
        tmp_path, bounds=BOX, forecast_hour_end=3, variables=variables, no_cache=True)))
    assert built["requested_forecast_hours"] == [0, 1, 2, 3]
    assert built["loaded_forecast_hours"] == [0, 1, 2, 3]
    assert built["grid_points"] > 0
    fields = 10 * 4  # the selectors of these variables, four hours each
    assert built["memory_bytes_estimate"] == 16 * built["grid_points"] + 4 * built["grid_points"] * fields
    sampled = json.loads(ombrix.sample_point_timeseries_store_json(json.dumps(
        {"store_id": built["store_id"], "point": [PLACE["lat"], PLACE["lon"]]})))
    assert sampled["hours"] == direct["hours"]
    assert sampled["run"] == direct["run"] and sampled["variables"] == direct["variables"]
    assert "fetches" not in sampled and "blockers" not in sampled
    # A place just outside the box by less than one grid spacing gets the edge point; one far away is refused.
    with pytest.raises(RuntimeError, match="lies outside the store's box"):
        ombrix.sample_point_timeseries_store_json(json.dumps({"store_id": built["store_id"], "lat": 45.0, "lon": -97.4}))
    hour4 = json.loads(ombrix.sample_point_timeseries_store_json(json.dumps(
        {"store_id": built["store_id"], **PLACE, "forecast_hours": [4]})))["hours"][0]
    assert hour4["grid_point"] == sampled["hours"][0]["grid_point"]
    assert set(hour4["values"].values()) == {None} and len(hour4["missing"]) == len(variables)


def test_a_sample_without_hours_uses_the_store_hours_and_several_stores_need_an_id(archive, tmp_path):
    first = json.loads(ombrix.warm_point_timeseries_store_json(request(
        tmp_path, bounds=BOX, forecast_hours=[2, 1], variables=["t2m"])))
    again = json.loads(ombrix.warm_point_timeseries_store_json(request(
        tmp_path, bounds=BOX, forecast_hours=[1, 2], variables=["t2m"])))
    assert again["store_id"] == first["store_id"]
    assert [f["selected_field_cache_hits"] for f in again["fetches"]] == [1, 1]
    reply = json.loads(ombrix.sample_point_timeseries_store_json(json.dumps(
        {"store_id": first["store_id"], **PLACE})))
    assert [h["forecast_hour"] for h in reply["hours"]] == [1, 2]
    # Bounds differing only below a thousandth, and hour lists with the same ends, are other stores.
    other = json.loads(ombrix.warm_point_timeseries_store_json(request(
        tmp_path, bounds=[-100.0001] + BOX[1:], forecast_hours=[1, 3], variables=["t2m"])))
    assert other["store_id"] != first["store_id"]
    assert ":-100.0001:" in other["store_id"] and ":f001-f001,f003-f003:" in other["store_id"]
    with pytest.raises(RuntimeError, match="point timeseries stores are warmed; name one with store_id"):
        ombrix.sample_point_timeseries_store_json(json.dumps(PLACE))


def test_sampling_before_any_warm_is_refused():
    code = ("import ombrix\ntry:\n    ombrix.sample_point_timeseries_store_json('{\"lat\": 1, \"lon\": 2}')\n"
            "except RuntimeError as e:\n    print(e)\n")
    out = subprocess.run([sys.executable, "-c", code], check=True, capture_output=True, text=True).stdout
    assert out.strip() == "no point timeseries store is warmed"


def test_other_threads_run_while_a_store_warms(archive, tmp_path):
    for hour in range(4):
        path = urllib.parse.quote("/" + (GRIB % (DATE, CYCLE, hour)) + ".idx")
        archive.control("/_control/always?path=%s&spec=%s" % (path, urllib.parse.quote(json.dumps({"delay_s": 0.6}))))
    result = {}

    def warm():
        start = time.monotonic()
        result["reply"] = ombrix.warm_point_timeseries_store_json(request(
            tmp_path, bounds=BOX, forecast_hours=[0, 1, 2, 3], variables=["t2m"], no_cache=True))
        result["span"] = (start, time.monotonic())

    worker = threading.Thread(target=warm)
    ticks = []
    try:
        worker.start()
        while worker.is_alive():
            ticks.append(time.monotonic())
            time.sleep(0.01)
        worker.join()
    finally:
        archive.control("/_control/reset")
    start, end = result["span"]
    assert end - start > 1.0
    inside = [t for t in ticks if start + 0.2 < t < end - 0.2]
    assert len(inside) > 20
    assert json.loads(result["reply"])["loaded_forecast_hours"] == [0, 1, 2, 3]


SAMPLE = ombrix.sample_point_timeseries_json
WARM = ombrix.warm_point_timeseries_store_json
STORE = ombrix.sample_point_timeseries_store_json
SAMPLE_PREFIX = "Invalid sample-point-timeseries request: "


@pytest.mark.parametrize("function, members, error, text", [
    (SAMPLE, {"forecast_hour_start": 9, "forecast_hour_end": 3}, ValueError,
     "forecast_hour_start must be <= forecast_hour_end"),
    (SAMPLE, {"forecast_hours": [-1]}, ValueError,
     SAMPLE_PREFIX + "invalid value: integer `-1`, expected u16 at line 1 column"),
    (SAMPLE, {"forecast_hours": [70000]}, ValueError,
     SAMPLE_PREFIX + "invalid value: integer `70000`, expected u16 at line 1 column"),
    (SAMPLE, {"forecast_hours": [3, 49]}, ValueError, "forecast hour 49 is beyond the longest hrrr forecast (48 hours)"),
    (SAMPLE, {"variables": ["t2m", "bogus"]}, RuntimeError, "unsupported point-timeseries variable 'bogus'"),
    (SAMPLE, {"method": "Bilinear"}, ValueError,
     "unsupported point sample method 'bilinear'; expected nearest or inverse-distance-4"),
    (SAMPLE, {"point": {"lat_deg": 35.0}, "lat": None}, ValueError, SAMPLE_PREFIX + "missing field `lon_deg`"),
    (SAMPLE, {"date_yyyymmdd": DATE}, ValueError, SAMPLE_PREFIX + "duplicate field `date_yyyymmdd`"),
    (SAMPLE, {"cycle": 30}, RuntimeError, "invalid cycle hour 30, expected 0..23"),
    (SAMPLE, {"cycle": 300}, ValueError, SAMPLE_PREFIX + "invalid value: integer `300`, expected u8"),
    (SAMPLE, {"date": "20240230"}, RuntimeError, "invalid cycle date '20240230', expected YYYYMMDD"),
    (SAMPLE, {"lat": 95.0}, ValueError, "point latitude 95 is outside -90..90"),
    (SAMPLE, {"lat": float("nan")}, ValueError, SAMPLE_PREFIX),
    (SAMPLE, {"lat": None}, ValueError, "sample-point-timeseries request requires point={lat_deg,lon_deg} or lat/lon"),
    (SAMPLE, {"model": "nope", "date": None}, ValueError, "unknown model 'nope'"),
    (SAMPLE, {"source": "auto"}, ValueError, "unknown source 'auto'"),
    (WARM, {"bounds": [-95.0, -100.0, 33.0, 37.0]}, ValueError,
     "bounds west -95 is east of east -100; a box across the antimeridian is not supported"),
    (WARM, {"bounds": [-100.0, -95.0, 37.0, 33.0]}, ValueError, "bounds south 37 is north of north 33"),
    (WARM, {"bounds": [-100.0, -95.0, 33.0]}, ValueError, "bounds must be [west,east,south,north]"),
    (WARM, {"bounds": None}, ValueError,
     "warm-point-timeseries-store request requires bounds=[west,east,south,north]"),
    (WARM, {"bounds": None, "fhour_start": 9, "fhour_end": 3}, ValueError,
     "forecast_hour_start must be <= forecast_hour_end"),
    (WARM, {"bounds": [-30.0, -20.0, 30.0, 40.0], "forecast_hours": [0]}, RuntimeError,
     "point timeseries grid store bounds selected no grid points"),
    (STORE, {"point": [91.0, 0.0]}, ValueError, "point latitude 91 is outside -90..90"),
    (STORE, {"method": "idw", "store_id": "x"}, RuntimeError, "point timeseries store 'x' is not warmed"),
    (STORE, {"fhour_start": 1, "forecast_hour_start": 2}, ValueError,
     "Invalid sample-point-timeseries-store request: duplicate field `forecast_hour_start`"),
])
def test_request_errors(archive, tmp_path, function, members, error, text):
    body = {"date": DATE, "cycle": CYCLE, "source": "aws", "cache_dir": str(tmp_path / "cache"), **PLACE}
    if function is STORE:
        body = dict(PLACE)
    body.update(members)
    body = {k: v for k, v in body.items() if v is not None}
    with pytest.raises(error) as raised:
        function(json.dumps(body))
    assert str(raised.value).startswith(text)


@pytest.mark.parametrize("west, east, same_as", [
    (0.0, 360.0, -180.0), (-360.0, 0.0, -180.0),  # a whole turn apart: round the globe
    (260.0, 265.0, -100.0),  # the box of -100..-95, numbered 0..360
])
def test_a_store_box_keeps_the_grid_points_it_names_in_any_numbering(archive, tmp_path, west, east, same_as):
    """Each box keeps the points of the box it names in -180..180 numbers, and answers a place
    inside it alike."""
    def warm_and_sample(box):
        built = json.loads(ombrix.warm_point_timeseries_store_json(request(
            tmp_path, bounds=box, forecast_hours=[0], variables=["t2m"])))
        sampled = json.loads(ombrix.sample_point_timeseries_store_json(json.dumps(
            {"store_id": built["store_id"], **PLACE})))
        return built["grid_points"], sampled["hours"]

    named = warm_and_sample([same_as, same_as + (east - west), 33.0, 37.0])
    assert named[0] > 0
    assert warm_and_sample([west, east, 33.0, 37.0]) == named
