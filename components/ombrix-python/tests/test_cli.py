"""The `ombrix` console script, run as a real process: exit statuses, what goes to standard output
and standard error, and that a command prints what the matching Python function returns."""
import datetime as dt
import hashlib
import importlib.metadata
import json
import os
import pathlib
import shutil
import subprocess
import sys
import sysconfig

import pytest

import ombrix
from goes_store_fixture import hour_folder, make_goes_files, object_gets, served_goes_store
from model_archive_fixture import served_model_archive
from special_files_fixture import MAKERS, fifo_writer_stand_in

DATE, CYCLE = "20240610", 18


def console_script():
    """The script pip installed beside this module (a --target install), or in the interpreter's
    scripts folder."""
    for candidate in (pathlib.Path(ombrix.__file__).parent / "bin" / "ombrix",
                      pathlib.Path(sysconfig.get_path("scripts")) / "ombrix"):
        if candidate.is_file():
            return candidate
    found = shutil.which("ombrix")
    assert found, "the ombrix console script is not installed"
    return pathlib.Path(found)


def run(*args, cwd, **kwargs):
    """Runs the console script with this interpreter, this module first on the path."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([str(pathlib.Path(ombrix.__file__).parent),
                                                       os.environ.get("PYTHONPATH", "")]))
    env.update(kwargs.pop("env", {}))
    return subprocess.run([sys.executable, str(console_script()), *args], cwd=cwd, env=env,
                          capture_output=True, text=True, **kwargs)


def python_call(function, text, cwd):
    """What ombrix.{function}(text) returns, called in a new interpreter."""
    env = dict(os.environ, PYTHONPATH=str(pathlib.Path(ombrix.__file__).parent))
    code = "import sys, ombrix; sys.stdout.write(getattr(ombrix, sys.argv[1])(sys.argv[2]))"
    return subprocess.run([sys.executable, "-c", code, function, text], cwd=cwd, env=env, capture_output=True,
                          text=True, check=True).stdout


def test_console_script_calls_cli_main():
    script, = importlib.metadata.entry_points(group="console_scripts", name="ombrix")
    assert script.value == "ombrix:cli_main"
    assert script.load() is ombrix.cli_main


def test_version_help_and_capabilities(tmp_path):
    version = run("version", cwd=tmp_path)
    assert (version.returncode, version.stdout, version.stderr) == (0, "ombrix %s\n" % importlib.metadata.version("ombrix"), "")
    usage = run(cwd=tmp_path)
    assert usage.returncode == 0 and usage.stderr == ""
    assert usage.stdout.startswith("ombrix 0.4.4\n\nUSAGE:\n  ombrix capabilities\n")
    for word in ("help", "-h", "--help"):
        assert run(word, cwd=tmp_path).stdout == usage.stdout

    capabilities = run("capabilities", "--anything", cwd=tmp_path)
    assert capabilities.returncode == 0 and capabilities.stderr == ""
    assert capabilities.stdout == ombrix.agent_capabilities_json() + "\n"
    document = json.loads(capabilities.stdout)
    assert list(document)[0] == "agent_api" and list(document)[-1] == "version"
    subprocess.run([sys.executable, "-m", "json.tool"], input=capabilities.stdout, text=True, check=True,
                   capture_output=True)


@pytest.mark.parametrize("args, message", [
    (["Render-Maps"], "unknown command 'Render-Maps'"),
    (["list-domains", "--kind"], "--kind requires a value"),
    (["domains", "--limit", "5", "--bogus"], "unknown list-domains option '--bogus'"),
    (["render-lightning", "--width", "-800"], "invalid --width value '-800': invalid digit found in string"),
    (["render-lightning", "--height", ""], "invalid --height value '': cannot parse integer from empty string"),
    (["lightning", "--width", " 800"], "invalid --width value ' 800': invalid digit found in string"),
    (["lightning", "--bounds", "-125,-66,24,"],
     "invalid --bounds component '': cannot parse float from empty string"),
    (["lightning", "--domain=conus"], "unknown render-lightning option '--domain=conus'"),
    (["sample-point-timeseries", "--cycle", "256"],
     "invalid --cycle value '256': number too large to fit in target type"),
    (["sample-point-timeseries", "--lat", "1,5"], "invalid --lat value '1,5': invalid float literal"),
    (["sample-point-timeseries", "--lon", "nan"], "invalid --lon value 'nan': must be finite"),
    (["meteogram-data", "--fhours", "0,70000"],
     "invalid --fhours component '70000': number too large to fit in target type"),
    (["point-timeseries", "--variable", ",,", "--lat", "35", "--lon", "-97.5"],
     "ValueError: sample-point-timeseries request requires date_yyyymmdd"),
])
def test_bad_input_fails_with_status_2_and_nothing_on_stdout(tmp_path, args, message):
    result = run(*args, cwd=tmp_path)
    assert (result.returncode, result.stdout, result.stderr) == (2, "", "ombrix: %s\n" % message)
    assert list(tmp_path.iterdir()) == []


def test_unreadable_or_invalid_request_files(tmp_path):
    (tmp_path / "bad.json").write_text('{"date": 20240101}')
    (tmp_path / "latin1.json").write_bytes(b'{"date": "caf\xe9"}')
    cases = [
        (["--request", "missing.json"], "failed to read request file 'missing.json': No such file or directory"),
        (["--request", "."], "failed to read request file '.': Is a directory"),
        (["--request", "latin1.json"], "failed to read request file 'latin1.json': stream did not contain valid UTF-8"),
        (["--request", "bad.json"], "invalid request JSON in 'bad.json': invalid type: integer `20240101`, "
                                    "expected a string at line 1 column 17"),
        (["--request-json", "[1"], "invalid request JSON: EOF while parsing a list at line 1 column 2"),
    ]
    for args, message in cases:
        result = run("sample-point-timeseries", *args, cwd=tmp_path)
        assert (result.returncode, result.stdout, result.stderr) == (2, "", "ombrix: %s\n" % message), args


@pytest.mark.parametrize("make", sorted(MAKERS))
def test_a_request_file_that_is_not_a_regular_file_is_refused_without_waiting(tmp_path, make):
    MAKERS[make](tmp_path / "request.json")
    with fifo_writer_stand_in(tmp_path / "request.json"):
        result = run("render-maps", "--request", "request.json", cwd=tmp_path, timeout=120)
    assert (result.returncode, result.stdout, result.stderr) == (
        2, "", "ombrix: failed to read request file 'request.json': not a regular file\n")


def test_python_output_printed_before_the_call_comes_first(tmp_path):
    code = ("import sys, ombrix\n"
            "print('from python')\n"
            "sys.argv = ['ombrix', 'version']\n"
            "status = ombrix.cli_main()\n"
            "print('status', status)\n"
            "sys.argv = ['ombrix', 'nope']\n"
            "sys.stderr.write('python error text\\n')\n"
            "print('status', ombrix.cli_main())\n")
    result = subprocess.run([sys.executable, "-c", code], cwd=tmp_path, capture_output=True, text=True,
                            env=dict(os.environ, PYTHONPATH=str(pathlib.Path(ombrix.__file__).parent)))
    assert result.stdout == "from python\nombrix 0.4.4\nstatus 0\nstatus 2\n"
    assert result.stderr == "python error text\nombrix: unknown command 'nope'\n"


def test_a_closed_standard_output_is_an_error_not_a_silent_success(tmp_path):
    read_end, write_end = os.pipe()
    os.close(read_end)
    try:
        result = subprocess.run([sys.executable, str(console_script()), "version"], cwd=tmp_path, stdout=write_end,
                                stderr=subprocess.PIPE, text=True,
                                env=dict(os.environ, PYTHONPATH=str(pathlib.Path(ombrix.__file__).parent)))
    finally:
        os.close(write_end)
    assert (result.returncode, result.stderr) == (2, "ombrix: failed to write standard output: Broken pipe\n")


def test_argv_that_is_not_a_list_of_texts_raises_to_the_caller(monkeypatch):
    monkeypatch.setattr(sys, "argv", "ombrix version")
    with pytest.raises(TypeError):
        ombrix.cli_main()
    monkeypatch.setattr(sys, "argv", ["ombrix", 7])
    with pytest.raises(TypeError):
        ombrix.cli_main()


@pytest.fixture(scope="module")
def archive(tmp_path_factory):
    """A small HRRR-like archive (surface and pressure files, f000-f001), the module pointed at it."""
    with served_model_archive(tmp_path_factory.mktemp("archive"), "--date", DATE, "--cycles", str(CYCLE), "--hours",
                              "0-1", "--files", "sfc,prs", "--sources", "aws", "--nx", "48", "--ny", "29") as base:
        yield base


def stable(reply):
    """The reply without what differs from run to run: timings, clock readings, cache counts, the
    attempt's own manifest name."""
    if isinstance(reply, dict):
        return {k: stable(v) for k, v in reply.items()
                if not (k.endswith(("_ms", "timing")) or "cache_hit" in k or "cache_miss" in k
                        or k.startswith(("attempt_", "generated_at")))}
    if isinstance(reply, list):
        return [stable(v) for v in reply]
    return reply


