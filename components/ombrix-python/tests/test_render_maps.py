"""render_maps_json against a loopback HRRR-like archive (18z, f000-f006, surface and pressure
files written by ecCodes): the reply shapes, the files each road publishes, and the requests that
are refused before anything is written."""
import hashlib
import json
import os
import pathlib
import urllib.parse
import urllib.request

import pytest
from PIL import Image

import ombrix
from model_archive_fixture import served_model_archive
from special_files_fixture import MAKERS, kind

DATE, CYCLE, HOUR = "20240610", 18, 6


@pytest.fixture(scope="module")
def archive(tmp_path_factory):
    root = tmp_path_factory.mktemp("archive")
    with served_model_archive(root, "--date", DATE, "--cycles", str(CYCLE), "--hours", "0-%d" % HOUR, "--files",
                              "sfc,prs", "--sources", "aws", "--nx", "48", "--ny", "29", "--levels",
                              "1000,925,850,700,600,500,400,300,250,200"):
        yield root


def render(tmp_path, **members):
    body = {"date": DATE, "forecast_hour": HOUR, "source": "aws", "width": 480, "height": 360,
            "out_dir": str(tmp_path / "maps"), "cache_dir": str(tmp_path / "cache")}
    body.update(members)
    return json.loads(ombrix.render_maps_json(json.dumps(body)))


def sha256(path):
    return hashlib.sha256(pathlib.Path(path).read_bytes()).hexdigest()


def test_custom_domain_publishes_its_map_and_manifests(archive, tmp_path):
    reply = render(tmp_path, cycle=CYCLE, bounds=[-100.0, -94.0, 32.0, 37.0], domain="Red River",
                   products=["2m_temperature_10m_winds"])
    assert "agent_api" not in reply
    assert (reply["date_yyyymmdd"], reply["cycle_utc"], reply["forecast_hour"]) == (DATE, CYCLE, HOUR)
    [domain] = reply["domains"]
    assert domain["domain"]["slug"] == "red_river"
    [recipe] = domain["direct"]["recipes"]
    png = pathlib.Path(recipe["output_path"])
    assert png == tmp_path / "maps" / "red_river" / ("ombrix_hrrr_%s_18z_f006_red_river_2m_temperature_10m_winds.png"
                                                     % DATE)
    assert recipe["content_identity"]["sha256"] == sha256(png)
    with Image.open(png) as image:
        # Rows left empty above and below the domain's band are cut.
        assert image.size[0] == 480 and image.size[1] <= 360
    stable = json.loads(pathlib.Path(domain["publication_manifest_path"]).read_text())
    attempt = json.loads(pathlib.Path(domain["attempt_manifest_path"]).read_text())
    for manifest in (stable, attempt):
        assert manifest["state"] == "complete"
        assert manifest["output_root"] == str(tmp_path / "maps" / "red_river")
        [artifact] = manifest["artifacts"]
        assert artifact["state"] == "complete"
        assert artifact["content_identity"]["sha256"] == sha256(png)


@pytest.mark.parametrize("make", sorted(MAKERS))
def test_a_map_name_that_is_not_a_regular_file_is_never_replaced(archive, tmp_path, make):
    folder = tmp_path / "maps" / "red_river"
    folder.mkdir(parents=True)
    png = MAKERS[make](folder / ("ombrix_hrrr_%s_18z_f006_red_river_2m_temperature_10m_winds.png" % DATE))
    before = kind(png)
    with pytest.raises(RuntimeError) as raised:
        render(tmp_path, cycle=CYCLE, bounds=[-100.0, -94.0, 32.0, 37.0], domain="Red River",
               products=["2m_temperature_10m_winds"])
    assert str(raised.value) == ("direct lane failed: failed to write rendered PNG to %s: not a regular file, so it "
                                 "is not replaced" % png)
    assert kind(png) == before


