#pragma once

// Choosing GRIB2 messages by their product definition (never by name or inventory) and unpacking
// them into the layout of every field set: rows north to south, longitudes ascending within each
// row (the orientation shared with the selector extraction).

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "fieldcodec/grib2/parser.hpp"
#include "ombrix_io/grid_orientation.hpp"
#include "ombrix_products/gridded/crop.hpp"

namespace ombrix_products::gridded {

using fieldcodec::grib2::parser::Grib2Message;

// Fixed-surface values compare within this many of the message's own units (Pa for isobaric
// levels, m for heights above ground).
inline constexpr double kLevelTolerance = 0.25;

// The isobaric surface.
inline constexpr std::uint8_t kIsobaric = 100;

// One selector: a message matches when discipline, category, number and first-fixed-surface type
// are equal and, when a level is given, its first-fixed-surface value is within kLevelTolerance.
struct MessageCandidate {
  std::uint8_t discipline = 0;
  std::uint8_t category = 0;
  std::uint8_t number = 0;
  std::uint8_t level_type = 0;
  std::optional<double> level;

  bool matches(const Grib2Message& message) const;
};

// (discipline, category, number) of one parameter.
struct ParameterCode {
  std::uint8_t discipline = 0;
  std::uint8_t category = 0;
  std::uint8_t number = 0;
};

// One level of a parameter: its first-fixed-surface value (Pa) and the normalised field.
struct LevelField {
  double level = 0.0;
  std::vector<double> values;
};
using LevelList = std::vector<LevelField>;

// The first message, in file order, matching the candidate. Throws ProductsError "missing GRIB
// message for requested candidates".
const Grib2Message& find_message(std::span<const Grib2Message> messages, const MessageCandidate& candidate);

// The first candidate, in the listed order, that matches any message gives that message; nothing
// when none does.
const Grib2Message* find_first_candidate(std::span<const Grib2Message> messages,
                                         std::span<const MessageCandidate> candidates);

// One value per point, NaN where the bitmap marks a point missing, rows north to south and each
// row starting after the date-line wrap when every row wraps at the same column. A list that does
// not hold nx*ny values (a reduced grid) is returned as unpacked. Throws the GRIB decoder's error.
std::vector<double> unpack_message_normalized(const Grib2Message& message);

// The same with the grid's row order already known (one order serves every message of a grid).
std::vector<double> unpack_message_normalized(const Grib2Message& message, const ombrix_io::orientation::RowOrder& order);

// The row orders of the grids of one file, each computed once (computing the coordinates of a
// large grid costs as much as unpacking a field). Not safe for concurrent first use of a grid:
// call `of` for every grid before unpacking in parallel.
class RowOrders {
 public:
  const ombrix_io::orientation::RowOrder& of(const fieldcodec::grib2::parser::GridDefinition& grid);

 private:
  std::vector<std::pair<fieldcodec::grib2::parser::GridDefinition, ombrix_io::orientation::RowOrder>> known_;
};

// Every isobaric message of one parameter, unpacked (in parallel on the process-wide pool, in a
// deterministic order) and sorted by level, highest pressure first (stable: equal levels keep
// file order). Throws ProductsError "missing GRIB records for discipline={} category={} number={}
// level_type=100" when none matches, and the first unpacking error in file order.
LevelList collect_levels(std::span<const Grib2Message> messages, std::uint8_t discipline, std::uint8_t category,
                         std::uint8_t number);
// The same with each field cut to a window of a grid whose rows hold `row_length` values.
LevelList collect_levels_cropped(std::span<const Grib2Message> messages, std::uint8_t discipline,
                                 std::uint8_t category, std::uint8_t number, std::uint64_t row_length,
                                 const GridWindow& window);

// Discipline 0; nothing when the plain collection fails for any reason.
std::optional<LevelList> collect_optional_levels(std::span<const Grib2Message> messages, std::uint8_t category,
                                                 std::uint8_t number);
std::optional<LevelList> collect_optional_levels_cropped(std::span<const Grib2Message> messages, std::uint8_t category,
                                                         std::uint8_t number, std::uint64_t row_length,
                                                         const GridWindow& window);
// The first code's list, else the second's, else nothing.
std::optional<LevelList> collect_optional_levels_any(std::span<const Grib2Message> messages,
                                                     const std::array<ParameterCode, 2>& candidates);
std::optional<LevelList> collect_optional_levels_any_cropped(std::span<const Grib2Message> messages,
                                                             const std::array<ParameterCode, 2>& candidates,
                                                             std::uint64_t row_length, const GridWindow& window);

// The levels of `reference`, in its order, for which each of the other lists holds a level within
// kLevelTolerance (Pa).
std::vector<double> common_isobaric_levels(const LevelList& reference, const std::array<const LevelList*, 4>& others);
// The same on bare level values.
std::vector<double> common_levels(std::span<const double> reference, std::span<const std::vector<double>> others);

// The text of a parameter without isobaric messages.
std::string missing_records_text(const ParameterCode& code);

}  // namespace ombrix_products::gridded
