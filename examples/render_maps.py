"""The main job of ombrix, end to end, without the network.

Writes a small HRRR-like archive with the project's ecCodes-based generator (the real HRRR Lambert
grid at a quarter of its size; surface files for forecast hours 0-6 and a pressure file at hour 6,
each with its .idx inventory), serves it on 127.0.0.1, points ombrix's HRRR archive address at it
and renders one forecast hour for two map domains with one render_maps_json call: direct products
(drawn from the model's own fields), derived products (computed from them) and windowed products
(combined over the run's hours). Prints where the maps and their run manifests are.

    python3 examples/render_maps.py [--out ombrix_outputs/example] [--width 1200 --height 900]
"""
import argparse
import json
import os
import pathlib
import subprocess
import sys
import tempfile
import time

import ombrix

ROOT = pathlib.Path(__file__).resolve().parents[1]
FIXTURES = ROOT / "tests" / "fixtures"
DATE, CYCLE, HOUR = "20240610", 18, 6
GRID = ["--nx", "450", "--ny", "265"]  # a quarter of HRRR's 1799 x 1059 points, on the same projection
LEVELS = "1000,925,850,700,600,500,400,300,250,200"

REQUEST = {
    "model": "hrrr",
    "date": DATE,
    "cycle": CYCLE,
    "forecast_hour": HOUR,
    "source": "aws",
    "domains": ["conus", "southern_plains"],
    "products": [
        "2m_temperature_10m_winds", "composite_reflectivity", "500mb_height_winds",  # direct
        "theta_e_2m_10m_winds", "vpd_2m", "bulk_shear_0_6km",  # derived
        "QPF 6h", "10m_wind_run_max",  # windowed
    ],
}


def write_archive(root):
    generator = [sys.executable, str(FIXTURES / "make_model_archive.py"), "--root", str(root), "--date", DATE,
                 "--cycles", str(CYCLE), "--sources", "aws", *GRID, "--levels", LEVELS, "--jobs", "2"]
    # The windowed products read the surface files of every hour up to the map's; the pressure
    # file is needed at the map's hour only.
    subprocess.run(generator + ["--hours", "0-%d" % (HOUR - 1), "--files", "sfc"], check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run(generator + ["--hours", str(HOUR), "--files", "sfc,prs"], check=True, stdout=subprocess.DEVNULL)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--out", default=str(ROOT / "ombrix_outputs" / "example"))
    parser.add_argument("--width", type=int, default=1200)
    parser.add_argument("--height", type=int, default=900)
    args = parser.parse_args()
    out = pathlib.Path(args.out).resolve()

    with tempfile.TemporaryDirectory(prefix="ombrix_archive_") as tmp:
        archive = pathlib.Path(tmp)
        started = time.monotonic()
        write_archive(archive)
        print("wrote an HRRR-like archive (%s %02dz, f000-f%03d, %s points) in %.0f s"
              % (DATE, CYCLE, HOUR, " x ".join(GRID[1::2]), time.monotonic() - started))
        server = subprocess.Popen([sys.executable, str(FIXTURES / "archive_server.py"), "--root", str(archive)],
                                  stdout=subprocess.PIPE, text=True)
        try:
            base = "http://127.0.0.1:%d" % int(server.stdout.readline().split()[1])
            os.environ["no_proxy"] = "127.0.0.1"
            os.environ["OMBRIX_BASE_URL_HRRR_AWS"] = base + "/aws"
            print("serving it on %s" % base)
            request = dict(REQUEST, width=args.width, height=args.height, out_dir=str(out / "maps"),
                           cache_dir=str(out / "cache"))
            print("render_maps_json(%s)" % json.dumps(request))
            started = time.monotonic()
            reply = json.loads(ombrix.render_maps_json(json.dumps(request)))
            elapsed = time.monotonic() - started
        finally:
            server.terminate()
            server.wait()

    (out / "reply.json").write_text(json.dumps(reply, indent=2) + "\n")
    print("rendered %s %s %02dz f%03d in %.1f s" % (reply["model"], reply["date_yyyymmdd"], reply["cycle_utc"],
                                                    reply["forecast_hour"], elapsed))
    for domain in reply["domains"]:
        summary = domain["summary"]
        print("\n%s: %d maps (direct %d, derived %d, windowed %d)" % (
            domain["domain"]["slug"], summary["output_count"], summary["direct_rendered_count"],
            summary["derived_rendered_count"], summary["windowed_rendered_count"]))
        for path in summary["output_paths"]:
            print("  " + path)
        print("  run manifest: " + domain["publication_manifest_path"])
    print("\nthe whole reply: %s" % (out / "reply.json"))


if __name__ == "__main__":
    main()
