#!/usr/bin/env bash
# Installs, builds and runs the main job of ombrix on a local HRRR-like archive: one
# render_maps_json call renders a forecast hour's maps for two domains (see examples/render_maps.py).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/setup.sh
python3 -m pip install -q --disable-pip-version-check --no-build-isolation .
python3 examples/quickstart.py
python3 examples/render_maps.py "$@"
