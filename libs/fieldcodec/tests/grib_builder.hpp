/*
 * Assembles GRIB2 messages byte by byte in growing buffers. The low-level writers append
 * big-endian fields, the numbered builders lay out a payload and pass it through `section` for its
 * header, and `message` joins the finished sections behind the indicator. Section order, counts
 * and bit widths are not checked against each other, so callers must keep them consistent, or may
 * break them on purpose to provoke an error that `error_text` turns into a comparable string.
 */
#pragma once
// Hand-made GRIB2 messages for the tests that need exact bytes.
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "fieldcodec/error.hpp"

namespace fieldcodec_test {

using Buffer = std::vector<std::uint8_t>;

// Appends the lowest `bytes` bytes, highest first, and drops anything above them: 0x1234 in 2
// bytes gives 12 34. `bytes` must not exceed 8, the width of the value.
inline void put_be(Buffer& b, std::uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}
inline void put_float(Buffer& b, float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, 4);
  put_be(b, bits, 4);
}
// 32-bit sign-magnitude
inline void put_signed(Buffer& b, std::int64_t value) {
  // The sign is the top bit over a plain magnitude, not two's complement: -1500000 is written as
  // 0x8016E360. Magnitudes must stay below 2^31 to leave that bit free.
  put_be(b, value < 0 ? (0x80000000u | static_cast<std::uint32_t>(-value)) : static_cast<std::uint32_t>(value), 4);
}

// A section: length, number, then `payload` (octets 6 onward).
inline Buffer section(std::uint8_t number, const Buffer& payload) {
  Buffer s;
  // The length counts its own four bytes and the section number, hence the 5 added to the payload.
  put_be(s, payload.size() + 5, 4);
  s.push_back(number);
  s.insert(s.end(), payload.begin(), payload.end());
  return s;
}

inline Buffer section1(unsigned year, unsigned month, unsigned day, unsigned hour = 0, unsigned minute = 0,
                       unsigned second = 0) {
  Buffer p(7, 0);  // octets 6-12
  put_be(p, year, 2);
  for (unsigned v : {month, day, hour, minute, second}) p.push_back(static_cast<std::uint8_t>(v));
  p.push_back(0);
  p.push_back(1);
  return section(1, p);
}

// Template 3.0 (regular lat/lon) in microdegrees.
inline Buffer section3_latlon(std::uint32_t nx, std::uint32_t ny, double la1, double lo1, double la2, double lo2,
                              std::uint8_t scanning = 0, std::uint32_t points = 0) {
  Buffer p;
  p.push_back(0);                                     // 6 source
  // Zero means "use nx * ny", so a declared count of zero cannot be requested here; any other
  // value may disagree with the grid's dimensions.
  put_be(p, points ? points : nx * ny, 4);           // 7-10
  p.push_back(0);                                     // 11
  p.push_back(0);                                     // 12
  put_be(p, 0, 2);                                    // 13-14 template 0
  p.push_back(6);                                     // 15 shape of earth
  p.insert(p.end(), 15, 0);                           // 16-30
  put_be(p, nx, 4);                                   // 31-34
  put_be(p, ny, 4);                                   // 35-38
  put_be(p, 0, 4);                                    // 39-42 basic angle
  put_be(p, 0xFFFFFFFF, 4);                           // 43-46 subdivisions
  // The cast truncates toward zero, so a product just below a whole microdegree loses one unit.
  put_signed(p, static_cast<std::int64_t>(la1 * 1e6));  // 47-50
  put_signed(p, static_cast<std::int64_t>(lo1 * 1e6));  // 51-54
  p.push_back(48);                                    // 55
  put_signed(p, static_cast<std::int64_t>(la2 * 1e6));  // 56-59
  put_signed(p, static_cast<std::int64_t>(lo2 * 1e6));  // 60-63
  // Both increments are fixed at one degree, whatever the corners and dimensions passed in.
  put_be(p, 1000000, 4);                              // 64-67
  put_be(p, 1000000, 4);                              // 68-71
  p.push_back(scanning);                              // 72
  return section(3, p);
}

