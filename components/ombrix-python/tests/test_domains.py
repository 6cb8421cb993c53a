import json
import os
import subprocess
import sys
from pathlib import Path

import ombrix
import pytest

PROJECT_BASEMAP = Path(__file__).resolve().parents[3] / "assets" / "basemap"


def test_metro_listing_by_any_kind_word():
    reply = json.loads(ombrix.list_domains_json("City"))
    assert reply["count"] == 58 == len(reply["domains"])
    first = reply["domains"][0]
    assert first["slug"] == "al_birmingham"
    assert list(first) == ["bounds", "groups", "kind", "label", "slug", "tags"]
    assert ombrix.list_domains_json(kind=" metro ") == ombrix.list_domains_json("City")
    assert json.loads(ombrix.list_domains_json("route")) == {"count": 0, "domains": []}


@pytest.mark.parametrize("kind, text", [("domains", "domains"), ("", ""), ("Watch Areas", "watch_areas")])
def test_unknown_kind_words_are_refused(kind, text):
    with pytest.raises(ValueError, match=f"^unsupported domain kind '{text}'$"):
        ombrix.list_domains_json(kind)


def test_limit():
    everything = json.loads(ombrix.list_domains_json())
    assert everything["count"] == len(everything["domains"])
    assert json.loads(ombrix.list_domains_json(limit=0)) == {"count": 0, "domains": []}
    assert json.loads(ombrix.list_domains_json(None, 2))["domains"] == everything["domains"][:2]
    assert json.loads(ombrix.list_domains_json(limit=10**6)) == everything
    with pytest.raises(OverflowError):
        ombrix.list_domains_json(limit=-1)
    with pytest.raises(TypeError):
        ombrix.list_domains_json(limit="3")


def listing_in_process_with_basemap(basemap_dir, code):
    """Runs code in a fresh interpreter with OMBRIX_BASEMAP_DIR at basemap_dir, or unset for None."""
    env = dict(os.environ)
    env.pop("OMBRIX_ASSETS_DIR", None)
    env.pop("OMBRIX_BASEMAP_DIR", None)
    if basemap_dir is not None:
        env["OMBRIX_BASEMAP_DIR"] = str(basemap_dir)
    done = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, check=True)
    return json.loads(done.stdout)


def test_countries_without_a_basemap(tmp_path):
    # A basemap folder whose countries folder holds nothing stands before the tree's own.
    (tmp_path / "natural_earth_110m").mkdir()
    code = "import ombrix; print(ombrix.list_domains_json('country'))"
    assert listing_in_process_with_basemap(tmp_path, code) == {"count": 0, "domains": []}


def test_countries_of_the_project_basemap_with_no_variable_set():
    # A module built from this tree finds the basemap the tree carries by itself.
    import shapefile

    reader = shapefile.Reader(str(PROJECT_BASEMAP / "natural_earth_110m" / "ne_110m_admin_0_countries"))
    codes = {r["ISO_A3"].lower() for r in reader.records() if r["ISO_A3"] != "-99"}
    reply = listing_in_process_with_basemap(None, "import ombrix; print(ombrix.list_domains_json('country'))")
    assert [d["slug"] for d in reply["domains"]] == sorted(codes)
    boxes = {d["slug"]: d["bounds"] for d in reply["domains"]}
    for slug in ("rus", "fji"):
        west, east, south, north = boxes[slug]
        assert west > east, slug
    assert reply["domains"][0]["kind"] == "country"
