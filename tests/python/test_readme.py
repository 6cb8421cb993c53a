"""Every command and code example of README.md, run in the order the README gives them, as a reader
would: shell commands one after another in one bash session (the `ombrix` console script beside this
module on its PATH, `python3` this interpreter), Python blocks through the interpreter, all in a
scratch folder standing in for the checkout (its `tests`, `assets`, `examples` and `scripts` linked
in). What each example makes is checked: files written and where, maps drawn, flashes found, values
answered. The local archive the README's recipes write is served on a free port in place of the
README's 8000, so runs side by side do not meet.

An example the README marks `<!-- not run as an example: why -->` is checked another way here
(NOT_RUN). An example without a check, or a check whose example has gone, fails the test: a changed
example needs its check changed with it."""
import dataclasses
import datetime as dt
import json
import os
import pathlib
import re
import selectors
import signal
import socket
import subprocess
import sys
import sysconfig
import time
import tomllib
import urllib.request

import netCDF4
from PIL import Image

import ombrix

ROOT = pathlib.Path(__file__).resolve().parents[2]
README = ROOT / "README.md"
NOT_RUN_MARK = re.compile(r"<!-- not run as an example: (.+?) -->")
EXAMPLE_SECONDS = 300
DATE, CYCLE = "20240610", 18


@dataclasses.dataclass
class Example:
    text: str
    python: bool
    line: int  # of README.md, from 1
    not_run: str | None  # the README's reason, for a marked example


def code_blocks(lines):
    """(first line number, block lines, language, the last non-blank line before it) of every
    fenced and indented code block."""
    i, before = 0, ""
    while i < len(lines):
        line = lines[i]
        fence = re.match(r"^```(\w*)\s*$", line)
        if fence:
            end = next(j for j in range(i + 1, len(lines)) if lines[j].startswith("```"))
            yield i + 2, lines[i + 1:end], fence.group(1), before
            i, before = end + 1, ""
            continue
        if line.startswith("    ") and (i == 0 or not lines[i - 1].strip()):
            end = i
            while end < len(lines) and (lines[end].startswith("    ") or not lines[end].strip()):
                end += 1
            while not lines[end - 1].strip():
                end -= 1
            yield i + 1, [text[4:] for text in lines[i:end]], "", before
            i = end
            continue
        if line.strip():
            before = line
        i += 1