// Template 4.0 with the first fixed surface.
inline Buffer section4(std::uint8_t category, std::uint8_t number, std::uint8_t surface_type = 1,
                       std::uint8_t scale = 0, std::uint32_t scaled_value = 0, std::uint16_t templ = 0,
                       const Buffer& extra = {}) {
  Buffer p;
  put_be(p, 0, 2);        // 6-7
  // Changing `templ` changes only this number; the layout through octet 34 stays the same, and
  // `extra` must supply whatever the other template adds after it.
  put_be(p, templ, 2);    // 8-9
  p.push_back(category);  // 10
  p.push_back(number);    // 11
  p.push_back(2);         // 12
  p.insert(p.end(), 5, 0);  // 13-17
  p.push_back(1);         // 18 hours
  put_be(p, 6, 4);        // 19-22
  p.push_back(surface_type);  // 23
  p.push_back(scale);     // 24
  put_be(p, scaled_value, 4);  // 25-28
  p.insert(p.end(), 6, 0xFF);  // 29-34 second surface
  p.insert(p.end(), extra.begin(), extra.end());
  return section(4, p);
}

// Section 5 with the simple members and any template-specific tail (octets 21 onward).
inline Buffer section5(std::uint16_t templ, std::uint32_t num_values, float reference, std::int16_t e,
                       std::int16_t d, std::uint8_t bits, const Buffer& tail = {0, 0}) {
  Buffer p;
  put_be(p, num_values, 4);  // 6-9
  put_be(p, templ, 2);       // 10-11
  put_float(p, reference);   // 12-15
  // Both scale factors are 16-bit sign-magnitude, so -3 is written as 0x8003.
  put_be(p, e < 0 ? 0x8000u | static_cast<std::uint16_t>(-e) : static_cast<std::uint16_t>(e), 2);
  put_be(p, d < 0 ? 0x8000u | static_cast<std::uint16_t>(-d) : static_cast<std::uint16_t>(d), 2);
  p.push_back(bits);  // 20
  p.insert(p.end(), tail.begin(), tail.end());
  return section(5, p);
}

inline Buffer section6(std::uint8_t indicator, const Buffer& bits = {}) {
  // Braces make a one-byte buffer holding the indicator; parentheses would make `indicator` zero
  // bytes instead. The bitmap bytes that follow must already be packed by the caller.
  Buffer p{indicator};
  p.insert(p.end(), bits.begin(), bits.end());
  return section(6, p);
}

inline Buffer section7(const Buffer& data) { return section(7, data); }

// Indicator, the sections in order and "7777".
inline Buffer message(std::initializer_list<Buffer> sections, std::uint8_t discipline = 0,
                      bool end_marker = true) {
  Buffer body;
  for (const Buffer& s : sections) body.insert(body.end(), s.begin(), s.end());
  Buffer m{'G', 'R', 'I', 'B', 0, 0, discipline, 2};
  // The total covers the 16-byte indicator, and the end marker only when it is written, so it
  // matches the real size either way: a 21-byte body gives 41 with the marker and 37 without.
  put_be(m, 16 + body.size() + (end_marker ? 4 : 0), 8);
  m.insert(m.end(), body.begin(), body.end());
  if (end_marker) m.insert(m.end(), {'7', '7', '7', '7'});
  return m;
}

inline Buffer concat(std::initializer_list<Buffer> parts) {
  Buffer out;
  for (const Buffer& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The display text of the GribError that `action` throws, "no error" when it returns.
template <class Action>
std::string error_text(Action&& action) {
  // Only GribError is turned into text; any other exception passes through to the test.
  try {
    action();
  } catch (const fieldcodec::GribError& e) {
    return e.what();
  }
  return "no error";
}

}  // namespace fieldcodec_test
