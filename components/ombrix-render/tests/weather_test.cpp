/*
 * Pins the colour palettes, contour scales and product tables of the weather module to fixed
 * values. Palettes are checked first, by size and end colours, then the preset scales that pair
 * level lists with colours, then the slugs, titles and tick steps of products. The expected values
 * are literals, so a change to a table in the module has to be matched here. The tests share no
 * state and can run in any order.
 */
#include <gtest/gtest.h>

#include "ombrix_render/weather.hpp"

namespace ombrix_render::weather {
namespace {

TEST(WeatherPalettes, SizesAndEndColours) {
  struct Case {
    WeatherPalette palette;
    std::size_t size;
    const char* first;
    const char* last;
  };
  const Case cases[] = {
      {WeatherPalette::Cape, 80, "#ffffff", "#bc9195"},
      {WeatherPalette::ThreeCape, 100, "#ffffff", "#bc9195"},
      {WeatherPalette::Ehi, 160, "#ffffff", "#bc9195"},
      {WeatherPalette::Uh, 80, "#ffffff", "#b2445a"},
      {WeatherPalette::LapseRate, 80, "#ffffff", "#da99e7"},
      {WeatherPalette::MlMetric, 70, "#ffffff", "#bc9195"},
      {WeatherPalette::CapeRatio, 11, "#7f1d1d", "#15803d"},
      {WeatherPalette::Reflectivity, 27, "#ffffff", "#e8e8e8"},
      {WeatherPalette::Winds, 60, "#ffffff", "#a05a0a"},
      {WeatherPalette::Temperature, 180, "#2b5d7e", "#454844"},
      {WeatherPalette::Dewpoint, 130, "#996f4f", "#a27382"},
      {WeatherPalette::Rh, 100, "#a5734d", "#28588c"},
      {WeatherPalette::RelVort, 100, "#323232", "#91fffd"},
      {WeatherPalette::TemperatureAdvection, 9, "#0b3c5d", "#8f2d1f"},
      {WeatherPalette::SimIr, 130, "#7f017f", "#000000"},
      {WeatherPalette::GeopotAnomaly, 100, "#c9f2fc", "#ddd5cf"},
      {WeatherPalette::Precip, 1500, "#ffffff", "#542f17"},
  };
  // The enumerator's number is traced because a scoped enum has no stream output of its own. The
  // size is asserted before front() and back() are read, since both are undefined on an empty
  // palette.
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.palette));
    const auto p = weather_palette(c.palette);
    ASSERT_EQ(p.size(), c.size);
    EXPECT_EQ(p.front(), Color::from_hex(c.first));
    EXPECT_EQ(p.back(), Color::from_hex(c.last));
    for (const auto& col : p) ASSERT_EQ(col.a, 255);
  }
  // Kept out of the table above because its colours are not opaque: the first is fully transparent
  // and the second has alpha 96.
  const auto shaded = weather_palette(WeatherPalette::ShadedOverlay);
  ASSERT_EQ(shaded.size(), 2u);
  EXPECT_EQ(shaded[0].a, 0);
  EXPECT_EQ(shaded[1].a, 96);
}

TEST(WeatherPalettes, HelpersAndCroppedTemperature) {
  // The two arguments add up to the palette's size: 45 + 25 = 70 colours.
  EXPECT_EQ(dewpoint(45, 25).size(), 70u);
  EXPECT_EQ(winds_palette_segments(7).size(), 7u);
  // (32, 95) F covers stops 9 to 15.
  const auto cropped = temperature_palette_cropped_f(std::make_pair(32.0, 95.0), 2);
  EXPECT_EQ(cropped.front(), Color::from_hex("#0f5575"));
  EXPECT_EQ(cropped.back(), Color::from_hex("#b28f85"));
  // A range wider than the palette's own is held to its ends, so these are the same two colours
  // the table above lists for Temperature.
  const auto all = temperature_palette_cropped_f(std::make_pair(-100.0, 200.0), 2);
  EXPECT_EQ(all.front(), Color::from_hex("#2b5d7e"));
  EXPECT_EQ(all.back(), Color::from_hex("#454844"));
  // A range given high to low is refused with an exception, not swapped.
  EXPECT_THROW(temperature_palette_cropped_f(std::make_pair(100.0, -50.0), 4), std::invalid_argument);
  EXPECT_EQ(weather_palette_from_name("rel_vort"), WeatherPalette::RelVort);
  // The name lookup does not cover every palette: CapeRatio exists as an enumerator, yet its name
  // finds nothing.
  EXPECT_FALSE(weather_palette_from_name("cape_ratio"));
}