def readme_examples(text):
    """The README's examples in order: a Python block is one example, a shell block one per command
    (lines ending in a backslash joined to the next)."""
    examples = []
    for first, block, language, before in code_blocks(text.splitlines()):
        marked = NOT_RUN_MARK.search(before)
        reason = marked.group(1) if marked else None
        if language == "python" or (not language and re.match(r"(import|from) ", block[0])):
            examples.append(Example("\n".join(block) + "\n", True, first, reason))
            continue
        command, start = "", first
        for offset, line in enumerate(block):
            if not command:
                start = first + offset
            command += line
            if line.endswith("\\"):
                command += "\n"
            elif command.strip():
                examples.append(Example(command, False, start, reason))
                command = ""
    return examples


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Session:
    """One bash session in the scratch checkout; each example's output goes to files of its own."""

    def __init__(self, cwd, env, logs):
        self.cwd, self.logs, self.count = cwd, logs, 0
        self.errors = open(logs / "bash.stderr", "w")
        self.bash = subprocess.Popen(["bash", "--noprofile", "--norc"], cwd=cwd, env=env, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=self.errors, start_new_session=True)
        self.selector = selectors.DefaultSelector()
        self.selector.register(self.bash.stdout, selectors.EVENT_READ)
        self.pending = b""  # what bash wrote after the last marker read

    def run(self, command):
        """Runs `command` in the session; returns (status, stdout, stderr)."""
        self.count += 1
        out, err = self.logs / f"{self.count}.stdout", self.logs / f"{self.count}.stderr"
        marker = f"__example_{self.count}_done__"
        self.bash.stdin.write(f"{{\n{command}\n}} > '{out}' 2> '{err}'\necho \"{marker} $?\"\n".encode())
        self.bash.stdin.flush()
        deadline = time.monotonic() + EXAMPLE_SECONDS
        while (found := re.search(rb"^" + marker.encode() + rb" (\d+)\n", self.pending, re.M)) is None:
            if not self.selector.select(timeout=max(0.0, deadline - time.monotonic())):
                raise AssertionError(f"still running after {EXAMPLE_SECONDS} s: {command}")
            chunk = os.read(self.bash.stdout.fileno(), 4096)
            assert chunk, "the bash session ended:\n" + (self.logs / "bash.stderr").read_text()
            self.pending += chunk
        self.pending = self.pending[found.end():]
        return int(found.group(1)), out.read_text(), err.read_text()

    def value_of(self, variable):
        return self.run(f'printf %s "${variable}"')[1]

    def close(self):
        # The session's process group holds the archive server the README starts in the background.
        try:
            os.killpg(self.bash.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        self.bash.wait()
        self.errors.close()


@dataclasses.dataclass
class Ran:
    status: int
    stdout: str
    stderr: str

    def json(self):
        return json.loads(self.stdout)


class Context:
    def __init__(self, checkout, port, session):
        self.checkout, self.port, self.session = checkout, port, session
        self.base = f"http://127.0.0.1:{port}"


def png_size(path):
    with Image.open(path) as image:
        assert image.format == "PNG"
        return image.size


def colours(path):
    """How many colours a PNG shows: a map drawn holds far more than its frame and text."""
    with Image.open(path) as image:
        return len(image.convert("RGB").getcolors(1 << 24))


def at(ctx, path):
    """A path the examples name, relative to the scratch checkout they ran in (or absolute)."""
    return ctx.checkout / path


# ---------------------------------------------------------------- what each example makes

def archive_written(ctx, ran):
    assert (ctx.checkout / "archive.sh").read_text() == f"export OMBRIX_BASE_URL_HRRR_AWS={ctx.base}/aws\n"
    folder = ctx.checkout / "archive" / "aws" / f"hrrr.{DATE}" / "conus"
    for hour in range(7):
        name = f"hrrr.t{CYCLE}z.wrfsfcf{hour:02d}.grib2"
        assert (folder / name).stat().st_size > 0 and (folder / (name + ".idx")).stat().st_size > 0


def archive_served(ctx, ran):
    deadline = time.monotonic() + 20
    while True:
        try:
            url = f"{ctx.base}/aws/hrrr.{DATE}/conus/hrrr.t{CYCLE}z.wrfsfcf00.grib2.idx"
            with urllib.request.urlopen(url, timeout=5) as reply:
                assert reply.read().startswith(b"1:0:d=")
            return
        except OSError:
            assert time.monotonic() < deadline, "the archive server does not answer"
            time.sleep(0.1)


def archive_exported(ctx, ran):
    assert ctx.session.value_of("OMBRIX_BASE_URL_HRRR_AWS") == f"{ctx.base}/aws"


def abi_written(ctx, ran):
    [path] = ran.stdout.split()
    assert re.fullmatch(r"goes/OR_ABI-L2-CMIPC-M6C02_G16_s\d{14}_e\d{14}_c\d{14}\.nc", path)
    with netCDF4.Dataset(ctx.checkout / path) as nc:
        assert (len(nc.dimensions["y"]), len(nc.dimensions["x"])) == (6000, 10000)  # CONUS at 0.5 km
        assert nc["goes_imager_projection"].longitude_of_projection_origin == -75.0


def glm_written(ctx, ran):
    paths = ran.stdout.split()
    assert len(paths) == 3 and all(p.startswith("glm/OR_GLM-L2-LCFA_G16_") for p in paths)
    flashes = 0
    for path in paths:
        with netCDF4.Dataset(ctx.checkout / path) as nc:
            lat, lon = nc["flash_lat"][:], nc["flash_lon"][:]
            assert 25 <= lat.min() and lat.max() <= 45 and -105 <= lon.min() and lon.max() <= -80
            flashes += len(lat)
    assert flashes == 600


def goes_writer_help(ctx, ran):
    for command in ("abi", "glm", "oracle", "scene", "composite", "tests"):
        assert command in ran.stdout


def scene_written(ctx, ran):
    paths = ran.stdout.split()
    channels = sorted(int(re.search(r"-M6C(\d\d)_", p).group(1)) for p in paths)
    assert channels == list(range(1, 17))
    [folder] = {pathlib.Path(p).parent for p in paths}
    now = dt.datetime.now(dt.timezone.utc)
    hours = {f"archive/noaa-goes18/ABI-L2-CMIPC/{t:%Y}/{t.timetuple().tm_yday:03d}/{t:%H}"
             for t in (now, now - dt.timedelta(minutes=15))}
    assert str(folder) in hours


def goes_exported(ctx, ran):
    assert ctx.session.value_of("OMBRIX_BASE_URL_GOES_AWS") == ctx.base


def projected_map_drawn(ctx, ran):
    assert ran.stdout.startswith("maps/t2m_lambert.png {'ny': 65, 'nx': 89} {")
    for layer in ("'basemap_style': 'filled'", "'contours': True", "'overlay_fill': False", "'wind_barbs': True"):
        assert layer in ran.stdout
    assert png_size(at(ctx, "maps/t2m_lambert.png")) == (1100, 850)
    assert colours(at(ctx, "maps/t2m_lambert.png")) > 20


def sounding_drawn(ctx, ran):
    assert ran.stdout == "maps/sounding_oun.png 7 OUN\n"
    assert png_size(ctx.checkout / "maps" / "sounding_oun.png") == (2400, 1800)


def satellite_scan_folder(ctx, out_dir):
    [folder] = (ctx.checkout / out_dir / "satellite" / "g18" / "california").iterdir()
    return folder


def satellite_python_drawn(ctx, ran):
    folder = satellite_scan_folder(ctx, "ombrix_outputs")
    report = json.loads((folder / "ombrix_satellite_report.json").read_text())
    assert report["ok"] and report["products"] == ["goes_geocolor", "goes_abi_band_13"]
    assert sorted(report["channel_files"]) == ["1", "13", "2", "3"]
    for product in report["products"]:
        assert png_size(folder / f"{product}.png")[0] == 1400
        assert colours(folder / f"{product}.png") > 20


def satellite_command_drawn(out_dir):
    def check(ctx, ran):
        reply = ran.json()
        assert reply["ok"] and reply["products"] == ["goes_geocolor", "goes_abi_band_13"]
        # The channels the Python example downloaded come from the cache.
        assert all(f["cache_hit"] for f in reply["channel_files"].values())
        folder = satellite_scan_folder(ctx, out_dir)
        for artifact in reply["artifacts"]:
            assert at(ctx, artifact["png_path"]) == folder / f"{artifact['product']}.png"
            assert png_size(at(ctx, artifact["png_path"]))[0] == 1400
    return check


def capabilities_listed(ctx, ran):
    hrrr = next(m for m in ran.json()["models"] if m["id"] == "hrrr")
    assert "2m_temperature_10m_winds" in hrrr["direct_recipes"]


def metros_listed(ctx, ran):
    domains = ran.json()["domains"]
    assert len(domains) == 5 and all(d["kind"] == "metro" for d in domains)


def maps_rendered(slugs, out_dir):
    def check(ctx, ran):
        reply = ran.json()
        assert (reply["date_yyyymmdd"], reply["cycle_utc"], reply["source"]) == (DATE, CYCLE, "Aws")
        assert [d["domain"]["slug"] for d in reply["domains"]] == slugs
        for domain in reply["domains"]:
            slug = domain["domain"]["slug"]
            assert domain["direct"]["blockers"] == []
            [path] = domain["summary"]["output_paths"]
            assert path == f"{out_dir}/{slug}/ombrix_hrrr_{DATE}_{CYCLE}z_f000_{slug}_2m_temperature_10m_winds.png"
            assert png_size(at(ctx, path))[0] == 1400 and colours(at(ctx, path)) > 20
            manifest = json.loads(at(ctx, domain["publication_manifest_path"]).read_text())
            assert manifest["state"] == "complete"
    return check


def point_sampled(ctx, ran):
    reply = ran.json()
    assert [h["forecast_hour"] for h in reply["hours"]] == [0, 3, 6]
    for hour in reply["hours"]:
        assert abs(hour["grid_point"]["lat_deg"] - 35.2) < 0.2 and abs(hour["grid_point"]["lon_deg"] + 97.4) < 0.2
        assert -40 < hour["values"]["temperature_2m_c"] < 50
        assert hour["values"]["dewpoint_2m_c"] <= hour["values"]["temperature_2m_c"]


def lightning_drawn(ctx, ran):
    reply = ran.json()
    west, east, south, north = reply["bounds"]
    inside = 0
    for path in sorted((ctx.checkout / "glm").glob("*.nc")):
        with netCDF4.Dataset(path) as nc:
            lat, lon = nc["flash_lat"][:], nc["flash_lon"][:]
            inside += int(((lat >= south) & (lat <= north) & (lon >= west) & (lon <= east)).sum())
    assert (reply["flash_count_total"], reply["n_files"]) == (600, 3)
    assert reply["flash_count_in_domain"] == inside > 100
    assert reply["flash_count_drawn"] == inside
    assert pathlib.Path(reply["png_path"]).parts[:3] == ("maps", "lightning", "southern_plains")
    assert png_size(at(ctx, reply["png_path"]))[0] == 1500


def request_written(ctx, ran):
    assert json.loads((ctx.checkout / "request.json").read_text())["domain"] == "midwest"


CHECKS = {
    "python3 tests/fixtures/make_model_archive.py": archive_written,
    "python3 tests/fixtures/archive_server.py": archive_served,
    ". archive.sh": archive_exported,
    "python3 tests/fixtures/make_goes_files.py abi": abi_written,
    "python3 tests/fixtures/make_goes_files.py glm": glm_written,
    "python3 tests/fixtures/make_goes_files.py --help": goes_writer_help,
    "python3 tests/fixtures/make_goes_files.py scene": scene_written,
    "export OMBRIX_BASE_URL_GOES_AWS": goes_exported,
    "import numpy as np": projected_map_drawn,
    "import ombrix\n\ncolumn = {": sounding_drawn,
    "import json, ombrix\nreport = json.loads(ombrix.render_goes_satellite_json(": satellite_python_drawn,
    "ombrix render-satellite --satellite goes18 --domain california --product geocolor,c13 --out-dir ombrix_outputs":
        satellite_command_drawn("ombrix_outputs"),
    "ombrix capabilities": capabilities_listed,
    "ombrix list-domains --kind metro --limit 5": metros_listed,
    "ombrix render-maps --date": maps_rendered(["conus", "southern_plains"], "maps"),
    "ombrix sample-point-timeseries": point_sampled,
    "ombrix render-lightning": lightning_drawn,
    "ombrix render-satellite --satellite goes18 --domain california --product geocolor,c13 --out-dir maps":
        satellite_command_drawn("maps"),
    "echo '{": request_written,
    "ombrix render-maps --request request.json": maps_rendered(["midwest"], "ombrix_outputs/maps"),
}


# ---------------------------------------------------------------- the examples the README does not run

def example_script_steps(ctx):
    """scripts/example.sh installs, then runs the quick tour and the main job: those two run here."""
    steps = [line for line in (ROOT / "scripts" / "example.sh").read_text().splitlines()
             if line and not line.startswith(("#", "set ", "root=", "cd "))]
    assert steps == ["bash scripts/setup.sh",
                     "python3 -m pip install -q --disable-pip-version-check --no-build-isolation .",
                     "python3 examples/quickstart.py", 'python3 examples/render_maps.py "$@"']
    status, out, err = ctx.session.run("python3 examples/quickstart.py")
    assert status == 0, err
    assert out.startswith("module: ombrix\n") and "refused:" in out
    status, out, err = ctx.session.run("python3 examples/render_maps.py --out example --width 480 --height 360")
    assert status == 0, err
    reply = json.loads((ctx.checkout / "example" / "reply.json").read_text())
    assert [d["domain"]["slug"] for d in reply["domains"]] == ["conus", "southern_plains"]
    for domain in reply["domains"]:
        summary = domain["summary"]
        assert (summary["direct_rendered_count"], summary["derived_rendered_count"],
                summary["windowed_rendered_count"]) == (3, 3, 2)
        for path in summary["output_paths"]:
            assert png_size(at(ctx, path))[0] == 480


def command_collects_this_test(ctx):
    """scripts/test.sh runs pytest from the checkout's root, whose test paths hold this file."""
    assert re.search(r'"\$py" -m pytest -q -p no:cacheprovider', (ROOT / "scripts" / "test.sh").read_text())
    testpaths = tomllib.loads((ROOT / "pyproject.toml").read_text())["tool"]["pytest"]["ini_options"]["testpaths"]
    assert any(pathlib.Path(__file__).resolve().is_relative_to(ROOT / p) for p in testpaths)


NOT_RUN = {
    "bash scripts/example.sh": example_script_steps,
    "bash scripts/test.sh": command_collects_this_test,
}


def check_of(table, example):
    keys = [key for key in table if example.text.startswith(key)]
    assert len(keys) == 1, f"README.md line {example.line}: {len(keys)} checks for the example\n{example.text}"
    return keys[0]


def scratch_checkout(tmp_path):
    checkout = tmp_path / "checkout"
    checkout.mkdir()
    for name in ("tests", "assets", "examples", "scripts"):
        (checkout / name).symlink_to(ROOT / name)
    return checkout


def session_environment(tmp_path):
    """The caller's environment without the module's own settings, with this interpreter as
    `python3` and the module's console script first on the PATH."""
    module_folder = pathlib.Path(ombrix.__file__).parent
    shims = tmp_path / "bin"
    shims.mkdir()
    (shims / "python3").symlink_to(sys.executable)
    # The console script beside the module (a --target install), else in the interpreter's scripts.
    scripts = module_folder / "bin"
    if not (scripts / "ombrix").is_file():
        scripts = pathlib.Path(sysconfig.get_path("scripts"))
    env = {k: v for k, v in os.environ.items() if not k.startswith(("OMBRIX_", "WRF_RENDER_"))}
    env["PATH"] = os.pathsep.join([str(shims), str(scripts), env.get("PATH", "")])
    env["PYTHONPATH"] = str(module_folder)
    env["no_proxy"] = env["NO_PROXY"] = "127.0.0.1"
    return env


def test_readme_examples_run_as_written(tmp_path):
    examples = readme_examples(README.read_text())
    checkout = scratch_checkout(tmp_path)
    logs = tmp_path / "logs"
    logs.mkdir()
    port = free_port()
    session = Session(checkout, session_environment(tmp_path), logs)
    ctx = Context(checkout, port, session)
    used = set()
    try:
        for example in examples:
            where = f"README.md line {example.line}"
            if example.not_run:
                key = check_of(NOT_RUN, example)
                NOT_RUN[key](ctx)
                used.add(key)
                continue
            key = check_of(CHECKS, example)
            text = example.text.replace("127.0.0.1:8000", f"127.0.0.1:{port}").replace("--port 8000", f"--port {port}")
            if example.python:
                script = logs / f"example_{example.line}.py"
                script.write_text(text)
                text = f"python3 '{script}'"
            ran = Ran(*session.run(text))
            assert ran.status == 0, f"{where}: status {ran.status}\n{example.text}\n{ran.stderr[-3000:]}"
            try:
                CHECKS[key](ctx, ran)
            except AssertionError as failed:
                raise AssertionError(f"{where}: {example.text}\n{failed}") from failed
            used.add(key)
    finally:
        session.close()
    gone = (set(CHECKS) | set(NOT_RUN)) - used
    assert not gone, f"checks whose example has gone: {sorted(gone)}"


def test_readme_names_domains_and_functions_that_exist():
    """The domains the README's commands and requests name, and the module functions it calls by
    name, are the ones the module has."""
    text = README.read_text()
    slugs = {d["slug"] for d in json.loads(ombrix.list_domains_json())["domains"]}
    named = [name for found in re.findall(r"--(?:domain|region) ([\w,]+)", text) for name in found.split(",")]
    named += re.findall(r'"domain": "(\w+)"', text)
    assert named and [n for n in named if n not in slugs] == []
    functions = set()
    for span in re.findall(r"`([^`\n]+)`", text):
        call = re.fullmatch(r"(ombrix\.)?([a-z][a-z0-9_]*)(\(.*\))?", span)
        if call and (call.group(1) or call.group(3) or call.group(2).endswith("_json")):
            functions.add(call.group(2))
    assert "render_sounding_column" in functions
    assert sorted(f for f in functions if not hasattr(ombrix, f)) == []
