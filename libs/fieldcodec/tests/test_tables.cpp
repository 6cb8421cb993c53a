// Code table names, including the fallbacks.
#include <gtest/gtest.h>

#include <string>

#include "fieldcodec/grib2/tables.hpp"

namespace {

using fieldcodec::grib2::tables::level_name;
using fieldcodec::grib2::tables::parameter_name;

TEST(Tables, ParameterNames) {
  struct Case {
    // Plain int makes the failure text print numbers; an 8-bit type would stream as a character.
    // The casts below narrow them for the call.
    int discipline, category, number;
    std::string name;
  };
  // The cases sit on the edges of the tables: in category 0, number 32 has a name and 33 has none,
  // and 204 has one while 205 has none. Numbers 16 and 192 share a name, and categories without a
  // table give "Unknown".
  const Case cases[] = {
      {0, 0, 0, "Temperature"},
      {0, 0, 16, "Snow Phase Change Heat Flux"},
      {0, 0, 192, "Snow Phase Change Heat Flux"},
      {0, 0, 32, "Wet-Bulb Potential Temperature"},
      {0, 0, 204, "Tropical Cyclone Heat Potential"},
      {0, 0, 33, "Unknown"},
      {0, 0, 205, "Unknown"},
      {0, 1, 13, "Water Equivalent of Accumulated Snow Depth"},
      {0, 1, 14, "Unknown"},
      {0, 1, 192, "Categorical Rain (yes=1; no=0)"},
      {0, 2, 22, "Wind Speed (Gust)"},
      {0, 6, 2, "Unknown"},
      {0, 7, 8, "Storm Relative Helicity"},
      {1, 0, 0, "Unknown"},
      {2, 0, 1, "Unknown"},
      {3, 192, 7, "Simulated Brightness Temperature for GOES 11, Channel 3"},
      {10, 0, 3, "Significant Height of Combined Wind Waves and Swell"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(parameter_name(static_cast<std::uint8_t>(c.discipline), static_cast<std::uint8_t>(c.category),
                             static_cast<std::uint8_t>(c.number)),
              c.name)
        << c.discipline << "," << c.category << "," << c.number;
}

TEST(Tables, LevelNames) {
  // The names are C strings, so STREQ compares their characters, not their addresses.
  EXPECT_STREQ(level_name(1), "Ground or Water Surface");
  EXPECT_STREQ(level_name(4), "Level of 0\u00B0C Isotherm");
  EXPECT_STREQ(level_name(100), "Isobaric Surface");
  EXPECT_STREQ(level_name(243), "Convective Cloud Top Level");
  // Codes without a name return this text, never a null pointer, in both cases tested.
  EXPECT_STREQ(level_name(0), "Unknown Level Type");
  EXPECT_STREQ(level_name(110), "Unknown Level Type");
}

}  // namespace
