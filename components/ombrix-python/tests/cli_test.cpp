/*
 * Tests the command line at two levels. The CliCommand tests drive the generic option parser with
 * a small made-up command whose operation prints the record it received, so each parsing rule is
 * visible in the output. The AgentCli tests go through the real command table and check command
 * words, usage texts and refusals that end before any rendering starts. Output is collected
 * through a callback in both cases, which lets a test assert that a failed run wrote nothing.
 */
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../src/lib/cli_command.hpp"
#include "ombrix_core/json_read.hpp"
#include "ombrix_python/capabilities.hpp"
#include "ombrix_python/cli.hpp"
#include "ombrix_python/python_error.hpp"

namespace ombrix_python::cli {
namespace {

namespace json = ombrix_core::json;

// A command whose operation answers with the record it was given, so the
// reading of the arguments shows in the reply.
struct Probe {
  // Every member is optional so that the reply can tell an option that was not given from one
  // given with an empty or zero value.
  std::optional<std::string> name;
  std::optional<std::uint32_t> width;
  std::optional<bool> flag;
  std::optional<std::vector<double>> bounds;
  std::optional<std::vector<std::uint16_t>> hours;
  std::optional<double> lat;
  std::optional<std::vector<std::string>> items;
};

// Reads a request document, in which only `name` and `width` are known. The other members can be
// set by options alone, which helps show that a document replaces the options instead of being
// merged with them.
Probe read_probe(const json::Value& value) {
  static constexpr std::array<json::FieldSpec, 2> kFields = {{{"name"}, {"width"}}};
  const json::RecordReader record(value, "Probe", kFields);
  Probe p;
  // A member that is missing and one that is null both end up as an empty optional.
  p.name = json::read_optional(record.get(0), json::read_string);
  p.width = json::read_optional(record.get(1), json::read_u32);
  return p;
}

std::string describe_probe(const Probe& p) {
  // Two reserved names trigger failures: one an error meant for the caller, the other an
  // unexpected exception, so that the tests can compare how each is reported.
  if (p.name == "refuse") throw PythonError::value_error("probe refused");
  if (p.name == "crash") throw std::logic_error("broken invariant");
  // This JSON type sorts its keys, which is why expected replies list `flag` before `width`
  // whatever order the options came in.
  nlohmann::json out = nlohmann::json::object();
  if (p.name) out["name"] = *p.name;
  if (p.width) out["width"] = *p.width;
  if (p.flag) out["flag"] = *p.flag;
  if (p.bounds) out["bounds"] = *p.bounds;
  if (p.hours) out["hours"] = *p.hours;
  if (p.lat) out["lat"] = *p.lat;
  if (p.items) out["items"] = *p.items;
  return out.dump();
}

// The type of the member decides how the option's text is parsed, so one table covers text,
// integers, flags and lists. FiniteF64 adds a refusal of NaN and infinities, TextList{0} collects
// into accumulator 0 and not into the record, and the two WholeRequest entries replace the record
// altogether.
constexpr std::array<CliOption<Probe>, 9> kProbeOptions = {{
    {"--name", "--alias", &Probe::name},
    {"--width", "", &Probe::width},
    {"--flag", "", &Probe::flag},
    {"--bounds", "", &Probe::bounds},
    {"--hours", "", &Probe::hours},
    {"--lat", "", FiniteF64<Probe>{&Probe::lat}},
    {"--item", "--items", TextList{0}},
    {"--request", "", WholeRequest::File},
    {"--request-json", "", WholeRequest::Json},
}};

// Must declare as many accumulators as the options refer to: TextList{0} needs the one counted
// here. `merge` moves what was collected into the record, and `read_request` takes over when a
// whole document is given.
const CommandSpec<Probe> kProbe{
    .word = "probe",
    .usage = "USAGE:\n  probe\n",
    .options = kProbeOptions,
    .accumulator_count = 1,
    .merge = [](Probe& p, Accumulators& lists) {
      // An empty collection leaves the member absent, so `--item ,,` gives the same reply as no
      // option at all.
      if (!lists[0].empty()) p.items = std::move(lists[0]);
    },
    .read_request = read_probe,
    .run = describe_probe,
};

struct CliRun {
  CliOutcome outcome;
  std::string out;
};

// Some refusals leave run_command as a CliError and others come back in the outcome. Both are
// folded into one shape here, so the tests need not know which way an error took.
CliRun run_probe(const std::vector<std::string>& arguments) {
  CliRun run;
  try {
    // Appends, so output written in several pieces is compared as one text.
    run.outcome = run_command(kProbe, arguments, [&](std::string_view text) { run.out += text; });
  } catch (const CliError& e) {
    run.outcome = {kFailureStatus, e.what()};
  }
  return run;
}

// The reply of a run that must succeed.
std::string reply(const std::vector<std::string>& arguments) {
  const CliRun run = run_probe(arguments);
  EXPECT_EQ(run.outcome.status, 0);
  // A success must carry no error text at all, not merely an empty one.
  EXPECT_EQ(run.outcome.error, std::nullopt);
  return run.out;
}

// The error of a run that must fail, which writes nothing.
std::string error(const std::vector<std::string>& arguments) {
  const CliRun run = run_probe(arguments);
  EXPECT_EQ(run.outcome.status, kFailureStatus);
  EXPECT_EQ(run.out, "");
  // The fallback keeps a failure without a message readable in the comparison instead of
  // dereferencing an empty optional.
  return run.outcome.error.value_or("(no error)");
}

// Owns a folder for the length of a test and deletes it on destruction. It must be created inside
// a running test, because its name is taken from the current test.
class TempDir {
 public:
  // One folder per test: ctest runs the tests of this program in parallel.
  TempDir()
      : path_(std::filesystem::path(OMBRIX_TEST_BINARY_DIR) /
              ("cli_test_files_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()))) {
    // Clears what an earlier run may have left if it ended before the destructor could run.
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::string write(const std::string& name, const std::string& text) const {
    // Binary mode writes the bytes unchanged. The stream is a temporary that closes at the end of
    // this statement, so the file is complete before its path is returned.
    std::ofstream(path_ / name, std::ios::binary) << text;
    return (path_ / name).string();
  }
  std::string path() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

TEST(CliCommand, OptionsFillTheRecordInOrder) {
  // Repeating works differently by type: a later number, or a later whole list of numbers,
  // replaces the earlier one, so `--hours 0,3 --hours 6` leaves [6]. Text items add up across both
  // spellings, are trimmed, lose empty pieces and keep repeats, so "a, b", ",c," and "a" give a,
  // b, c, a.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{}, "{}\n"},
      {{"--alias", "x"}, "{\"name\":\"x\"}\n"},
      {{"--width", "1200", "--width", "800", "--flag", "--flag"}, "{\"flag\":true,\"width\":800}\n"},
      // a value is taken whatever it looks like
      {{"--name", "--width", "--width", "5"}, "{\"name\":\"--width\",\"width\":5}\n"},
      {{"--name", ""}, "{\"name\":\"\"}\n"},
      {{"--bounds", "-125, -66,24,50", "--bounds", "1,2,3,4"}, "{\"bounds\":[1.0,2.0,3.0,4.0]}\n"},
      {{"--hours", "0,3", "--hours", "6"}, "{\"hours\":[6]}\n"},
      {{"--item", "a, b", "--items", ",c,", "--item", "a"}, "{\"items\":[\"a\",\"b\",\"c\",\"a\"]}\n"},
      {{"--item", ",,"}, "{}\n"},  // no item leaves the member absent
      {{"--lat", "-97.5"}, "{\"lat\":-97.5}\n"},
  };
  for (const auto& [arguments, expected] : cases) EXPECT_EQ(reply(arguments), expected) << testing::PrintToString(arguments);
}

TEST(CliCommand, HelpAnywhereWins) {
  // The flag wins after a bad value, in the place of another option's value, and after an unknown
  // option followed by a file that does not exist, so the search for it has to precede normal
  // parsing.
  for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
           {"--help"}, {"--width", "x", "-h"}, {"--name", "--help"}, {"--bogus", "--request", "missing.json", "-h"}}) {
    EXPECT_EQ(reply(arguments), "USAGE:\n  probe\n") << testing::PrintToString(arguments);
  }
}

TEST(CliCommand, RefusedArguments) {
  // An option that needs a value takes the next argument even if it looks like an option. That is
  // why `--name --width 20240101` complains about the number: `--width` has become the name.
  // Numeric lists refuse an empty component, where text lists drop it, and 1e999 is refused as
  // non-finite because it exceeds the range of a double.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--name=x"}, "unknown probe option '--name=x'"},
      {{"-name", "x"}, "unknown probe option '-name'"},
      {{"--nam", "x"}, "unknown probe option '--nam'"},
      {{"--name", "--width", "20240101"}, "unknown probe option '20240101'"},
      {{"--flag", "--width"}, "--width requires a value"},
      {{"--alias"}, "--alias requires a value"},
      {{"--width", "-800"}, "invalid --width value '-800': invalid digit found in string"},
      {{"--bounds", "1,2,,4"}, "invalid --bounds component '': cannot parse float from empty string"},
      {{"--lat", "nan"}, "invalid --lat value 'nan': must be finite"},
      {{"--lat", "-inf"}, "invalid --lat value '-inf': must be finite"},
      {{"--lat", "1e999"}, "invalid --lat value '1e999': must be finite"},
      // the first bad argument stops the command, also before a request document
      {{"--width", "x", "--request-json", "{}"}, "invalid --width value 'x': invalid digit found in string"},
      {{"--bogus", "--request-json", "{}"}, "unknown probe option '--bogus'"},
  };
  for (const auto& [arguments, expected] : cases) EXPECT_EQ(error(arguments), expected) << testing::PrintToString(arguments);
}

TEST(CliCommand, RequestDocumentIsTheWholeRequest) {
  const TempDir dir;
  const std::string file = dir.write("r.json", "{\"name\": \"from file\", \"width\": 640}\n");
  // The width, flag and item given beforehand leave no trace in the reply.
  EXPECT_EQ(reply({"--width", "800", "--flag", "--item", "a", "--request-json", "{\"name\":\"n\"}"}),
            "{\"name\":\"n\"}\n");
  // Arguments after the document are not looked at, so neither the unknown option nor the bad
  // width matters. Those before it are still checked, as the refusal cases above show.
  EXPECT_EQ(reply({"--request", file, "--bogus", "--width", "x"}), "{\"name\":\"from file\",\"width\":640}\n");
  // A null counts as absent, and an unknown member is ignored by this reader.
  EXPECT_EQ(reply({"--request-json", "{\"width\":null,\"other\":1}"}), "{}\n");
}

TEST(CliCommand, RefusedRequestDocuments) {
  const TempDir dir;
  const std::string bad_json = dir.write("bad.json", "{\"width\": -1}");
  const std::string twice = dir.write("twice.json", "{\"name\": \"a\", \"name\": \"b\"}");
  // The single byte 0xE9 opens a multi-byte sequence in UTF-8, but a quote follows, so the file is
  // not valid UTF-8.
  const std::string not_utf8 = dir.write("latin1.json", "{\"name\": \"caf\xe9\"}");
  // Columns count from 1 and mark where the offending text ends: column 12 is the last digit of
  // -1, and column 20 is the closing quote of the second `name`. Errors in a file mention its
  // path, while those in inline JSON do not.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--request", dir.path() + "/missing.json"},
       "failed to read request file '" + dir.path() + "/missing.json': No such file or directory"},
      {{"--request", dir.path()}, "failed to read request file '" + dir.path() + "': Is a directory"},
      {{"--request", not_utf8}, "failed to read request file '" + not_utf8 + "': stream did not contain valid UTF-8"},
      {{"--request", bad_json},
       "invalid request JSON in '" + bad_json + "': invalid value: integer `-1`, expected u32 at line 1 column 12"},
      {{"--request", twice}, "invalid request JSON in '" + twice + "': duplicate field `name` at line 1 column 20"},
      {{"--request-json", "{} x"}, "invalid request JSON: trailing characters at line 1 column 4"},
      {{"--request-json"}, "--request-json requires a value"},
  };
  for (const auto& [arguments, expected] : cases) EXPECT_EQ(error(arguments), expected) << testing::PrintToString(arguments);
}

