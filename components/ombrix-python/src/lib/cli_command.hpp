#pragma once

// One command of the agent command line described as data: its word, usage
// text, option table, how its repeatable list options merge into the request
// record, how a whole request document is read, and the implementation it
// calls. run_command reads the arguments against that description.

#include <cstddef>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ombrix_core/json_read.hpp"
#include "ombrix_python/cli.hpp"
#include "ombrix_python/cli_values.hpp"
#include "ombrix_python/python_error.hpp"
#include "ombrix_python/request_paths.hpp"

namespace ombrix_python::cli {

// A text-list option: its items are appended to accumulator `index`.
struct TextList {
  std::size_t index;
};

// `--request` (a file path) and `--request-json` (the JSON text): the document
// becomes the whole request.
enum class WholeRequest { File, Json };

// A float member that must be finite (a coordinate).
template <typename Record>
struct FiniteF64 {
  std::optional<double> Record::*member;
};

// A text member that names a folder or file of the caller's (check_caller_path).
template <typename Record>
struct CallerPath {
  std::optional<std::string> Record::*member;
};

// What an option fills; the member's type says how its value is read.
template <typename Record>
using OptionTarget = std::variant<std::optional<std::string> Record::*,            // text
                                  std::optional<double> Record::*,                 // f64
                                  FiniteF64<Record>,                               // finite f64
                                  CallerPath<Record>,                              // path text
                                  std::optional<std::uint64_t> Record::*,          // u64
                                  std::optional<std::uint32_t> Record::*,          // u32
                                  std::optional<std::uint16_t> Record::*,          // u16
                                  std::optional<std::uint8_t> Record::*,           // u8
                                  std::optional<bool> Record::*,                   // flag
                                  std::optional<std::vector<double>> Record::*,    // bounds list
                                  std::optional<std::vector<std::uint16_t>> Record::*,  // u16 list
                                  TextList, WholeRequest>;

template <typename Record>
struct CliOption {
  std::string_view name;
  std::string_view alias;  // empty when the option has none
  OptionTarget<Record> target;
};

using Accumulators = std::vector<std::vector<std::string>>;

template <typename Record>
struct CommandSpec {
  std::string_view word;  // canonical, as unknown-option messages name it
  std::string_view usage;
  std::span<const CliOption<Record>> options;
  std::size_t accumulator_count = 0;
  // Moves the accumulated lists into the record after the last argument.
  void (*merge)(Record&, Accumulators&) = nullptr;
  // The Python function's own reader (ReadError on a bad document); only for
  // commands with the request options.
  Record (*read_request)(const ombrix_core::json::Value&) = nullptr;
  // The implementation the Python function calls; throws what it raises.
  std::string (*run)(const Record&) = nullptr;
};

// True when any argument is exactly "--help" or "-h".
bool has_help_flag(std::span<const std::string> args);

// The text of a failed operation: the Python exception's type name, ": " and
// its text, for the exception in flight.
std::string current_exception_text();

// The whole text of a request file; CliError "failed to read request file '{}': {}".
std::string read_request_file(const std::string& path);

template <typename... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <typename... F>
Overloaded(F...) -> Overloaded<F...>;

template <typename Record>
const CliOption<Record>* find_option(const CommandSpec<Record>& command, std::string_view word) {
  for (const auto& option : command.options) {
    if (option.name == word || (!option.alias.empty() && option.alias == word)) return &option;
  }
  return nullptr;
}

// The record the document holds, read as the Python function reads it.
template <typename Record>
Record read_whole_request(const CommandSpec<Record>& command, WholeRequest form, const std::string& value) {
  const std::string text = form == WholeRequest::File ? read_request_file(value) : value;
  try {
    return command.read_request(ombrix_core::json::parse(text));
  } catch (const ombrix_core::json::ReadError& e) {
    if (form == WholeRequest::File) throw CliError("invalid request JSON in '" + value + "': " + e.display());
    throw CliError("invalid request JSON: " + e.display());
  }
}

// Reads the arguments left to right into the record. Stops early, with the
// document's record, at `--request` or `--request-json`.
template <typename Record>
Record read_arguments(const CommandSpec<Record>& command, std::span<const std::string> arguments) {
  Record record{};
  Accumulators lists(command.accumulator_count);
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const CliOption<Record>* option = find_option(command, arguments[i]);
    if (option == nullptr) {
      throw CliError("unknown " + std::string(command.word) + " option '" + arguments[i] + "'");
    }
    // Messages name the option as typed, alias or not.
    const std::string_view name = arguments[i];
    std::optional<Record> whole;
    std::visit(
        Overloaded{
            [&](std::optional<std::string> Record::*m) { record.*m = next_cli_value(arguments, i, name); },
            [&](CallerPath<Record> p) {
              std::string path = next_cli_value(arguments, i, name);
              check_caller_path(name, path);
              record.*(p.member) = std::move(path);
            },
            [&](std::optional<double> Record::*m) { record.*m = parse_cli_value<double>(arguments, i, name); },
            [&](FiniteF64<Record> f) {
              const double value = parse_cli_value<double>(arguments, i, name);
              if (!std::isfinite(value)) {
                throw CliError("invalid " + std::string(name) + " value '" + arguments[i] + "': must be finite");
              }
              record.*(f.member) = value;
            },
            [&](std::optional<std::uint64_t> Record::*m) {
              record.*m = parse_cli_value<std::uint64_t>(arguments, i, name);
            },
            [&](std::optional<std::uint32_t> Record::*m) {
              record.*m = parse_cli_value<std::uint32_t>(arguments, i, name);
            },
            [&](std::optional<std::uint16_t> Record::*m) {
              record.*m = parse_cli_value<std::uint16_t>(arguments, i, name);
            },
            [&](std::optional<std::uint8_t> Record::*m) {
              record.*m = parse_cli_value<std::uint8_t>(arguments, i, name);
            },
            [&](std::optional<bool> Record::*m) { record.*m = true; },
            [&](std::optional<std::vector<double>> Record::*m) {
              record.*m = parse_comma_f64s(next_cli_value(arguments, i, name));
            },
            [&](std::optional<std::vector<std::uint16_t>> Record::*m) {
              record.*m = parse_comma_u16s(next_cli_value(arguments, i, name), name);
            },
            [&](TextList list) { extend_comma_values(next_cli_value(arguments, i, name), lists[list.index]); },
            [&](WholeRequest form) {
              const std::string value = next_cli_value(arguments, i, name);
              if (form == WholeRequest::File) check_caller_path(name, value);
              whole = read_whole_request(command, form, value);
            },
        },
        option->target);
    // Options before the document are dropped and arguments after it never read.
    if (whole) return std::move(*whole);
  }
  if (command.merge != nullptr) command.merge(record, lists);
  return record;
}

// `arguments` are those after the command word. A request refused while it is
// read (a path holding a NUL) fails as the Python function's refusal does.
template <typename Record>
CliOutcome run_command(const CommandSpec<Record>& command, std::span<const std::string> arguments,
                       const OutputWriter& out) {
  if (has_help_flag(arguments)) {
    out(command.usage);
    return {};
  }
  std::optional<Record> record;
  try {
    record = read_arguments(command, arguments);
  } catch (const PythonError&) {
    return {kFailureStatus, current_exception_text()};
  }
  std::string reply;
  try {
    reply = command.run(*record);
  } catch (...) {
    return {kFailureStatus, current_exception_text()};
  }
  reply += '\n';
  out(reply);
  return {};
}

}  // namespace ombrix_python::cli
