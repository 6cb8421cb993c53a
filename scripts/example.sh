#!/usr/bin/env bash
# Installs, builds and runs a small local example of what ombrix does.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/setup.sh
python3 -m pip install -q --disable-pip-version-check --no-build-isolation .
python3 examples/quickstart.py
python3 examples/local_archive.py
