/*
 * Stores an optional grid projection as a presence flag, the variant's index as 32 bits, and then
 * the fields of that alternative, and reads it back in the same order. The bytes name no field and
 * give no size, so put_projection and get_projection have to change together. Text read here is
 * copied out and then checked for UTF-8.
 */
#include "ombrix_io/record_codec.hpp"

#include <variant>

#include "ombrix_core/text.hpp"

namespace ombrix_io::cache::record {

std::string Reader::text() {
  const auto length = count(1);
  std::string out(reinterpret_cast<const char*>(bytes_.data() + pos_), length);
  pos_ += out.size();
  if (!ombrix_core::is_valid_utf8(out)) throw DecodeError("text is not UTF-8");
  return out;
}

namespace {
namespace gp = ombrix_core::grid_projection;
}  // namespace

void put_projection(Writer& w, const std::optional<ombrix_core::GridProjection>& projection) {
  w.present(projection.has_value());
  if (!projection) return;
  // The index is the alternative's position in the variant, and the cases of get_projection repeat
  // it by hand: a Mercator goes out as 3, then true_lat and central_lon. Reordering the variant
  // would change the meaning of stored records.
  w.put<std::uint32_t>(static_cast<std::uint32_t>(projection->index()));
  std::visit(
      [&](const auto& p) {
        using P = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<P, gp::LambertConformal>) {
          w.put(p.latin1), w.put(p.latin2), w.put(p.lov);
        } else if constexpr (std::is_same_v<P, gp::PolarStereographic>) {
          w.put(p.true_lat), w.put(p.lov), w.truth(p.south_pole);
        } else if constexpr (std::is_same_v<P, gp::Mercator>) {
          w.put(p.true_lat), w.put(p.central_lon);
        } else if constexpr (std::is_same_v<P, gp::Other>) {
          w.put(p.template_number);
        }
      },
      *projection);
}

std::optional<ombrix_core::GridProjection> get_projection(Reader& r) {
  if (!r.present()) return std::nullopt;
  switch (r.get<std::uint32_t>()) {
    case 0: return gp::LatitudeLongitude{};
    case 1: {
      gp::LambertConformal p;
      // The comma operator fixes the order of these reads, which must follow the order of the
      // puts.
      p.latin1 = r.get<double>(), p.latin2 = r.get<double>(), p.lov = r.get<double>();
      return p;
    }
    case 2: {
      gp::PolarStereographic p;
      p.true_lat = r.get<double>(), p.lov = r.get<double>(), p.south_pole = r.truth();
      return p;
    }
    case 3: {
      gp::Mercator p;
      p.true_lat = r.get<double>(), p.central_lon = r.get<double>();
      return p;
    }
    case 4: return gp::Other{r.get<std::uint16_t>()};
    default: throw DecodeError("projection index out of range");
  }
}

}  // namespace ombrix_io::cache::record
