"""The satellite batch against a loopback stand-in of the GOES-R archive: a small synthetic scan
(written by netCDF4) filed in the bucket's hour folders a few minutes ago, as a live archive holds it."""
import datetime as dt
import json
import os
import pathlib
import shutil
import subprocess
import sys

import h5py
import numpy as np
import pytest
from PIL import Image

import ombrix
from goes_store_fixture import BUCKET, FIXTURES, PRODUCT, hour_folder, object_gets, served_goes_store, serving

SIZE = {"width": 560, "height": 440}


@pytest.fixture(scope="module")
def store(tmp_path_factory):
    with served_goes_store(tmp_path_factory.mktemp("store"), tmp_path_factory.mktemp("written")) as served:
        yield served


def run(request):
    return ombrix.render_goes_satellite_json(json.dumps(request))


def test_batch_renders_writes_the_report_then_skips_and_reuses_the_cache(store, tmp_path):
    out, cache = tmp_path / "out", tmp_path / "cache"
    base = {"satellite": "G18", "products": ["GeoColor", "c13", "goes_geocolor"], "out_dir": str(out),
            "cache_dir": str(cache), **SIZE}
    store.reset()
    text = run(base)
    reply = json.loads(text)
    assert reply["ok"] is True and reply["skipped"] is False
    assert reply["satellite"] == "G18" and reply["source_bucket"] == BUCKET
    assert reply["products"] == ["goes_geocolor", "goes_abi_band_13"]
    assert reply["domain"] == "pacific_southwest" and reply["bounds"] == [-127.0, -111.0, 30.0, 44.5]
    assert reply["scan_time_utc"] == store.start.strftime("%Y-%m-%dT%H:%M:%S.300Z")
    assert list(reply["channel_files"]) == ["1", "2", "3", "13"]
    assert reply["glm_source_keys"] == []
    assert all(not f["cache_hit"] for f in reply["channel_files"].values())
    assert [f["key"] for f in reply["channel_files"].values()] == reply["source_keys"]
    for f in reply["channel_files"].values():
        assert f["url"] == f"{store.base}/{BUCKET}/{f['key']}"
        assert os.path.getsize(f["local_path"]) == f["size_bytes"]

    run_dir = store.run_folder(out)
    assert [(a["product"], a["kind"], a["band"], a["resolution"]) for a in reply["artifacts"]] == [
        ("goes_geocolor", "abi_rgb_composite", None, "mixed ABI native channels"),
        ("goes_abi_band_13", "abi_single_band", 13, "2 km ABI native"),
    ]
    geocolor, band = reply["artifacts"]
    assert band["source_keys"] == [reply["channel_files"]["13"]["key"]]
    assert geocolor["source_keys"] == [reply["channel_files"][c]["key"] for c in ("1", "2", "3")]
    assert geocolor["mapbox_overlay"]["coordinates"] == [[-127.0, 44.5], [-111.0, 44.5], [-111.0, 30.0],
                                                         [-127.0, 30.0]]
    for artifact in reply["artifacts"]:
        png = pathlib.Path(artifact["png_path"])
        assert png.parent == run_dir and png.name == artifact["product"] + ".png"
        with Image.open(png) as image:
            # The map frame keeps the domain's shape: the full width, at most the requested height.
            assert image.size[0] == SIZE["width"] and image.size[1] <= SIZE["height"]
    assert reply["report_path"] == str(run_dir / "ombrix_satellite_report.json")
    assert pathlib.Path(reply["report_path"]).read_text() == text
    assert sorted(p.name for p in run_dir.iterdir()) == ["goes_abi_band_13.png", "goes_geocolor.png",
                                                        "ombrix_satellite_report.json"]

    # The caller has done this scan: listings only, nothing downloaded, written or reported.
    store.reset()
    skipped = json.loads(run({**base, "skip_scan_id": reply["scan_id"], "out_dir": str(tmp_path / "other")}))
    assert skipped["skipped"] is True and skipped["report_path"] is None
    assert skipped["scan_id"] == reply["scan_id"] and skipped["source_keys"] == reply["source_keys"]
    assert skipped["artifacts"] == [] and skipped["channel_files"] == {} and skipped["glm_source_keys"] == []
    assert [skipped["timing"][k] for k in ("abi_download_ms", "glm_download_ms", "render_ms")] == [0, 0, 0]
    log = store.log()
    assert log and object_gets(log) == []
    assert not (tmp_path / "other" / "satellite").exists()

    # Again without the skip: every channel comes from the cache, no object is requested.
    store.reset()
    again = json.loads(run(base))
    assert all(f["cache_hit"] for f in again["channel_files"].values())
    assert object_gets(store.log()) == []


