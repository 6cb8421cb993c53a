"""A small basemap written with pyshp in the folder layout the basemap search expects."""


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
