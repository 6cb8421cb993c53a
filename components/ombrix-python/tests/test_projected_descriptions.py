"""The description functions of the projected-map service, checked against
pyproj for the projections and against pyshp-written shapefiles for the
basemap overlays."""
import inspect
import json
import os
import subprocess
import sys
import textwrap

import numpy as np
import pyproj
import pytest

import ombrix
from basemap_fixture import write_basemap

LAMBERT = {"map_proj": 1, "truelat1": 30, "truelat2": 60, "stand_lon": -98, "cen_lat": 38.5}
POLAR = {"map_proj": 2, "truelat1": 60, "stand_lon": -100, "cen_lat": 45}
MERCATOR = {"map_proj": 3, "truelat1": 20, "cen_lon": -95}


def grid(ny=7, nx=9):
    return np.meshgrid(np.linspace(25, 50, ny), np.linspace(-125, -70, nx), indexing="ij")


LAMBERT_DOCUMENT = """{
  "kind": "projected_projection",
  "schema_version": 1,
  "projection_info": {
    "a": 6370000.0,
    "b": 6370000.0,
    "lat_0": 38.5,
    "lat_1": 30.0,
    "lat_2": 60.0,
    "lon_0": -98.0,
    "proj": "lcc",
    "units": "m"
  },
  "projection": {
    "map_proj": 1,
    "kind": "lambert_conformal_conic",
    "earth_radius_m": 6370000.0,
    "parameters": {
      "map_proj": 1,
      "truelat1": 30.0,
      "truelat2": 60.0,
      "stand_lon": -98.0,
      "cen_lat": 38.5,
      "cen_lon": null
    },
    "projected_crs": {
      "a": 6370000.0,
      "b": 6370000.0,
      "lat_0": 38.5,
      "lat_1": 30.0,
      "lat_2": 60.0,
      "lon_0": -98.0,
      "proj": "lcc",
      "units": "m"
    }
  }
}"""


def test_lambert_projection_document_is_exact_and_object_form_keeps_member_order():
    text = ombrix.describe_projected_projection_json(json.dumps({"projection": LAMBERT}))
    assert text == LAMBERT_DOCUMENT
    obj = ombrix.describe_projected_projection(LAMBERT)
    assert obj == json.loads(text)
    assert list(obj) == ["kind", "schema_version", "projection_info", "projection"]


@pytest.mark.parametrize(
    "spec, message",
    [
        ({"map_proj": 4}, "Unsupported MAP_PROJ value 4; expected one of 1, 2, 3, 6"),
        ({"map_proj": -1}, "Unsupported MAP_PROJ value -1; expected one of 1, 2, 3, 6"),
        ({"map_proj": 1, "truelat1": 30, "truelat2": 60, "stand_lon": -98}, "Missing projection parameter CEN_LAT"),
        ({"map_proj": 3, "truelat1": 0, "stand_lon": 5}, "Missing projection parameter CEN_LON"),
        # A top-level map_proj wins over a nested projection member.
        ({"map_proj": 1, "projection": {"map_proj": 6}}, "Missing projection parameter TRUELAT1"),
        # Degenerate cones: no finite constants, so no usable map.
        ({"map_proj": 1, "truelat1": 0, "truelat2": 0, "stand_lon": 0, "cen_lat": 0},
         "Invalid projection parameter TRUELAT1: 0 gives the projection no finite constants"),
        ({"map_proj": 1, "truelat1": 30, "truelat2": 90, "stand_lon": 0, "cen_lat": 40},
         "Invalid projection parameter TRUELAT2: 90 gives the projection no finite constants"),
        ({"map_proj": 3, "truelat1": -90, "cen_lon": 0},
         "Invalid projection parameter TRUELAT1: -90 gives the projection no finite constants"),
    ],
)
def test_projection_refusals(spec, message):
    with pytest.raises(ValueError) as caught:
        ombrix.describe_projected_projection(spec)
    assert str(caught.value) == message


@pytest.mark.parametrize(
    "text, message",
    [
        # map_proj as a float or a string is a reading error, not a MAP_PROJ error.
        ('{"map_proj": 1.0}', "missing field `projection` at line 1 column 17"),
        ('{"projection": {"map_proj": 1.0}}', "invalid type: floating point `1.0`, expected i32"),
        ('{"projection": {"map_proj": "1"}}', 'invalid type: string "1", expected i32'),
        ('{"foo": 1}', "missing field `projection` at line 1 column 10"),
        ("[" * 200 + "]" * 200, "recursion limit exceeded"),
    ],
)
def test_unreadable_projection_texts(text, message):
    with pytest.raises(ValueError) as caught:
        ombrix.describe_projected_projection_json(text)
    assert str(caught.value).startswith("Invalid projection spec: ")
    assert message in str(caught.value)


