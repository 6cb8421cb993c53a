#pragma once

// What the level collections and the volume decoder share: the isobaric messages of a parameter
// in level order, and one message unpacked (and cut) in the field sets' point order.

#include <optional>
#include <span>
#include <vector>

#include "ombrix_products/gridded/messages.hpp"

namespace ombrix_products::gridded::detail {

struct LevelMessage {
  double level = 0.0;  // Pa
  const Grib2Message* message = nullptr;
};

// Every isobaric message of the parameter, highest pressure first; equal levels keep file order.
std::vector<LevelMessage> isobaric_messages(std::span<const Grib2Message> messages, const ParameterCode& code);

// The levels of a list of level messages.
std::vector<double> levels_of(const std::vector<LevelMessage>& list);

// The message's field normalised with its grid's order, then cut to the window (rows of
// `row_length`) when one is given.
std::vector<double> unpack_field(const Grib2Message& message, const ombrix_io::orientation::RowOrder& order,
                                 std::uint64_t row_length, const std::optional<GridWindow>& window);

// The row order of every grid of the listed messages, computed before any parallel unpacking.
void learn_row_orders(RowOrders& orders, const std::vector<LevelMessage>& list);

}  // namespace ombrix_products::gridded::detail
