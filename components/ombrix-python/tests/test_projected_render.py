"""The render functions of the projected-map service: a Lambert field written by
ecCodes and read back, the layers, the pairing and canvas checks, and the PNG
file they write."""
import json
import os
import struct
import subprocess
import sys
import textwrap
import time
import zlib

import numpy as np
import pytest

import ombrix
from basemap_fixture import write_basemap
from special_files_fixture import MAKERS, kind

LAMBERT = {"map_proj": 1, "truelat1": 30, "truelat2": 60, "stand_lon": -98, "cen_lat": 38.5}


def lambert_grib(path, nx=60, ny=40):
    import eccodes

    handle = eccodes.codes_grib_new_from_samples("GRIB2")
    try:
        eccodes.codes_set(handle, "gridType", "lambert")
        for key, value in [("shapeOfTheEarth", 1), ("scaleFactorOfRadiusOfSphericalEarth", 0),
                           ("scaledValueOfRadiusOfSphericalEarth", 6370000), ("Nx", nx), ("Ny", ny),
                           ("latitudeOfFirstGridPointInDegrees", 25.0), ("longitudeOfFirstGridPointInDegrees", 250.0),
                           ("LaDInDegrees", 38.5), ("LoVInDegrees", 262.0), ("Latin1InDegrees", 30.0),
                           ("Latin2InDegrees", 60.0), ("DxInMetres", 60000), ("DyInMetres", 60000)]:
            eccodes.codes_set(handle, key, value)
        j, i = np.mgrid[0:ny, 0:nx]
        eccodes.codes_set_values(handle, (2000 + 1500 * np.sin(i / 9.0) * np.cos(j / 7.0)).ravel().tolist())
        with open(path, "wb") as out:
            eccodes.codes_write(handle, out)
    finally:
        eccodes.codes_release(handle)


def read_lambert_grib(path):
    import eccodes

    with open(path, "rb") as f:
        handle = eccodes.codes_grib_new_from_file(f)
    try:
        nx, ny = eccodes.codes_get(handle, "Nx"), eccodes.codes_get(handle, "Ny")
        lat = eccodes.codes_get_double_array(handle, "latitudes").reshape(ny, nx)
        lon = eccodes.codes_get_double_array(handle, "longitudes").reshape(ny, nx)
        values = eccodes.codes_get_double_array(handle, "values").reshape(ny, nx)
    finally:
        eccodes.codes_release(handle)
    return lat, np.where(lon > 180, lon - 360, lon), values


def png_chunks(data):
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    chunks, pos = [], 8
    while pos < len(data):
        (length,) = struct.unpack(">I", data[pos:pos + 4])
        kind = data[pos + 4:pos + 8].decode()
        body = data[pos + 8:pos + 8 + length]
        assert struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])[0] == zlib.crc32(data[pos + 4:pos + 8 + length])
        chunks.append((kind, body))
        pos += 12 + length
    return chunks


def small_grid(ny=30, nx=40):
    lat, lon = np.meshgrid(np.linspace(32, 44, ny), np.linspace(-106, -88, nx), indexing="ij")
    field = 1500 + 1000 * np.sin(np.radians(lon * 8)) * np.cos(np.radians(lat * 6))
    return lat, lon, field


def spec_for(path, **extra):
    spec = {"output_path": str(path), "product_key": "sbcape", "field_units": "J/kg",
            "scale": {"kind": "palette", "palette": "cape", "levels": list(range(0, 3001, 250))},
            "projection": {"map_proj": 6}}
    spec.update(extra)
    return spec


RENDER_SCRIPT = textwrap.dedent("""
    import json, sys
    import numpy as np
    import ombrix
    sys.path.insert(0, sys.argv[1])
    from test_projected_render import read_lambert_grib
    lat, lon, values = read_lambert_grib(sys.argv[2])
    spec = json.loads(sys.argv[3])
    wrf = ombrix.render_wrf_map(dict(spec, output_path=sys.argv[4]), lat, lon, values)
    projected = ombrix.render_projected_map_json(json.dumps(dict(spec, output_path=sys.argv[5])), lat, lon, values)
    print(json.dumps({"wrf": wrf, "projected": json.loads(projected)}))
""")


