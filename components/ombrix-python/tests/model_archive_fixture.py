"""A model archive written by the project's ecCodes generator and served on 127.0.0.1, with the
catalogue's HRRR and GFS AWS and ECMWF open-data addresses pointed at it while the context lasts."""
import contextlib
import os
import pathlib
import subprocess
import sys

FIXTURES = pathlib.Path(__file__).resolve().parents[3] / "tests" / "fixtures"


@contextlib.contextmanager
def archive_server(root):
    """tests/fixtures/archive_server.py serving `root` while the context lasts; yields its base
    address ("http://127.0.0.1:PORT")."""
    server = subprocess.Popen([sys.executable, str(FIXTURES / "archive_server.py"), "--root", str(root)],
                              stdout=subprocess.PIPE, text=True)
    try:
        yield "http://127.0.0.1:%d" % int(server.stdout.readline().split()[1])
    finally:
        server.terminate()
        server.wait()


@contextlib.contextmanager
def served_model_archive(root, *generator_args):
    """Yields the server's base address ("http://127.0.0.1:PORT")."""
    subprocess.run([sys.executable, str(FIXTURES / "make_model_archive.py"), "--root", str(root), *generator_args],
                   check=True, stdout=subprocess.DEVNULL)
    with archive_server(root) as base:
        saved = dict(os.environ)
        os.environ["no_proxy"] = "127.0.0.1"
        os.environ["OMBRIX_BASE_URL_HRRR_AWS"] = base + "/aws"
        os.environ["OMBRIX_BASE_URL_GFS_AWS"] = base + "/aws"
        os.environ["OMBRIX_BASE_URL_ECMWF_OPEN_DATA_ECMWF"] = base + "/ecmwf"
        try:
            yield base
        finally:
            os.environ.clear()
            os.environ.update(saved)
