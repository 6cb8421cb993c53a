#pragma once
// How many maps a product batch renders at once. Shared by the direct and the
// derived lanes, so that one setting governs every render thread of a run.

#include <cstddef>
#include <optional>
#include <string_view>

namespace ombrix_products {

// The processors this process may run on: those of its affinity mask (taskset, a
// container's or a batch job's cpuset), else the online ones; none when the
// system says neither. Every count of render threads starts from this, so a run
// confined to 2 of 64 processors sizes itself for 2.
std::optional<std::size_t> usable_processors();

// OMBRIX_RENDER_THREADS when it is a positive decimal (an optional leading "+",
// ASCII digits only, within 64 bits); otherwise half the usable processors, at
// least 1; never more than `job_count`. Always 1 when the system cannot report
// its processors, whatever the variable says. A result below 2 means: render on
// the calling thread.
std::size_t render_window_size(std::size_t job_count);

// The window for an explicit processor count (none: the count could not be read)
// and variable text (none: unset); render_window_size reads both from the system.
std::size_t render_window_size_for(std::size_t job_count, std::optional<std::size_t> processors,
                                   std::optional<std::string_view> variable);

// The window of the lane a domain of the hour runner waits for, its direct lane (the most maps):
// three quarters of the usable processors rather than half, at least 1, never more than
// `job_count`; OMBRIX_RENDER_THREADS, when set, sets it as it sets every window. The domain's
// other lanes end first, and this one then draws alone until the domain is done; the map slots
// still bound how many maps are in flight. The _for form takes the count and text as above.
std::size_t leading_lane_window_size(std::size_t job_count);
std::size_t leading_lane_window_size_for(std::size_t job_count, std::optional<std::size_t> processors,
                                         std::optional<std::string_view> variable);

// The variable's value when it is a positive decimal as above.
std::optional<std::size_t> parse_render_threads(std::string_view text);

// The window of a batch whose caller set its render threads (`limit`): at most `limit` and
// `job_count`, at least 1; without a limit, render_window_size(job_count).
std::size_t render_window_size(std::size_t job_count, std::optional<std::size_t> limit);

// The render threads each of `jobs` batches running at the same time may use: one batch's
// window (`window`, as render_window_size gives it for an unbounded job count) shared out among
// them, at least 1 each. Concurrent batches then hold about as many render threads, and as much
// render memory, as one batch alone instead of growing with their number.
std::size_t render_thread_share_for(std::size_t jobs, std::size_t window);
std::size_t render_thread_share(std::size_t jobs);

// The maps one process draws at once, whatever draws them: the usable processors, or
// OMBRIX_RENDER_THREADS when it is set higher; at least 1 (processors: none when unknown).
std::size_t map_slot_count_for(std::optional<std::size_t> processors, std::optional<std::string_view> variable);

// Held while one map is drawn, from its fields to its file. The lanes of a domain, and domains
// drawn side by side, each have their own render threads; the slots bound how many of their maps
// are in flight together, so the memory the maps in flight hold is bounded by the slots and not
// by the number of lanes, domains or products. A thread that already holds a slot (a map drawn
// inside another) takes no second one. Letting a slot go hands the heap memory the map freed back
// to the system.
class MapSlot {
 public:
  MapSlot();
  ~MapSlot();
  MapSlot(const MapSlot&) = delete;
  MapSlot& operator=(const MapSlot&) = delete;

 private:
  bool taken_ = false;
};

}  // namespace ombrix_products
