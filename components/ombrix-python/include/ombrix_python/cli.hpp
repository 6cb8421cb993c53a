#pragma once

// The agent command line: `ombrix <command> [options]` runs the module's JSON
// operations from a shell. Each command fills the request record its Python
// function reads and calls the same implementation.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ombrix_python::cli {

// The exit status (0 on success), or the error message, which the caller
// writes as "ombrix: {message}" to standard error with exit status 2.
struct CliOutcome {
  int status = 0;
  std::optional<std::string> error;
};

inline constexpr int kFailureStatus = 2;

// Receives each text for standard output whole (the JSON reply with its line
// feed, a usage text, the version line). It may throw CliError when the text
// cannot be written.
using OutputWriter = std::function<void(std::string_view)>;

// args[0] is the program name and never looked at, args[1] the command word,
// the rest the command's arguments. Nothing is written on failure.
CliOutcome run_agent_cli(std::span<const std::string> args, const OutputWriter& out);

}  // namespace ombrix_python::cli
