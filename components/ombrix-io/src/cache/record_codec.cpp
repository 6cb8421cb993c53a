#include "ombrix_io/record_codec.hpp"

#include "ombrix_core/text.hpp"

namespace ombrix_io::cache::record {

std::string Reader::text() {
  const auto length = count(1);
  std::string out(reinterpret_cast<const char*>(bytes_.data() + pos_), length);
  pos_ += out.size();
  if (!ombrix_core::is_valid_utf8(out)) throw DecodeError("text is not UTF-8");
  return out;
}

}  // namespace ombrix_io::cache::record