def test_latlon_and_polar_kinds():
    latlon = ombrix.describe_projected_projection({"projection": {"map_proj": 6}})
    assert latlon["projection_info"] == {"a": 6370000.0, "b": 6370000.0, "proj": "longlat"}
    assert latlon["projection"]["kind"] == "latitude_longitude"
    south = ombrix.describe_projected_projection({"map_proj": 2, "truelat1": -60, "stand_lon": 0, "cen_lat": -45})
    assert south["projection"]["kind"] == "polar_stereographic_south"
    assert south["projection_info"]["lat_0"] == -90.0


@pytest.mark.parametrize(
    "spec, proj",
    [
        (LAMBERT, "+proj=lcc +lat_1=30 +lat_2=60 +lat_0=38.5 +lon_0=-98"),
        (POLAR, "+proj=stere +lat_0=90 +lat_ts=60 +lon_0=-100"),
        (MERCATOR, "+proj=merc +lat_ts=20 +lon_0=-95"),
    ],
)
def test_geometry_corners_match_pyproj(spec, proj):
    lat, lon = grid()
    doc = ombrix.describe_projected_geometry({"projection": spec}, lat, lon)
    crs = pyproj.CRS(proj + " +a=6370000 +b=6370000 +units=m +no_defs")
    to_map = pyproj.Transformer.from_crs("EPSG:4326", crs, always_xy=True)
    corners = doc["projected_corners"]
    assert [c["grid_corner"] for c in corners] == ["top_left", "bottom_right", "bottom_left", "top_right"]
    positions = {"top_left": (0, 0), "bottom_right": (-1, -1), "bottom_left": (-1, 0), "top_right": (0, -1)}
    for corner in corners:
        row, col = positions[corner["grid_corner"]]
        assert (corner["lat"], corner["lon"]) == (lat[row, col], lon[row, col])
        x, y = to_map.transform(corner["lon"], corner["lat"])
        assert abs(x - corner["x"]) < 1e-6 and abs(y - corner["y"]) < 1e-6
    # The valid extent spans every projected point; the padded one contains it.
    xs, ys = to_map.transform(lon.ravel(), lat.ravel())
    valid = doc["valid_data_extent"]
    assert valid == pytest.approx([min(xs), max(xs), min(ys), max(ys)], abs=1e-6)
    padded = doc["data_extent"]
    assert padded[0] <= valid[0] and padded[1] >= valid[1] and padded[2] <= valid[2] and padded[3] >= valid[3]


def test_memory_layouts_and_byte_order_give_identical_documents():
    lat, lon = grid()
    spec = json.dumps({"projection": LAMBERT})
    reference = ombrix.describe_projected_geometry_json(spec, lat, lon, include_projected_domain=True)
    flipped_lat = np.ascontiguousarray(lat[::-1, ::-1])[::-1, ::-1]  # negative strides, same values
    layouts = [
        (np.asfortranarray(lat), np.asfortranarray(lon)),
        (flipped_lat, np.ascontiguousarray(lon[::-1, ::-1])[::-1, ::-1]),
        (np.repeat(lat, 2, axis=1)[:, ::2], lon),  # strided slice
        (lat.astype(">f8"), lon.astype(">f8")),
    ]
    for la, lo in layouts:
        assert ombrix.describe_projected_geometry_json(spec, la, lo, include_projected_domain=True) == reference
    doc = json.loads(reference)
    assert len(doc["projected_domain"]["x"]) == lat.size
    assert list(doc)[-1] == "projected_domain"
    assert list(ombrix.describe_projected_geometry(spec, lat, lon))[-1] == "projected_corners"


@pytest.mark.parametrize(
    "bad",
    [
        np.zeros((3, 3), dtype=np.float32),
        np.zeros((3, 3), dtype=np.int64),
        np.zeros((3, 3), dtype=object),
        np.zeros((3, 3, 1)),
        [[1.0, 2.0], [3.0, 4.0]],
        None,
    ],
)
def test_lat_that_is_not_a_2d_float64_array_is_a_type_error_naming_lat(bad):
    _, lon = grid(3, 3)
    with pytest.raises(TypeError) as caught:
        ombrix.describe_projected_geometry("not even json", bad, lon)
    assert str(caught.value).startswith("argument 'lat': ")


