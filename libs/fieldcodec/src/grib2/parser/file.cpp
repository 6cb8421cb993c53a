// Scanning a buffer for GRIB2 messages and walking the sections of each.
#include <algorithm>
#include <cstring>

#include "fieldcodec/grib2/parser.hpp"
#include "grib2/parser/sections.hpp"

namespace fieldcodec::grib2::parser {
namespace {

// Finds the GRIB2 messages in a buffer and turns their sections into Grib2Message records.
// Grib2File::parse checks each message's edition and length, then walk_sections cuts it into
// sections and feeds them to a MessageWalk. The walk keeps the latest state and emits a record
// when another product section arrives or the message ends, so one message can give several fields
// that share a reference time and grid.
constexpr std::size_t kIndicatorLength = 16;

bool has_tag(Bytes bytes, std::size_t at, const char (&tag)[5]) {
  return bytes.size() >= at + 4 && std::memcmp(bytes.data() + at, tag, 4) == 0;
}

// Position of the next "GRIB" at or after `from`, or npos.
std::size_t find_message_start(Bytes bytes, std::size_t from) {
  if (bytes.size() < 4) return std::string::npos;
  static constexpr std::uint8_t kTag[] = {'G', 'R', 'I', 'B'};
  const auto hit = std::search(bytes.begin() + static_cast<std::ptrdiff_t>(std::min(from, bytes.size())),
                               bytes.end(), std::begin(kTag), std::end(kTag));
  return hit == bytes.end() ? std::string::npos : static_cast<std::size_t>(hit - bytes.begin());
}

// Gives one byte per bit, highest bit first: 0xA0 becomes 1, 0, 1, 0, 0, 0, 0, 0. The section must
// hold at least 6 bytes or the size subtraction wraps around; bitmap() checks this first. Padding
// bits in the last octet are expanded too.
std::vector<std::uint8_t> expand_bitmap(Bytes section) {
  std::vector<std::uint8_t> bits((section.size() - 6) * 8);
  for (std::size_t i = 6; i < section.size(); ++i)
    for (int b = 0; b < 8; ++b) bits[(i - 6) * 8 + b] = (section[i] >> (7 - b)) & 1;
  return bits;
}

// The per-message state of the section walk.
class MessageWalk {
 public:
  MessageWalk(std::uint8_t discipline, std::vector<Grib2Message>& out, bool borrow)
      : discipline_(discipline), out_(out), borrow_(borrow) {}

  void section(std::uint8_t number, Bytes section) {
    switch (number) {
      case 1: reference_time_ = parse_identification(section); break;
      case 3: grid_ = parse_grid_definition(section); break;
      case 4: product(section); break;
      case 5: data_representation_ = parse_data_representation(section); break;
      case 6: bitmap(section); break;
      case 7:
        // Skips the 5-byte section header, which walk_sections guarantees is there. When
        // borrowing, a span of the input is passed on instead of a new vector, so the input buffer
        // has to outlive the messages.
        data_ = borrow_ ? PackedData::borrow(section.subspan(5))
                        : PackedData(std::vector<std::uint8_t>(section.begin() + 5, section.end()));
        break;
      default: break;  // section 2 (local use) and unknown numbers
    }
  }

  void finish() {
    if (pending_) emit();
  }

 private:
  void product(Bytes section) {
    if (section.size() < 11) throw GribError::parse(GribText::Section4TooShort);
    // Sections 5 to 7 read since the last product belong to that product, so its field goes out
    // before product_ is replaced.
    if (pending_) emit();
    product_ = parse_product_definition(section);
    // The grid is fixed at the product section. In the order 3, 4, 5, 6, 7, 3, 4 the second grid
    // arrives while the first field is still pending, and must not replace that field's grid.
    field_grid_ = grid_;
    pending_ = true;
  }

  void bitmap(Bytes section) {
    if (section.size() <= 5) throw GribError::parse(GribText::Section6TooShort);
    const std::uint8_t indicator = section[5];
    if (indicator == 0) {
      bitmap_ = expand_bitmap(section);
      // A separate copy is kept because emit() moves bitmap_ away, and a later field may ask for
      // the same bitmap with indicator 254. If no bitmap came earlier in the message, 254 leaves
      // the field without one.
      previous_bitmap_ = bitmap_;
    } else if (indicator == 254) {
      bitmap_ = previous_bitmap_;
    } else {
      bitmap_.reset();
    }
  }

  void emit() {
    Grib2Message& message = out_.emplace_back();
    message.discipline = discipline_;
    message.reference_time = reference_time_;
    message.grid = field_grid_;
    message.product = std::move(product_);
    message.data_representation = data_representation_;
    message.bitmap = std::move(bitmap_);
    message.data = std::move(data_);
    product_ = {};
    data_representation_ = {};
    // A moved-from optional still counts as holding a value, so without the reset the next field
    // could appear to have a bitmap.
    bitmap_.reset();
    data_ = PackedData();
    pending_ = false;
  }

