import copy
import json
import math
import os
import pathlib
import sys

import ombrix
import pytest
from PIL import Image
from special_files_fixture import MAKERS, kind

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[3] / "tests" / "fixtures"))
from isobaric_sounding import LEVELS_HPA, column_at_grid_point, warm_sector_column, write_isobaric_grib  # noqa: E402

BORDER = (58, 66, 82, 255)
TITLE = (18, 22, 31, 255)
DEEP = (7, 10, 16, 255)
PANEL = (10, 14, 22, 255)
RULE = (34, 41, 54, 255)
INK = (231, 235, 241, 255)
ALERT_RED = (255, 86, 95, 255)


def open_rgba(path):
    image = Image.open(path)
    image.load()
    return image


def test_forty_levels_give_the_result_and_the_repainted_sheet(tmp_path):
    target = tmp_path / "a" / "b" / "s.png"
    result = ombrix.render_sounding_column(warm_sector_column(), str(target))
    assert list(result) == ["renderer", "output_path", "levels", "station_id", "valid_time"]
    assert result == {"renderer": "ombrix-sounding native sounding-sheet renderer", "output_path": str(target),
                      "levels": 40, "station_id": "OUN", "valid_time": "2024-05-20 00Z"}
    image = open_rgba(target)
    assert (image.size, image.mode) == ((2400, 1800), "RGBA")
    px = image.load()
    assert px[0, 0] == TITLE and px[2399, 42] == TITLE and px[1200, 43] == BORDER
    assert px[0, 1164] == BORDER and px[5, 1170] == DEEP and px[12, 1176] == PANEL
    assert px[1119, 1200] == RULE and px[1739, 1785] == RULE
    assert px[1176, 44] == BORDER and px[1679, 603] == BORDER and px[1188, 98] == RULE
    # A point sample sits at the centre of its map: disc, ink ring, crosshair.
    assert px[1428 + 6, 339 + 6] == ALERT_RED
    assert px[1428 + 11, 339 - 2] == INK and px[1428 - 2, 339 + 11] == INK
    assert px[1428 - 18, 339] == INK and px[1428, 339 - 18] == INK
    # The summary panel below it.
    assert px[1176, 604] == BORDER and px[1300, 652] == RULE


