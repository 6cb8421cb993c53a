#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>

#include "column_fixture.hpp"
#include "ombrix_sounding/native_table.hpp"

namespace ombrix_sounding::native_table {
namespace {

bool same_colour(Rgba a, Rgba b) { return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a; }

std::size_t count_color(const Canvas& c, Rgba color, std::uint32_t x0, std::uint32_t y0, std::uint32_t x1,
                        std::uint32_t y1) {
  std::size_t n = 0;
  for (std::uint32_t y = y0; y <= y1 && y < c.height; ++y) {
    for (std::uint32_t x = x0; x <= x1 && x < c.width; ++x) n += same_colour(c.get(x, y), color);
  }
  return n;
}

const Rgba kUntouched{1, 2, 3, 255};

struct Painted {
  bridge::NativeSounding sounding;
  Canvas sheet;
};

Painted paint_with(const bridge::SoundingMetadata& metadata) {
  auto column = testing::warm_sector_column();
  column.metadata = metadata;
  auto sounding = bridge::NativeSounding::from_column(column);
  EXPECT_TRUE(sounding.ok());
  Painted p{std::move(sounding).value(), Canvas::filled(2400, 1800, kUntouched)};
  repaint_sheet(p.sheet, p.sounding.profile, p.sounding.parameters, p.sounding.ecape, p.sounding.metadata);
  return p;
}

TEST(Locator, PointSampleMarkerSitsAtTheMapCentre) {
  bridge::SoundingMetadata m;
  m.latitude_deg = 40.0;
  m.longitude_deg = 262.5;  // 0..360 longitudes mark the same place as -97.5
  const Painted p = paint_with(m);
  const Canvas& c = p.sheet;
  EXPECT_TRUE(same_colour(c.get(1176, 44), palette::kBorder));
  EXPECT_TRUE(same_colour(c.get(1679, 603), palette::kBorder));
  EXPECT_TRUE(same_colour(c.get(1188, 98), palette::kRule));
  // The map is centred on the point: the disc's centre is at (1428, 339), ink ring at radius 12.
  EXPECT_TRUE(same_colour(c.get(1428, 339), palette::kAlertRed));
  EXPECT_TRUE(same_colour(c.get(1428 + 6, 339 + 6), palette::kAlertRed));
  EXPECT_FALSE(same_colour(c.get(1428 + 7, 339 + 7), palette::kAlertRed));
  EXPECT_TRUE(same_colour(c.get(1428 + 12, 339), palette::kInk));
  EXPECT_TRUE(same_colour(c.get(1428 - 18, 339), palette::kInk));
  EXPECT_TRUE(same_colour(c.get(1428, 339 + 18), palette::kInk));
  EXPECT_FALSE(same_colour(c.get(1428 - 19, 339), palette::kInk));
  // Basemap lines of the detailed set cross a map around Kansas.
  EXPECT_GT(count_color(c, Rgba{72, 82, 100, 255}, 1189, 99, 1666, 578) +
                count_color(c, Rgba{128, 143, 164, 255}, 1189, 99, 1666, 578),
            200u);
  // No box for a point sample.
  EXPECT_EQ(count_color(c, palette::kAlertOrange, 1189, 99, 1666, 578), 0u);
  // The summary panel is there too.
  EXPECT_TRUE(same_colour(c.get(1176, 604), palette::kBorder));
  EXPECT_TRUE(same_colour(c.get(1300, 652), palette::kRule));
}

// Samples just west of the date line: the map reaches past it, and the coastlines there (stored
// with longitudes from -180 to 180) are drawn on both sides of it, joined where they cross it;
// no piece of a line is drawn from the date line across the map to its western edge.
TEST(Locator, MapsAcrossTheDateLineDrawTheLandBeyondIt) {
  const auto is_basemap = [](Rgba p) { return same_colour(p, Rgba{72, 82, 100, 255}) || same_colour(p, Rgba{128, 143, 164, 255}); };
  struct Place {
    const char* name;
    double lat, lon;
  };
  for (const Place& place : {Place{"Chukotka", 65.3, 179.5}, Place{"Fiji", -16.6, 179.95}}) {
    bridge::SoundingMetadata m;
    m.latitude_deg = place.lat;
    m.longitude_deg = place.lon;
    const Canvas c = paint_with(m).sheet;
    // The eastern third of the map lies east of the date line.
    std::size_t east = 0;
    for (std::uint32_t y = 99; y <= 578; ++y) {
      for (std::uint32_t x = 1510; x <= 1666; ++x) east += is_basemap(c.get(x, y));
    }
    EXPECT_GT(east, 20u) << place.name;
    std::uint32_t longest = 0;
    for (std::uint32_t y = 99; y <= 578; ++y) {
      std::uint32_t run = 0;
      for (std::uint32_t x = 1189; x <= 1666; ++x) {
        run = is_basemap(c.get(x, y)) ? run + 1 : 0;
        longest = std::max(longest, run);
      }
    }
    EXPECT_LT(longest, 120u) << place.name << ": a line runs across the map";
  }
}

TEST(Locator, BoxMeanDrawsTheFootprint) {
  bridge::SoundingMetadata m;
  m.latitude_deg = 35.0;
  m.longitude_deg = -97.0;
  m.sample_method = "Box_Mean";
  m.box_radius_lat_deg = 0.25;
  m.box_radius_lon_deg = 0.25;
  const Painted p = paint_with(m);
  EXPECT_GT(count_color(p.sheet, palette::kAlertOrange, 1189, 99, 1666, 578), 400u);
}

TEST(Locator, WithoutALocationTheRegionKeepsTheSondrixPixels) {
  const Painted p = paint_with(bridge::SoundingMetadata{});
  EXPECT_EQ(count_color(p.sheet, kUntouched, 1176, 44, 1679, 603), 504u * 560u);
  EXPECT_TRUE(same_colour(p.sheet.get(1176, 604), palette::kBorder));
  EXPECT_TRUE(same_colour(p.sheet.get(1190, 1163), palette::kBorder));
}

TEST(Locator, APointBeyondTheMapsNorthEdgeGetsNoMarker) {
  bridge::SoundingMetadata m;
  m.latitude_deg = 89.5;
  m.longitude_deg = 10.0;
  const Painted p = paint_with(m);
  EXPECT_EQ(count_color(p.sheet, palette::kAlertRed, 1176, 44, 1679, 603), 0u);
  EXPECT_TRUE(same_colour(p.sheet.get(1188, 98), palette::kRule));
}

TEST(Locator, MarkerOutsideTheBoundsDrawsNothing) {
  Canvas c = Canvas::filled(2400, 1800, kUntouched);
  draw_locator_marker(c, MapBounds{-100, -90, 30, 40}, 41.0, -95.0);
  draw_locator_marker(c, MapBounds{-100, -90, 30, 40}, NAN, -95.0);
  EXPECT_EQ(count_color(c, kUntouched, 0, 0, 2399, 1799), 2400u * 1800u);
  hline(c, 2410, 2390, 5);
  vline(c, -1, 0, 10);
  EXPECT_TRUE(same_colour(c.get(2399, 5), palette::kInk));
  EXPECT_TRUE(same_colour(c.get(0, 0), kUntouched));
}

TEST(Sheet, SmallerCanvasIsLeftAsItIs) {
  auto sounding = bridge::NativeSounding::from_column(testing::warm_sector_column());
  ASSERT_TRUE(sounding.ok());
  const auto& s = sounding.value();
  Canvas small = Canvas::filled(1200, 900, kUntouched);
  repaint_sheet(small, s.profile, s.parameters, s.ecape, s.metadata);
  EXPECT_EQ(count_color(small, kUntouched, 0, 0, 1199, 899), 1200u * 900u);
}

TEST(Sheet, RenderFullPngIsAPng) {
  auto sounding = bridge::NativeSounding::from_column(testing::warm_sector_column());
  ASSERT_TRUE(sounding.ok());
  const auto png = sounding.value().render_full_png();
  ASSERT_GT(png.size(), 1000u);
  EXPECT_EQ(png[1], 'P');
  EXPECT_EQ(png[2], 'N');
  // IHDR width and height.
  const auto be32 = [&](std::size_t at) {
    return std::uint32_t{png[at]} << 24 | std::uint32_t{png[at + 1]} << 16 | std::uint32_t{png[at + 2]} << 8 | png[at + 3];
  };
  EXPECT_EQ(be32(16), 2400u);
  EXPECT_EQ(be32(20), 1800u);
}

}  // namespace
}  // namespace ombrix_sounding::native_table

