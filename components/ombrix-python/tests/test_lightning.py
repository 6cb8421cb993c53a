"""The GLM lightning map from GLM files written by netCDF4, checked against what netCDF4 decodes."""
import datetime as dt
import json
import os
import pathlib
import subprocess
import sys

import h5py
import netCDF4
import numpy as np
import pytest
from PIL import Image

import ombrix
from special_files_fixture import MAKERS, fifo_writer_stand_in

ROOT = pathlib.Path(__file__).resolve().parents[3]
sys.path.insert(0, str(ROOT / "tests" / "fixtures"))
import make_goes_files  # noqa: E402

BOX = [-110.0, -75.0, 20.0, 50.0]
EPOCH = dt.datetime(1970, 1, 1, tzinfo=dt.timezone.utc)


@pytest.fixture(autouse=True)
def real_basemap(monkeypatch):
    monkeypatch.setenv("OMBRIX_BASEMAP_DIR", str(ROOT / "assets" / "basemap"))


def utc_ns(text):
    """Nanoseconds since the epoch of an RFC 3339 UTC time ending in Z."""
    assert text.endswith("Z")
    whole, _, frac = text[:-1].partition(".")
    seconds = dt.datetime.fromisoformat(whole).replace(tzinfo=dt.timezone.utc)
    ns = int((frac + "000000000")[:9]) if frac else 0
    return int((seconds - EPOCH).total_seconds()) * 1_000_000_000 + ns


def glm_folder(folder):
    """Two archive-named files and one without a start token; the first file's first flash has
    the raw offset 50000 (negative as int16, so only an unsigned read keeps it late in the file)
    and its second flash lies far outside the box."""
    named = make_goes_files.write_glm(str(folder), start="2024-05-01T20:00:00.0", flashes=6, files=2)
    make_goes_files.write_glm(str(folder), start="2024-05-01T20:00:40.0", flashes=6, files=1, seed=12,
                              name_time=False)
    with netCDF4.Dataset(named[0], "a") as nc:
        nc.set_auto_maskandscale(False)
        nc["flash_frame_time_offset_of_first_event"][0] = np.uint16(50000).astype(np.int16)
        nc["flash_lon"][1] = np.float32(10.0)
    return folder


def decoded_flashes(folder):
    """(lat, lon, time ns, energy) of every flash as netCDF4 decodes them, in path order."""
    out = []
    for path in sorted(folder.glob("*.nc")):
        with netCDF4.Dataset(path) as nc:
            start = utc_ns(nc.time_coverage_start)
            offsets = np.ma.filled(nc["flash_frame_time_offset_of_first_event"][:].astype(np.float64), np.nan)
            energy = np.ma.filled(nc["flash_energy"][:].astype(np.float64), np.nan)
            lat, lon = nc["flash_lat"][:], nc["flash_lon"][:]
            for i in range(len(lat)):
                out.append((float(lat[i]), float(lon[i]), start + round(offsets[i] * 1e9), energy[i]))
    return out


def render(request):
    return json.loads(ombrix.render_glm_lightning_json(json.dumps(request)))