def test_argument_order_of_checks():
    lat, lon = grid(3, 4)
    spec = {"projection": {"map_proj": 6}}
    with pytest.raises(ValueError, match=r"^lon shape mismatch: expected \(3, 4\), got \(4, 3\)$"):
        ombrix.describe_projected_geometry(spec, lat, lon.T.copy())
    # The spec is read before the arrays are compared.
    with pytest.raises(ValueError, match="^Invalid projected surface spec: missing field `projection`"):
        ombrix.describe_projected_geometry({}, lat, lon.T.copy())
    with pytest.raises(ValueError, match="^lat must be a non-empty 2-D array$"):
        ombrix.describe_projected_geometry(spec, np.zeros((0, 5)), np.zeros((0, 5)))
    for switch in (1, None, "yes"):
        with pytest.raises(TypeError, match="^argument 'include_projected_domain': "):
            ombrix.describe_projected_geometry(spec, lat, lon, include_projected_domain=switch)
    with pytest.raises(TypeError, match=r"describe_projected_geometry\(\) takes 3 positional arguments but 4 were given"):
        ombrix.describe_projected_geometry(spec, lat, lon, True)
    doc = ombrix.describe_projected_geometry(spec, lat, lon, include_projected_domain=np.bool_(True))
    assert "projected_domain" in doc
    with pytest.raises(TypeError, match="^argument 'spec_json': "):
        ombrix.describe_projected_geometry_json(spec, lat, lon)


def test_nan_latitudes_leave_the_extents_null_and_do_not_fail():
    lat, lon = grid(2, 3)
    lat[:] = np.nan
    doc = ombrix.describe_projected_geometry({"projection": LAMBERT}, lat, lon)
    assert doc["valid_data_extent"] == [None, None, None, None]
    assert doc["extents"]["padded"] == {"x_min": None, "x_max": None, "y_min": None, "y_max": None}
    assert doc["projected_corners"][0]["x"] is None


def test_layout_follows_canvas_mode_and_titles():
    lat, lon = grid(2, 2)
    doc = ombrix.describe_projected_geometry(
        {"projection": {"map_proj": 6}, "width": 2200, "height": 1700, "title": "", "visual_mode": {"panel_member": None}},
        lat, lon)
    layout = doc["layout"]
    assert (layout["width"], layout["height"], layout["has_title"], layout["visual_mode"]) == (
        2200, 1700, True, "panel_member")
    assert doc["pixel_bounds"] == layout["pixel_bounds"]


def test_object_forms_match_json_forms_and_take_strings_as_text():
    lat, lon = grid(3, 3)
    spec = {"projection": POLAR, "width": 800}
    text = json.dumps(spec)
    assert ombrix.describe_projected_geometry(text, lat, lon) == json.loads(
        ombrix.describe_projected_geometry_json(text, lat, lon))
    assert ombrix.describe_projected_geometry(spec, lat, lon) == ombrix.describe_projected_geometry(text, lat, lon)
    with pytest.raises(ValueError, match=r"^Invalid projection spec: "):
        ombrix.describe_projected_projection(None)
    with pytest.raises(TypeError):
        ombrix.describe_projected_projection(b'{"map_proj": 6}')
    with pytest.raises(ValueError, match=r"^Invalid projection spec: "):
        ombrix.describe_projected_projection({"map_proj": 6, "truelat1": float("nan")})
    with pytest.raises(ValueError, match=r"^Invalid projection spec: "):
        ombrix.describe_projected_projection("\ud800")


def test_signatures_are_visible_to_introspection():
    assert str(inspect.signature(ombrix.describe_projected_geometry)) == (
        "(spec, lat, lon, *, include_projected_domain=False)")
    assert str(inspect.signature(ombrix.build_projected_basemap_overlays_json)) == (
        "(spec_json, lat, lon, *, include_geometry=True)")
    names = list(ombrix.__all__)
    described = ["describe_projected_projection_json", "describe_projected_projection",
                 "describe_projected_geometry_json", "describe_projected_geometry",
                 "build_projected_basemap_overlays_json", "build_projected_basemap_overlays",
                 "normalize_cross_section_request_json", "normalize_cross_section_request"]
    assert [n for n in names if n in described] == described


