"""The download road of ombrix against a small archive served on 127.0.0.1.

Starts the loopback archive server of the test suite, publishes a few HRRR
files (GRIB2 written by ecCodes, with their .idx inventories) at the paths the
catalogue names, points ombrix's archive base addresses at it, then asks ombrix
for the newest run, the published forecast hours and which sources serve a file.
"""
import json
import os
import pathlib
import subprocess
import sys
import tempfile

import ombrix

ROOT = pathlib.Path(__file__).resolve().parents[1]
FIXTURES = ROOT / "tests" / "fixtures"


def publish(archive_root, base, model, date, hour, fhour, product, source):
    urls = json.loads(ombrix.resolve_urls_json(model, date, hour, fhour, product))
    grib_url = next(u["grib_url"] for u in urls if u["source"].lower() == source)
    path = archive_root / grib_url[len(base) + 1:]
    subprocess.run([sys.executable, str(FIXTURES / "make_grib_file.py"), "--cycle", f"{date}{hour:02d}",
                    "--fhour", str(fhour), str(path)], check=True, stdout=subprocess.DEVNULL)


def main():
    with tempfile.TemporaryDirectory() as tmp:
        archive_root = pathlib.Path(tmp)
        server = subprocess.Popen([sys.executable, str(FIXTURES / "archive_server.py"), "--root", str(archive_root)],
                                  stdout=subprocess.PIPE, text=True)
        try:
            base = "http://127.0.0.1:%d" % int(server.stdout.readline().split()[1])
            os.environ["no_proxy"] = "127.0.0.1"
            os.environ["OMBRIX_BASE_URL_HRRR_AWS"] = base + "/aws"
            os.environ["OMBRIX_BASE_URL_HRRR_NOMADS"] = base + "/nomads"
            os.environ["OMBRIX_BASE_URL_HRRR_GOOGLE"] = base + "/google"
            os.environ["OMBRIX_BASE_URL_HRRR_AZURE"] = base + "/azure"

            for hour in (0, 1, 2):
                for fhour in range(0, 4):
                    publish(archive_root, base, "hrrr", "20240601", hour, fhour, "sfc", "aws")
            print("published HRRR 2024-06-01 00, 01 and 02 UTC, forecast hours 0-3, on the loopback archive")

            print("newest run:", ombrix.latest_run_json("hrrr", "20240601", "aws"))
            hours = json.loads(ombrix.available_forecast_hours_json("hrrr", "20240601", 2, source="aws"))
            print("forecast hours of the 02 UTC run:", hours)
            probes = json.loads(ombrix.probe_sources_json("hrrr", "20240601", 2, 3,
                                                          variable_patterns=["TMP:2 m above ground"]))
            print("who serves 02 UTC f003:", json.dumps(probes, indent=2))
        finally:
            server.terminate()
            server.wait()


if __name__ == "__main__":
    main()