def test_without_latitude_and_longitude_there_is_no_locator(tmp_path):
    column = warm_sector_column()
    del column["metadata"]
    result = ombrix.render_sounding_column(column, str(tmp_path / "s.png"))
    assert (result["station_id"], result["valid_time"]) == ("", "")
    image = open_rgba(tmp_path / "s.png")
    px = image.load()
    framed = sum(px[x, y] in (PANEL, DEEP) for x in range(1177, 1679, 3) for y in range(45, 603, 3))
    assert framed < 0.05 * (502 // 3) * (558 // 3)
    assert px[1176, 604] == BORDER  # the summary is still there


def test_box_mean_is_framed_in_orange(tmp_path):
    column = warm_sector_column()
    column["metadata"].update({"sample_method": "box-mean", "box_radius_lat_deg": 0.3, "box_radius_lon_deg": 0.3})
    ombrix.render_sounding_column(column, str(tmp_path / "box.png"))
    px = open_rgba(tmp_path / "box.png").load()
    orange = sum(px[x, y] == (255, 151, 79, 255) for x in range(1189, 1667) for y in range(99, 579))
    assert orange > 400


BASE = {"pressure_hpa": [1000, 925, 850, 700], "height_m_msl": [100, 760, 1500, 3000],
        "temperature_c": [25, 20, 15, 5], "dewpoint_c": [20, 15, 10, -5], "u_ms": [0, 5, 10, 15],
        "v_ms": [5, 5, 5, 5]}


def changed(**members):
    column = copy.deepcopy(BASE)
    column.update(members)
    return column


@pytest.mark.parametrize("column, text", [
    (changed(pressure_hpa=[1000]), "field `pressure_hpa` needs at least 2 values, got 1"),
    (changed(height_m_msl=[100, 760, 1500], v_ms=[1]), "field `height_m_msl` length mismatch: expected 4, got 3"),
    (changed(omega_pa_s=[0.1, 0.2]), "field `omega_pa_s` length mismatch: expected 4, got 2"),
    (changed(pressure_hpa=[1000, 925, 925.5, 700]),
     "field `pressure_hpa` contains invalid data: values must be monotonic non-increasing, but index 2 rose from 925 "
     "to 925.5"),
    (changed(height_m_msl=[100, 90, 1500, 3000]),
     "field `height_m_msl` contains invalid data: values must be monotonic non-decreasing, but index 1 fell from 100 "
     "to 90"),
    (changed(temperature_c=[10, 20, 15, 5], dewpoint_c=[10.5, 15, 10, -5]),
     "field `dewpoint_c` contains invalid data: index 0 has dewpoint 10.5 C above temperature 10 C"),
    (changed(pressure_hpa=[100, 90, 80, 70]), "all pressure values are below 100 hPa"),
])
def test_refused_columns_raise_the_bridge_text_and_write_nothing(tmp_path, column, text):
    target = tmp_path / "out" / "s.png"
    with pytest.raises(RuntimeError) as raised:
        ombrix.render_sounding_column_json(json.dumps(column), str(target))
    assert str(raised.value) == text
    assert not target.exists()
    assert os.listdir(tmp_path / "out") == []



@pytest.mark.parametrize("level, pressure, shown", [
    (0, 1e6, "1000000"), (0, 1e7, "10000000"), (0, 1e308, "1" + "0" * 308), (39, -5.0, "-5"), (12, 0.0, "0"),
])
def test_an_impossible_pressure_is_refused_naming_its_level(tmp_path, level, pressure, shown):
    """The forty levels of a real column with one pressure no atmosphere has: refused at once by both
    entries, before an analysis that would walk the whole span in 1 hPa steps."""
    column = warm_sector_column()
    column["pressure_hpa"][level] = pressure
    text = f"field `pressure_hpa` contains invalid data: index {level} must be above 0 and at most 1100 hPa, got {shown}"
    for render, given in ((ombrix.render_sounding_column, column),
                          (ombrix.render_sounding_column_json, json.dumps(column))):
        with pytest.raises(RuntimeError) as raised:
            render(given, str(tmp_path / "s.png"))
        assert str(raised.value) == text
    assert os.listdir(tmp_path) == []


@pytest.mark.parametrize("text, message", [
    ('{"height_m_msl": []}', "missing field `pressure_hpa` at line 1 column 20"),
    ('{"pressure_hpa": [1], "pressure_hpa": [2]}', "duplicate field `pressure_hpa` at line 1 column 36"),
    (json.dumps(changed(u_ms=[0, None, 1, 2])), "invalid type: null, expected f64"),
    (json.dumps(changed(u_ms=[0, float("nan"), 1, 2])), None),
    (json.dumps(changed(metadata={"valid_time": "12Z"})), "missing field `station_id`"),
    (json.dumps(changed(metadata={"station_id": "X"})), "missing field `valid_time`"),
    (json.dumps(changed(metadata=None)), "invalid type: null, expected struct SoundingMetadata"),
    (json.dumps(changed(metadata=["X", "12Z", None, None, None, None, None])),
     "invalid length 7, expected struct SoundingMetadata with 8 elements"),
    (json.dumps([[1000, 900], [0, 900]]), "invalid length 2, expected struct SoundingColumn with 8 elements"),
    (json.dumps(BASE) + " x", "trailing characters"),
])
def test_reader_errors_are_value_errors_with_the_prefix(tmp_path, text, message):
    with pytest.raises(ValueError) as raised:
        ombrix.render_sounding_column(text, str(tmp_path / "s.png"))
    assert str(raised.value).startswith("Invalid sounding column: ")
    if message is not None:
        assert message in str(raised.value)
    assert " at line " in str(raised.value)
    assert not (tmp_path / "s.png").exists()


def test_accepted_forms(tmp_path):
    column = changed(metadata=["X", "12Z", None, None, None, None, None, None], source="model", omega_pa_s=[])
    as_dict = ombrix.render_sounding_column(column, str(tmp_path / "a.png"))
    as_text = ombrix.render_sounding_column(json.dumps(column), str(tmp_path / "a.png"))
    assert as_dict == as_text and as_dict["station_id"] == "X"
    members = [BASE[k] for k in ("pressure_hpa", "height_m_msl", "temperature_c", "dewpoint_c", "u_ms", "v_ms")]
    reply = ombrix.render_sounding_column_json(json.dumps(members), str(tmp_path / "b.png"))
    assert list(json.loads(reply)) == ["renderer", "output_path", "levels", "station_id", "valid_time"]
    assert reply.startswith('{\n  "renderer": ')
    # A -9999 m/s wind is missing, not a 19,436 kt gale.
    ombrix.render_sounding_column(changed(u_ms=[0, -9999.0, 10, 15]), str(tmp_path / "c.png"))
    assert open_rgba(tmp_path / "c.png").size == (2400, 1800)


def test_paths_and_arguments(tmp_path):
    folder = tmp_path / "folder"
    folder.mkdir()
    with pytest.raises(RuntimeError):
        ombrix.render_sounding_column(BASE, str(folder))
    assert folder.is_dir() and os.listdir(folder) == [] and sorted(os.listdir(tmp_path)) == ["folder"]
    (tmp_path / "file").write_text("x")
    with pytest.raises(RuntimeError):
        ombrix.render_sounding_column(BASE, str(tmp_path / "file" / "s.png"))
    with pytest.raises(TypeError, match="output_path"):
        ombrix.render_sounding_column({1, 2}, 5)
    with pytest.raises(TypeError, match="set"):
        ombrix.render_sounding_column({"pressure_hpa": {1, 2}}, str(tmp_path / "s.png"))
    with pytest.raises(TypeError, match="column_json"):
        ombrix.render_sounding_column_json(BASE, str(tmp_path / "s.png"))


@pytest.mark.parametrize("make", sorted(MAKERS))
def test_an_output_path_that_is_not_a_regular_file_is_never_replaced(tmp_path, make):
    target = MAKERS[make](tmp_path / "s.png")
    before = kind(target)
    with pytest.raises(RuntimeError) as raised:
        ombrix.render_sounding_column(BASE, str(target))
    assert str(raised.value) == "%s: not a regular file, so it is not replaced" % target
    assert kind(target) == before
    assert os.listdir(tmp_path) == ["s.png"]


def test_rendering_twice_replaces_the_file_atomically(tmp_path):
    target = tmp_path / "s.png"
    ombrix.render_sounding_column(BASE, str(target))
    first = os.stat(target).st_ino
    keep = open(target, "rb")  # a reader holding the old sheet keeps it whole
    old = keep.read()
    ombrix.render_sounding_column(warm_sector_column(12), str(target))
    assert os.stat(target).st_ino != first
    assert os.listdir(tmp_path) == ["s.png"]
    keep.seek(0)
    assert keep.read() == old
    keep.close()
    assert open_rgba(target).size == (2400, 1800)


def test_a_column_read_with_eccodes_from_isobaric_grib_renders(tmp_path):
    pytest.importorskip("eccodes")
    grib = tmp_path / "prs.grib2"
    write_isobaric_grib(grib)
    column = column_at_grid_point(grib, 4)
    assert column["metadata"]["longitude_deg"] == 262.0  # 0..360 as the file stores it
    result = ombrix.render_sounding_column(column, str(tmp_path / "grib.png"))
    assert result["levels"] == len(LEVELS_HPA)
    px = open_rgba(tmp_path / "grib.png").load()
    # Normalised to -98: the marker is at the centre of its map.
    assert px[1428 + 6, 339 + 6] == ALERT_RED


def key_level_column(keys, step=10.0):
    """A column every `step` hPa through (hPa, degC, degC) key levels, linear in ln p, with
    hydrostatic heights from the virtual temperature and a light southwesterly wind."""
    p = [keys[0][0]]
    while p[-1] - step > keys[-1][0] + 1e-9:
        p.append(p[-1] - step)
    p.append(keys[-1][0])

    def at(pressure, member):
        for upper, lower in zip(keys, keys[1:]):
            if pressure >= lower[0]:
                f = math.log(pressure / upper[0]) / math.log(lower[0] / upper[0])
                return upper[member] + f * (lower[member] - upper[member])
        return keys[-1][member]

    t = [at(x, 1) for x in p]
    td = [at(x, 2) for x in p]

    def tv(i):
        e = 6.112 * math.exp(17.67 * td[i] / (td[i] + 243.5))
        return (t[i] + 273.15) * (1 + 0.608 * 0.622 * e / (p[i] - 0.378 * e))

    z = [200.0]
    for i in range(1, len(p)):
        z.append(z[-1] + 287.04 * (tv(i - 1) + tv(i)) / 2 / 9.80665 * math.log(p[i - 1] / p[i]))
    return {"pressure_hpa": p, "height_m_msl": z, "temperature_c": t, "dewpoint_c": td,
            "u_ms": [5.0 + 0.002 * (h - 200.0) for h in z], "v_ms": [5.0] * len(p)}


def skewt_tick_rows(path, colour):
    """Rows of the sheet where the Skew-T's level-marker strip (x 72-82) shows the colour, within
    the margin its anti-aliasing leaves. Parcel paths may cross the strip aloft, but none is drawn
    in the EL's magenta."""
    px = open_rgba(path).load()
    return {y for y in range(44, 1164) for x in range(72, 83)
            if all(abs(px[x, y][k] - colour[k]) <= 80 for k in range(3))}


# Warm, moist air riding over a cold surface layer: the surface-based parcel never becomes buoyant,
# so it has no LFC and no EL, and the Skew-T marks its LCL alone (the EL tick used to sit on it).
# The surface parcel of the warm-sector column has an EL, and its tick.
def test_a_surface_parcel_without_an_lfc_gets_no_el_marker(tmp_path):
    el, lcl = (255, 100, 255), (0, 255, 0)
    elevated = key_level_column([(1000, 6.0, 4.0), (950, 6.5, 4.0), (900, 14.0, 12.5), (850, 13.0, 12.0),
                                 (700, 3.0, 0.0), (500, -16.0, -22.0), (300, -44.0, -54.0), (200, -57.0, -70.0),
                                 (150, -60.0, -80.0)])
    ombrix.render_sounding_column(elevated, str(tmp_path / "elevated.png"))
    ombrix.render_sounding_column(warm_sector_column(), str(tmp_path / "warm.png"))
    assert skewt_tick_rows(tmp_path / "elevated.png", lcl)
    assert not skewt_tick_rows(tmp_path / "elevated.png", el)
    assert skewt_tick_rows(tmp_path / "warm.png", el)