def test_lightning_map_matches_netcdf4(tmp_path):
    data = glm_folder(tmp_path / "glm")
    expected = decoded_flashes(data)
    in_box = [f for f in expected if BOX[2] <= f[0] <= BOX[3] and BOX[0] <= f[1] <= BOX[1]]
    assert len(in_box) == len(expected) - 1

    reply = render({"bounds": BOX, "data_dir": str(data), "out_dir": str(tmp_path / "out")})
    assert reply["ok"] is True
    assert reply["domain"] == "custom"
    assert reply["bounds"] == BOX
    assert reply["n_files"] == 3
    assert reply["flash_count_total"] == len(expected)
    assert reply["flash_count_in_domain"] == reply["flash_count_drawn"] == len(in_box)
    assert list(reply["timing"]) == ["ingest_ms", "render_request_ms", "render_ms", "write_json_ms", "total_ms"]

    doc = json.loads(pathlib.Path(reply["data_json_path"]).read_text())
    assert list(doc) == ["domain", "domain_label", "bounds", "time_window", "flash_count_total",
                         "flash_count_in_domain", "flashes"]
    got = doc["flashes"]
    assert len(got) == len(in_box)
    for flash, (lat, lon, t_ns, energy) in zip(got, in_box):
        assert flash["lat"] == pytest.approx(lat, abs=1e-5)
        assert flash["lon"] == pytest.approx(lon, abs=1e-5)
        # netCDF4 decodes in single precision: a few microseconds on offsets up to 20 s.
        assert abs(utc_ns(flash["time_utc"]) - t_ns) < 10_000
        assert flash["energy_j"] > 0 and flash["energy_j"] == pytest.approx(energy, rel=1e-6)
    # The raw offset 50000 lands about 14 s into the first file, not before its start.
    late = got[0]
    assert utc_ns(late["time_utc"]) - utc_ns("2024-05-01T20:00:00Z") == pytest.approx(14.07e9, abs=0.01e9)
    # The time window covers every flash, the one outside the box too.
    assert abs(utc_ns(doc["time_window"]["first"]) - min(f[2] for f in expected)) < 10_000
    assert abs(utc_ns(doc["time_window"]["last"]) - max(f[2] for f in expected)) < 10_000
    assert reply["time_window"] == doc["time_window"]

    png = pathlib.Path(reply["png_path"])
    assert png.parent.parent.name == "20240501T2000Z"
    assert png.parent.parent.parent.name == "custom"
    with Image.open(png) as image:
        # Empty rows under the map are cut.
        assert image.size[0] == 1500 and image.size[1] <= 1300


def test_uneven_arrays_and_missing_values(tmp_path):
    """A file whose position and offset arrays have 10, 9 and 10 values gives 9 flashes at most; a
    flash without a latitude is dropped, one whose offset is fill starts at the file's start, and
    a file without energies gives flashes without them."""
    folder = tmp_path / "glm"
    folder.mkdir()
    path = folder / "OR_GLM-L2-LCFA_G18_s20241221800000_e20241221800200_c20241221800210.nc"
    with netCDF4.Dataset(path, "w") as nc:
        nc.set_auto_maskandscale(False)
        nc.createDimension("ten", 10)
        nc.createDimension("nine", 9)
        lat = nc.createVariable("flash_lat", "f4", ("ten",))
        lat[:] = np.array([30, 31, 32, np.nan, 33, 34, 35, 36, 37, 38], dtype=np.float32)
        nc.createVariable("flash_lon", "f4", ("nine",))[:] = np.linspace(-100, -96, 9).astype(np.float32)
        offsets = nc.createVariable("flash_frame_time_offset_of_first_event", "f4", ("ten",),
                                    fill_value=np.float32(-1.0))
        offsets.set_auto_maskandscale(False)
        offsets[:] = np.array([1.5, 2, 3, 4, 5, -1.0, 7, 8, 9, 10], dtype=np.float32)
    reply = render({"bounds": [-110.0, -90.0, 25.0, 45.0], "data_dir": str(folder), "out_dir": str(tmp_path / "out"),
                    "width": 500, "height": 430})
    assert reply["n_files"] == 1
    assert reply["flash_count_total"] == reply["flash_count_drawn"] == 8
    flashes = json.loads(pathlib.Path(reply["data_json_path"]).read_text())["flashes"]
    assert [f["lat"] for f in flashes] == [30, 31, 32, 33, 34, 35, 36, 37]
    assert [f["time_utc"] for f in flashes[:5]] == [
        "2024-05-01T18:00:01.500Z", "2024-05-01T18:00:02Z", "2024-05-01T18:00:03Z", "2024-05-01T18:00:05Z",
        "2024-05-01T18:00:00Z"]
    assert all(f["energy_j"] is None and f["area_m2"] is None for f in flashes)


