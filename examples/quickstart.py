"""A small tour of ombrix that needs no network."""
import json

import ombrix

print("module:", ombrix.workspace_name())

# The model catalogue: every model with its archive sources in the order they are tried.
for model in json.loads(ombrix.list_models_json()):
    sources = ", ".join(s["id"] for s in model["sources"])
    print(f"{model['id']:>14}: {model['description']} (sources: {sources})")

# Where the HRRR surface file of the 2024-06-01 06 UTC run, forecast hour 3, can be downloaded.
for url in json.loads(ombrix.resolve_urls_json("hrrr", "20240601", 6, 3)):
    print(f"{url['source']:>7}: {url['grib_url']}")
    print(f"{'':>7}  index: {url['idx_url'] or 'none published'}")

# Bad input is refused with a clear message, never a crash.
try:
    ombrix.resolve_urls_json("hrrr", "20240230", 6, 3)
except ValueError as error:
    print("refused:", error)
