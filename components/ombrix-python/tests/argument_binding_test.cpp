/*
 * Checks how call arguments are matched to a function's parameters, and the exact error texts a
 * Python caller would see. The binding tests look a function up by name, bind a positional count
 * plus keyword names, and compare either the resulting slots or the TypeError message. No argument
 * values are involved, only where each parameter's value would come from. Two smaller tests cover
 * the text for a failed conversion and the search for a help flag in a command line.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ombrix_python/argument_binding.hpp"
#include "ombrix_python/python_error.hpp"

namespace ombrix_python {
namespace {

// Turns a binding attempt into text so that cases can sit in a table. The function name must be
// registered, as the lookup result is dereferenced without a check.
std::string binding_error(std::string_view function, std::size_t positional, std::vector<std::string_view> keywords) {
  try {
    bind_arguments(*find_function(function), positional, keywords);
  } catch (const PythonError& e) {
    EXPECT_EQ(e.kind(), PythonError::Kind::TypeError);
    return e.message();
  }
  // Marker for a call that was accepted; it matches no expected message, so an error that fails to
  // appear shows up as a plain text mismatch.
  return "bound";
}

TEST(BindArguments, TypeErrorTexts) {
  // The left side of each pair runs while the array is built. Note the wording being pinned: two
  // missing names are joined by "and" alone, four get commas with one before "and", and "takes 1
  // positional arguments" keeps its plural. Supplying the optional `product` by keyword does not
  // reduce the four reported missing.
  const std::pair<std::string, std::string> cases[] = {
      {binding_error("render_maps_json", 0, {}),
       "render_maps_json() missing 1 required positional argument: 'request_json'"},
      {binding_error("render_maps_json", 1, {"x"}), "render_maps_json() got an unexpected keyword argument 'x'"},
      {binding_error("render_maps_json", 2, {}), "render_maps_json() takes 1 positional arguments but 2 were given"},
      {binding_error("resolve_urls_json", 6, {}),
       "resolve_urls_json() takes from 4 to 5 positional arguments but 6 were given"},
      {binding_error("resolve_urls_json", 2, {}),
       "resolve_urls_json() missing 2 required positional arguments: 'hour' and 'forecast_hour'"},
      {binding_error("resolve_urls_json", 0, {"product"}),
       "resolve_urls_json() missing 4 required positional arguments: 'model', 'date', 'hour', and 'forecast_hour'"},
      {binding_error("resolve_urls_json", 1, {"model"}), "resolve_urls_json() got multiple values for argument 'model'"},
      {binding_error("latest_run_json", 1, {}), "latest_run_json() missing 1 required positional argument: 'date'"},
      {binding_error("describe_projected_geometry_json", 4, {}),
       "describe_projected_geometry_json() takes 3 positional arguments but 4 were given"},
      {binding_error("list_domains_json", 3, {}),
       "list_domains_json() takes from 0 to 2 positional arguments but 3 were given"},
      {binding_error("render_sounding_column_json", 0, {"output_path"}),
       "render_sounding_column_json() missing 1 required positional argument: 'column_json'"},
  };
  for (const auto& [got, expected] : cases) EXPECT_EQ(got, expected);
}

TEST(BindArguments, FillsByPositionThenKeyword) {
  // Deliberately in the reverse of parameter order, so that a slot's keyword index can be told
  // apart from its parameter position.
  const std::vector<std::string_view> keywords = {"product", "forecast_hour"};
  const auto slots = bind_arguments(*find_function("resolve_urls_json"), 3, keywords);
  // Fatal on mismatch, since the lines below index up to slot 4.
  ASSERT_EQ(slots.size(), 5u);
  EXPECT_EQ(slots[2].from, ArgumentSlot::From::Positional);
  EXPECT_EQ(slots[2].index, 2u);
  // Parameter 3 is `forecast_hour`, the second keyword passed, hence index 1; `product`, parameter
  // 4, was passed first and gets index 0.
  EXPECT_EQ(slots[3].from, ArgumentSlot::From::Keyword);
  EXPECT_EQ(slots[3].index, 1u);
  EXPECT_EQ(slots[4].from, ArgumentSlot::From::Keyword);
  EXPECT_EQ(slots[4].index, 0u);

  const auto flags = bind_arguments(*find_function("build_projected_basemap_overlays"), 3, {});
  // A parameter with a default that is not supplied is marked Absent and raises no error; naming
  // it by keyword changes the same slot to Keyword.
  EXPECT_EQ(flags[3].from, ArgumentSlot::From::Absent);
  const std::vector<std::string_view> flag = {"include_geometry"};
  EXPECT_EQ(bind_arguments(*find_function("build_projected_basemap_overlays"), 3, flag)[3].from,
            ArgumentSlot::From::Keyword);
}

TEST(ArgumentErrors, ConversionTexts) {
  EXPECT_EQ(argument_error_text("request_json", conversion_message("bytes", "str")),
            "argument 'request_json': 'bytes' object cannot be converted to 'str'");
}

TEST(HelpFlag, OnlyAfterTheCommandWord) {
  EXPECT_TRUE(has_help_flag_after_command(std::vector<std::string>{"ombrix", "list-domains", "--kind", "x", "--help"}));
  EXPECT_TRUE(has_help_flag_after_command(std::vector<std::string>{"ombrix", "list-domains", "-h"}));
  // The flag stands where the command word belongs, so it does not count here.
  EXPECT_FALSE(has_help_flag_after_command(std::vector<std::string>{"ombrix", "--help"}));
  // The flag must match as a whole argument, not as a prefix.
  EXPECT_FALSE(has_help_flag_after_command(std::vector<std::string>{"ombrix", "list-domains", "--helpme"}));
  EXPECT_FALSE(has_help_flag_after_command(std::vector<std::string>{}));
}

}  // namespace
}  // namespace ombrix_python
