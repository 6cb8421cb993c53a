#pragma once

// The sounding entries: a column read from JSON, analysed and drawn as the
// full sounding sheet at a path, answered with a small result record.

#include <cstdint>
#include <string>
#include <string_view>

#include "ombrix_sounding/bridge.hpp"

namespace ombrix_python {

struct SoundingRenderResult {
  std::string renderer;
  std::string output_path;
  std::uint64_t levels = 0;
  std::string station_id;
  std::string valid_time;
};

inline constexpr std::string_view kSoundingRenderer = "ombrix-sounding native sounding-sheet renderer";
inline constexpr std::string_view kSoundingColumnPrefix = "Invalid sounding column: ";

// The column object (or the array of its members in order); ValueError
// "Invalid sounding column: {}" with the reader's message and position.
ombrix_sounding::bridge::SoundingColumn parse_sounding_column_json(std::string_view text);

// Creates the output folder, analyses and renders the column, and writes the
// PNG atomically. ValueError for an output path holding a NUL; RuntimeError for
// a folder that cannot be made, a refused column or a file that cannot be
// written; a refused path or column writes nothing.
SoundingRenderResult render_sounding_column_impl(ombrix_sounding::bridge::SoundingColumn column,
                                                 const std::string& output_path);

// The result as pretty JSON, members in declared order.
std::string sounding_render_result_json(const SoundingRenderResult& result);

// parse, render, answer.
std::string render_sounding_column_json(std::string_view column_json, const std::string& output_path);

}  // namespace ombrix_python