TEST(CliCommand, FailedOperationIsTheExceptionText) {
  // The operation's own error keeps its Python class name as a prefix; any other exception is
  // reported as a PanicException. Both end the command with a status and a message instead of
  // escaping.
  EXPECT_EQ(error({"--name", "refuse"}), "ValueError: probe refused");
  EXPECT_EQ(error({"--request-json", "{\"name\":\"crash\"}"}), "PanicException: broken invariant");
}

// The real command table, through run_agent_cli.
CliRun run_cli(std::vector<std::string> arguments) {
  // The program name comes first, as in a real argument vector, so the tests can list only what
  // follows it. Nothing is caught here: run_agent_cli has to report failures through its outcome.
  arguments.insert(arguments.begin(), "ombrix");
  CliRun run;
  run.outcome = run_agent_cli(arguments, [&](std::string_view text) { run.out += text; });
  return run;
}

TEST(AgentCli, CommandWords) {
  // No command word at all counts as a request for help and succeeds.
  const CliRun bare = run_cli({});
  EXPECT_EQ(bare.outcome.status, 0);
  EXPECT_TRUE(bare.out.starts_with("ombrix 0.4.4\n\nUSAGE:\n  ombrix capabilities\n")) << bare.out;
  EXPECT_TRUE(bare.out.ends_with("ombrix.sample_point_timeseries_json(request_json).\n")) << bare.out;
  // Whatever follows a help word is ignored, so the unknown option does not turn it into a
  // failure.
  for (const char* word : {"help", "-h", "--help"}) EXPECT_EQ(run_cli({word, "--bogus"}).out, bare.out) << word;
  for (const char* word : {"version", "-V", "--version"}) {
    const CliRun run = run_cli({word});
    EXPECT_EQ(run.outcome.status, 0);
    EXPECT_EQ(run.out, std::string("ombrix ") + std::string(kPackageVersion) + "\n");
  }
  // This command takes no options and ignores extra arguments; its output is the document plus a
  // newline.
  EXPECT_EQ(run_cli({"capabilities", "--anything"}).out, agent_capabilities_json_impl() + "\n");

  // Commands have aliases, and the messages use the main word: `domains` is reported as
  // `list-domains` and `render-map` as `render-maps`. Command words are case-sensitive. Limits
  // follow the width of the target type, so 256 is too large for `--cycle` and 70000 for an hour
  // in `--fhours`. Messages starting with "ValueError" or "RuntimeError" come from the operation,
  // after the options themselves were accepted.
  const std::pair<std::vector<std::string>, std::string> refused[] = {
      {{"Render-Maps"}, "unknown command 'Render-Maps'"},
      {{""}, "unknown command ''"},
      {{"domains", "--kind"}, "--kind requires a value"},
      {{"list-domains", "--limit", "-1"}, "invalid --limit value '-1': invalid digit found in string"},
      {{"domains", "--bogus"}, "unknown list-domains option '--bogus'"},
      {{"lightning", "--date", "20240101"}, "unknown render-lightning option '--date'"},
      {{"render-map", "--date=20240101"}, "unknown render-maps option '--date=20240101'"},
      {{"render-maps"}, "ValueError: render-maps request requires date_yyyymmdd"},
      {{"render-maps", "--cycle", "256"}, "invalid --cycle value '256': number too large to fit in target type"},
      {{"render-glm-lightning", "--width", ""},
       "invalid --width value '': cannot parse integer from empty string"},
      {{"meteogram-data", "--fhours", "0,70000"},
       "invalid --fhours component '70000': number too large to fit in target type"},
      {{"point-timeseries", "--latitude", "1,5"}, "invalid --latitude value '1,5': invalid float literal"},
      {{"sample-point-timeseries", "--lat", "35", "--lon", "-97.5"},
       "ValueError: sample-point-timeseries request requires date_yyyymmdd"},
      {{"satellite", "--date", "20240101"}, "unknown render-satellite option '--date'"},
      {{"render-goes-satellite", "--glm-fetch-count", "-1"},
       "invalid --glm-fetch-count value '-1': invalid digit found in string"},
      {{"render-satellite", "--bounds", "-125,-66,24"}, "ValueError: bounds must be [west,east,south,north]"},
      // refused by the batch before any folder is made or any request sent
      {{"render-satellite", "--satellite", "@127.0.0.1:1/../../x", "--out-dir", "--x"},
       "RuntimeError: unsupported GOES satellite: @127.0.0.1:1/../../x"},
      // both list options add to the one product list, which reaches the batch whole
      {{"render-satellite", "--product", "goes_geocolor", "--products", ",c13,", "--product", "c0"},
       "RuntimeError: unknown GOES satellite product: c0"},
  };
  for (const auto& [arguments, message] : refused) {
    const CliRun run = run_cli(arguments);
    EXPECT_EQ(run.outcome.status, kFailureStatus) << message;
    // An empty optional compares unequal to any text, so a failure without a message is caught as
    // well.
    EXPECT_EQ(run.outcome.error, message);
    EXPECT_EQ(run.out, "") << message;
  }
}

