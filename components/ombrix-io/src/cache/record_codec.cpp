#include "ombrix_io/record_codec.hpp"

#include "ombrix_core/text.hpp"

namespace ombrix_io::cache::record {

bool is_utf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const auto c = ombrix_core::decode_utf8_at(text, pos);
    if (!c) return false;
    pos += c->length;
  }
  return true;
}

std::string Reader::text() {
  const auto length = count(1);
  std::string out(reinterpret_cast<const char*>(bytes_.data() + pos_), length);
  pos_ += out.size();
  if (!is_utf8(out)) throw DecodeError("text is not UTF-8");
  return out;
}

}  // namespace ombrix_io::cache::record
