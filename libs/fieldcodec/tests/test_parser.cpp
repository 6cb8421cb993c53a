// The message parser on hand-made buffers: scanning, section walk, repeated sections, failures.
#include <gtest/gtest.h>

#include "fieldcodec/grib2/parser.hpp"
#include "grib_builder.hpp"

namespace {

using namespace fieldcodec_test;
using fieldcodec::GribError;
using fieldcodec::grib2::parser::Grib2File;

// There is no section 6 here, so a field built from this has no bitmap unless the message supplies
// one. The four data bytes are one 8-bit value for each point of a 2 x 2 grid.
Buffer simple_field(std::uint8_t category = 0, std::uint8_t number = 0) {
  return concat({section4(category, number), section5(0, 4, 1.0f, 0, 0, 8), section7({1, 2, 3, 4})});
}

Buffer one_message() {
  return message({section1(2024, 5, 17, 12, 30, 15), section3_latlon(2, 2, 50, 10, 49, 11), simple_field()});
}

// Returns the text of the failure so that callers can compare it whole. A buffer that parses gives
// "no error", which then fails the comparison; an exception of another type is not caught and
// fails the test itself.
std::string parse_error(const Buffer& bytes) {
  try {
    Grib2File::from_bytes(bytes);
  } catch (const GribError& e) {
    EXPECT_EQ(e.kind(), GribError::Kind::Parse);
    return e.what();
  }
  return "no error";
}

TEST(Parser, BuffersWithoutMessagesGiveNoFields) {
  EXPECT_TRUE(Grib2File::from_bytes(Buffer{}).messages.empty());
  // Fifteen bytes are one short of the 16-byte indicator, so no message can start here even though
  // the bytes begin like one.
  EXPECT_TRUE(Grib2File::from_bytes(Buffer(15, 'G')).messages.empty());
  EXPECT_TRUE(Grib2File::from_bytes(Buffer(100, 'x')).messages.empty());
}

TEST(Parser, ReadsTheSectionsOfOneField) {
  const auto file = Grib2File::from_bytes(one_message());
  ASSERT_EQ(file.messages.size(), 1u);
  const auto& m = file.messages[0];
  EXPECT_EQ(m.reference_time.to_string(), "2024-05-17T12:30:15");
  EXPECT_EQ(m.grid.template_number, 0);
  EXPECT_EQ(m.grid.nx, 2u);
  EXPECT_EQ(m.grid.ny, 2u);
  EXPECT_DOUBLE_EQ(m.grid.la1, 50.0);
  EXPECT_DOUBLE_EQ(m.grid.lo2, 11.0);
  EXPECT_EQ(m.grid.shape_of_earth, 6);
  // one_message passes neither this 6 nor the earth shape above; both come from the section
  // builders, so changing those builders breaks these lines.
  EXPECT_EQ(m.product.forecast_time, 6u);
  EXPECT_EQ(m.data_representation.bits_per_value, 8);
  EXPECT_EQ(m.data_representation.reference_value, 1.0f);
  EXPECT_EQ(m.data, (Buffer{1, 2, 3, 4}));
  EXPECT_FALSE(m.bitmap.has_value());
}

// view_bytes leaves the packed data in the caller's buffer; from_bytes copies it, and so does
// copying an owning message, while a copied view still points into the buffer.
TEST(Parser, ViewedMessagesDecodeFromTheCallersBuffer) {
  // The buffer has to outlive viewed, whose messages point into it.
  const Buffer bytes = one_message();
  const auto viewed = Grib2File::view_bytes(bytes);
  const auto owned = Grib2File::from_bytes(bytes);
  ASSERT_EQ(viewed.messages.size(), 1u);
  const auto inside = [&](const std::uint8_t* p) { return p >= bytes.data() && p < bytes.data() + bytes.size(); };
  EXPECT_TRUE(viewed.messages[0].data.is_borrowed());
  EXPECT_TRUE(inside(viewed.messages[0].data.data()));
  EXPECT_FALSE(inside(owned.messages[0].data.data()));
  EXPECT_EQ(viewed.messages[0].data, owned.messages[0].data);
  EXPECT_EQ(viewed.messages[0].grid, owned.messages[0].grid);

  const auto copy = owned.messages[0];
  // A different address with equal bytes shows that the copy owns its own storage.
  EXPECT_NE(copy.data.data(), owned.messages[0].data.data());
  EXPECT_EQ(copy.data, (Buffer{1, 2, 3, 4}));
  auto moved = copy;
  const auto from = std::move(moved);
  EXPECT_EQ(from.data, (Buffer{1, 2, 3, 4}));
  EXPECT_TRUE(inside(Grib2File::view_bytes(bytes).messages[0].data.data()));
  const auto viewed_copy = viewed.messages[0];
  // Copying a borrowed message copies the pointer only, so the copy depends on the buffer's
  // lifetime just as the original does.
  EXPECT_EQ(viewed_copy.data.data(), viewed.messages[0].data.data());
}

TEST(Parser, SkipsJunkAroundMessagesAndKeepsTheirOrder) {
  const Buffer first = message({section3_latlon(2, 2, 0, 0, 1, 1), simple_field(0, 1)});
  const Buffer second = message({section3_latlon(2, 2, 0, 0, 1, 1), simple_field(0, 2)});
  // The junk covers three places: 7 bytes in front put the first message at an odd offset, zeros
  // separate the two, and the tail of G bytes is too short for an indicator.
  const auto file = Grib2File::from_bytes(concat({Buffer(7, 'x'), first, Buffer(3, 0), second, Buffer(15, 'G')}));
  ASSERT_EQ(file.messages.size(), 2u);
  EXPECT_EQ(file.messages[0].product.parameter_number, 1);
  EXPECT_EQ(file.messages[1].product.parameter_number, 2);
  // Neither message has a section 1, so the reference time keeps its default.
  EXPECT_EQ(file.messages[0].reference_time.to_string(), "2000-01-01T00:00:00");
}

TEST(Parser, RepeatedSectionsGiveOneFieldPerSection4) {
  // One octet holds eight points, most significant bit first: 10100000 marks points 0 and 2 as
  // present. The parser expands it to one byte per point.
  const Buffer bitmap = section6(0, {0b10100000});
  // 1 3 4 5 6 7 4 5 6(254) 7: shared grid and time, the second field reuses the bitmap
  auto file = Grib2File::from_bytes(message({section1(2023, 1, 2), section3_latlon(4, 2, 0, 0, 1, 3),
                                             section4(0, 1), section5(0, 1, 0, 0, 0, 8), bitmap, section7({9}),
                                             section4(0, 2), section5(0, 1, 0, 0, 0, 8), section6(254),
                                             section7({8})}));
  ASSERT_EQ(file.messages.size(), 2u);
  EXPECT_EQ(file.messages[0].grid, file.messages[1].grid);
  EXPECT_EQ(file.messages[1].reference_time.to_string(), "2023-01-02T00:00:00");
  ASSERT_TRUE(file.messages[1].bitmap.has_value());
  // Indicator 254 carries no bits of its own; these are the ones expanded from the first field's
  // section 6.
  EXPECT_EQ(*file.messages[1].bitmap, (Buffer{1, 0, 1, 0, 0, 0, 0, 0}));
  EXPECT_EQ(file.messages[1].data, Buffer{8});

  // 3 4 5 6 7 3 4 5 6 7: each field keeps its own grid; indicator 255 means no bitmap
  file = Grib2File::from_bytes(message({section3_latlon(2, 1, 0, 0, 0, 1), section4(0, 1),
                                        section5(0, 1, 0, 0, 0, 8), bitmap, section7({1}),
                                        section3_latlon(3, 1, 0, 0, 0, 2), section4(0, 2),
                                        section5(0, 1, 0, 0, 0, 8), section6(255), section7({2})}));
  ASSERT_EQ(file.messages.size(), 2u);
  // The second section 3 must not change the grid already given to the first field.
  EXPECT_EQ(file.messages[0].grid.nx, 2u);
  EXPECT_EQ(file.messages[1].grid.nx, 3u);
  EXPECT_TRUE(file.messages[0].bitmap.has_value());
  // Indicator 255 has to drop the bitmap defined earlier in the same message, not leave it in
  // force.
  EXPECT_FALSE(file.messages[1].bitmap.has_value());
}

TEST(Parser, ProductDefinitionMembers) {
  struct Case {
    // The value is divided by ten to the power of this factor: 85000 with 2 is 850. Octet 255
    // counts as -1, so 5 becomes 50, and it means missing only when the value is all ones too.
    std::uint8_t scale;
    std::uint32_t value;
    double expected;
  };
  // A surface without a value (the ground) stores factor and value as missing: its value is 0.
  for (const Case& c : {Case{255, 5, 50.0}, Case{2, 85000, 850.0}, Case{0, 2, 2.0}, Case{255, 0xFFFFFFFFu, 0.0}}) {
    // Section 4 alone is enough to produce a field; no grid, packing or data section is needed.
    const auto file = Grib2File::from_bytes(message({section4(0, 0, 100, c.scale, c.value)}));
    ASSERT_EQ(file.messages.size(), 1u);
    EXPECT_DOUBLE_EQ(file.messages[0].product.first_surface_value, c.expected);
  }
  // a short section 4 (a satellite template of 24 octets) still names its parameter; the members
  // it has no room for stay zero
  Buffer short4 = section(4, {0, 0, 0, 30, 3, 7, 9, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  auto file = Grib2File::from_bytes(message({short4}));
  ASSERT_EQ(file.messages.size(), 1u);
  // The payload starts at octet 6, so template 30 is read from positions 2-3, the category from 4
  // and the number from 5.
  EXPECT_EQ(file.messages[0].product.template_number, 30);
  EXPECT_EQ(file.messages[0].product.parameter_category, 3);
  EXPECT_EQ(file.messages[0].product.parameter_number, 7);
  EXPECT_EQ(file.messages[0].product.forecast_time, 0u);
  EXPECT_EQ(file.messages[0].product.first_surface_type, 0);

  // 4.8: end of the overall interval and the time range
  Buffer stats{0x07, 0xE8, 6, 1, 18, 0, 0, 1, 0, 0, 0, 0, 1, 2, 1, 0, 0, 0, 3, 255, 0, 0, 0, 0};
  // The bytes follow the template's fixed part: 0x07E8 is 2024, then month, day, hour, minute and
  // second. After the range count and a four-byte missing count come process 1, increment type 2,
  // unit 1 and a four-byte length of 3.
  file = Grib2File::from_bytes(message({section4(0, 8, 1, 0, 0, 8, stats)}));
  // This reference points into file, so it is valid only until file is assigned again below.
  const auto& p = file.messages[0].product;
  ASSERT_TRUE(p.end_of_interval.has_value());
  EXPECT_EQ(p.end_of_interval->to_string(), "2024-06-01T18:00:00");
  EXPECT_EQ(p.statistical_process, 1);
  EXPECT_EQ(p.time_range_unit, 1);
  EXPECT_EQ(p.time_range_length, 3u);

  // 4.1: ensemble members
  file = Grib2File::from_bytes(message({section4(0, 0, 1, 0, 0, 1, {3, 4, 30})}));
  EXPECT_EQ(file.messages[0].product.ensemble_type, 3);
  EXPECT_EQ(file.messages[0].product.perturbation_number, 4);
  EXPECT_EQ(file.messages[0].product.ensemble_size, 30);
}

// Octet 15 names the earth; shapes 1, 3 and 7 give its size in octets 16-30 (3 in kilometres).
TEST(Parser, EarthShapeGivesTheAxes) {
  struct Case {
    std::uint8_t shape;
    std::uint8_t radius_scale;
    std::uint32_t radius;
    std::uint8_t axis_scale;
    std::uint32_t major, minor;
    double a, b;
  };
  constexpr std::uint32_t kMissing = 0xFFFFFFFF;
  // Scaling first, then units: shape 1 turns 63710000 with scale 1 into 6371000 m, and shape 3
  // turns 6378160 with scale 3 into 6378.160 km, which is 6378160 m. A missing radius and the
  // unknown shape 200 both fall back to 6371229.
  for (const Case& c : {Case{6, 0xFF, kMissing, 0xFF, kMissing, kMissing, 6371229, 6371229},
                        Case{0, 0, 0, 0, 0, 0, 6367470, 6367470},
                        Case{1, 1, 63710000, 0xFF, kMissing, kMissing, 6371000, 6371000},
                        Case{1, 0xFF, kMissing, 0, 0, 0, 6371229, 6371229},  // radius missing
                        Case{3, 0, 0, 3, 6378160, 6356775, 6378160, 6356775},
                        Case{7, 0, 0, 0, 6377563, 6356257, 6377563, 6356257},
                        Case{5, 0, 0, 0, 0, 0, 6378137, 6356752.314245179},
                        Case{8, 0, 0, 0, 0, 0, 6371200, 6371200},
                        Case{200, 0, 0, 0, 0, 0, 6371229, 6371229}}) {
    Buffer s3 = section3_latlon(2, 2, 0, 0, 1, 1);
    // The buffer includes the section header, so octet n is at index n - 1.
    s3[14] = c.shape;
    s3[15] = c.radius_scale;
    // The numbers are big-endian: k = 0 takes the top byte with a shift of 24. The radius fills
    // octets 17-20, the major axis 22-25 and the minor axis 27-30.
    for (int k = 0; k < 4; ++k) {
      s3[16 + k] = static_cast<std::uint8_t>(c.radius >> (24 - 8 * k));
      s3[21 + k] = static_cast<std::uint8_t>(c.major >> (24 - 8 * k));
      s3[26 + k] = static_cast<std::uint8_t>(c.minor >> (24 - 8 * k));
    }
    // Each axis has its own scale octet in front of its value; the cases use the same scale for
    // both.
    s3[20] = s3[25] = c.axis_scale;
    const auto file = Grib2File::from_bytes(message({s3, section4(0, 0)}));
    const auto& grid = file.messages[0].grid;
    EXPECT_DOUBLE_EQ(grid.earth_major_axis, c.a) << "shape " << int{c.shape};
    EXPECT_DOUBLE_EQ(grid.earth_minor_axis, c.b) << "shape " << int{c.shape};
  }
}

// Template 3.0 with nx missing lists its row counts after octet 72, each as wide as octet 11 says.
TEST(Parser, ReducedLatLonRowCounts) {
  Buffer s3 = section3_latlon(0xFFFFFFFF, 3, 60, 10, 50, 40, 0, 7);
  s3[10] = 1;  // octet 11: one octet per count
  for (std::uint8_t count : {2, 4, 1}) s3.push_back(count);
  // The counts were appended after the length was written, so it must be set again or the parser
  // would end the section before them. The new size, 72 + 3 = 75, fits the lowest length octet.
  s3[3] = static_cast<std::uint8_t>(s3.size());
  const auto file = Grib2File::from_bytes(message({s3, section4(0, 0)}));
  const auto& grid = file.messages[0].grid;
  EXPECT_TRUE(grid.is_reduced);
  // nx keeps the missing marker; it is not replaced by the longest row.
  EXPECT_EQ(grid.nx, 0xFFFFFFFFu);
  ASSERT_TRUE(grid.reduced_row_points.has_value());
  EXPECT_EQ(*grid.reduced_row_points, (std::vector<std::uint32_t>{2, 4, 1}));
}

TEST(Parser, ReducedGaussianRowCounts) {
  // Builds section 3 from octet 6 onwards, since section() supplies the five header octets. The
  // order of the appends is the octet layout, so none can move.
  auto gaussian = [](std::uint32_t ny, bool with_list) {
    Buffer p{0};
    put_be(p, 5, 4);
    // Octet 11 gives the width of one row count and must match the two-byte counts appended at the
    // end.
    p.push_back(2);
    p.push_back(1);
    put_be(p, 40, 2);
    p.push_back(6);
    p.insert(p.end(), 15, 0);
    put_be(p, 0xFFFFFFFF, 4);  // nx missing: reduced
    put_be(p, ny, 4);
    put_be(p, 0, 4);
    put_be(p, 0xFFFFFFFF, 4);
    // Angles are in millionths of a degree, so this is latitude 45.
    put_signed(p, 45000000);
    put_signed(p, 0);
    p.push_back(48);
    put_signed(p, -45000000);
    put_signed(p, 350000000);
    put_be(p, 0xFFFFFFFF, 4);
    put_be(p, 1, 4);  // gaussian N
    p.push_back(0);
    if (with_list)
      for (std::uint32_t i = 0; i < ny; ++i) put_be(p, i + 1, 2);
    return section(3, p);
  };
  auto file = Grib2File::from_bytes(message({gaussian(2, true), section4(0, 0)}));
  const auto& grid = file.messages[0].grid;
  EXPECT_TRUE(grid.is_reduced);
  ASSERT_TRUE(grid.reduced_row_points.has_value());
  EXPECT_EQ(*grid.reduced_row_points, (std::vector<std::uint32_t>{1, 2}));
  // The section stores N = 1 where a latitude-longitude grid has its row spacing. The two rows at
  // 45 and -45 lie 90 degrees apart.
  EXPECT_DOUBLE_EQ(grid.dy, 90.0);
  file = Grib2File::from_bytes(message({gaussian(2, false), section4(0, 0)}));
  EXPECT_TRUE(file.messages[0].grid.is_reduced);
  // The missing nx alone marks the grid as reduced. An absent list is not an error and leaves the
  // optional empty, which grid_latlon answers with no coordinates.
  EXPECT_FALSE(file.messages[0].grid.reduced_row_points.has_value());
}

TEST(Parser, MessageEndings) {
  // no "7777": the last section ends at the total length
  EXPECT_EQ(Grib2File::from_bytes(message({section4(0, 0)}, 0, false)).messages.size(), 1u);
  // 1 to 4 trailing bytes other than "7777"
  for (std::size_t extra = 1; extra <= 4; ++extra) {
    Buffer m = message({section4(0, 0)}, 0, false);
    m.insert(m.end(), extra, 'x');
    put_be(m, 0, 0);
    Buffer fixed(m.begin(), m.begin() + 8);
    // The total length in bytes 8-15 was written before the tail was added. It is replaced by the
    // new size so that the extra bytes count as part of the message.
    put_be(fixed, m.size(), 8);
    fixed.insert(fixed.end(), m.begin() + 16, m.end());
    EXPECT_EQ(parse_error(fixed), "Parse error: Truncated section header") << extra;
  }
}

TEST(Parser, FailuresCarryTheirTexts) {
  const Buffer good = one_message();
  Buffer edition1 = good;
  // The edition is octet 8 of the indicator.
  edition1[7] = 1;
  Buffer beyond = good;
  // The indicator still states the full length, so the message ends one byte past the buffer.
  beyond.resize(beyond.size() - 1);
  Buffer zero_length = message({section4(0, 0)});
  // Section 4 comes first, right after the 16-byte indicator, and its length is the big-endian
  // number in bytes 16-19.
  zero_length[16 + 3] = 0;  // section 4 length 0
  Buffer long_section = message({section4(0, 0)});
  // This adds 0x1000 to the section's real length of 34.
  long_section[16 + 2] = 0x10;
  Buffer tiny_total = good;
  for (int i = 8; i < 16; ++i) tiny_total[i] = 0;
  // The marker sits at offset 20 of 30 bytes, so the eight-byte total length at offset 28 has only
  // two bytes left.
  Buffer tail_grib = concat({Buffer(20, 'x'), Buffer{'G', 'R', 'I', 'B', 0, 0, 0, 2, 0, 0}});

  struct Case {
    Buffer bytes;
    std::string text;
  };
  // One bad message fails the whole call: in the first case the good message in front is not
  // returned. 2024 is a leap year, so that date passes and the case fails on hour 24, while
  // 2023-2-29 fails on the date itself.
  const std::vector<Case> cases = {
      {concat({good, edition1}), "Parse error: Unsupported GRIB edition: 1"},
      {beyond, fmt::format("Parse error: Message extends beyond file: msg_end={}, file_len={}", good.size(),
                           good.size() - 1)},
      {zero_length, "Parse error: Invalid section 4 length: 0 at offset 16"},
      {long_section, fmt::format("Parse error: Invalid section 4 length: {} at offset 16", 0x1000 + 34)},
      {tiny_total, "Parse error: Message total length 0 at offset 0 is shorter than its 16-byte indicator"},
      {tail_grib, "Parse error: read_u64: offset 28 out of range (len=30)"},
      {message({section(1, Buffer(10, 0))}), "Parse error: Section 1 too short"},
      {message({section1(2023, 2, 29)}), "Parse error: Invalid date: 2023-2-29"},
      {message({section1(2024, 2, 29, 24, 0, 0)}), "Parse error: Invalid time: 24:0:0"},
      {message({section(3, Buffer(8, 0))}), "Parse error: Section 3 too short"},
      {message({section(3, Buffer(40, 0))}), "Parse error: Section 3 template 0 too short"},
      {message({section(4, {0, 0})}), "Parse error: Section 4 too short"},
      {message({section(5, {0, 0})}), "Parse error: Section 5 too short"},
      {message({section(5, {0, 0, 0, 1, 0, 0, 0})}), "Parse error: Section 5 simple packing too short"},
      {message({section5(2, 1, 0, 0, 0, 8)}), "Parse error: Section 5 complex packing too short"},
      {message({section5(42, 1, 0, 0, 0, 8)}), "Parse error: Section 5 CCSDS packing too short"},
      {message({section(6, {})}), "Parse error: Section 6 too short"},
  };
  // The whole text is compared, offsets and numbers included, so rewording a message in the parser
  // breaks this test.
  for (const Case& c : cases) EXPECT_EQ(parse_error(c.bytes), c.text);
}

TEST(Parser, UnknownTemplatesAreKeptNotRefused) {
  // Forty payload bytes are refused for template 0 in the failure cases above; for an unknown
  // template no such minimum applies.
  Buffer grid(40, 0);
  grid[8] = 99;  // template 99 at octets 13-14 (payload positions 7-8)
  grid[28] = 3;  // nx, octets 31-34
  grid[32] = 4;  // ny, octets 35-38
  const auto file = Grib2File::from_bytes(
      message({section(3, grid), section4(0, 0, 1, 0, 0, 77), section(5, {0, 0, 0, 1, 0, 99, 0})}));
  ASSERT_EQ(file.messages.size(), 1u);
  EXPECT_EQ(file.messages[0].grid.template_number, 99);
  // The counts are read from their usual octets even though the template is unknown.
  EXPECT_EQ(file.messages[0].grid.nx, 3u);
  EXPECT_EQ(file.messages[0].grid.ny, 4u);
  EXPECT_EQ(file.messages[0].product.template_number, 77);
  // The parser only records the number. An unsupported packing is refused later, when
  // unpack_message is called.
  EXPECT_EQ(file.messages[0].data_representation.template_number, 99);
}

}  // namespace