def test_point_series_options_give_the_python_functions_reply(archive, tmp_path):
    request = {"date_yyyymmdd": DATE, "cycle_utc": CYCLE, "source": "aws", "lat": 35.2, "lon": -97.4,
               "forecast_hours": [1, 0], "variables": ["temperature_2m_c", "mslp_hpa"],
               "cache_dir": str(tmp_path / "cache")}
    expected = ombrix.sample_point_timeseries_json(json.dumps(request))
    assert json.loads(expected)["hours"][1]["values"]["temperature_2m_c"] is not None

    by_options = run("sample-point-timeseries", "--date", DATE, "--cycle", str(CYCLE), "--source", "aws",
                     "--lat", "35.2", "--lon", "-97.4", "--fhours", "1, 0", "--variable", "temperature_2m_c",
                     "--variables", ",mslp_hpa,", "--cache-dir", str(tmp_path / "cache"), cwd=tmp_path)
    # options before the document are dropped, arguments after it never read
    by_json = run("point-timeseries", "--lat", "10", "--request-json", json.dumps(request), cwd=tmp_path)
    (tmp_path / "request.json").write_text(json.dumps(request))
    by_file = run("meteogram-data", "--request", "request.json", "--bogus-after-the-request", cwd=tmp_path)
    for result in (by_options, by_json, by_file):
        assert result.returncode == 0 and result.stdout.endswith("}\n")
        assert result.stdout.count("\n") == expected.count("\n") + 1
        assert stable(json.loads(result.stdout)) == stable(json.loads(expected))