def test_cross_section_minimal_request_gets_the_defaults():
    doc = ombrix.normalize_cross_section_request(
        {"path": {"start": {"lat": 35, "lon": -100}, "end": {"lat": 40, "lon": -90}}, "field": {"product_key": "theta"}})
    request = doc["request"]
    assert (doc["kind"], doc["status"]) == ("cross_section_request", "validated_only")
    assert request["path"]["sample_count"] == 200 == doc["path_metrics"]["sample_count"]
    assert request["axis"] == {"coordinate": "pressure", "top": 100.0, "bottom": 1000.0, "units": "hPa",
                               "vertical_scale": 1.0}
    assert (request["render"]["width"], request["render"]["height"]) == (1400, 900)
    assert request["contours"] == [] and request["overlay"] is None and request["wind"] is None
    text = ombrix.normalize_cross_section_request_json(json.dumps(
        [[[0, 0], [0, 1]], ["t"], [], None, None, {"coordinate": "height", "top": 500}]))
    assert '"bottom": 0.0' in text and '"units": "m"' in text
    assert json.loads(text)["path_metrics"]["great_circle_km"] == pytest.approx(111.17747, abs=1e-4)


@pytest.mark.parametrize(
    "start, end, km, bearing",
    [
        ((0, 0), (0, 180), 20011.945, 90.0),  # antipodal: a number, not null
        ((0, 0), (-1, 0), 111.177, 180.0),
        ((0, 0), (0, -1), 111.177, 270.0),
        ((10, 170), (10, -170), 2189.43, 88.25),
    ],
)
def test_cross_section_path_metrics(start, end, km, bearing):
    doc = ombrix.normalize_cross_section_request(
        {"path": {"start": {"lat": start[0], "lon": start[1]}, "end": {"lat": end[0], "lon": end[1]}},
         "field": {"product_key": "w"}})
    metrics = doc["path_metrics"]
    assert metrics["great_circle_km"] == pytest.approx(km, abs=0.01)
    assert metrics["initial_bearing_deg"] == pytest.approx(bearing, abs=0.01)


def test_cross_section_antipodal_pairs_never_measure_null():
    rng = np.random.default_rng(7)
    for lat, lon in zip(rng.uniform(-89, 89, 300), rng.uniform(-179, -1, 300)):
        text = ombrix.normalize_cross_section_request_json(json.dumps(
            {"path": {"start": {"lat": lat, "lon": lon}, "end": {"lat": -lat, "lon": lon + 180}},
             "field": {"product_key": "w"}}))
        assert json.loads(text)["path_metrics"]["great_circle_km"] == pytest.approx(20011.945, abs=1e-3)


@pytest.mark.parametrize(
    "patch, message",
    [
        ({"path": {"start": {"lat": 0, "lon": 0}, "end": {"lat": 0, "lon": 1e-10}}},
         "path.start and path.end must describe two distinct points"),
        ({"path": {"start": {"lat": 0, "lon": 0}, "end": {"lat": 90.000001, "lon": 0}}},
         "path.end.lat must be between -90 and 90 degrees"),
        ({"path": {"start": {"lat": 0, "lon": 0}, "end": {"lat": 1, "lon": 0}, "sample_count": 1}},
         "path.sample_count must be at least 2"),
        ({"field": {"product_key": " \t\u00a0"}}, "field.product_key must not be empty"),
        ({"contours": [{"product_key": " ", "levels": []}, {"product_key": "b", "levels": []}]},
         "contours[0].product_key must not be empty"),
        ({"contours": [{"product_key": "a", "levels": [1]}, {"product_key": "b", "levels": []}]},
         "contours[1].levels must not be empty"),
        ({"wind": {"u_product_key": "u", "v_product_key": ""}}, "wind.v_product_key must not be empty"),
        ({"axis": {"vertical_scale": 0}}, "axis.vertical_scale must be greater than zero"),
        ({"axis": {"top": 1100}}, "pressure cross-sections require axis.top < axis.bottom"),
        ({"axis": {"coordinate": "altitude", "top": 0, "bottom": 0}},
         "height/altitude cross-sections require axis.top > axis.bottom"),
        ({"axis": {"coordinate": "Pressure"}},
         "Invalid cross-section request spec: `axis.coordinate`: unknown variant `Pressure`, expected one of "
         "`pressure`, `height`, `altitude`"),
        ({"overlay": {"product_key": "o"}}, "Invalid cross-section request spec: `overlay`: missing field `scale`"),
        ({"axis": None},
         "Invalid cross-section request spec: `axis`: invalid type: null, expected struct CrossSectionAxisSpec"),
    ],
)
def test_cross_section_refusals(patch, message):
    request = {"path": {"start": {"lat": 0, "lon": 0}, "end": {"lat": 1, "lon": 1}}, "field": {"product_key": "t"}}
    request.update(patch)
    with pytest.raises(ValueError) as caught:
        ombrix.normalize_cross_section_request(request)
    assert str(caught.value).startswith(message)


