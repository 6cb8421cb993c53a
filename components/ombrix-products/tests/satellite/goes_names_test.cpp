// GOES-R satellite names, archive file names and time tokens.
#include <gtest/gtest.h>

#include <chrono>

#include "ombrix_products/satellite/abi.hpp"
#include "ombrix_products/satellite/goes.hpp"

namespace {

namespace goes = ombrix_products::satellite::goes;
namespace netcdf = ombrix_products::satellite::netcdf;
namespace geostationary = ombrix_products::satellite::geostationary;
namespace sabi = ombrix_products::satellite::abi;
using goes::GoesParseError;
using goes::GoesSatellite;
using namespace std::chrono;

// Builds the expected time from calendar parts. The last argument is in milliseconds while file
// names carry tenths of a second, so a final digit of 4 is written here as 400.
goes::UtcMillis utc(int y, unsigned m, unsigned d, int hh, int mm, int ss, int ms) {
  return sys_days(year(y) / month(m) / day(d)) + hours(hh) + minutes(mm) + seconds(ss) + milliseconds(ms);
}

// Returns the display text of a GoesParseError, or "<no error>" when the call returns. Other
// exceptions pass through and fail the test, so a case also proves the type of the error.
template <class F>
std::string parse_failure_of(F&& f) {
  try {
    f();
  } catch (const GoesParseError& e) {
    return e.display();
  }
  return "<no error>";
}

// Parsing a satellite never fails. The four known satellites reduce to their short names; other
// text becomes Other and keeps its trimmed, upper-cased form, so "goes20" stays "GOES20" and is
// not shortened to "G20". Empty text is Other as well.
TEST(GoesNames, SatelliteTexts) {
  struct Case {
    const char* text;
    std::string short_name;
    GoesSatellite::Kind kind;
  };
  const Case cases[] = {
      {"G19", "G19", GoesSatellite::Kind::G19},     {"goes-19", "G19", GoesSatellite::Kind::G19},
      {"GOES19", "G19", GoesSatellite::Kind::G19},  {" Goes-19\n", "G19", GoesSatellite::Kind::G19},
      {"goes18", "G18", GoesSatellite::Kind::G18},  {" g18 ", "G18", GoesSatellite::Kind::G18},
      {"GOES-16", "G16", GoesSatellite::Kind::G16}, {"g17", "G17", GoesSatellite::Kind::G17},
      {"G20", "G20", GoesSatellite::Kind::Other},   {"goes20", "GOES20", GoesSatellite::Kind::Other},
      {"", "", GoesSatellite::Kind::Other},
      // No-break spaces (U+00A0, U+3000) are white space too; the letters inside are not touched.
      {"\xC2\xA0g16\xE3\x80\x80", "G16", GoesSatellite::Kind::G16},
      {"g\xC3\xA9", "G\xC3\xA9", GoesSatellite::Kind::Other},
  };
  for (const auto& c : cases) {
    const auto s = GoesSatellite::parse(c.text);
    EXPECT_EQ(s.as_str(), c.short_name) << c.text;
    EXPECT_EQ(s.kind(), c.kind) << c.text;
  }
}

TEST(GoesNames, FileNamesParse) {
  // A folder in front, a missing .nc extension and a trailing slash must all lead to the same
  // name.
  for (const char* path : {"/data/OR_ABI-L2-CMIPC-M6C02_G16_s20240011200204_e20240011202577_c20240011203040.nc",
                           "OR_ABI-L2-CMIPC-M6C02_G16_s20240011200204_e20240011202577_c20240011203040",
                           "/data/OR_ABI-L2-CMIPC-M6C02_G16_s20240011200204_e20240011202577_c20240011203040.nc/"}) {
    const auto name = goes::parse_goes_abi_filename(path);
    EXPECT_EQ(name.product, "ABI-L2-CMIPC") << path;
    EXPECT_EQ(name.mode, 6);
    EXPECT_EQ(name.channel, 2);
    EXPECT_EQ(name.satellite.kind(), GoesSatellite::Kind::G16);
    // The token s20240011200204 splits into year 2024, day 001, 12:00:20 and tenth 4, hence 400
    // ms.
    EXPECT_EQ(name.start, utc(2024, 1, 1, 12, 0, 20, 400));
    EXPECT_EQ(name.end, utc(2024, 1, 1, 12, 2, 57, 700));
    EXPECT_EQ(name.created, utc(2024, 1, 1, 12, 3, 4, 0));
  }
  const auto name =
      goes::parse_goes_abi_filename("OR_ABI-L2-CMIPC-M6C13_G18_s20232451801170_e20232451803543_c20232451804022.nc");
  // Day 245 of 2023 is 2 September: August ends on day 243 in a year that is not a leap year.
  EXPECT_EQ(name.start, utc(2023, 9, 2, 18, 1, 17, 0));
  EXPECT_EQ(name.end, utc(2023, 9, 2, 18, 3, 54, 300));
  EXPECT_EQ(name.created, utc(2023, 9, 2, 18, 4, 2, 200));
  EXPECT_EQ(name.channel, 13);
  // Pieces after the sixth are ignored; a GLM name has neither mode nor channel.
  const auto glm = goes::parse_goes_abi_filename("OR_GLM-L2-LCFA_G16_s20241222000000_e20241222000200_c2024122200021"
                                                 "2_extra.nc");
  // The product id has no mode suffix, so it is kept whole, and the two optional members stay
  // empty instead of holding zero.
  EXPECT_EQ(glm.product, "GLM-L2-LCFA");
  EXPECT_FALSE(glm.mode);
  EXPECT_FALSE(glm.channel);
}

TEST(GoesNames, FileNameFailures) {
  // Begins with the satellite piece, "_G18", which is four characters long. The case using
  // substr(4) cuts that off and writes its own, leaving an empty product piece between two
  // underscores; that is accepted.
  const std::string tail = "_G18_s20232451801170_e20232451803543_c20232451804022";
  struct Case {
    std::string path;
    std::string message;
  };
  // The missing-piece messages quote the name without folder or .nc, while the timestamp messages
  // quote the single token. A path with no file name, such as "/data/..", gets the same message as
  // one with bytes that are not UTF-8.
  const Case cases[] = {
      {"XX_ABI-L2-CMIPC-M6C13" + tail + ".nc",
       "GOES filename missing OR product prefix: XX_ABI-L2-CMIPC-M6C13" + tail},
      {"OR_ABI-L2-CMIPC-M6C13_G18_s20232451801170_e20232451803543",
       "GOES filename missing created time: OR_ABI-L2-CMIPC-M6C13_G18_s20232451801170_e20232451803543"},
      {"OR", "GOES filename missing product id: OR"},
      {"OR_X", "GOES filename missing satellite id: OR_X"},
      {"OR_X_G16.nc", "GOES filename missing start time: OR_X_G16"},
      {"OR_X_G16_s20232451801170", "GOES filename missing end time: OR_X_G16_s20232451801170"},
      // A trailing '_' is an empty piece: present, and failing where it is parsed.
      {"OR_X_G16_s20232451801170_e20232451803543_", "GOES timestamp missing prefix: "},
      {"OR__G18" + tail.substr(4), "<no error>"},
      {"/data/..", "GOES filename is not valid UTF-8"},
      {"", "GOES filename is not valid UTF-8"},
      {"/", "GOES filename is not valid UTF-8"},
      {"OR_X_G16_\xFF_e_c", "GOES filename is not valid UTF-8"},
      {"OR_X_G16_s2023245180117_e20232451803543_c20232451804022", "GOES timestamp too short: s2023245180117"},
      {"OR_X_G16_s20232451801170_e20233661803543_c20232451804022",
       "invalid GOES day-of-year timestamp: e20233661803543"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_failure_of([&] { goes::parse_goes_abi_filename(c.path); }), c.message) << c.path;
  }
}

// After the prefix letter come fourteen characters: year 4, day 3, hour 2, minute 2, second 2,
// tenth 1. The prefix is checked before the length, which is why an empty token reports a missing
// prefix. Length counts bytes, so twelve digits and a two-byte "é" are long enough and fail later,
// as a component.
TEST(GoesNames, Timestamps) {
  struct Case {
    const char* token;
    std::string message;  // empty: parses
  };
  // Day 000 is refused, and day 366 passes in 2024 but not in 2023. Hour 24, minute 60 and second
  // 60 are refused, so there is no room for a leap second.
  const Case cases[] = {
      {"s20232451801170", ""},
      {"s2023245180117", "GOES timestamp too short: s2023245180117"},
      {"x20232451801170", "GOES timestamp missing prefix: x20232451801170"},
      {"", "GOES timestamp missing prefix: "},
      {"s20230001801170", "invalid GOES day-of-year timestamp: s20230001801170"},
      {"s20233661801170", "invalid GOES day-of-year timestamp: s20233661801170"},
      {"s20243661801170", ""},
      {"s20232452401170", "invalid GOES timestamp clock: s20232452401170"},
      {"s20232451860170", "invalid GOES timestamp clock: s20232451860170"},
      {"s20232451801600", "invalid GOES timestamp clock: s20232451801600"},
      {"s2023245180117x", "invalid GOES timestamp component in s2023245180117x"},
      {"s202324518011709999", ""},
      {"e20232451801179", ""},
      {"s2023a451801170", "invalid GOES timestamp component in s2023a451801170"},
      {"s2023+451801170", ""},                                                     // "+45": day 45
      {"s2023++51801170", "invalid GOES timestamp component in s2023++51801170"},
      {"s2023-451801170", "invalid GOES timestamp component in s2023-451801170"},  // only the year is signed
      // A cut inside a multi-byte character (the second byte of 'é' lands in the tenths).
      {"s202324518011\xC3\xA9", "invalid GOES timestamp component in s202324518011\xC3\xA9"},
      {"s20232451801170\xC3\xA9", ""},  // beyond the fourteenth byte: ignored
      {"\xC3\xA9" "20232451801170", "GOES timestamp missing prefix: \xC3\xA9" "20232451801170"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_failure_of([&] { goes::parse_goes_timestamp(c.token); }), c.message.empty() ? "<no error>" : c.message)
        << c.token;
  }
  // Day 366 of 2024 is 31 December, and day 60 of 2000 is 29 February, since 2000 is a leap year
  // under the 400-year rule.
  EXPECT_EQ(goes::parse_goes_timestamp("s20243661801170"), utc(2024, 12, 31, 18, 1, 17, 0));
  EXPECT_EQ(goes::parse_goes_timestamp("e20232451801179"), utc(2023, 9, 2, 18, 1, 17, 900));
  EXPECT_EQ(goes::parse_goes_timestamp("c20000600000000"), utc(2000, 2, 29, 0, 0, 0, 0));
  // A sign takes one of the year's four characters.
  EXPECT_EQ(goes::parse_goes_timestamp("s+2020010000000"), utc(202, 1, 1, 0, 0, 0, 0));
  // The year piece is "-001", giving year -1, and the day piece is the following "001".
  EXPECT_EQ(goes::parse_goes_timestamp("s-0010010000000"), utc(-1, 1, 1, 0, 0, 0, 0));
}

TEST(GoesNames, ProductModeChannel) {
  using R = std::tuple<std::string, std::optional<std::uint8_t>, std::optional<std::uint8_t>>;
  // The mode suffix must be looked for from the end: "ABI-L2-MCMIPF-M6" already contains "-M" at
  // the start of MCMIPF, and splitting there would lose part of the product.
  EXPECT_EQ(goes::parse_product_mode_channel("ABI-L2-CMIPC-M6C13"), R("ABI-L2-CMIPC", 6, 13));
  EXPECT_EQ(goes::parse_product_mode_channel("ABI-L2-MCMIPF-M6"), R("ABI-L2-MCMIPF", 6, std::nullopt));
  EXPECT_EQ(goes::parse_product_mode_channel("GLM-L2-LCFA"), R("GLM-L2-LCFA", std::nullopt, std::nullopt));
  // A "C" without a usable number leaves the channel empty but keeps the product and mode. In the
  // next case 256 does not fit in eight bits, so the channel is empty there too, not 0.
  EXPECT_EQ(goes::parse_product_mode_channel("X-M6C"), R("X", 6, std::nullopt));
  EXPECT_EQ(goes::parse_product_mode_channel("X-M+3C256"), R("X", 3, std::nullopt));
  // Without an upper-case "-M" and a number the text is returned whole, including a trailing
  // hyphen.
  EXPECT_EQ(goes::parse_product_mode_channel("X-"), R("X-", std::nullopt, std::nullopt));
  EXPECT_EQ(goes::parse_product_mode_channel("X-m6"), R("X-m6", std::nullopt, std::nullopt));
}

// The sector comes from the end of the product name, whatever its letter case: C, F, M1, M2 or a
// bare M. A product that fits none of these becomes Other and carries its text unchanged, so
// "glm-l2-lcfa" is not upper-cased.
TEST(GoesNames, Sectors) {
  using sabi::AbiSector;
  EXPECT_EQ(sabi::sector_from_product("ABI-L2-CMIPC"), AbiSector(AbiSector::Kind::Conus));
  EXPECT_EQ(sabi::sector_from_product("ABI-L2-CMIPF"), AbiSector(AbiSector::Kind::FullDisk));
  EXPECT_EQ(sabi::sector_from_product("ABI-L2-CMIPM1"), AbiSector(AbiSector::Kind::Mesoscale1));
  EXPECT_EQ(sabi::sector_from_product("abi-l2-cmipm2"), AbiSector(AbiSector::Kind::Mesoscale2));
  EXPECT_EQ(sabi::sector_from_product("ABI-L2-CMIPM"), AbiSector(AbiSector::Kind::Mesoscale));
  EXPECT_EQ(sabi::sector_from_product("glm-l2-lcfa"), AbiSector(AbiSector::Kind::Other, "glm-l2-lcfa"));
  EXPECT_EQ(sabi::sector_from_product(""), AbiSector(AbiSector::Kind::Other, ""));
}

}  // namespace