def test_glm_files_are_fetched_only_for_the_lightning_product(store, tmp_path):
    common = {"products": ["glm_geocolor"], "out_dir": str(tmp_path / "out"), "cache_dir": str(tmp_path / "cache"),
              **SIZE}
    store.reset()
    without = json.loads(run({**common, "no_glm": True, "download_glm": True}))
    assert without["glm_source_keys"] == []
    assert without["artifacts"][0]["kind"] == "glm_overlay_rgb"
    assert not any("GLM-L2-LCFA" in e.get("query", "") + e["path"] for e in store.log())

    store.reset()
    with_glm = json.loads(run({**common, "out_dir": str(tmp_path / "out_glm"), "glm_fetch_count": 2}))
    keys = with_glm["glm_source_keys"]
    assert len(keys) == 2 and keys == sorted(keys) and all("/OR_GLM-L2-LCFA_G18_" in k for k in keys)
    assert with_glm["artifacts"][0]["title"] == "GLM FED3+GeoColor"
    # The fetched files' flashes are drawn over the same GeoColor picture: only marker pixels
    # (plus signs over dark outlines) change, and the right subtitle's text.
    with Image.open(without["artifacts"][0]["png_path"]) as a, Image.open(with_glm["artifacts"][0]["png_path"]) as b:
        plain, marked = np.asarray(a.convert("RGB"), dtype=np.int16), np.asarray(b.convert("RGB"), dtype=np.int16)
    assert plain.shape == marked.shape
    changed = np.abs(plain - marked).max(axis=2) > 24
    rows, cols = np.nonzero(changed[60:400])  # the map frame, below the titles
    assert len(rows) > 60
    # Fresh flashes are near-white over dark outlines.
    changed_pixels = marked[60:400][changed[60:400]]
    assert (changed_pixels.min(axis=1) > 200).sum() > 20
    assert (changed_pixels.max(axis=1) < 80).sum() > 20

    store.reset()
    run({"products": ["c13"], "out_dir": str(tmp_path / "out"), "cache_dir": str(tmp_path / "cache"), **SIZE})
    assert not any("GLM-L2-LCFA" in e.get("query", "") + e["path"] for e in store.log())


def test_a_scan_the_writer_makes_by_default_serves_every_default_product(tmp_path):
    """The GOES writer's `scene` command with its default channels writes a scan in which the
    batch's default products (the composites, then every channel) all find what they read."""
    start = (dt.datetime.now(dt.timezone.utc) - dt.timedelta(minutes=10)).replace(tzinfo=None, microsecond=0)
    written = tmp_path / "written"
    subprocess.run([sys.executable, str(FIXTURES / "make_goes_files.py"), "scene", str(written), "--size", "60x36",
                    "--start", start.isoformat()], check=True, stdout=subprocess.DEVNULL)
    folder = tmp_path / "store" / BUCKET / hour_folder(PRODUCT, start)
    folder.mkdir(parents=True)
    for path in written.iterdir():
        shutil.move(path, folder / path.name)
    with serving(tmp_path / "store"):
        reply = json.loads(run({"out_dir": str(tmp_path / "out"), "cache_dir": str(tmp_path / "cache"),
                                "width": 280, "height": 220, "discovery_retries": 0}))
    assert list(reply["channel_files"]) == [str(c) for c in range(1, 17)]
    bands = ["goes_abi_band_%02d" % c for c in range(1, 17)]
    assert reply["products"][7:] == bands and len(reply["products"]) == 23
    assert [a["product"] for a in reply["artifacts"]] == reply["products"]
    for artifact in reply["artifacts"]:
        with Image.open(artifact["png_path"]) as image:
            assert image.width == 280 and 0 < image.height <= 220, artifact["product"]