def published_pngs(folder):
    """{path below the folder: SHA-256} of every PNG written there."""
    return {str(p.relative_to(folder)): hashlib.sha256(p.read_bytes()).hexdigest() for p in folder.rglob("*.png")}


def test_render_maps_writes_and_answers_what_render_maps_json_does(archive, tmp_path):
    maps, cache = tmp_path / "maps", tmp_path / "cache"
    request = {"date_yyyymmdd": DATE, "cycle_utc": CYCLE, "forecast_hour": 1, "source": "aws",
               "domains": ["reno_square", "california"], "products": ["2m_temperature_10m_winds"],
               "output_width": 480, "output_height": 360, "out_dir": str(maps), "cache_dir": str(cache)}
    expected = json.loads(ombrix.render_maps_json(json.dumps(request)))
    expected_pngs = published_pngs(maps)
    assert sorted(p.split("/")[0] for p in expected_pngs) == ["california", "reno_square"]

    by_options = ["render-map", "--date", DATE, "--cycle", str(CYCLE), "--hour", "1", "--source", "aws",
                  "--domain", "reno_square", "--region", "california", "--product", "2m_temperature_10m_winds",
                  "--width", "1200", "--width", "480", "--height", "360", "--out-dir", str(maps), "--cache-dir",
                  str(cache)]
    for args in (by_options, ["render-maps", "--width", "99", "--domain", "x", "--request-json", json.dumps(request), "--bogus"]):
        shutil.rmtree(maps)
        result = run(*args, cwd=tmp_path)
        assert (result.returncode, result.stdout[-2:]) == (0, "}\n"), result.stderr
        assert stable(json.loads(result.stdout)) == stable(expected)
        assert published_pngs(maps) == expected_pngs


@pytest.mark.parametrize("args, message", [
    ([], "ValueError: render-maps request requires date_yyyymmdd"),
    (["--product", ",,"], "ValueError: render-maps request requires date_yyyymmdd"),
    (["--date", "20240610", "--width", "-800"], "invalid --width value '-800': invalid digit found in string"),
    (["--date=20240610"], "unknown render-maps option '--date=20240610'"),
    (["--model", "--date", "20240610"], "unknown render-maps option '20240610'"),
    (["--date", "20240610", "--bounds", "-125,,24,50"],
     "invalid --bounds component '': cannot parse float from empty string"),
    (["--date", "20240610", "--out-dir", "maps", "--width"], "--width requires a value"),
    (["--date", "20240610", "--model", "nope", "--out-dir", "maps"], "ValueError: unknown model 'nope'"),
])
def test_refused_render_maps_commands_write_nothing(tmp_path, args, message):
    result = run("render-maps", *args, cwd=tmp_path)
    assert (result.returncode, result.stdout, result.stderr) == (2, "", "ombrix: %s\n" % message)
    assert list(tmp_path.iterdir()) == []