// A path holding a NUL ends the command as the Python function's refusal does, before anything
// runs: an option names itself, a request document the member.
TEST(AgentCli, PathsHoldingANulAreRefusedWhileReading) {
  // Built by count, because a string made from the literal "\0" would end at once and be empty.
  const std::string nul(1, '\0');
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      // the unknown option after the path would stop the command if the path were taken
      {{"render-maps", "--out-dir", "maps" + nul + "x", "--bogus"}, "--out-dir"},
      {{"render-map", "--out", "maps" + nul, "--bogus"}, "--out"},
      {{"render-maps", "--cache-dir", nul, "--bogus"}, "--cache-dir"},
      {{"render-lightning", "--data-dir", "glm" + nul + "x", "--bogus"}, "--data-dir"},
      {{"lightning", "--out-dir", "out" + nul + "x", "--bogus"}, "--out-dir"},
      {{"render-satellite", "--cache-dir", "c" + nul, "--bogus"}, "--cache-dir"},
      {{"satellite", "--out", "o" + nul, "--bogus"}, "--out"},
      {{"sample-point-timeseries", "--cache-dir", "c" + nul + "c", "--bogus"}, "--cache-dir"},
      {{"render-maps", "--request", "request.json" + nul + "x"}, "--request"},
      {{"meteogram-data", "--request", nul}, "--request"},
      {{"render-maps", "--request-json", R"({"out_dir": "maps\u0000x"})"}, "out_dir"},
      {{"point-timeseries", "--request-json", R"({"cache_dir": "\u0000"})"}, "cache_dir"},
  };
  for (const auto& [arguments, member] : cases) {
    const CliRun run = run_cli(arguments);
    EXPECT_EQ(run.outcome.status, kFailureStatus) << member;
    EXPECT_EQ(run.outcome.error, "ValueError: " + member + " must not contain a NUL character");
    EXPECT_EQ(run.out, "") << member;
  }
}

