/*
 * Decides how many threads and maps may run at once, from the processors this process may use and
 * the OMBRIX_RENDER_THREADS variable. The *_for functions do the arithmetic on values passed in,
 * and their counterparts supply the real ones. MapSlot then holds maps to a process-wide count
 * through one semaphore.
 */
#include "ombrix_products/render_window.hpp"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <semaphore>

#include "freed_memory.hpp"

namespace ombrix_products {

// The affinity mask comes first because it can allow fewer processors than are online. None when
// neither source gives a positive count.
std::optional<std::size_t> usable_processors() {
#if defined(__linux__)
  cpu_set_t mask;
  CPU_ZERO(&mask);
  if (::sched_getaffinity(0, sizeof mask, &mask) == 0) {
    if (const int count = CPU_COUNT(&mask); count > 0) return static_cast<std::size_t>(count);
  }
#endif
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? std::optional<std::size_t>(static_cast<std::size_t>(online)) : std::nullopt;
}

// Accepts digits after at most one plus sign: "+8" is 8, while "", "0", "-2" and "4x" give none.
std::optional<std::size_t> parse_render_threads(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Checks before multiplying, so value * 10 + digit cannot wrap.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  if (value == 0 || value > std::numeric_limits<std::size_t>::max()) return std::nullopt;
  return static_cast<std::size_t>(value);
}

namespace {

// `quarters` quarters of the processors by default.
std::size_t window_for(std::size_t job_count, std::optional<std::size_t> processors,
                       std::optional<std::string_view> variable, std::size_t quarters) {
  if (!processors || *processors == 0) return 1;
  // Multiplies before dividing: 6 processors at 3 quarters give 18 / 4 = 4. A single processor
  // would give 0, hence the floor of 1.
  std::size_t threads = std::max<std::size_t>(*processors * quarters / 4, 1);
  if (variable) {
    // A valid setting replaces the default and may exceed the processors; an invalid one is
    // ignored.
    if (const auto parsed = parse_render_threads(*variable)) threads = *parsed;
  }
  return std::min(job_count, threads);
}

}  // namespace

std::size_t render_window_size_for(std::size_t job_count, std::optional<std::size_t> processors,
                                   std::optional<std::string_view> variable) {
  return window_for(job_count, processors, variable, 2);
}

std::size_t leading_lane_window_size_for(std::size_t job_count, std::optional<std::size_t> processors,
                                         std::optional<std::string_view> variable) {
  return window_for(job_count, processors, variable, 3);
}

namespace {

// OMBRIX_RENDER_THREADS (none when unset).
std::optional<std::string_view> render_threads_variable() {
  const char* variable = std::getenv("OMBRIX_RENDER_THREADS");
  return variable != nullptr ? std::optional<std::string_view>(variable) : std::nullopt;
}

}  // namespace

std::size_t render_window_size(std::size_t job_count) {
  return render_window_size_for(job_count, usable_processors(), render_threads_variable());
}

std::size_t leading_lane_window_size(std::size_t job_count) {
  return leading_lane_window_size_for(job_count, usable_processors(), render_threads_variable());
}

// A limit replaces both the processor count and the variable. The result is then at least 1, even
// for no jobs.
std::size_t render_window_size(std::size_t job_count, std::optional<std::size_t> limit) {
  if (!limit) return render_window_size(job_count);
  return std::max<std::size_t>(std::min(job_count, *limit), 1);
}

// Rounded down: a window of 8 over 3 jobs gives 2 threads each, over 16 jobs 1.
std::size_t render_thread_share_for(std::size_t jobs, std::size_t window) {
  return std::max<std::size_t>(window / std::max<std::size_t>(jobs, 1), 1);
}

std::size_t render_thread_share(std::size_t jobs) {
  // The largest job count keeps the window from being capped by jobs.
  return render_thread_share_for(jobs, render_window_size(std::numeric_limits<std::size_t>::max()));
}

std::size_t map_slot_count_for(std::optional<std::size_t> processors, std::optional<std::string_view> variable) {
  std::size_t slots = std::max<std::size_t>(processors.value_or(1), 1);
  if (variable) {
    // The variable can only raise the count: with 8 processors, "4" leaves 8 and "12" gives 12.
    if (const auto parsed = parse_render_threads(*variable)) slots = std::max(slots, *parsed);
  }
  return slots;
}

namespace {

std::counting_semaphore<>& map_slots() {
  // Sized once, at first use; later changes to the variable have no effect.
  static std::counting_semaphore<> slots([] {
    const std::size_t count = map_slot_count_for(usable_processors(), render_threads_variable());
    return static_cast<std::ptrdiff_t>(std::min<std::size_t>(count, std::counting_semaphore<>::max()));
  }());
  return slots;
}

thread_local bool holds_map_slot = false;

}  // namespace

MapSlot::MapSlot() {
  // A nested slot on the same thread takes nothing; waiting for a second could deadlock once every
  // slot is held.
  if (holds_map_slot) return;
  map_slots().acquire();
  holds_map_slot = taken_ = true;
}

MapSlot::~MapSlot() {
  // Only the object that acquired gives back, and on the same thread, since the flag is per
  // thread.
  if (!taken_) return;
  holds_map_slot = false;
  map_slots().release();
  // What the map held is freed by now; its thread's heap would keep it (freed_memory.hpp).
  release_freed_memory_unless_under_way();
}

}  // namespace ombrix_products