@pytest.mark.parametrize("west, east", [(-180.0, 180.0), (0.0, 360.0), (180.0, -180.0)])
def test_a_box_round_the_whole_globe_draws_the_maps_of_a_box_just_short_of_it(archive, tmp_path, west, east):
    """West and east a whole turn apart name one meridian, yet the box takes every longitude: the
    derived maps find the grid inside it, and each map is, byte for byte, the map of a box just
    short of a whole turn."""
    products = ["2m_temperature_10m_winds", "vpd_2m"]
    maps = {}
    for name, box in (("whole", [west, east, 10.0, 60.0]), ("near", [-179.9, 179.9, 10.0, 60.0])):
        reply = render(tmp_path / name, cycle=CYCLE, bounds=box, domain="globe", products=products)
        [domain] = reply["domains"]
        maps[name] = {pathlib.Path(p).name: pathlib.Path(p).read_bytes() for p in domain["summary"]["output_paths"]}
    assert len(maps["near"]) == len(products)
    assert maps["whole"] == maps["near"]


def test_mixed_product_list_reaches_the_direct_and_windowed_lanes(archive, tmp_path):
    reply = render(tmp_path, cycle=CYCLE, bounds=[-100.0, -94.0, 32.0, 37.0], products=["QPF 6h", "2m_temperature"])
    assert "agent_api" not in reply
    assert reply["requested"] == {"direct_recipe_slugs": ["2m_temperature"], "derived_recipe_slugs": [],
                                  "windowed_products": ["Qpf6h"]}
    [domain] = reply["domains"]
    assert domain["summary"]["direct_rendered_count"] == 1
    assert domain["summary"]["windowed_rendered_count"] == 1
    for path in domain["summary"]["output_paths"]:
        assert pathlib.Path(path).is_file()


def test_heavy_recipes_run_per_domain_on_one_run(archive, tmp_path):
    # No cycle given: the first batch resolves the run and the second renders the same one.
    reply = render(tmp_path, products=["sbecape"], domains=["reno_square", "california"])
    assert reply["agent_api"] == "ombrix-agent-v1"
    assert reply["run_kind"] == "render_maps_heavy_derived"
    assert (reply["date_yyyymmdd"], reply["cycle_utc"], reply["source"]) == (DATE, CYCLE, "Aws")
    assert reply["requested"] == {"direct_recipe_slugs": [], "derived_recipe_slugs": ["sbecape"],
                                  "windowed_products": []}
    assert reply["total_ms"] == reply["agent_total_ms"] == reply["heavy_derived"]["total_ms"]
    assert [d["domain"]["slug"] for d in reply["domains"]] == ["reno_square", "california"]
    for entry in reply["domains"]:
        report = entry["derived"]
        assert entry["heavy_derived"] == report
        assert (report["date_yyyymmdd"], report["cycle_utc"]) == (DATE, CYCLE)
        assert entry["summary"] == {"png_count": 1, "blocker_count": 0}
        [recipe] = report["recipes"]
        assert recipe["recipe_slug"] == "sbecape"
        assert recipe["content_identity"]["sha256"] == sha256(recipe["output_path"])
    summary = reply["heavy_derived"]
    assert (summary["runner"], summary["route"], summary["domain_count"], summary["output_count"]) == \
        ("derived_batch", "heavy_ecape", 2, 2)
    assert summary["domains"] == [entry["derived"] for entry in reply["domains"]]


def test_light_and_heavy_products_merge_into_the_hour_report(archive, tmp_path):
    reply = render(tmp_path, cycle=CYCLE, domains=["reno_square", "california"],
                   products=["2m_dewpoint", "vpd_2m", "sbecape"])
    assert reply["run_kind"] == "render_maps_mixed"
    assert reply["agent_api"] == "ombrix-agent-v1"
    assert reply["agent_total_ms"] >= reply["total_ms"]
    assert reply["requested"]["direct_recipe_slugs"] == ["2m_dewpoint"]
    assert reply["requested"]["derived_recipe_slugs"] == ["vpd_2m"]
    assert reply["heavy_derived"]["domain_count"] == 2
    for domain, heavy in zip(reply["domains"], reply["heavy_derived"]["domains"]):
        assert domain["heavy_derived"] == heavy
        assert heavy["domain"]["slug"] == domain["domain"]["slug"]
        assert (heavy["date_yyyymmdd"], heavy["cycle_utc"]) == (reply["date_yyyymmdd"], reply["cycle_utc"])
        assert domain["summary"]["direct_rendered_count"] == 1
        assert domain["summary"]["derived_rendered_count"] == 1