def test_render_maps_help_renders_nothing(tmp_path):
    result = run("render-maps", "--date", "20240610", "--out-dir", "--help", cwd=tmp_path)
    assert result.returncode == 0
    assert result.stdout.startswith("USAGE:\n  ombrix render-maps --date YYYYMMDD [--model hrrr]")
    assert result.stdout.endswith("\n\nDefault cache: ombrix_outputs/cache, or OMBRIX_CACHE_DIR when set.\n")
    assert list(tmp_path.iterdir()) == []


@pytest.fixture(scope="module")
def goes_store(tmp_path_factory):
    with served_goes_store(tmp_path_factory.mktemp("store"), tmp_path_factory.mktemp("written")) as served:
        yield served


def test_render_satellite_writes_and_answers_what_render_goes_satellite_json_does(goes_store, tmp_path):
    out, cache = tmp_path / "out", tmp_path / "cache"
    request = {"satellite": "G18", "products": ["GeoColor", "c13"], "out_dir": str(out), "cache_dir": str(cache),
               "width": 560, "height": 440}
    # The Python function in a process of its own, as fresh as the command's: this process has
    # already read the basemap and fonts its earlier tests found.
    expected = json.loads(python_call("render_goes_satellite_json", json.dumps(request), cwd=tmp_path))
    expected_pngs = published_pngs(out)
    assert sorted(expected_pngs) == [str(goes_store.run_folder(".") / name)
                                     for name in ("goes_abi_band_13.png", "goes_geocolor.png")]

    by_options = ["render-satellite", "--satellite", "G18", "--product", "GeoColor", "--products", ",c13,",
                  "--width", "1200", "--width", "560", "--height", "440", "--out", str(out), "--cache-dir", str(cache)]
    by_json = ["satellite", "--satellite", "G20", "--request-json", json.dumps(request), "--bogus"]
    for args in (by_options, by_json):
        shutil.rmtree(out)
        result = run(*args, cwd=tmp_path)
        assert (result.returncode, result.stderr, result.stdout[-2:]) == (0, "", "}\n")
        reply = json.loads(result.stdout)
        assert stable(reply) == stable(expected)
        assert published_pngs(out) == expected_pngs
        assert pathlib.Path(reply["report_path"]).read_text() + "\n" == result.stdout

    # The scan just drawn is skipped: listings only, nothing written.
    goes_store.reset()
    skipped = run("render-goes-satellite", "--skip-scan-id", expected["scan_id"], "--product", "c13",
                  "--out-dir", str(tmp_path / "again"), "--cache-dir", str(cache), cwd=tmp_path)
    assert skipped.returncode == 0, skipped.stderr
    assert json.loads(skipped.stdout)["skipped"] is True
    assert goes_store.log() and object_gets(goes_store.log()) == []
    assert not (tmp_path / "again" / "satellite").exists()


def test_render_lightning_gives_the_python_functions_reply(tmp_path):
    """The command's options fill the request render_glm_lightning_json reads: the same reply, and
    the same map and flash data file under its own output folder."""
    glm = tmp_path / "glm"
    make_goes_files.write_glm(str(glm), satellite="G18", files=2, flashes=20, cells=[(36.0, -116.0, 1.0)])
    request = {"bounds": [-125.0, -105.0, 30.0, 44.0], "label": "Desert Southwest", "data_dir": str(glm),
               "out_dir": str(tmp_path / "py"), "width": 500, "height": 430, "max_age_min": 10}
    expected = json.loads(python_call("render_glm_lightning_json", json.dumps(request), cwd=tmp_path))
    result = run("render-lightning", "--bounds", "-125,-105,30,44", "--label", "Desert Southwest", "--data-dir",
                 str(glm), "--out-dir", str(tmp_path / "cli"), "--width", "500", "--height", "430",
                 "--max-age-min", "10", cwd=tmp_path)
    assert (result.returncode, result.stderr) == (0, "")
    reply = json.loads(result.stdout)
    files = ("png_path", "data_json_path")
    assert stable({k: v for k, v in reply.items() if k not in files}) == \
        stable({k: v for k, v in expected.items() if k not in files})
    assert reply["flash_count_drawn"] == reply["flash_count_in_domain"] > 0
    for key in files:
        ours, theirs = pathlib.Path(reply[key]), pathlib.Path(expected[key])
        assert ours.relative_to(tmp_path / "cli") == theirs.relative_to(tmp_path / "py")
        assert ours.read_bytes() == theirs.read_bytes()


