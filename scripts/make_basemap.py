#!/usr/bin/env python3
"""Builds the project's basemap folder (assets/basemap) from public-domain source shapefiles.

usage: make_basemap.py SOURCE_DIR [OUT_DIR]

SOURCE_DIR holds the folder layout the renderer's basemap search expects
(natural_earth_110m/, natural_earth_10m/, us_counties_5m/) with the Natural Earth and
US Census layers. The 1:110m and county layers are copied as they are. The 1:10m
coastline, land and land-border layers are thinned with the Douglas-Peucker rule to a
tolerance of 0.003 degrees (about 330 m), which is a third of a pixel on the smallest
maps drawn from them (a 600 x 450 metro map spans 3.8 degrees of latitude); every part
keeps its first and last point, so lines still meet where they met. The tolerance is
measured in longitude and latitude, where a border along a parallel is a straight line
that the thinning would reduce to its two ends, drawn on a conic map as a chord far
from the curved parallel: no kept segment is longer than 0.25 degrees, so a chord
departs from its arc by a few metres at most. Attribute tables are kept row for row.
Layers the program never reads are left out.
"""
import shutil
import sys
from pathlib import Path

import shapefile
from shapely.geometry import LineString

TOLERANCE_DEG = 0.003
MAX_SEGMENT_DEG = 0.25

COPIED = {
    "natural_earth_110m": ["ne_110m_admin_0_countries", "ne_110m_land", "ne_110m_coastline",
                           "ne_110m_admin_0_boundary_lines_land", "ne_110m_admin_1_states_provinces_lines"],
    "us_counties_5m": ["cb_2023_us_county_5m"],
    "natural_earth_10m": ["ne_10m_admin_1_states_provinces_lines"],
}
THINNED = {"natural_earth_10m": ["ne_10m_land", "ne_10m_coastline", "ne_10m_admin_0_boundary_lines_land"]}


def kept_indices(points, thinned):
    """Where each point of the thinned part stands in the original (thinning only drops points)."""
    indices, at = [], 0
    for p in thinned:
        while tuple(points[at]) != tuple(p):
            at += 1
        indices.append(at)
        at += 1
    return indices


def with_short_segments(points, indices):
    """Puts original points back into every kept segment longer than MAX_SEGMENT_DEG."""
    out = [indices[0]]
    for end in indices[1:]:
        start = out[-1]
        for i in range(start + 1, end):
            (x0, y0), (x1, y1) = points[out[-1]], points[i + 1]
            if max(abs(x1 - x0), abs(y1 - y0)) > MAX_SEGMENT_DEG:
                out.append(i)
        out.append(end)
    return out


def thin_part(points, closed):
    """One part thinned; a ring keeps at least four points (closed), a line at least two."""
    if len(points) < (5 if closed else 3):
        return points
    thinned = list(LineString(points).simplify(TOLERANCE_DEG, preserve_topology=False).coords)
    if len(thinned) < (4 if closed else 2):
        return points
    return [list(points[i]) for i in with_short_segments(points, kept_indices(points, thinned))]


def parts_of(shape):
    bounds = list(shape.parts) + [len(shape.points)]
    return [shape.points[bounds[i]:bounds[i + 1]] for i in range(len(shape.parts))]


def thin_layer(src, dst):
    reader = shapefile.Reader(str(src))
    closed = reader.shapeType == shapefile.POLYGON
    if reader.shapeType not in (shapefile.POLYGON, shapefile.POLYLINE):
        raise SystemExit("%s: only polygon and polyline layers are thinned" % src)
    before = after = 0
    with shapefile.Writer(str(dst), shapeType=reader.shapeType) as writer:
        writer.fields = reader.fields[1:]
        for shape_record in reader.iterShapeRecords():
            parts = [thin_part(p, closed) for p in parts_of(shape_record.shape)]
            before += len(shape_record.shape.points)
            after += sum(len(p) for p in parts)
            (writer.poly if closed else writer.line)(parts)
            writer.record(*shape_record.record)
    src_prj = Path(str(src) + ".prj")
    if src_prj.exists():
        shutil.copyfile(src_prj, str(dst) + ".prj")
    print("%s: %d -> %d points" % (dst.name, before, after))


def main():
    if len(sys.argv) not in (2, 3):
        raise SystemExit(__doc__)
    source = Path(sys.argv[1])
    out = Path(sys.argv[2]) if len(sys.argv) == 3 else Path(__file__).resolve().parent.parent / "assets" / "basemap"
    for folder in set(COPIED) | set(THINNED):
        shutil.rmtree(out / folder, ignore_errors=True)
    for folder, names in COPIED.items():
        (out / folder).mkdir(parents=True, exist_ok=True)
        for name in names:
            for ext in (".shp", ".shx", ".dbf", ".prj", ".cpg"):
                if (source / folder / (name + ext)).exists():
                    shutil.copyfile(source / folder / (name + ext), out / folder / (name + ext))
    for folder, names in THINNED.items():
        (out / folder).mkdir(parents=True, exist_ok=True)
        for name in names:
            thin_layer(source / folder / name, out / folder / name)


if __name__ == "__main__":
    main()
