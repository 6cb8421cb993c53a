"""Lays out a built ombrix module as `pip install --target FOLDER .` would, so the Python tests
import this tree's module, read its metadata and run its console script without building the
tree again through pip.

    python3.13 scripts/module_folder.py BUILT FOLDER

BUILT is the build folder holding the extension module built for the running interpreter;
FOLDER is emptied first and then holds a link to that module, the distribution's metadata and
its console scripts (bin/) as pyproject.toml names them.
"""
import pathlib
import shutil
import sys
import sysconfig
import tomllib

ROOT = pathlib.Path(__file__).resolve().parent.parent

# pip's launcher for a console script, so the script runs as an installed one does.
SCRIPT = """#!{python}
# -*- coding: utf-8 -*-
import re
import sys
from {module} import {function}
if __name__ == '__main__':
    sys.argv[0] = re.sub(r'(-script\\.pyw|\\.exe)?$', '', sys.argv[0])
    sys.exit({function}())
"""


def main(built, folder):
    project = tomllib.loads((ROOT / "pyproject.toml").read_text())["project"]
    name, version = project["name"], project["version"]
    module = pathlib.Path(built).resolve() / (name + sysconfig.get_config_var("EXT_SUFFIX"))
    if not module.is_file():
        sys.exit("no module built for this interpreter: %s is missing" % module)
    folder = pathlib.Path(folder)

    shutil.rmtree(folder, ignore_errors=True)
    (folder / "bin").mkdir(parents=True)
    (folder / module.name).symlink_to(module)

    dist_info = folder / ("%s-%s.dist-info" % (name.replace("-", "_"), version))
    dist_info.mkdir()
    (dist_info / "METADATA").write_text("Metadata-Version: 2.1\nName: %s\nVersion: %s\n" % (name, version))
    scripts = project.get("scripts", {})
    (dist_info / "entry_points.txt").write_text(
        "[console_scripts]\n" + "".join("%s = %s\n" % item for item in scripts.items()))
    for script, target in scripts.items():
        importable, function = target.split(":")
        path = folder / "bin" / script
        path.write_text(SCRIPT.format(python=sys.executable, module=importable, function=function))
        path.chmod(0o755)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])