def test_refused_requests_touch_nothing(tmp_path):
    empty = tmp_path / "empty"
    empty.mkdir()
    with pytest.raises(RuntimeError, match="^no .nc GLM files found in " + str(empty) + "$"):
        render({"bounds": BOX, "data_dir": str(empty), "out_dir": str(tmp_path / "out")})

    with pytest.raises(ValueError):
        render({"bounds": [1, 2, 3], "data_dir": str(empty), "out_dir": str(tmp_path / "bad")})
    assert not (tmp_path / "bad").exists()

    # A file that cannot be read would fail differently: the size is refused first.
    broken = tmp_path / "broken"
    broken.mkdir()
    (broken / "x.nc").write_bytes(b"CDF\x01 truncated")
    with pytest.raises(RuntimeError, match="size 0x1300"):
        render({"bounds": BOX, "data_dir": str(broken), "out_dir": str(tmp_path / "w0"), "width": 0})
    assert not (tmp_path / "w0").exists()
    with pytest.raises(RuntimeError, match="x.nc"):
        render({"bounds": BOX, "data_dir": str(broken), "out_dir": str(tmp_path / "w1")})

    with pytest.raises(RuntimeError, match="^GLM data dir not found: "):
        render({"bounds": BOX, "data_dir": str(tmp_path / "missing"), "out_dir": str(tmp_path / "out")})