namespace ombrix_sounding::native_table {
namespace {

// Rows of the map frame painted in the graticule colour along one column.
std::vector<std::uint32_t> graticule_rows(const Canvas& c, std::uint32_t x) {
  std::vector<std::uint32_t> rows;
  for (std::uint32_t y = 100; y < 578; ++y) {
    if (same_colour(c.get(x, y), palette::kRule)) rows.push_back(y);
  }
  return rows;
}

TEST(Locator, AspectStepWidensTheHeightAtSixtyNorth) {
  bridge::SoundingMetadata m;
  m.latitude_deg = 60.0;
  m.longitude_deg = -30.0;  // open ocean: no basemap line crosses the column looked at
  const Painted p = paint_with(m);
  // h = 0.5 x 2.5 / (480 / 482) = 1.2552 and a 1-degree graticule: 61 N maps to
  // row round(98 + 482 x 0.2552 / 2.5104) = 147 and 59 N to 531 (146 and 532
  // without the aspect step).
  const auto rows = graticule_rows(p.sheet, 1200);
  EXPECT_EQ(rows, (std::vector<std::uint32_t>{147, 339, 531}));
}

TEST(Locator, SampleMethodAloneSelectsBoxModeWithoutARectangle) {
  const auto caption_ink = [](const Canvas& c) {
    std::size_t n = 0;
    for (std::uint32_t y = 576; y < 600; ++y) {
      for (std::uint32_t x = 1190; x < 1300; ++x) n += !same_colour(c.get(x, y), palette::kPanel) && !same_colour(c.get(x, y), palette::kRule);
    }
    return n;
  };
  bridge::SoundingMetadata m;
  m.latitude_deg = 35.0;
  m.longitude_deg = -97.0;
  m.sample_method = "BOX-MEAN";
  const Painted box = paint_with(m);
  m.sample_method = "box mean";
  const Painted point = paint_with(m);
  EXPECT_EQ(count_color(box.sheet, palette::kAlertOrange, 1189, 99, 1666, 578), 0u);
  // "box mean" is a shorter caption than "point sample".
  EXPECT_LT(caption_ink(box.sheet), caption_ink(point.sheet));
}

}  // namespace
}  // namespace ombrix_sounding::native_table

