"""A loopback stand-in of the GOES-R archive: a small synthetic scan (written by netCDF4) filed in
the GOES-18 bucket's hour folders a few minutes ago, as a live archive holds it, with recent GLM
files; the module's GOES store address is pointed at it while the context lasts."""
import contextlib
import datetime as dt
import json
import os
import pathlib
import shutil
import subprocess
import sys
import urllib.request

ROOT = pathlib.Path(__file__).resolve().parents[3]
FIXTURES = ROOT / "tests" / "fixtures"
sys.path.insert(0, str(FIXTURES))
import make_goes_files  # noqa: E402

BUCKET = "noaa-goes18"
PRODUCT = "ABI-L2-CMIPC"
hour_folder = make_goes_files.hour_folder


class Store:
    def __init__(self, root, base, start):
        self.root, self.base, self.start = root, base, start

    def control(self, path):
        with urllib.request.urlopen(self.base + "/_control/" + path) as reply:
            return json.loads(reply.read()) if path == "log" else None

    def log(self):
        return self.control("log")

    def reset(self):
        self.control("reset")

    def run_folder(self, out_dir, domain="pacific_southwest"):
        """Where a batch of this scan writes its maps and report."""
        return pathlib.Path(out_dir) / "satellite" / "g18" / domain / self.start.strftime("%Y%m%dT%H%M%SZ")


def object_gets(log):
    """The object downloads of a request log (listings left out)."""
    return [e["path"] for e in log if "list-type=2" not in e.get("query", "")]


@contextlib.contextmanager
def served_goes_store(root, written, start=None):
    """Channels 1, 2, 3 and 13 of one scan that started at `start` (UTC; by default 12 minutes ago),
    an unreadable channel 14, and three GLM files; yields the Store. `written` is a scratch folder
    for the generator."""
    # Scan starts fall on a whole second and a tenth.
    start = (start or dt.datetime.now(dt.timezone.utc) - dt.timedelta(minutes=12)).replace(tzinfo=None,
                                                                                         microsecond=300000)
    paths = make_goes_files.write_scene(str(written), [1, 2, 3, 13], satellite="G18", size=(250, 150),
                                        start=start.isoformat(timespec="milliseconds"))
    folder = pathlib.Path(root) / BUCKET / hour_folder(PRODUCT, start)
    folder.mkdir(parents=True)
    for path in paths.values():
        shutil.move(path, folder / os.path.basename(path))
    # Channel 14 is published but unreadable: the HDF5 signature, then nothing a reader can use.
    c13 = os.path.basename(paths[13])
    (folder / c13.replace("M6C13", "M6C14")).write_bytes(b"\x89HDF\r\n\x1a\n" + b"\0" * 4000)
    # In the hour folder of the scan's end, where a one-hour GLM lookback looks, at any time of day:
    # a scan that starts in the last minutes of an hour ends in the next one.
    end = start + dt.timedelta(seconds=make_goes_files.SCAN_SECONDS)
    glm_start = max(end - dt.timedelta(minutes=2), end.replace(minute=0, second=0, microsecond=0))
    glm_folder = pathlib.Path(root) / BUCKET / hour_folder("GLM-L2-LCFA", glm_start)
    # Flashes of two storm cells inside the default box (Pacific Southwest).
    make_goes_files.write_glm(str(glm_folder), satellite="G18", start=glm_start.isoformat(timespec="milliseconds"),
                              flashes=30, files=3, cells=[(36.5, -116.0, 1.0), (40.0, -120.5, 0.8)])
    with serving(root) as base:
        yield Store(root, base, start)


@contextlib.contextmanager
def serving(root):
    """Serves the buckets under `root` on 127.0.0.1 and points the module's GOES store address at
    them while the context lasts; yields the base address."""
    server = subprocess.Popen([sys.executable, str(FIXTURES / "archive_server.py"), "--root", str(root)],
                              stdout=subprocess.PIPE, text=True)
    base = "http://127.0.0.1:%d" % int(server.stdout.readline().split()[1])
    saved = dict(os.environ)
    os.environ["no_proxy"] = "127.0.0.1"
    os.environ["OMBRIX_BASE_URL_GOES_AWS"] = base
    os.environ["OMBRIX_BASEMAP_DIR"] = str(ROOT / "assets" / "basemap")
    try:
        yield base
    finally:
        os.environ.clear()
        os.environ.update(saved)
        server.terminate()
        server.wait()