TEST(AgentCli, CommandUsages) {
  // The help flag stands where the folder for `--out-dir` would be, and still wins over being
  // taken as its value.
  const CliRun lightning = run_cli({"render-lightning", "--out-dir", "--help"});
  EXPECT_EQ(lightning.outcome.status, 0);
  EXPECT_EQ(lightning.out,
            "USAGE:\n"
            "  ombrix render-lightning [--domain california] [--data-dir DIR] [--out-dir DIR]\n"
            "  ombrix render-lightning --bounds west,east,south,north [--label NAME]\n"
            "  ombrix render-lightning --request request.json\n"
            "\n"
            "Options include --width, --height, --max-age-min, and --high-speed-png.\n"
            "\n"
            "Default GLM data dir: OMBRIX_GLM_DIR, QVZ_GLM_DIR, or ~/strikelab/data/glm.\n");
  // The alias `satellite` prints the usage under the main word `render-satellite`.
  const CliRun satellite = run_cli({"satellite", "--satellite", "-h"});
  EXPECT_EQ(satellite.outcome.status, 0);
  EXPECT_EQ(satellite.out,
            "USAGE:\n"
            "  ombrix render-satellite [--satellite goes18] [--domain pacific_southwest] [--cache-dir DIR] "
            "[--out-dir DIR]\n"
            "  ombrix render-satellite --bounds west,east,south,north [--label NAME]\n"
            "  ombrix render-satellite --request request.json\n"
            "\n"
            "Options include --product comma-list, --width, --height, --scan-lookback-hours, --glm-fetch-count, "
            "--no-glm, --no-cache, and --high-speed-png.\n"
            "\n"
            "Default ABI source: NOAA noaa-goes18 / ABI-L2-CMIPC. Raw NetCDF cache defaults to ombrix_outputs/cache "
            "or OMBRIX_CACHE_DIR.\n");
  EXPECT_EQ(run_cli({"domains", "-h"}).out,
            "USAGE:\n  ombrix list-domains [--kind country|region|metro|watch-area] [--limit N]\n");
  // Help also wins over the invalid latitude before it. Only the start of this usage text is held,
  // so its later lines can change without touching the test.
  EXPECT_TRUE(run_cli({"point-timeseries", "--lat", "x", "--help"}).out.starts_with(
      "USAGE:\n  ombrix sample-point-timeseries --date YYYYMMDD --lat LAT --lon LON [--cycle H]"));
}

}  // namespace
}  // namespace ombrix_python::cli