def test_a_fetched_glm_file_that_cannot_be_read_is_named_and_fetched_once_more(tmp_path):
    """The archive's newest GLM file cut short: the lightning product fails naming the fetched copy.
    The next batch fetches that copy once more, then fails the same way."""
    request = {"products": ["glm_geocolor"], "out_dir": str(tmp_path / "out"), "cache_dir": str(tmp_path / "cache"),
               **SIZE}
    with served_goes_store(tmp_path / "store", tmp_path / "written") as store:
        glm = sorted((tmp_path / "store").rglob("OR_GLM-L2-LCFA_*.nc"))
        data = glm[-1].read_bytes()
        glm[-1].write_bytes(data[:len(data) // 2])
        with pytest.raises(RuntimeError) as raised:
            run(request)
        store.reset()
        with pytest.raises(RuntimeError) as again:
            run(request)
        gets = object_gets(store.log())
    text = str(raised.value)
    assert text.startswith("GLM file ") and text.endswith(": variable not found: flash_lat"), text
    named = pathlib.Path(text[len("GLM file "):-len(": variable not found: flash_lat")])
    assert named.name == glm[-1].name and named.is_relative_to(tmp_path / "cache"), text
    assert named.stat().st_size == len(data) // 2
    assert str(again.value) == text
    assert gets == ["/" + str(glm[-1].relative_to(tmp_path / "store"))]
    assert len(list(named.parent.glob(named.name + ".corrupt-satellite_read_error-*"))) == 1


def test_a_failing_product_ends_the_batch_and_keeps_the_earlier_pngs(store, tmp_path):
    out = tmp_path / "out"
    with pytest.raises(RuntimeError) as raised:
        run({"products": ["c13", "geocolor", "c14", "sandwich"], "out_dir": str(out), "cache_dir": str(tmp_path / "c"),
             **SIZE})
    assert str(raised.value).startswith("NetCDF read error: "), str(raised.value)
    run_dir = store.run_folder(out)
    assert sorted(p.name for p in run_dir.iterdir()) == ["goes_abi_band_13.png", "goes_geocolor.png"]


def damage_header(data, path):
    """Everything after the HDF5 signature zeroed: the file still starts like one."""
    return data[:8] + bytes(len(data) - 8)


def damage_cmi_chunks(data, path):
    """The middle bytes of every compressed chunk of CMI inverted: the metadata reads, the chunks
    fail their zlib check."""
    damaged = bytearray(data)
    with h5py.File(path, "r") as f:
        cmi = f["CMI"].id
        for i in range(cmi.get_num_chunks()):
            chunk = cmi.get_chunk_info(i)
            middle = chunk.byte_offset + chunk.size // 2
            damaged[middle - 8:middle + 8] = bytes(b ^ 0xFF for b in damaged[middle - 8:middle + 8])
    return bytes(damaged)


def zero_middle_third(data, path):
    """The middle third of the file zeroed, its size kept."""
    third = len(data) // 3
    return data[:third] + bytes(len(data) - 2 * third) + data[len(data) - third:]


def channel_key(channel):
    return lambda report: report["channel_files"][channel]["key"]


def newest_glm_key(report):
    return report["glm_source_keys"][-1]


@pytest.mark.parametrize("products, damaged_key, damage", [
    (["c13", "geocolor"], channel_key("13"), damage_header),
    (["c13", "geocolor"], channel_key("2"), damage_cmi_chunks),
    (["glm_geocolor", "c13"], newest_glm_key, damage_header),
    (["glm_geocolor", "c13"], newest_glm_key, zero_middle_third),
], ids=["c13-header", "c02-chunks", "glm-header", "glm-middle-third"])
def test_a_damaged_cached_file_is_moved_aside_and_fetched_again(store, tmp_path, products, damaged_key, damage):
    """A cached channel or GLM file of the listed size that fails to read: moved aside, fetched again
    once, and every map drawn as from the intact file."""
    request = {"products": products, "out_dir": str(tmp_path / "out"), "cache_dir": str(tmp_path / "c"), **SIZE}
    first = json.loads(run(request))
    maps = {a["product"]: pathlib.Path(a["png_path"]).read_bytes() for a in first["artifacts"]}
    key = damaged_key(first)
    cached = tmp_path / "c" / "satellite" / BUCKET / key
    intact = cached.read_bytes()
    damaged = damage(intact, cached)
    cached.write_bytes(damaged)

    store.reset()
    again = json.loads(run(request))
    assert object_gets(store.log()) == [f"/{BUCKET}/{key}"]
    assert [c for c, f in again["channel_files"].items() if not f["cache_hit"]] == [
        c for c, f in first["channel_files"].items() if f["key"] == key]
    assert again["glm_source_keys"] == first["glm_source_keys"]
    assert {a["product"]: pathlib.Path(a["png_path"]).read_bytes() for a in again["artifacts"]} == maps
    assert cached.read_bytes() == intact
    aside = list(cached.parent.glob(cached.name + ".*"))
    assert [p.name.rsplit("-", 1)[0] for p in aside] == [f"{cached.name}.corrupt-satellite_read_error-{os.getpid()}"]
    assert aside[0].read_bytes() == damaged


def test_a_cached_file_whose_fresh_copy_fails_too_fails_the_batch_after_one_fetch(store, tmp_path):
    """The archive's own channel 14 is unreadable: the cached copy is fetched again once, then the
    batch fails with the reader's error as the first run did."""
    request = {"products": ["c14"], "out_dir": str(tmp_path / "out"), "cache_dir": str(tmp_path / "c"), **SIZE}
    with pytest.raises(RuntimeError) as first:
        run(request)
    cached, = (tmp_path / "c").rglob("*M6C14*")
    store.reset()
    with pytest.raises(RuntimeError) as again:
        run(request)
    assert str(again.value) == str(first.value)
    assert object_gets(store.log()) == ["/" + str(cached.relative_to(tmp_path / "c" / "satellite"))]
    assert len(list(cached.parent.glob(cached.name + ".corrupt-satellite_read_error-*"))) == 1


@pytest.mark.parametrize("members, error, message", [
    ({"satellite": "noaagoes@127.0.0.1:1/../../x"}, RuntimeError,
     "unsupported GOES satellite: noaagoes@127.0.0.1:1/../../x"),
    ({"satellite": "@127.0.0.1:1/../../x"}, RuntimeError, "unsupported GOES satellite: @127.0.0.1:1/../../x"),
    ({"satellite": "goes 18"}, RuntimeError, "unsupported GOES satellite: goes 18"),
    ({"satellite": "G20"}, RuntimeError, "unsupported GOES satellite: G20"),
    ({"satellite": "noaa-goes180"}, RuntimeError, "unsupported GOES satellite: noaa-goes180"),
    ({"products": ["goes_geocolor", "ch13"]}, RuntimeError, "unknown GOES satellite product: ch13"),
    ({"products": [" c17 "]}, RuntimeError, "unknown GOES satellite product:  c17 "),
    ({"bounds": [-120.0, -110.0, 40.0, 40.0]}, ValueError, "bounds must be finite"),
    ({"bounds": [-120.0, -110.0, 40.0]}, ValueError, "bounds must be [west,east,south,north]"),
    ({"width": 0}, RuntimeError, "satellite image size 0x440 px must be at least 1x1"),
    ({"width": 60000, "height": 60000}, RuntimeError, "satellite image size 60000x60000 px"),
    ({"scan_lookback_hours": 100000}, RuntimeError, "scan_lookback_hours must be between 0 and 72, got 100000"),
    ({"discovery_retries": 4000000000}, RuntimeError, "discovery_retries must be between 0 and 20"),
    ({"retry_sleep_ms": 86400000}, RuntimeError, "retry_sleep_ms must be between 0 and 600000"),
    ({"glm_fetch_count": 10 ** 9}, RuntimeError, "glm_fetch_count must be between 0 and 1000"),
    ({"glm_max_age_min": -1}, RuntimeError, "glm_max_age_min must be a finite number"),
    ({"png_compression": "Fast"}, ValueError,
     "Invalid render-goes-satellite request: unknown variant `Fast`, expected one of `default`, `fast`, `fastest`"),
    ({"width": 4294967296}, ValueError, "Invalid render-goes-satellite request: invalid value"),
    ({"retry_sleep_ms": -1}, ValueError, "Invalid render-goes-satellite request: invalid value"),
    ({"out": "a", "out_dir": "b"}, ValueError, "Invalid render-goes-satellite request: duplicate field `out_dir`"),
])
def test_refused_requests_send_nothing_and_write_nothing(store, tmp_path, members, error, message):
    work = tmp_path / "work"
    work.mkdir()
    request = {"out_dir": str(work / "out"), "cache_dir": str(work / "cache"), **SIZE, **members}
    store.reset()
    with pytest.raises(error) as raised:
        run(request)
    assert str(raised.value).startswith(message), str(raised.value)
    assert store.log() == []
    assert list(work.iterdir()) == []


def test_request_forms(store, tmp_path):
    # The array form takes the members in order; more than 23 elements is refused.
    with pytest.raises(ValueError, match="^Invalid render-goes-satellite request: "):
        ombrix.render_goes_satellite_json(json.dumps([None] * 24))
    with pytest.raises(ValueError, match="expected struct RenderGoesSatelliteRequestJson"):
        ombrix.render_goes_satellite_json('"goes18"')
    with pytest.raises(RuntimeError, match="^unsupported GOES satellite: G20$"):
        ombrix.render_goes_satellite_json(json.dumps(["G20"]))
    # `out` names the output folder; unknown members are ignored; the unnormalised built-in domain
    # name stays the slug, and its folder is the sanitised form.
    # The satellite is reported by its bucket's name, never by the request's own text.
    reply = json.loads(run({"products": ["band-13"], "out": str(tmp_path / "o"), "cache_dir": str(tmp_path / "c"),
                            "domain": "Pacific-Southwest", "glm_max_age": 5, "satellite": " noaa-GOES18 ", **SIZE}))
    assert reply["domain"] == "Pacific-Southwest"
    assert reply["satellite"] == "G18" and reply["artifacts"][0]["satellite"] == "G18"
    assert pathlib.Path(reply["report_path"]).parent.parent == tmp_path / "o" / "satellite" / "g18" / "pacific_southwest"


def test_an_empty_product_list_asks_for_the_default_products(store, tmp_path):
    # The stand-in store holds four readable channels; the default list needs all sixteen.
    store.reset()
    with pytest.raises(RuntimeError) as raised:
        run({"products": [], "discovery_retries": 0, "out_dir": str(tmp_path / "o"), "cache_dir": str(tmp_path / "c")})
    assert str(raised.value) == ("no complete GOES ABI scan found for ABI-L2-CMIPC channels "
                                 "[1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16]: "
                                 "listed recent ABI hours but did not find a complete channel set")
    assert store.log() and object_gets(store.log()) == []


def zlib_level_class(png):
    """FLEVEL of the zlib stream in the first IDAT chunk: 0 for deflate levels 0-1, 2 for 6, 3 for 9."""
    data = png.read_bytes()
    at = 8
    while at < len(data):
        length = int.from_bytes(data[at:at + 4], "big")
        if data[at + 4:at + 8] == b"IDAT":
            return data[at + 9] >> 6
        at += 12 + length
    raise AssertionError("no IDAT chunk")


@pytest.mark.parametrize("members, level_class", [
    ({}, 0),
    ({"png_compression": "default"}, 2),
    ({"png_compression": "fastest"}, 3),
    ({"png_compression": "fastest", "high_speed_png": True}, 0),
    ({"png_compression": "default", "high_speed_png": False}, 2),
])
def test_png_compression_words_reach_the_png_writer(store, tmp_path, members, level_class):
    reply = json.loads(run({"products": ["c13"], "out_dir": str(tmp_path / "o"), "cache_dir": str(tmp_path / "c"),
                            **SIZE, **members}))
    png = pathlib.Path(reply["artifacts"][0]["png_path"])
    assert zlib_level_class(png) == level_class
    with Image.open(png) as image:
        image.load()


def test_a_box_the_scan_covers_only_in_part_is_drawn_at_the_asked_size(store, tmp_path):
    # The western scan ends inside a CONUS box along a slanted edge: the map keeps the frame of
    # all the data it has (not a strip of the few rows the scan covers nearly whole), and the
    # title keeps its margin from the image's top edge.
    reply = json.loads(run({"products": ["c13", "GeoColor"], "bounds": [-135.0, -95.0, 22.0, 52.0],
                            "out_dir": str(tmp_path / "o"), "cache_dir": str(tmp_path / "c"), **SIZE}))
    for artifact in reply["artifacts"]:
        with Image.open(artifact["png_path"]) as image:
            pixels = np.asarray(image.convert("RGB")).astype(int)
        assert pixels.shape[1] == SIZE["width"]
        assert pixels.shape[0] >= 0.9 * SIZE["height"], artifact["product"]
        # The title's solid ink (not the resampling's faint fringe) stands the layout's 5 px below the top.
        ink_rows = np.nonzero((np.abs(pixels - 255).sum(axis=2) > 200).any(axis=1))[0]
        assert ink_rows[0] >= 5, artifact["product"]


def test_a_box_round_the_whole_globe_draws_one_map_however_it_is_written(store, tmp_path):
    """West and east a whole turn apart (-180..180, 0..360, 180..-180) name one meridian, yet the box
    takes every longitude: each form draws, pixel for pixel, the map of a box just short of a whole
    turn (the scan within the box's latitudes, centred on the prime meridian), with the GLM flashes."""
    def maps(bounds, name, **members):
        reply = json.loads(run({"products": ["c13", "glm_geocolor"], "bounds": bounds, "glm_fetch_count": 3,
                                "out_dir": str(tmp_path / name),
                                "cache_dir": str(tmp_path / "c"), **SIZE, **members}))
        assert reply["bounds"] == bounds
        out = {}
        for artifact in reply["artifacts"]:
            with Image.open(artifact["png_path"]) as image:
                out[artifact["product"]] = np.asarray(image.convert("RGB"), dtype=np.int16)
        return out

    near_whole = maps([-179.9, 179.9, 20.0, 50.0], "near_whole")
    # The near-whole box marks the flashes: only they tell its lightning map from the plain one.
    plain = maps([-179.9, 179.9, 20.0, 50.0], "plain", no_glm=True)
    assert (np.abs(plain["goes_glm_fed_geocolor"] - near_whole["goes_glm_fed_geocolor"]).max(axis=2) > 24).sum() > 60
    for bounds in ([-180.0, 180.0, 20.0, 50.0], [0.0, 360.0, 20.0, 50.0], [180.0, -180.0, 20.0, 50.0]):
        drawn = maps(bounds, "from_%s_to_%s" % (bounds[0], bounds[1]))
        assert drawn.keys() == near_whole.keys()
        for product, pixels in drawn.items():
            assert np.array_equal(pixels, near_whole[product]), (bounds, product)