def test_render_satellite_glm_options(goes_store, tmp_path):
    common = ["render-satellite", "--product", "glm_geocolor", "--width", "400", "--height", "300",
              "--out-dir", str(tmp_path / "out"), "--cache-dir", str(tmp_path / "cache")]
    fetched = run(*common, "--glm-fetch-count", "2", "--glm-lookback-hours", "1", cwd=tmp_path)
    assert fetched.returncode == 0, fetched.stderr
    assert len(json.loads(fetched.stdout)["glm_source_keys"]) == 2
    goes_store.reset()
    without = run(*common, "--glm-fetch-count", "2", "--no-glm", cwd=tmp_path)
    assert without.returncode == 0, without.stderr
    assert json.loads(without.stdout)["glm_source_keys"] == []
    assert not any("GLM-L2-LCFA" in e.get("query", "") + e["path"] for e in goes_store.log())


def test_render_satellite_finds_the_glm_of_a_scan_ending_in_the_next_hour(tmp_path):
    # The GLM lookback runs back from the hour the scan ended in: a scan started in an hour's last
    # minutes has its flashes filed in the next hour, where a one-hour lookback must still look.
    hour = dt.datetime.now(dt.timezone.utc).replace(minute=0, second=0, microsecond=0) - dt.timedelta(hours=1)
    start = hour - dt.timedelta(seconds=100)
    with served_goes_store(tmp_path / "store", tmp_path / "written", start=start):
        result = run("render-satellite", "--product", "glm_geocolor", "--width", "400", "--height", "300",
                     "--out-dir", str(tmp_path / "out"), "--cache-dir", str(tmp_path / "cache"),
                     "--glm-fetch-count", "2", "--glm-lookback-hours", "1", cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    reply = json.loads(result.stdout)
    assert reply["scan_time_utc"] < hour.strftime("%Y-%m-%dT%H:%M:%S") < reply["scan_end_time_utc"]
    keys = reply["glm_source_keys"]
    assert len(keys) == 2
    assert all(key.startswith(hour_folder("GLM-L2-LCFA", hour) + "/") for key in keys), keys


@pytest.mark.parametrize("args, message", [
    (["--satellite", "@127.0.0.1:1/../../x"], "RuntimeError: unsupported GOES satellite: @127.0.0.1:1/../../x"),
    (["--product", "geocolor", "--products", "ch13"], "RuntimeError: unknown GOES satellite product: ch13"),
    (["--bounds", "-120,-110,40,40"],
     "ValueError: bounds must be finite [west,east,south,north] values with south < north and valid latitudes"),
    (["--width", "0"], "RuntimeError: satellite image size 0x1100 px must be at least 1x1 and at most 67108864 "
                       "pixels in all"),
    (["--retry-sleep-ms", "86400000"], "RuntimeError: retry_sleep_ms must be between 0 and 600000, got 86400000"),
    (["--glm-max-age-min", "nan"], "RuntimeError: glm_max_age_min must be a finite number from 0 to 1440, got nan"),
    (["--height", "4294967296"], "invalid --height value '4294967296': number too large to fit in target type"),
    (["--domain=conus"], "unknown render-satellite option '--domain=conus'"),
    (["--request-json", '{"png_compression": "Fast"}'],
     "invalid request JSON: unknown variant `Fast`, expected one of `default`, `fast`, `fastest` at line 1 column 26"),
])
def test_refused_render_satellite_commands_send_and_write_nothing(goes_store, tmp_path, args, message):
    goes_store.reset()
    result = run("render-satellite", *args, cwd=tmp_path)
    assert (result.returncode, result.stdout, result.stderr) == (2, "", "ombrix: %s\n" % message)
    assert goes_store.log() == []
    assert list(tmp_path.iterdir()) == []