def test_ecc_codes_lambert_field_renders_through_both_names(tmp_path):
    grib = tmp_path / "lambert.grib2"
    lambert_grib(str(grib))
    write_basemap(tmp_path / "basemap")
    spec = {"product_key": "cape", "field_units": "J/kg", "title": "Lambert field", "subtitle_right": "ecCodes",
            "scale": {"kind": "palette", "palette": "cape", "levels": list(range(0, 4001, 250))},
            "projection": LAMBERT, "basemap_style": "filled"}
    wrf_png, projected_png = tmp_path / "out" / "wrf.png", tmp_path / "out" / "projected.png"
    env = dict(os.environ, OMBRIX_BASEMAP_DIR=str(tmp_path / "basemap"), HOME=str(tmp_path))
    env.pop("OMBRIX_ASSETS_DIR", None)
    run = subprocess.run([sys.executable, "-c", RENDER_SCRIPT, os.path.dirname(__file__), str(grib), json.dumps(spec),
                          str(wrf_png), str(projected_png)], env=env, capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    docs = json.loads(run.stdout)
    assert docs["wrf"]["kind"] == "projected_map_render"
    assert docs["wrf"]["output_path"] == str(wrf_png)
    assert docs["wrf"]["layers"] == {"basemap_style": "filled", "contours": False, "overlay_fill": False,
                                     "wind_barbs": False}
    assert {k: v for k, v in docs["wrf"].items() if k != "output_path"} == {
        k: v for k, v in docs["projected"].items() if k != "output_path"}

    data = wrf_png.read_bytes()
    assert data == projected_png.read_bytes()
    chunks = png_chunks(data)
    assert [kind for kind, _ in chunks] == ["IHDR", "IDAT", "IEND"]
    assert struct.unpack(">IIBBBBB", chunks[0][1]) == (1100, 850, 8, 6, 0, 0, 0)
    raw = zlib.decompress(chunks[1][1])
    assert len(raw) == 850 * (1 + 1100 * 4)
    from PIL import Image

    with Image.open(wrf_png) as image:
        pixels = np.asarray(image.convert("RGBA"))
    bounds = docs["wrf"]["pixel_bounds"]
    frame = pixels[bounds["y_start"]:bounds["y_end"], bounds["x_start"]:bounds["x_end"]]
    # The CAPE field fills most of the frame with palette colours, not the white background.
    assert (np.abs(frame[..., :3].astype(int) - 255).sum(axis=2) > 30).mean() > 0.5


def test_all_layers_and_the_overlay_pass(tmp_path):
    lat, lon, field = small_grid()
    out = tmp_path / "layers.png"
    spec = spec_for(out, title="All layers", contour={"levels": [1000, 2000]},
                    overlay={"scale": {"kind": "discrete", "levels": [0, 0.5, 1],
                                       "colors": [[0, 0, 255, 160], [255, 0, 0, 160]], "extend": "Neither"}},
                    wind_barbs=[6, 6, [0, 0, 0, 255], 1, 16])
    overlay = (np.hypot(lat - 38, lon + 97) < 3).astype(float)
    doc = ombrix.render_wrf_map(spec, lat, lon, field, contour_field=field, overlay_field=overlay,
                                wind_u=np.full_like(lat, 25.0), wind_v=np.full_like(lat, -5.0))
    assert doc["layers"] == {"basemap_style": "none", "contours": True, "overlay_fill": True, "wind_barbs": True}
    assert list(doc)[-1] == "layers"
    assert png_chunks(out.read_bytes())[0][0] == "IHDR"


@pytest.mark.parametrize("projection", [{"map_proj": 6}, LAMBERT])
def test_an_empty_overlay_pass_leaves_the_base_map_untouched(tmp_path, projection):
    # Nothing of the overlay's own chrome (its colour bar, ticks, frame) may
    # reach the map; with a lat/lon box under Lambert the data rectangle is a
    # thin band, which puts the renderer's colour bar inside the grid's box.
    lat, lon, field = small_grid()
    base_png, overlay_png = tmp_path / "base.png", tmp_path / "overlay.png"
    ombrix.render_projected_map(spec_for(base_png, projection=projection, title="T"), lat, lon, field)
    overlay = {"scale": {"kind": "palette", "palette": "reflectivity", "levels": [10, 20, 30, 40]}}
    ombrix.render_projected_map(spec_for(overlay_png, projection=projection, title="T", overlay=overlay), lat, lon,
                                field, overlay_field=np.full_like(field, np.nan))
    from PIL import Image

    with Image.open(base_png) as a, Image.open(overlay_png) as b:
        assert np.array_equal(np.asarray(a), np.asarray(b))


def test_a_grid_with_missing_coordinates_still_carries_contours_and_barbs(tmp_path):
    lat, lon, field = small_grid()
    lat[:4, :6] = np.nan
    out = tmp_path / "nan_corner.png"
    doc = ombrix.render_projected_map(spec_for(out, projection=LAMBERT, contour={"levels": [1000, 2000]}), lat, lon,
                                      field, contour_field=field, wind_u=np.full_like(lat, 20.0),
                                      wind_v=np.full_like(lat, 5.0))
    assert doc["layers"]["contours"] and doc["layers"]["wind_barbs"]
    assert doc["projected_corners"][0]["x"] is None
    assert out.exists()


def test_pairing_errors_leave_an_existing_file_unchanged(tmp_path):
    lat, lon, field = small_grid()
    out = tmp_path / "keep.png"
    out.write_bytes(b"previous")
    cases = [
        (dict(overlay={"scale": {"kind": "palette", "palette": "rh", "levels": [0, 50]}}), {},
         "Overlay spec provided without overlay field array"),
        ({}, dict(overlay_field=field), "Overlay field provided without overlay spec"),
        ({}, dict(contour_field=field), "Contour field provided without contour spec"),
        (dict(contour={"levels": [1]}), dict(wind_u=field), "wind_u and wind_v must both be provided or both be omitted"),
        ({}, dict(wind_v=field[:, :-1], wind_u=field), r"wind_v shape mismatch: expected \(30, 40\), got \(30, 39\)"),
        ({}, dict(contour_field=field[:-1]), r"contour_field shape mismatch: expected \(30, 40\), got \(29, 40\)"),
    ]
    for extra_spec, arrays, message in cases:
        with pytest.raises(ValueError, match="^" + message + "$"):
            ombrix.render_projected_map(spec_for(out, **extra_spec), lat, lon, field, **arrays)
    nan_lat = np.full_like(lat, np.nan)
    with pytest.raises(ValueError, match="no grid point with a finite projection"):
        ombrix.render_projected_map(spec_for(out), nan_lat, lon, field)
    assert out.read_bytes() == b"previous"


def test_canvas_sizes_are_checked_before_anything_is_allocated(tmp_path):
    lat, lon, field = small_grid(4, 5)
    out = tmp_path / "canvas.png"
    start = time.monotonic()
    with pytest.raises(ValueError, match="^width must be between 1 and 16384 pixels, got 100000$"):
        ombrix.render_projected_map(spec_for(out, width=100000, height=100000), lat, lon, field)
    with pytest.raises(ValueError, match="^width x height must be at most 67108864 pixels"):
        ombrix.render_projected_map(spec_for(out, width=16384, height=16384), lat, lon, field)
    assert time.monotonic() - start < 1.0
    with pytest.raises(ValueError, match="^width must be between 1 and 16384 pixels, got 0$"):
        ombrix.render_projected_map(spec_for(out, width=0), lat, lon, field)
    with pytest.raises(ValueError, match="^height must be between"):
        ombrix.render_projected_map(spec_for(out, height=0), lat, lon, field)
    assert not out.exists()


@pytest.mark.parametrize(
    "scale, message",
    [
        ({"kind": "palette", "palette": "cape", "levels": []}, "scale.levels must hold at least 2 values, got 0"),
        ({"kind": "palette", "palette": "cape", "levels": [5]}, "scale.levels must hold at least 2 values, got 1"),
        ({"kind": "palette", "palette": "cape", "levels": [3000, 0, 1000]},
         "scale.levels must be finite and strictly increasing"),
        ({"kind": "palette", "palette": "cape", "levels": [0, 0, 10]},
         "scale.levels must be finite and strictly increasing"),
        ({"kind": "discrete", "levels": [0, 1], "colors": []}, "scale.colors must not be empty"),
    ],
)
def test_scales_that_would_draw_an_empty_map_are_refused(tmp_path, scale, message):
    lat, lon, field = small_grid(4, 5)
    out = tmp_path / "scale.png"
    with pytest.raises(ValueError, match="^" + message + "$"):
        ombrix.render_projected_map(spec_for(out, scale=scale), lat, lon, field)
    overlay = {"scale": scale}
    with pytest.raises(ValueError, match="^overlay." + message + "$"):
        ombrix.render_projected_map(spec_for(out, overlay=overlay), lat, lon, field, overlay_field=field)
    assert not out.exists()
    # A colour list shorter than the bins is spread over them by the renderer.
    few = {"kind": "discrete", "levels": [0, 1000, 2000, 3000], "colors": [[255, 0, 0, 255]]}
    ombrix.render_projected_map(spec_for(out, scale=few, width=200, height=150), lat, lon, field)
    assert out.exists()


def test_output_paths_that_cannot_be_written(tmp_path):
    lat, lon, field = small_grid(6, 8)
    (tmp_path / "a_file").write_text("x")
    (tmp_path / "a_folder").mkdir()
    for path in (tmp_path / "a_file" / "map.png", tmp_path / "a_folder"):
        with pytest.raises(RuntimeError):
            ombrix.render_projected_map(spec_for(path, width=200, height=150), lat, lon, field)
    assert (tmp_path / "a_file").read_text() == "x"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["a_file", "a_folder"]
    assert list((tmp_path / "a_folder").iterdir()) == []
    nested = tmp_path / "new" / "deeper" / "map.png"
    doc = ombrix.render_projected_map_json(json.dumps(spec_for(nested, width=200, height=150)), lat, lon, field)
    assert json.loads(doc)["layout"]["width"] == 200
    assert png_chunks(nested.read_bytes())[0][1][:8] == struct.pack(">II", 200, 150)


@pytest.mark.parametrize("function", ["render_projected_map", "render_wrf_map"])
@pytest.mark.parametrize("make", sorted(MAKERS))
def test_an_output_path_that_is_not_a_regular_file_is_never_replaced(tmp_path, make, function):
    lat, lon, field = small_grid(6, 8)
    target = MAKERS[make](tmp_path / "map.png")
    before = kind(target)
    with pytest.raises(RuntimeError) as raised:
        getattr(ombrix, function)(spec_for(target, width=200, height=150), lat, lon, field)
    assert str(raised.value) == "failed to write rendered PNG to %s: not a regular file, so it is not replaced" % target
    assert kind(target) == before
    assert os.listdir(tmp_path) == ["map.png"]


def test_render_arguments_are_converted_before_the_spec_is_read(tmp_path):
    lat, lon, field = small_grid(3, 3)
    with pytest.raises(TypeError, match="^argument 'field': "):
        ombrix.render_wrf_map("not json", lat, lon, field.astype(np.float32))
    with pytest.raises(TypeError, match="^argument 'wind_u': "):
        ombrix.render_wrf_map("not json", lat, lon, field, wind_u=[1.0])
    with pytest.raises(TypeError, match=r"^render_wrf_map\(\) missing 1 required positional argument: 'field'$"):
        ombrix.render_wrf_map({}, lat, lon)
    with pytest.raises(ValueError, match="^Invalid projected map render spec: "):
        ombrix.render_wrf_map(None, lat, lon, field, contour_field=None)


RED, GREEN = [200, 30, 30, 255], [20, 150, 40, 255]


def colour_box(pixels, rgb):
    """The box (x0, y0, x1, y1) of the topmost block of rows holding the colour; a colour bar
    showing it lies below, apart from the map."""
    match = (np.abs(pixels[..., :3].astype(int) - rgb[:3]).sum(axis=2) < 12)
    rows = np.flatnonzero(match.any(axis=1))
    assert rows.size, "colour not drawn"
    gaps = np.flatnonzero(np.diff(rows) > 1)
    rows = rows[:gaps[0] + 1] if gaps.size else rows
    cols = np.flatnonzero(match[rows[0]:rows[-1] + 1].any(axis=0))
    return cols[0], rows[0], cols[-1], rows[-1]


def placed_box(doc, inset):
    """Where the reply says the grid lies on the PNG: the valid extent placed by the data extent on
    pixel_bounds (the first and last pixel rows and columns of the frame take its edges)."""
    b, e = doc["pixel_bounds"], doc["data_extent"]
    sx = (b["x_end"] - b["x_start"] - 1) / (e[1] - e[0])
    sy = (b["y_end"] - b["y_start"] - 1) / (e[3] - e[2])
    v = doc["valid_data_extent"]
    return (b["x_start"] + (v[0] - e[0]) * sx + inset, b["y_start"] + (e[3] - v[3]) * sy + inset,
            b["x_start"] + (v[1] - e[0]) * sx - inset, b["y_start"] + (e[3] - v[2]) * sy - inset)


LAYOUTS = [
    # title, colour bar, domain frame, other members
    ("T", True, False, {}),
    (None, True, False, {}),
    ("T", False, False, {}),
    (None, False, False, {}),
    ("T", True, True, {}),
    (None, True, True, {}),
    (None, False, True, {}),
    ("T", True, True, {"visual_mode": "panel_member"}),
    (None, False, False, {"visual_mode": "comparison_panel"}),
    ("T", True, True, {"visual_mode": "overlay_analysis"}),
    (None, True, True, {"width": 2200, "height": 1700}),
    ("T", True, False, {"width": 640, "height": 900, "projection": LAMBERT}),
    (None, True, False, {"projection": LAMBERT}),
    ("T", True, True, {"overlay": True}),
    (None, True, True, {"overlay": True}),
    (None, False, False, {"overlay": True, "projection": LAMBERT}),
    (None, True, True, {"overlay": True, "product_key": ""}),
    ("T", True, True, {"overlay": True, "visual_mode": "panel_member"}),
]


@pytest.mark.parametrize("title, colorbar, domain_frame, extra", LAYOUTS)
def test_pixel_bounds_place_the_grid_where_the_png_draws_it(tmp_path, title, colorbar, domain_frame, extra):
    lat, lon, _ = small_grid()
    extra = dict(extra)
    out = tmp_path / "frame.png"
    spec = spec_for(out, colorbar=colorbar, domain_frame=domain_frame,
                    scale={"kind": "discrete", "levels": [0, 1, 2], "colors": [RED, [30, 30, 200, 255]]}, **extra)
    if title:
        spec["title"] = title
    arrays = {}
    if spec.pop("overlay", None):
        spec["overlay"] = {"scale": {"kind": "discrete", "levels": [0, 1, 2], "colors": [GREEN, GREEN]}}
        arrays["overlay_field"] = np.full_like(lat, 0.5)
    doc = ombrix.render_wrf_map(spec, lat, lon, np.full_like(lat, 0.5), **arrays)
    assert doc["layout"]["pixel_bounds"] == doc["pixel_bounds"]
    # Without a title of its own the map is titled by its product key.
    assert doc["layout"]["has_title"] == bool(title or spec["product_key"])
    from PIL import Image

    with Image.open(out) as image:
        pixels = np.asarray(image.convert("RGBA"))
    drawn = colour_box(pixels, GREEN if arrays else RED)
    # A domain frame clips the fill 5 pixels inside the grid's edge and draws its 3-pixel line
    # there: the fill shows inside the line.
    expected = placed_box(doc, 6.5 if domain_frame else 0)
    assert np.allclose(drawn, expected, atol=3), (drawn, expected, doc["pixel_bounds"])
    # The extent is fitted to the frame as drawn, so the map is not stretched on either axis.
    b = doc["pixel_bounds"]
    e = doc["data_extent"]
    assert (b["x_end"] - b["x_start"]) / (b["y_end"] - b["y_start"]) == pytest.approx(
        (e[1] - e[0]) / (e[3] - e[2]), rel=1e-9)
