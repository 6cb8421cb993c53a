"""The hour runner's peak memory as domains are added, and the C library's allocator settings of
the process it runs in: each hour runs in a fresh process on a loopback archive written by ecCodes
(a reduced HRRR-like grid with 39 isobaric levels, so the decoded volume, not the interpreter, is
what a copy per domain would show)."""
import json
import os
import platform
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


# After an hour (when a request is given), the process's own blocks: `count` blocks of `size`
# bytes from the C library's malloc, every page written, then every other one freed; prints how
# much of the resident set that handed back. `first` is a block allocated and freed before them.
ALLOCATOR_CHILD = textwrap.dedent("""
    import ctypes, json, os, sys
    if sys.argv[1]:
        import ombrix
        reply = json.loads(ombrix.render_maps_json(sys.argv[1]))
        assert sum(d["summary"]["output_count"] for d in reply["domains"]) > 0, reply
    libc = ctypes.CDLL(None)
    libc.malloc.restype, libc.malloc.argtypes = ctypes.c_void_p, [ctypes.c_size_t]
    libc.free.argtypes = [ctypes.c_void_p]

    def resident():
        with open("/proc/self/statm") as statm:
            return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")

    first, size, count = (int(a) for a in sys.argv[2:5])
    if first:
        libc.free(libc.malloc(first))
    blocks = [libc.malloc(size) for _ in range(count)]
    for block in blocks:
        ctypes.memset(block, 1, size)
    held = resident()
    for block in blocks[::2]:
        libc.free(block)
    print(json.dumps({"returned_mib": (held - resident()) / 2**20}))
""")

MIB = 1 << 20
ALLOCATOR_CASES = [
    # (settings of the process, block freed first, block size, blocks, freed blocks handed back)
    # A threshold of 1 MiB set by the program's user maps every 4 MiB block apart.
    ({"MALLOC_MMAP_THRESHOLD_": str(MIB)}, 0, 4 * MIB, 40, True),
    ({"GLIBC_TUNABLES": "glibc.malloc.mmap_threshold=%d" % MIB}, 0, 4 * MIB, 40, True),
    # Left to itself the C library raises its threshold to the size of a mapped block freed, so
    # 20 MiB blocks come from its heap after a 31 MiB block went back, and are kept there.
    ({}, 31 * MIB, 20 * MIB, 10, False),
]


@pytest.mark.skipif(platform.libc_ver()[0] != "glibc", reason="the settings checked are the GNU C library's")
@pytest.mark.parametrize("settings, first, size, count, handed_back", ALLOCATOR_CASES,
                         ids=["MALLOC_MMAP_THRESHOLD_", "GLIBC_TUNABLES", "own adjustment"])
def test_hour_leaves_the_allocator_settings_of_its_process_alone(archive, tmp_path, settings, first, size, count,
                                                                 handed_back):
    request = {"date": DATE, "cycle": CYCLE, "forecast_hour": HOUR, "source": "aws", "domains": REGIONS[:1],
               "products": PRODUCTS, "width": 700, "height": 550, "out_dir": str(tmp_path / "maps"),
               "cache_dir": str(tmp_path / "cache")}
    env = {k: v for k, v in os.environ.items() if not k.startswith("MALLOC_") and k != "GLIBC_TUNABLES"}
    env.update(settings)
    returned = {}
    for name, text in [("without an hour", ""), ("after an hour", json.dumps(request))]:
        done = subprocess.run([sys.executable, "-c", ALLOCATOR_CHILD, text, str(first), str(size), str(count)],
                              check=True, capture_output=True, text=True, env=env)
        returned[name] = json.loads(done.stdout.strip().splitlines()[-1])["returned_mib"]
    freed_mib = size * (count // 2) / MIB
    for name, mib in returned.items():
        if handed_back:
            assert mib >= 0.75 * freed_mib, (name, returned)
        else:
            assert mib <= 0.25 * freed_mib, (name, returned)