def test_cross_section_echoes_scales_styles_and_untrimmed_keys():
    doc = ombrix.normalize_cross_section_request({
        "path": {"start": {"lat": 0, "lon": 0, "label": "A"}, "end": {"lat": 1, "lon": 1}},
        "field": {"product_key": " theta ", "scale": {"levels": [500, 700], "palette": "temperature", "kind": "palette"}},
        "overlay": {"product_key": "rh", "scale": ["discrete", [0, 50], [[0, 0, 255, 255]], "Min", None]},
        "contours": [{"product_key": "z", "levels": [5400], "style": [[1, 2, 3, 4], 2, True, False]}],
        "wind": {"u_product_key": "u", "v_product_key": "v", "style": {"stride_x": 4, "stride_y": 4,
                 "color": {"r": 0, "g": 0, "b": 0, "a": 255}, "width": 1, "length_px": 18}},
    })
    request = doc["request"]
    assert request["field"]["product_key"] == " theta "
    assert request["field"]["scale"] == {"kind": "palette", "palette": "temperature", "levels": [500.0, 700.0],
                                         "extend": "Both", "mask_below": None}
    assert request["overlay"]["scale"] == {"kind": "discrete", "levels": [0.0, 50.0],
                                           "colors": [{"r": 0, "g": 0, "b": 255, "a": 255}], "extend": "Min",
                                           "mask_below": None}
    assert request["contours"][0]["style"] == {"color": {"r": 1, "g": 2, "b": 3, "a": 4}, "width": 2,
                                               "labels": True, "show_extrema": False}
    assert request["wind"]["style"]["length_px"] == 18.0
    assert request["path"]["start"]["label"] == "A"


BASEMAP_SCRIPT = textwrap.dedent("""
    import json, sys
    import numpy as np
    import ombrix
    lat, lon = np.meshgrid(np.linspace(30, 45, 6), np.linspace(-105, -85, 8), indexing="ij")
    out = {}
    for style in ("filled", "white", "none", None):
        spec = {"projection": %s}
        if style is not None:
            spec["basemap_style"] = style
        full = ombrix.build_projected_basemap_overlays(spec, lat, lon)
        bare = ombrix.build_projected_basemap_overlays(json.dumps(spec), lat, lon, include_geometry=False)
        out[str(style)] = {"full": full, "bare": bare}
    print(json.dumps(out))
""")


def test_basemap_overlays_from_pyshp_shapefiles(tmp_path):
    write_basemap(tmp_path / "basemap")
    env = dict(os.environ, OMBRIX_BASEMAP_DIR=str(tmp_path / "basemap"), HOME=str(tmp_path))
    env.pop("OMBRIX_ASSETS_DIR", None)
    env.pop("USERPROFILE", None)
    script = BASEMAP_SCRIPT % json.dumps(LAMBERT)
    run = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True, check=True)
    out = json.loads(run.stdout)

    filled = out["filled"]["full"]
    counts = filled["counts"]
    assert filled["basemap_style"] == "filled"
    assert counts["line_overlays"] == 3  # two coast runs and the state line
    assert counts["polygon_fills"] == 1 and counts["polygon_rings"] == 1 and counts["polygon_points"] == 5
    assert counts["line_points"] == sum(len(line["points"]) for line in filled["line_overlays"])
    roles = sorted(line["role"] for line in filled["line_overlays"])
    assert roles == ["coast", "coast", "state"]
    assert filled["polygon_fills"][0]["role"] == "land"
    assert list(filled)[-3:] == ["counts", "line_overlays", "polygon_fills"]

    white = out["white"]["full"]
    assert "county" in [line["role"] for line in white["line_overlays"]]
    assert white["counts"]["line_overlays"] == counts["line_overlays"] + 1

    for style in ("filled", "white"):
        bare = out[style]["bare"]
        assert bare["counts"] == out[style]["full"]["counts"]
        assert "line_overlays" not in bare and "polygon_fills" not in bare
        assert list(bare)[-1] == "counts"
    for style in ("none", "None"):
        doc = out[style]["full"]
        assert doc["basemap_style"] == "none"
        assert set(doc["counts"].values()) == {0}
        assert doc["line_overlays"] == [] and doc["polygon_fills"] == []
