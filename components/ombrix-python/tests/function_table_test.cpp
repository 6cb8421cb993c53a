/*
 * Guards the table of functions offered to Python: its size, the position of selected entries, and
 * the signature text built from each entry's parameters. Both the order and the exact text are
 * part of what is checked.
 */
#include <gtest/gtest.h>

#include "ombrix_python/function_table.hpp"

namespace ombrix_python {
namespace {

TEST(FunctionTable, TwentyNineEntriesInRegistrationOrder) {
  const auto table = function_table();
  // Must be fatal, because the fixed indexes below reach up to 28.
  ASSERT_EQ(table.size(), 29u);
  EXPECT_EQ(table[0].name, "workspace_name");
  EXPECT_EQ(table[4].name, "available_forecast_hours_json");
  EXPECT_EQ(table[14].name, "cli_main");
  EXPECT_EQ(table[28].name, "render_sounding_column_json");
  for (const auto& f : table) {
    // Holds both ways: an entry is marked NoArguments exactly when its parameter list is empty.
    EXPECT_EQ(f.kind == CallKind::NoArguments, f.params.empty()) << f.name;
  }
}

TEST(FunctionTable, TextSignatures) {
  // The trailing "--" line is the marker by which CPython separates a signature from the rest of a
  // docstring.
  EXPECT_EQ(find_function("workspace_name")->text_signature(), "workspace_name()\n--\n\n");
  EXPECT_EQ(find_function("resolve_urls_json")->text_signature(),
            "resolve_urls_json(model, date, hour, forecast_hour, product=None)\n--\n\n");
  EXPECT_EQ(find_function("describe_projected_geometry_json")->text_signature(),
            "describe_projected_geometry_json(spec_json, lat, lon, *, include_projected_domain=False)\n--\n\n");
  EXPECT_EQ(find_function("render_wrf_map")->text_signature(),
            "render_wrf_map(spec, lat, lon, field, contour_field=None, overlay_field=None, wind_u=None, "
            "wind_v=None)\n--\n\n");
  EXPECT_EQ(find_function("nope"), nullptr);
}

}  // namespace
}  // namespace ombrix_python