def cut_in_half(path):
    data = path.read_bytes()
    path.write_bytes(data[:len(data) // 2])
    return "variable not found: flash_lat"


def without_longitudes(path):
    """Rewritten by netCDF4 with every variable but flash_lon."""
    with netCDF4.Dataset(path) as src:
        src.set_auto_maskandscale(False)
        kept = {name: (var.dtype, var.dimensions, var[:]) for name, var in src.variables.items() if name != "flash_lon"}
        sizes = {name: len(dim) for name, dim in src.dimensions.items()}
        start = src.time_coverage_start
    path.unlink()
    with netCDF4.Dataset(path, "w") as nc:
        nc.time_coverage_start = start
        for name, size in sizes.items():
            nc.createDimension(name, size)
        for name, (dtype, dims, values) in kept.items():
            nc.createVariable(name, dtype, dims)[:] = values
    return "variable not found: flash_lon"


def garbled_latitudes(path):
    """Rewritten by h5py with its latitudes deflated, then the compressed chunk overwritten."""
    with netCDF4.Dataset(path) as src:
        src.set_auto_maskandscale(False)
        lat = np.asarray(src["flash_lat"][:])
    path.unlink()
    with h5py.File(path, "w") as f:
        chunk = f.create_dataset("flash_lat", data=lat, compression="gzip", chunks=lat.shape).id.get_chunk_info(0)
    with open(path, "r+b") as f:
        f.seek(chunk.byte_offset)
        f.write(b"\xff" * chunk.size)
    return "NetCDF read error: "


@pytest.mark.parametrize("spoil", [cut_in_half, without_longitudes, garbled_latitudes])
def test_a_glm_file_that_cannot_be_read_is_named(tmp_path, spoil):
    """The second of two GLM files (netCDF4) spoiled: the map fails naming it, with the reader's message."""
    data = tmp_path / "glm"
    _, broken = (pathlib.Path(p) for p in make_goes_files.write_glm(str(data), flashes=6, files=2))
    message = spoil(broken)
    with pytest.raises(RuntimeError) as raised:
        render({"bounds": BOX, "data_dir": str(data), "out_dir": str(tmp_path / "out")})
    assert str(raised.value).startswith(f"GLM file {broken}: {message}"), str(raised.value)
    assert not (tmp_path / "out").exists()


@pytest.mark.parametrize("make", sorted(MAKERS))
def test_a_glm_name_that_is_not_a_regular_file_is_named_without_waiting(tmp_path, make):
    """A FIFO (or a device node) named like a GLM file among real ones fails the map, naming it,
    instead of holding the call until a writer comes."""
    data = tmp_path / "glm"
    make_goes_files.write_glm(str(data), flashes=6, files=2)
    odd = MAKERS[make](data / "OR_GLM-L2-LCFA_G16_s20241222010000_e20241222010200_c20241222010220.nc")
    with fifo_writer_stand_in(odd), pytest.raises(RuntimeError) as raised:
        render({"bounds": BOX, "data_dir": str(data), "out_dir": str(tmp_path / "out")})
    assert str(raised.value) == "GLM file %s: NetCDF read error: I/O error: not a regular file" % odd
    assert not (tmp_path / "out").exists()


@pytest.mark.parametrize("text", [
    '{"width": -1}', '{"width": 5000000000}', '{"out": "a", "out_dir": "b"}', '"california"', '{"bounds": 3}',
])
def test_reader_errors(text):
    with pytest.raises(ValueError, match="^Invalid render-glm-lightning request: "):
        ombrix.render_glm_lightning_json(text)


# Storm cells (lat, lon, radius in degrees) placed so that each box below takes a cell whole or not
# at all: two astride the date line, one over the Plains, one over Europe, one south of 80 S.
CELLS = {"dateline_west": (10.0, 178.5, 0.4), "dateline_east": (-10.0, -178.5, 0.4), "plains": (35.0, -95.0, 1.0),
         "europe": (48.0, 10.0, 1.0), "far_south": (-85.0, 60.0, 1.0)}
NORTH_OF_80S = ["dateline_west", "dateline_east", "plains", "europe"]


@pytest.fixture(scope="module")
def storm_cells(tmp_path_factory):
    """GLM files (netCDF4) of flashes around the cells, and the number of flashes of each cell as
    netCDF4 reads them (each flash counted for its nearest cell)."""
    folder = tmp_path_factory.mktemp("cells") / "glm"
    make_goes_files.write_glm(str(folder), flashes=150, files=2, cells=list(CELLS.values()))
    counts = dict.fromkeys(CELLS, 0)
    for lat, lon, _, _ in decoded_flashes(folder):
        nearest = min(CELLS, key=lambda c: (lat - CELLS[c][0]) ** 2 + ((lon - CELLS[c][1] + 180) % 360 - 180) ** 2)
        counts[nearest] += 1
    assert all(counts.values())
    return folder, counts


@pytest.mark.parametrize("bounds, cells", [
    # West and east a whole turn apart name one meridian, yet the box goes round the globe.
    ([-180.0, 180.0, -80.0, 80.0], NORTH_OF_80S),
    ([0.0, 360.0, -80.0, 80.0], NORTH_OF_80S),
    ([-360.0, 0.0, -80.0, 80.0], NORTH_OF_80S),
    ([180.0, -180.0, -80.0, 80.0], NORTH_OF_80S),
    ([-179.9, 179.9, -80.0, 80.0], NORTH_OF_80S),
    ([-180.0, 180.0, 0.0, 80.0], ["dateline_west", "plains", "europe"]),
    ([170.0, -170.0, -80.0, 80.0], ["dateline_west", "dateline_east"]),
    ([190.0, 170.0, -80.0, 80.0], ["plains", "europe"]),
    ([-110.0, -75.0, 20.0, 50.0], ["plains"]),
])
def test_each_form_of_a_box_finds_the_flashes_inside_it(storm_cells, tmp_path, bounds, cells):
    folder, counts = storm_cells
    reply = render({"bounds": bounds, "data_dir": str(folder), "out_dir": str(tmp_path / "out"),
                    "width": 500, "height": 430})
    assert reply["bounds"] == bounds
    assert reply["flash_count_total"] == sum(counts.values())
    assert reply["flash_count_in_domain"] == reply["flash_count_drawn"] == sum(counts[c] for c in cells)


@pytest.mark.parametrize("bounds", ["-180,180,-80,80", "0,360,-80,80", "-179.9,179.9,-80,80"])
def test_a_whole_globe_box_finds_every_flash_of_the_readme_glm_files(tmp_path, monkeypatch, capfd, bounds):
    """The README's GLM recipe (make_goes_files.py glm --files 3 --flashes 200) drawn over the whole
    globe from the command line: all 600 flashes."""
    subprocess.run([sys.executable, str(ROOT / "tests" / "fixtures" / "make_goes_files.py"), "glm", str(tmp_path / "glm"),
                    "--files", "3", "--flashes", "200"], check=True, stdout=subprocess.DEVNULL)
    monkeypatch.setattr(sys, "argv", ["ombrix", "render-lightning", "--bounds", bounds, "--data-dir",
                                      str(tmp_path / "glm"), "--out-dir", str(tmp_path / "maps")])
    assert ombrix.cli_main() == 0
    reply = json.loads(capfd.readouterr().out)
    assert reply["flash_count_total"] == reply["flash_count_in_domain"] == reply["flash_count_drawn"] == 600
