"""The hour runner's peak memory as domains are added: each hour runs in a fresh process on a
loopback archive written by ecCodes (a reduced HRRR-like grid with 39 isobaric levels, so the
decoded volume, not the interpreter, is what a copy per domain would show)."""
import json
import os
import subprocess
import sys
import textwrap

import pytest

from model_archive_fixture import served_model_archive

DATE, CYCLE, HOUR = "20240613", 0, 6
REGIONS = ["conus", "southern_plains", "midwest", "northeast", "southeast", "great_lakes", "rockies_high_plains",
           "pacific_northwest"]
PRODUCTS = ["2m_temperature_10m_winds", "500mb_height_winds", "2m_dewpoint", "sbcape", "bulk_shear_0_6km",
            "srh_0_1km", "qpf_1h", "uh_2to5km_1h_max"]

CHILD = textwrap.dedent("""
    import json, resource, sys
    import ombrix
    reply = json.loads(ombrix.render_maps_json(sys.argv[1]))
    maps = sum(d["summary"]["output_count"] for d in reply["domains"])
    print(json.dumps({"maps": maps, "peak_kib": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss}))
""")


@pytest.fixture(scope="module")
def archive(tmp_path_factory):
    root = tmp_path_factory.mktemp("archive")
    with served_model_archive(root, "--date", DATE, "--cycles", str(CYCLE), "--hours", "0-%d" % HOUR, "--files",
                              "sfc,prs", "--sources", "aws", "--nx", "360", "--ny", "212"):
        yield root


def peak_of_hour(tmp_path, name, regions):
    request = {"date": DATE, "cycle": CYCLE, "forecast_hour": HOUR, "source": "aws", "domains": regions,
               "products": PRODUCTS, "width": 700, "height": 550, "out_dir": str(tmp_path / name),
               "cache_dir": str(tmp_path / "cache")}
    done = subprocess.run([sys.executable, "-c", CHILD, json.dumps(request)], check=True, capture_output=True,
                          text=True, env=dict(os.environ))
    return json.loads(done.stdout.strip().splitlines()[-1])


def test_peak_memory_does_not_grow_with_the_domains(archive, tmp_path):
    # The download cache is warmed first, so both measured hours decode the same files the same way.
    peak_of_hour(tmp_path, "warm", REGIONS[:1])
    two = peak_of_hour(tmp_path, "two", REGIONS[:2])
    eight = peak_of_hour(tmp_path, "eight", REGIONS)
    assert two["maps"] == 2 * len(PRODUCTS) and eight["maps"] == 8 * len(PRODUCTS)
    assert eight["peak_kib"] <= 1.5 * two["peak_kib"], (two, eight)