@pytest.mark.parametrize("products", [["vpd_2m"], ["vpd_2m", "lapse_rate_700_500"]], ids=["2m", "2m_and_isobaric"])
def test_derived_fields_the_hour_computes_once_are_reported_as_shared(archive, tmp_path, products):
    # With several domains the hour computes the derived fields once: its time is the hour's
    # shared_derived_prepare_ms, and each domain says its fields were shared rather than that
    # computing them took no time. A domain alone computes, and times, its own.
    hour = render(tmp_path / "two", cycle=CYCLE, domains=["reno_square", "california"], products=products)
    shared = hour["shared_timing"]
    assert 0 <= shared["shared_derived_prepare_ms"] <= shared["total_prepare_ms"]
    for domain in hour["domains"]:
        timing = domain["derived"]["shared_timing"]
        assert (timing["compute_shared"], timing["compute_ms"]) == (True, 0), domain["domain"]["slug"]
        assert len(domain["derived"]["recipes"]) == len(products)
    [alone] = render(tmp_path / "one", cycle=CYCLE, domain="reno_square", products=products)["domains"]
    assert alone["derived"]["shared_timing"]["compute_shared"] is False
    assert len(alone["derived"]["recipes"]) == len(products)

HEAVY_IN_FASTEST = ("recipe 'sbecape' uses the cropped heavy ECAPE path; fastest mode will not fall back to "
                    "canonical-derived compute")


def test_heavy_recipes_in_fastest_mode_are_blocked_on_their_own_road(archive, tmp_path):
    # Fastest mode computes nothing, so the heavy batches block their recipes. Alone, they still
    # resolve the run (no cycle given) and download nothing; beside light products, the hour
    # runner draws those through their native routes and each domain carries the heavy blockers.
    alone = render(tmp_path / "alone", products=["sbecape"], domains=["reno_square", "california"],
                   source_mode="fastest")
    assert (alone["run_kind"], alone["source_mode"]) == ("render_maps_heavy_derived", "fastest")
    assert (alone["date_yyyymmdd"], alone["cycle_utc"], alone["source"]) == (DATE, CYCLE, "Aws")
    summary = alone["heavy_derived"]
    assert (summary["source_mode"], summary["domain_count"], summary["output_count"], summary["blocker_count"]) == \
        ("fastest", 2, 0, 2)
    for entry in alone["domains"]:
        report = entry["heavy_derived"]
        assert entry["summary"] == {"png_count": 0, "blocker_count": 1}
        assert report["blockers"] == [{"recipe_slug": "sbecape", "reason": HEAVY_IN_FASTEST}]
        assert (report["recipes"], report["input_fetches"], report["source_mode"]) == ([], [], "fastest")
    written = [p for p in (tmp_path / "alone").rglob("*") if p.is_file()]
    assert written == []

    mixed = render(tmp_path / "mixed", cycle=CYCLE, products=["2m_dewpoint", "sbcape", "sbecape"],
                   domains=["reno_square", "california"], source_mode="fastest")
    assert (mixed["run_kind"], mixed["heavy_derived"]["blocker_count"]) == ("render_maps_mixed", 2)
    for domain in mixed["domains"]:
        assert domain["heavy_derived"]["blockers"] == [{"recipe_slug": "sbecape", "reason": HEAVY_IN_FASTEST}]
        assert domain["heavy_derived"]["domain"]["slug"] == domain["domain"]["slug"]
        derived = domain["derived"]
        assert derived["source_mode"] == "fastest"
        assert [r["recipe_slug"] for r in derived["recipes"]] == ["sbcape"]
        assert domain["summary"]["output_count"] == 2
        for path in domain["summary"]["output_paths"]:
            with Image.open(path) as image:
                assert image.format == "PNG" and image.width == 480
        slug = domain["domain"]["slug"]
        assert not list((tmp_path / "mixed" / "maps" / slug).glob("*sbecape*"))


