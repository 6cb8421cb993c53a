"""A small basemap written with pyshp in the folder layout the basemap search expects."""
import shutil


def keep_to_own_layers(folder):
    """Makes a test basemap folder stand alone before the basemap the source tree carries.

    Each layer folder is looked up by name, first here and then in the tree's assets, so a
    folder this basemap lacks would be served from the tree: the 1:110m layers are given again
    under the 1:10m names (which the line and fill layers look for first), and a missing county
    folder is left empty (no county lines)."""
    coarse, fine = folder / "natural_earth_110m", folder / "natural_earth_10m"
    coarse.mkdir(parents=True, exist_ok=True)
    fine.mkdir(exist_ok=True)
    for path in coarse.iterdir():
        shutil.copyfile(path, fine / path.name.replace("ne_110m_", "ne_10m_", 1))
    (folder / "us_counties_5m").mkdir(exist_ok=True)


def write_basemap(folder):
    import shapefile

    ne = folder / "natural_earth_110m"
    ne.mkdir(parents=True)
    with shapefile.Writer(str(ne / "ne_110m_coastline"), shapeType=shapefile.POLYLINE) as w:
        w.field("name", "C")
        # Inside the grid, leaving it and coming back: two runs.
        w.line([[(-100.0, 35.0), (-99.0, 36.0), (-60.0, 36.0), (-95.0, 38.0), (-94.0, 39.0)]])
        w.record("coast")
        w.line([[(10.0, 50.0), (11.0, 51.0)]])  # far away
        w.record("far")
    with shapefile.Writer(str(ne / "ne_110m_admin_1_states_provinces_lines"), shapeType=shapefile.POLYLINE) as w:
        w.field("name", "C")
        w.line([[(-102.0, 31.0), (-102.0, 44.0)]])
        w.record("state")
    with shapefile.Writer(str(ne / "ne_110m_land"), shapeType=shapefile.POLYGON) as w:
        w.field("name", "C")
        w.poly([[(-110.0, 25.0), (-110.0, 50.0), (-80.0, 50.0), (-80.0, 25.0), (-110.0, 25.0)]])
        w.record("land")
        w.poly([[(100.0, -10.0), (100.0, 0.0), (110.0, 0.0), (100.0, -10.0)]])
        w.record("elsewhere")
    counties = folder / "us_counties_5m"
    counties.mkdir()
    with shapefile.Writer(str(counties / "cb_2023_us_county_5m"), shapeType=shapefile.POLYGON) as w:
        w.field("GEOID", "C")
        w.poly([[(-97.0, 36.0), (-97.0, 37.0), (-96.0, 37.0), (-96.0, 36.0), (-97.0, 36.0)]])
        w.record("20001")
    keep_to_own_layers(folder)