  std::uint8_t discipline_;
  std::vector<Grib2Message>& out_;
  bool borrow_;
  DateTime reference_time_;
  GridDefinition grid_;
  GridDefinition field_grid_;
  ProductDefinition product_;
  DataRepresentation data_representation_;
  std::optional<std::vector<std::uint8_t>> bitmap_;
  std::optional<std::vector<std::uint8_t>> previous_bitmap_;
  PackedData data_;
  bool pending_ = false;
};

void walk_sections(Bytes bytes, std::size_t start, std::size_t end, MessageWalk& walk) {
  std::size_t position = start + kIndicatorLength;
  while (position < end) {
    // The end marker is only 4 bytes long, so it must be recognised before the 5-byte header
    // check, which would otherwise reject it as truncated.
    if (end - position >= 4 && has_tag(bytes, position, "7777")) break;
    if (end - position < 5) throw GribError::parse(GribText::TruncatedSectionHeader);
    const std::uint32_t length = read_u32(bytes, position);
    const std::uint8_t number = read_u8(bytes, position + 4);
    // A length of 4 or less cannot cover the header, and zero would keep the loop in place.
    // Comparing with the bytes left avoids adding the length to the position.
    if (length <= 4 || length > end - position)
      throw GribError::parse(GribText::InvalidSectionLength, number, length, position);
    walk.section(number, bytes.subspan(position, length));
    position += length;
  }
  walk.finish();
}

}  // namespace

DateTime parse_identification(Bytes section) {
  if (section.size() < 19) throw GribError::parse(GribText::Section1TooShort);
  const unsigned year = read_u16(section, 12), month = read_u8(section, 14), day = read_u8(section, 15);
  const unsigned hour = read_u8(section, 16), minute = read_u8(section, 17), second = read_u8(section, 18);
  // The date is tried alone at midnight first, so 31 April is reported as a bad date and hour 25
  // as a bad time.
  if (!DateTime::make(year, month, day, 0, 0, 0)) throw GribError::parse(GribText::InvalidDate, year, month, day);
  const auto time = DateTime::make(year, month, day, hour, minute, second);
  if (!time) throw GribError::parse(GribText::InvalidTime, hour, minute, second);
  return *time;
}

GridDefinition parse_grid_definition(Bytes section) {
  if (section.size() < 14) throw GribError::parse(GribText::Section3TooShort);
  GridDefinition grid;
  grid.template_number = read_u16(section, 12);  // 13-14
  grid.num_data_points = read_u32(section, 6);   // 7-10
  if (section.size() > 14) grid.shape_of_earth = read_u8(section, 14);  // 15
  // The earth shape reads up to octet 30; a shorter section leaves the axes as they were.
  if (section.size() >= 30) read_earth_shape(section, grid);
  switch (grid.template_number) {
    case 0: parse_grid_template_0(section, grid); break;
    case 1: parse_grid_template_1(section, grid); break;
    case 10: parse_grid_template_10(section, grid); break;
    case 20: parse_grid_template_20(section, grid); break;
    case 30: parse_grid_template_30(section, grid); break;
    case 40: parse_grid_template_40(section, grid); break;
    case 90: parse_grid_template_90(section, grid); break;
    default:
      // Unknown templates get their dimensions from the place the known ones use, if the section
      // reaches that far.
      if (section.size() >= 38) {
        grid.nx = read_u32(section, 30);
        grid.ny = read_u32(section, 34);
      }
      break;
  }
  return grid;
}

Grib2File Grib2File::from_bytes(Bytes bytes) { return parse(bytes, false); }

Grib2File Grib2File::view_bytes(Bytes bytes) { return parse(bytes, true); }

Grib2File Grib2File::parse(Bytes bytes, bool borrow) {
  Grib2File file;
  // A buffer too short for one indicator section gives an empty file, not an error.
  if (bytes.size() <= 15) return file;
  std::size_t from = 0;
  while (true) {
    const std::size_t start = find_message_start(bytes, from);
    if (start == std::string::npos) break;
    const std::uint8_t discipline = read_u8(bytes, start + 6);
    const std::uint8_t edition = read_u8(bytes, start + 7);
    if (edition != 2) throw GribError::parse(GribText::UnsupportedEdition, edition);
    const std::uint64_t total = read_u64(bytes, start + 8);
    if (total < kIndicatorLength) throw GribError::parse(GribText::MessageTooShort, total, start);
    // Compared with the remaining bytes because start + total could overflow 64 bits; the error
    // text needs that sum, hence the 128-bit type.
    if (total > bytes.size() - start)
      throw GribError::parse(GribText::MessageBeyondFile, static_cast<unsigned __int128>(start) + total,
                             bytes.size());
    MessageWalk walk(discipline, file.messages, borrow);
    walk_sections(bytes, start, start + total, walk);
    // The search resumes behind the whole message, so the letters GRIB inside packed data do not
    // start another one, while bytes between messages are skipped.
    from = start + total;
    if (from + kIndicatorLength > bytes.size()) break;
  }
  return file;
}

}  // namespace fieldcodec::grib2::parser