def test_a_failing_heavy_batch_is_a_runtime_error(archive, tmp_path):
    # The archive holds no 17z run: the batch cannot load its files.
    with pytest.raises(RuntimeError):
        render(tmp_path, cycle=17, products=["sbecape"], domain="reno_square")


def control(command, **query):
    """Steers the archive's server (the address the module's HRRR requests go to)."""
    base = os.environ["OMBRIX_BASE_URL_HRRR_AWS"].removesuffix("/aws")
    urllib.request.urlopen("%s/_control/%s?%s" % (base, command, urllib.parse.urlencode(query))).read()


def test_the_hours_2m_maps_name_why_the_surface_file_failed(archive, tmp_path):
    # Two domains draw from 2 m fields the hour computes once from its surface file; when that file
    # cannot be downloaded, the error says so, not only that no decoded surface bundle exists.
    path = "/aws/hrrr.%s/conus/hrrr.t%02dz.wrfsfcf%02d.grib2" % (DATE, CYCLE, HOUR)
    try:
        for gone in (path, path + ".idx"):
            control("always", path=gone, spec=json.dumps({"status": 404}))
        with pytest.raises(RuntimeError) as failed:
            render(tmp_path, cycle=CYCLE, domains=["reno_square", "california"], products=["vpd_2m"])
    finally:
        control("reset")
    message = str(failed.value)
    assert message.startswith("derived surface-only shared prepare missing decoded surface bundle: download client "
                              "error: all sources failed for hrrr f006: aws: "), message
    assert message.endswith("/hrrr.t18z.wrfsfcf06.grib2: status code 404"), message



def served_gets():
    """The archive's GETs since the last reset, per file path: the index reads and the byte ranges
    (a GET without a range being the whole file)."""
    base = os.environ["OMBRIX_BASE_URL_HRRR_AWS"].removesuffix("/aws")
    log = json.loads(urllib.request.urlopen(base + "/_control/log").read())
    index_reads, ranges = {}, {}
    for entry in log:
        if entry["method"] != "GET":
            continue
        if entry["path"].endswith(".idx"):
            index_reads[entry["path"]] = index_reads.get(entry["path"], 0) + 1
            continue
        first, _, last = (entry["range"] or "bytes=0-").removeprefix("bytes=").partition("-")
        ranges.setdefault(entry["path"], []).append((int(first), int(last) if last else float("inf")))
    return index_reads, ranges


@pytest.mark.parametrize("products", [
    ["2m_temperature", "vpd_2m", "QPF 6h", "QPF 1h"],
    ["vpd_2m", "QPF 6h"],
    ["QPF 6h"],
], ids=["direct_derived_windowed", "derived_windowed", "windowed"])
def test_one_call_reads_each_index_once_and_each_byte_once(archive, tmp_path, monkeypatch, products):
    # The windowed lanes read the map hour's file too (its geometry, and the last hour of their
    # windows): it comes over the wire once, with what the other lanes need of it.
    monkeypatch.delenv("OMBRIX_DOMAIN_JOBS", raising=False)
    control("reset")
    reply = render(tmp_path, cycle=CYCLE, domains=["reno_square", "california"], products=products)
    index_reads, ranges = served_gets()
    surface = "/aws/hrrr.%s/conus/hrrr.t%02dz.wrfsfcf%02d.grib2" % (DATE, CYCLE, HOUR)
    assert surface in ranges
    assert {path: count for path, count in index_reads.items() if count > 1} == {}
    for path, spans in ranges.items():
        spans.sort()
        for (_, last), (first, _) in zip(spans, spans[1:]):
            assert last < first, "%s: a byte came twice: %s" % (path, spans)
    for domain in reply["domains"]:
        windowed = domain["windowed"]
        assert [p["product"] for p in windowed["products"]] == \
            [p for p in ("Qpf6h", "Qpf1h") if p in reply["requested"]["windowed_products"]]
        assert windowed["shared_timing"]["map_hour_shared"] is True
        assert windowed["shared_timing"]["geometry_fetch"]["resolved_url"].endswith(surface)


