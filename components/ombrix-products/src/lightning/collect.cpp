// GLM flashes from a local folder: file selection, double-precision unpacking,
// start times from the name or the global attribute, and the flash records.
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <new>

#include "lightning/texts.hpp"
#include "lightning/utc.hpp"
#include "ombrix_products/error.hpp"
#include "ombrix_products/lightning.hpp"
#include "ombrix_products/satellite/netcdf.hpp"

namespace ombrix_products::lightning {
namespace {

namespace fs = std::filesystem;
namespace nc = ombrix_products::satellite::netcdf;

std::optional<std::string> env_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// Succeeds only when the entire text is one integer: the parse must stop exactly at the end, so
// "12a" and an empty text give nothing. A leading minus is accepted, which is why the caller tests
// lower bounds as well.
std::optional<int> decimal(std::string_view text) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The lead byte fixes how many continuation bytes must follow, each of the form 10xxxxxx. Thus
// 0xC3 0xA9 passes as one two-byte sequence, while a lone 0xC3 at the end fails the length test.
bool is_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t extra = 0;
    if (c < 0x80) extra = 0;
    else if ((c & 0xE0) == 0xC0 && c >= 0xC2) extra = 1;
    else if ((c & 0xF0) == 0xE0) extra = 2;
    else if ((c & 0xF8) == 0xF0 && c <= 0xF4) extra = 3;
    else return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      if (i + k >= text.size() || (static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += extra + 1;
  }
  return true;
}

// "s" YYYY DDD HH MM SS from the first name token that starts with "s" and has 14 characters or more.
std::optional<UtcNanos> start_from_name(const std::string& name) {
  if (!is_utf8(name)) return std::nullopt;
  std::string_view rest = name;
  std::optional<std::string_view> token;
  while (true) {
    const auto cut = rest.find('_');
    const auto piece = rest.substr(0, cut);
    // The first fitting token decides: if its digits turn out bad, no later token is tried and the
    // caller falls back to the attribute.
    if (piece.size() >= 14 && piece.front() == 's') {
      token = piece;
      break;
    }
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  if (!token) return std::nullopt;
  // The fields sit at fixed offsets after the "s", and anything past the fourteenth character is
  // ignored. "s20240011230456" gives year 2024, day 001 and 12:30:45; the last 6 is dropped.
  const auto year = decimal(token->substr(1, 4));
  const auto doy = decimal(token->substr(5, 3));
  const auto hour = decimal(token->substr(8, 2));
  const auto minute = decimal(token->substr(10, 2));
  const auto second = decimal(token->substr(12, 2));
  if (!year || !doy || !hour || !minute || !second) return std::nullopt;
  if (*hour < 0 || *hour > 23 || *minute < 0 || *minute > 59 || *second < 0 || *second > 59) return std::nullopt;
  const std::chrono::year y{*year};
  const int days_in_year = y.is_leap() ? 366 : 365;
  // Day 366 is accepted in 2024 but refused in 2023, where it would otherwise slide into the next
  // January.
  if (*doy < 1 || *doy > days_in_year) return std::nullopt;
  // Day 1 is 1 January itself, hence the minus one. Day 60 becomes 29 February in 2024 and 1 March
  // in 2023.
  const std::chrono::sys_days day = std::chrono::sys_days{y / std::chrono::January / 1} + std::chrono::days{*doy - 1};
  return UtcNanos{day} + std::chrono::hours{*hour} + std::chrono::minutes{*minute} + std::chrono::seconds{*second};
}

std::optional<UtcNanos> start_from_attribute(const varcask::File& file) {
  const auto attribute = file.attribute("time_coverage_start");
  if (!attribute) return std::nullopt;
  const auto text = attribute->as_string();
  if (!text) return std::nullopt;
  return parse_rfc3339(*text);
}

// Brings a longitude into the range above -180 up to and including 180, so the antimeridian has
// one value. 190 gives 10 after fmod and ends at -170; -180 ends at 180.
double normalized_lon(double lon) {
  double wrapped = std::fmod(lon + 180.0, 360.0);
  // fmod keeps the sign of its first argument: -190 gives -10 here, which must become 350 before
  // the shift back to 170.
  if (wrapped < 0.0) wrapped += 360.0;
  wrapped -= 180.0;
  return wrapped == -180.0 ? 180.0 : wrapped;
}

// The start plus the offset rounded to nanoseconds; the start itself when the
// offset is not finite or leaves the representable range.
UtcNanos flash_time(UtcNanos start, double offset_s) {
  const double ns = std::round(offset_s * 1e9);
  // This test has to precede the cast, because converting a NaN or an out-of-range double to an
  // integer is undefined. 9.0e18 lies just inside the 64-bit limit of about 9.22e18; the sum can
  // still overflow and is checked on its own.
  if (!std::isfinite(ns) || std::fabs(ns) >= 9.0e18) return start;
  std::int64_t sum = 0;
  if (__builtin_add_overflow(start.time_since_epoch().count(), static_cast<std::int64_t>(ns), &sum)) return start;
  return UtcNanos{std::chrono::nanoseconds{sum}};
}

std::optional<double> finite(double v) { return std::isfinite(v) ? std::optional<double>(v) : std::nullopt; }

// What one file gives, read while it is open: its flash columns (of `count`
// flashes) and its start time (from the name, else the attribute).
struct FileColumns {
  // The first three columns may be longer than count. When count is zero, energy and area stay
  // empty and start is left unset.
  std::vector<double> lat, lon, offset, energy, area;
  std::size_t count = 0;
  std::optional<UtcNanos> start;
};

FileColumns read_columns(const fs::path& path) {
  const varcask::File file = nc::open_goes_netcdf_lossy(path.string());
  FileColumns c;
  c.lat = read_scaled_f64(file, "flash_lat");
  c.lon = read_scaled_f64(file, "flash_lon");
  c.offset = read_scaled_f64(file, "flash_frame_time_offset_of_first_event");
  // The shortest required column sets the count, so an index below it is valid in all three; the
  // optional columns are padded to match.
  c.count = std::min({c.lat.size(), c.lon.size(), c.offset.size()});
  if (c.count == 0) return c;
  c.energy = read_optional_f64(file, "flash_energy", c.count);
  c.area = read_optional_f64(file, "flash_area", c.count);
  c.start = start_from_name(path.filename().string());
  if (!c.start) c.start = start_from_attribute(file);
  return c;
}

// The same error with the file named in front: the NetCDF layer's and the
// readers' own messages do not say which file of the folder failed. The kind
// is kept; a memory failure is no fault of the file and passes unchanged.
template <typename Read>
auto naming_file(const fs::path& path, Read read) {
  // Handlers are tried in order. bad_alloc is itself a std::exception, so it must be caught ahead
  // of the last handler or it would be reported as a file error.
  try {
    return read();
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const ProductsError& e) {
    auto named = fmt::format(text::kFileFailed, path.string(), e.display());
    switch (e.kind()) {
      case ProductsError::Kind::Io: throw ProductsError::io(std::move(named));
      case ProductsError::Kind::Json: throw ProductsError::json(std::move(named));
      case ProductsError::Kind::Other: break;
    }
    throw ProductsError::other(std::move(named));
  } catch (const std::exception& e) {
    throw ProductsError::other(fmt::format(text::kFileFailed, path.string(), e.what()));
  }
}

// One file's columns; a file that fails to read (a memory failure is no fault of the file) is
// named to `unreadable` first.
FileColumns read_file(const fs::path& path, const UnreadableGlmFile& unreadable) {
  try {
    return naming_file(path, [&] { return read_columns(path); });
  } catch (const ProductsError&) {
    // Other standard exceptions arrive here already turned into ProductsError by naming_file, so
    // one handler is enough. An empty callback is skipped.
    if (unreadable) unreadable(path);
    throw;
  }
}

}  // namespace

static void collect_file(const fs::path& path, CollectedGlmFlashes& out, const UnreadableGlmFile& unreadable);

// The first variable that is set wins, and one set to an empty text still counts as set. The home
// folder is consulted only when neither is present, and a relative path is the last resort.
fs::path default_glm_data_dir() {
  if (auto dir = env_value("OMBRIX_GLM_DIR")) return fs::path(*dir);
  if (auto dir = env_value("QVZ_GLM_DIR")) return fs::path(*dir);
  auto home = env_value("USERPROFILE");
  if (!home) home = env_value("HOME");
  if (home) return fs::path(*home) / "strikelab" / "data" / "glm";
  return fs::path("glm");
}

std::optional<fs::path> filter_glm_entry(const fs::directory_entry& entry) {
  const std::string name = entry.path().filename().string();
  if (name == "." || name == "..") return std::nullopt;
  const auto dot = name.rfind('.');
  // A dot in first place marks a hidden file, not an extension, so ".nc" is passed over.
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  const std::string_view ext = std::string_view(name).substr(dot + 1);
  // Setting bit 0x20 folds ASCII letters to lower case ('N' is 0x4E and becomes 0x6E), so ".NC"
  // and ".Nc" are accepted too.
  if (ext.size() != 2 || (ext[0] | 0x20) != 'n' || (ext[1] | 0x20) != 'c') return std::nullopt;
  return entry.path();
}

std::vector<double> read_scaled_f64(const varcask::File& file, std::string_view name) {
  const auto variable = file.variable(name);
  if (!variable) throw ProductsError::other(fmt::format(text::kVariableNotFound, name));
  // GLM values keep double precision and only the fill rule; the raw values
  // are read as unsigned under `_Unsigned`, so late offsets and large energies stay positive.
  nc::PackingAttributes attributes = nc::packing_attributes(*variable);
  // This must come before the rule is built from these attributes; values outside the declared
  // range are then unpacked like the others.
  attributes.valid_range.reset();
  const nc::PackingRule rule = nc::packing_rule(attributes, nc::signed_bits_of_kind(variable->kind));
  std::vector<double> values = variable->values_f64();
  for (double& v : values) v = rule.unpack_f64(v);
  return values;
}

// NaN stands for a value the file does not give, and collect_file turns it into an absent
// optional. Values beyond count are kept here but not read there.
std::vector<double> read_optional_f64(const varcask::File& file, std::string_view name, std::size_t count) {
  if (!file.variable(name)) return std::vector<double>(count, NAN);
  std::vector<double> values = read_scaled_f64(file, name);
  if (values.size() < count) values.resize(count, NAN);
  return values;
}

CollectedGlmFlashes collect_glm_flashes(const fs::path& folder) {
  std::vector<fs::path> paths;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) throw fs::filesystem_error("cannot list GLM folder", folder, ec);
  // Failing to open the folder throws, but a failure while stepping through it just ends the
  // listing with the paths found so far.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (auto path = filter_glm_entry(*it)) paths.push_back(std::move(*path));
  }
  if (paths.empty()) throw ProductsError::other(fmt::format(text::kNoGlmFiles, folder.string()));
  // Directory order is unspecified; sorting makes the order of the collected flashes repeatable.
  std::sort(paths.begin(), paths.end(),
            [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
  return collect_glm_files(paths, folder);
}

// The origin serves only the error messages. An exception from one file ends the whole collection,
// and what was gathered before it is lost.
CollectedGlmFlashes collect_glm_files(const std::vector<fs::path>& paths, const fs::path& origin,
                                      const UnreadableGlmFile& unreadable) {
  if (paths.empty()) throw ProductsError::other(fmt::format(text::kNoGlmFiles, origin.string()));
  CollectedGlmFlashes out;
  for (const auto& path : paths) collect_file(path, out, unreadable);
  // A single file without usable flashes is passed over, but a total of none is an error. A
  // returned result therefore holds at least one flash, and its first and last times are set.
  if (out.flashes.empty()) throw ProductsError::other(fmt::format(text::kNoGlmFlashes, origin.string()));
  return out;
}

static void collect_file(const fs::path& path, CollectedGlmFlashes& out, const UnreadableGlmFile& unreadable) {
  const FileColumns columns = read_file(path, unreadable);
  // Leaving here before the start time is tested means that a file without flashes needs no start
  // time.
  if (columns.count == 0) return;
  const std::string name = path.filename().string();
  if (!columns.start) throw ProductsError::other(fmt::format(text::kNoStartTime, path.string()));
  // The JSON library throws when it dumps text that is not UTF-8, so such a name is recorded as
  // empty.
  const std::string source = is_utf8(name) ? name : std::string();

  std::size_t added = 0;
  for (std::size_t i = 0; i < columns.count; ++i) {
    // A flash without a finite position cannot be placed and is dropped, whereas missing energy or
    // area merely leaves those fields absent.
    if (!std::isfinite(columns.lat[i]) || !std::isfinite(columns.lon[i])) continue;
    GlmFlash flash;
    flash.lat = columns.lat[i];
    flash.lon = normalized_lon(columns.lon[i]);
    flash.energy_j = finite(columns.energy[i]);
    flash.area_m2 = finite(columns.area[i]);
    flash.time_utc = flash_time(*columns.start, columns.offset[i]);
    flash.source_file = source;
    if (!out.first || flash.time_utc < *out.first) out.first = flash.time_utc;
    if (!out.last || flash.time_utc > *out.last) out.last = flash.time_utc;
    out.flashes.push_back(std::move(flash));
    ++added;
  }
  // A file that was read but yielded no placed flash is not counted.
  if (added > 0) ++out.n_files;
}

}  // namespace ombrix_products::lightning
