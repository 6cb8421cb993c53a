/*
 * Selects GRIB2 messages by parameter and level and unpacks them into normalised fields, singly or
 * as sets of isobaric levels. The level collectors share one path: list the matching messages from
 * high to low pressure, learn the row orders of their grids, then unpack in parallel with an
 * optional crop. The optional forms turn a failure into an empty result, and those with two
 * candidates try them in turn. Other functions work out which levels several lists have in common.
 * Found messages are returned as references or pointers into the caller's span, whose storage must
 * outlive them.
 */
#include "ombrix_products/gridded/messages.hpp"

#include <algorithm>
#include <cmath>
#include <exception>

#include <fmt/format.h>

#include "aero_math/parallel.hpp"
#include "fieldcodec/grib2/unpack.hpp"
#include "level_messages.hpp"
#include "ombrix_products/error.hpp"

namespace ombrix_products::gridded {
namespace {

using ombrix_io::orientation::RowOrder;

// The bound is exclusive: values exactly kLevelTolerance apart do not match, and neither does NaN.
bool level_within(double a, double b) { return std::fabs(a - b) < kLevelTolerance; }

LevelList collect(std::span<const Grib2Message> messages, const ParameterCode& code, std::uint64_t row_length,
                  const std::optional<GridWindow>& window) {
  const auto found = detail::isobaric_messages(messages, code);
  // Having no match is an error, so a list that is returned holds at least one level.
  if (found.empty()) throw ProductsError::other(missing_records_text(code));
  RowOrders orders;
  // Must finish before the pool starts. RowOrders::of appends when it meets a new grid, and the
  // tasks below call it at the same time; with every grid known, they only read.
  detail::learn_row_orders(orders, found);

  // Each level is unpacked on the pool into its own slot, so the list keeps the sorted order
  // whatever finishes first; the error reported is the first in file order, as a walk would.
  LevelList out(found.size());
  // One slot per level lets each task record its failure without a lock, and keeps exceptions from
  // leaving the task.
  std::vector<std::exception_ptr> errors(found.size());
  aero_math::parallel::for_each_index(found.size(), [&](std::size_t i) {
    try {
      out[i] = {found[i].level, detail::unpack_field(*found[i].message, orders.of(found[i].message->grid), row_length, window)};
    } catch (...) {
      errors[i] = std::current_exception();
    }
  });
  const Grib2Message* first_failed = nullptr;
  std::size_t failed = 0;
  for (std::size_t i = 0; i < found.size(); ++i) {
    // The messages lie in one contiguous span, so a lower address means earlier in the file. If
    // 85000 Pa precedes 100000 Pa in the file and both fail, the error for 85000 is rethrown
    // although it comes later in the sorted list.
    if (errors[i] && (first_failed == nullptr || found[i].message < first_failed)) first_failed = found[i].message, failed = i;
  }
  if (first_failed != nullptr) std::rethrow_exception(errors[failed]);
  return out;
}

// A missing parameter and a failed unpack both come back as nullopt, so the caller can't tell them
// apart.
template <typename Collect>
std::optional<LevelList> optional_of(Collect&& collect_it) {
  try {
    return collect_it();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

// All four codes must agree. A candidate without a level accepts every level of that surface type.
bool MessageCandidate::matches(const Grib2Message& m) const {
  if (m.discipline != discipline || m.product.parameter_category != category || m.product.parameter_number != number ||
      m.product.first_surface_type != level_type) {
    return false;
  }
  return !level || level_within(m.product.first_surface_value, *level);
}

// Returns the first match in file order, and throws when there is none.
const Grib2Message& find_message(std::span<const Grib2Message> messages, const MessageCandidate& candidate) {
  for (const auto& m : messages) {
    if (candidate.matches(m)) return m;
  }
  throw ProductsError::other("missing GRIB message for requested candidates");
}

// Candidate order outranks file order: with candidates A and B, a message matching A wins even if
// one matching B stands earlier in the file. No match gives null.
const Grib2Message* find_first_candidate(std::span<const Grib2Message> messages,
                                         std::span<const MessageCandidate> candidates) {
  for (const auto& candidate : candidates) {
    for (const auto& m : messages) {
      if (candidate.matches(m)) return &m;
    }
  }
  return nullptr;
}

std::vector<double> unpack_message_normalized(const Grib2Message& message, const RowOrder& order) {
  auto values = fieldcodec::grib2::unpack::unpack_message(message);
  order.apply(std::span<double>(values));
  return values;
}

// Works out the row order anew on each call; for many messages on one grid, take it from a
// RowOrders and use the other overload.
std::vector<double> unpack_message_normalized(const Grib2Message& message) {
  return unpack_message_normalized(message, ombrix_io::orientation::row_order_of(message.grid));
}

// A hit only reads while a miss appends, so calls may overlap only once every grid they ask for is
// known.
const RowOrder& RowOrders::of(const fieldcodec::grib2::parser::GridDefinition& grid) {
  for (const auto& [known, order] : known_) {
    if (known == grid) return order;
  }
  known_.emplace_back(grid, ombrix_io::orientation::row_order_of(grid));
  return known_.back().second;
}

std::string missing_records_text(const ParameterCode& code) {
  return fmt::format("missing GRIB records for discipline={} category={} number={} level_type={}", code.discipline,
                     code.category, code.number, kIsobaric);
}

LevelList collect_levels(std::span<const Grib2Message> messages, std::uint8_t discipline, std::uint8_t category,
                         std::uint8_t number) {
  // The row length of 0 is never used, because without a window nothing is cropped.
  return collect(messages, {discipline, category, number}, 0, std::nullopt);
}

LevelList collect_levels_cropped(std::span<const Grib2Message> messages, std::uint8_t discipline,
                                 std::uint8_t category, std::uint8_t number, std::uint64_t row_length,
                                 const GridWindow& window) {
  return collect(messages, {discipline, category, number}, row_length, window);
}

std::optional<LevelList> collect_optional_levels(std::span<const Grib2Message> messages, std::uint8_t category,
                                                 std::uint8_t number) {
  // The discipline is fixed at 0, so parameters of other disciplines need the forms that take a
  // ParameterCode.
  return optional_of([&] { return collect_levels(messages, 0, category, number); });
}

std::optional<LevelList> collect_optional_levels_cropped(std::span<const Grib2Message> messages, std::uint8_t category,
                                                         std::uint8_t number, std::uint64_t row_length,
                                                         const GridWindow& window) {
  return optional_of([&] { return collect_levels_cropped(messages, 0, category, number, row_length, window); });
}

// The first candidate that collects in full wins, and levels from the two are never merged. A
// candidate whose unpacking fails is passed over like a missing one.
std::optional<LevelList> collect_optional_levels_any(std::span<const Grib2Message> messages,
                                                     const std::array<ParameterCode, 2>& candidates) {
  for (const auto& c : candidates) {
    if (auto found = optional_of([&] { return collect_levels(messages, c.discipline, c.category, c.number); })) return found;
  }
  return std::nullopt;
}

std::optional<LevelList> collect_optional_levels_any_cropped(std::span<const Grib2Message> messages,
                                                             const std::array<ParameterCode, 2>& candidates,
                                                             std::uint64_t row_length, const GridWindow& window) {
  for (const auto& c : candidates) {
    if (auto found = optional_of(
            [&] { return collect_levels_cropped(messages, c.discipline, c.category, c.number, row_length, window); })) {
      return found;
    }
  }
  return std::nullopt;
}

// Keeps the reference's own values and order. Reference 100000, 85000, 70000 against one list of
// 100000, 70000 gives 100000, 70000. With no other lists the whole reference is returned, while a
// single empty list among them leaves nothing.
std::vector<double> common_levels(std::span<const double> reference, std::span<const std::vector<double>> others) {
  std::vector<double> out;
  for (const double level : reference) {
    const bool shared = std::all_of(others.begin(), others.end(), [&](const std::vector<double>& list) {
      return std::any_of(list.begin(), list.end(), [&](double l) { return level_within(l, level); });
    });
    if (shared) out.push_back(level);
  }
  return out;
}

// All four pointers are dereferenced, so none may be null; an absent optional list has to be dealt
// with by the caller.
std::vector<double> common_isobaric_levels(const LevelList& reference, const std::array<const LevelList*, 4>& others) {
  const auto levels = [](const LevelList& list) {
    std::vector<double> out;
    for (const auto& f : list) out.push_back(f.level);
    return out;
  };
  std::vector<std::vector<double>> other_levels;
  for (const LevelList* list : others) other_levels.push_back(levels(*list));
  return common_levels(levels(reference), other_levels);
}

namespace detail {

std::vector<LevelMessage> isobaric_messages(std::span<const Grib2Message> messages, const ParameterCode& code) {
  const MessageCandidate wanted{code.discipline, code.category, code.number, kIsobaric, std::nullopt};
  std::vector<LevelMessage> out;
  for (const auto& m : messages) {
    if (wanted.matches(m)) out.push_back({m.product.first_surface_value, &m});
  }
  // The comparison must stay strict, as the sort needs it to treat equal levels as equivalent.
  std::stable_sort(out.begin(), out.end(), [](const LevelMessage& a, const LevelMessage& b) { return a.level > b.level; });
  return out;
}

std::vector<double> levels_of(const std::vector<LevelMessage>& list) {
  std::vector<double> out;
  out.reserve(list.size());
  for (const auto& l : list) out.push_back(l.level);
  return out;
}

std::vector<double> unpack_field(const Grib2Message& message, const RowOrder& order, std::uint64_t row_length,
                                 const std::optional<GridWindow>& window) {
  // The row order applies to the full grid, so it has to come before the crop, which changes the
  // row layout.
  auto values = unpack_message_normalized(message, order);
  if (!window) return values;
  return crop_2d_values(values, row_length, *window);
}

void learn_row_orders(RowOrders& orders, const std::vector<LevelMessage>& list) {
  // The returned order is dropped on purpose; the call is made to store it.
  for (const auto& l : list) orders.of(l.message->grid);
}

}  // namespace detail
}  // namespace ombrix_products::gridded