BAD_REQUESTS = [
    ({"model": "foo"}, "unknown model 'foo'"),
    ({"date": None}, "render-maps request requires date_yyyymmdd"),
    ({"source": "auto"}, "unknown source 'auto'"),
    ({"source_mode": " canonical"}, "unsupported source_mode ' canonical'; expected canonical or fastest"),
    ({"place_label_density": "major and aux"}, "unsupported place_label_density 'major and aux'"),
    ({"domains": [], "domain": "conus"}, "domains must not be empty"),
    ({"domain": "atlantis"},
     "unknown bounded domain 'atlantis'; use ombrix list-domains or pass bounds=[west,east,south,north]"),
    ({"bounds": [-100, -90, 40, 40]},
     "bounds must be finite [west,east,south,north] values with south < north and valid latitudes"),
    ({"products": ["foo"]}, "unknown or unsupported product 'foo' for model hrrr"),
    ({"model": "gfs", "windowed_products": ["qpf_6h"]}, "windowed_products are currently HRRR-only"),
    ({"width": 0}, "output_width must be between 1 and 8192 pixels, got 0"),
    ({"height": 100000}, "output_height must be between 1 and 8192 pixels, got 100000"),
    ({"date": "2024-06-10"}, "invalid cycle date '2024-06-10', expected YYYYMMDD"),
    ({"cycle": 24}, "invalid cycle hour 24, expected 0..23"),
    ({"forecast_hour": 49}, "forecast_hour 49 is beyond the last forecast hour 48 of hrrr"),
]


@pytest.mark.parametrize("members,message", BAD_REQUESTS)
def test_bad_requests_are_refused_before_any_folder(tmp_path, monkeypatch, members, message):
    monkeypatch.chdir(tmp_path)
    monkeypatch.delenv("OMBRIX_CACHE_DIR", raising=False)
    body = {"date": DATE}
    body.update(members)
    body = {k: v for k, v in body.items() if v is not None}
    with pytest.raises(ValueError) as refused:
        ombrix.render_maps_json(json.dumps(body))
    assert str(refused.value) == message
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("text,message", [
    ('{"date": "20240610", "date_yyyymmdd": "20240610"}', "duplicate field `date_yyyymmdd` at line 1 column 36"),
    ('{"date": "20240610"} x', "trailing characters at line 1 column 22"),
    ('{"date": "20240610", "direct_product_overrides": null}', "invalid type: null, expected a map"),
    ('{"date": "20240610", "cycle": -1}', "invalid value: integer `-1`, expected u8"),
])
def test_unreadable_requests(tmp_path, monkeypatch, text, message):
    monkeypatch.chdir(tmp_path)
    with pytest.raises(ValueError) as refused:
        ombrix.render_maps_json(text)
    assert str(refused.value).startswith("Invalid render-maps request: ")
    assert message in str(refused.value)
    assert list(tmp_path.iterdir()) == []


def test_duplicate_domains_are_refused_on_every_road(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    for products in (["2m_temperature"], ["sbecape"]):
        with pytest.raises(RuntimeError, match="duplicate multi-domain slug 'reno_square'"):
            ombrix.render_maps_json(json.dumps({"date": DATE, "cycle": CYCLE, "forecast_hour": HOUR, "source": "aws",
                                                "domains": ["reno_square", "Reno-Square"], "products": products}))
    assert list(tmp_path.iterdir()) == []


def test_request_must_be_text():
    with pytest.raises(TypeError, match="request_json"):
        ombrix.render_maps_json(b"{}")