TEST(WeatherPresets, LevelCountsByRepeatedAddition) {
  struct Case {
    WeatherPreset preset;
    std::size_t levels;
    std::size_t colors;
    ExtendMode extend;
    double last;
  };
  // The colour count need not be one less than the level count. Cape has 81 levels and 80 colours,
  // one per interval, but ThreeCape has 71 levels and 100 colours, and Cin 13 and 80.
  const Case cases[] = {
      {WeatherPreset::Cape, 81, 80, ExtendMode::Max, 8000},
      {WeatherPreset::ThreeCape, 71, 100, ExtendMode::Max, 500},
      {WeatherPreset::Cin, 13, 80, ExtendMode::Min, 0},
      {WeatherPreset::Lcl, 21, 80, ExtendMode::Max, 4000},
      {WeatherPreset::Lfc, 11, 80, ExtendMode::Max, 5000},
      {WeatherPreset::El, 16, 80, ExtendMode::Max, 15000},
      {WeatherPreset::Srh, 101, 100, ExtendMode::Max, 1000},
      {WeatherPreset::Stp, 101, 100, ExtendMode::Max, 9.99999999999998},
      {WeatherPreset::Scp, 11, 80, ExtendMode::Max, 10},
      {WeatherPreset::Ehi, 91, 160, ExtendMode::Max, 16.0},
      {WeatherPreset::CapeRatio, 23, 11, ExtendMode::Max, 1.1000000000000003},
      {WeatherPreset::Uh, 61, 80, ExtendMode::Max, 400},
      {WeatherPreset::LapseRate, 81, 80, ExtendMode::Both, 10.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.preset));
    const auto s = preset_scale(c.preset);
    EXPECT_EQ(s.levels.size(), c.levels);
    EXPECT_EQ(s.colors.size(), c.colors);
    EXPECT_EQ(s.extend, c.extend);
    // The tolerance accepts 10 as well as 9.99999999999998; the exact checks after the loop tell
    // them apart.
    EXPECT_NEAR(s.levels.back(), c.last, 1e-9);
    EXPECT_FALSE(s.mask_below);
  }
  // Levels come from adding the step again and again, so rounding error builds up. A hundred
  // additions of 0.1 end at 9.99999999999998, whereas 100 * 0.1 gives exactly 10. Computing levels
  // by multiplication would therefore fail the last-level check, though level 3 is
  // 0.30000000000000004 either way.
  const auto stp = preset_scale(WeatherPreset::Stp);
  EXPECT_EQ(stp.levels[2], 0.2);
  EXPECT_EQ(stp.levels[3], 0.30000000000000004);
  EXPECT_EQ(stp.levels.back(), 9.99999999999998);
  EXPECT_EQ(preset_scale(WeatherPreset::CapeRatio).levels.back(), 1.1000000000000003);
}

TEST(WeatherPresets, ConcatRangesDropsTheSeam) {
  // Each range stops short of its end value: 0 to 1.9 gives 20 levels and 2 to 16.0 gives 71, so
  // 91 in all, with 2 present once. The Ehi preset has the same count and last level.
  const auto v = concat_ranges({0, 2, 0.1}, {2, 16.2, 0.2});
  ASSERT_EQ(v.size(), 91u);
  EXPECT_NEAR(v[19], 1.9, 1e-9);
  // Exact, because index 20 is the second range's start and not a running sum; 1.9 before it is a
  // sum and needs the tolerance.
  EXPECT_EQ(v[20], 2.0);
}

TEST(DerivedPresets, ScalesAndReversedAdvectionPalette) {
  const auto li = preset_scale(DerivedScalePreset::LiftedIndex);
  EXPECT_EQ(li.levels.size(), 13u);
  // This is the last colour of the TemperatureAdvection palette, so finding it in front shows the
  // order is reversed.
  EXPECT_EQ(li.colors.front(), Color::from_hex("#8f2d1f"));
  EXPECT_EQ(li.extend, ExtendMode::Both);
  EXPECT_EQ(preset_scale(DerivedScalePreset::BulkShear).colors.size(), 60u);
  const auto at = preset_scale(DerivedScalePreset::ApparentTemperature);
  EXPECT_EQ(at.levels.size(), 16u);
  EXPECT_EQ(at.levels.back(), 45.0);
}

TEST(ProductTables, SlugsTitlesTicks) {
  EXPECT_EQ(product_info(WeatherProduct::Srh01km).slug, "srh1");
  EXPECT_EQ(product_info(WeatherProduct::EcapeEhi03kmExp).title, "ECAPE EHI 0-3 KM (EXP)");
  EXPECT_EQ(product_info(WeatherProduct::El).tick_step, 1000.0);
  EXPECT_EQ(product_info(WeatherProduct::EcapeStpExp).slug, "ecape_stp");
  // Having ECAPE or CAPE in the name is not enough to count as a ratio product, as the second case
  // shows.
  EXPECT_TRUE(is_cape_ratio_product(WeatherProduct::SbEcapeDerivedCapeRatio));
  EXPECT_FALSE(is_cape_ratio_product(WeatherProduct::Sbncape));
  EXPECT_EQ(product_info(DerivedProduct::WindChill).title, "WIND CHILL");
}

}  // namespace
}  // namespace ombrix_render::weather
