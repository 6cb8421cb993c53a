// Files written by ncgen (and the netCDF4 module) read back exactly as the
// netCDF4 module reads them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <map>

#include "varcask/varcask.hpp"

namespace {

using nlohmann::json;
using varfile::types::NcType;

// Ends in a slash because file names are appended to it directly.
const std::string kDir = std::string(OMBRIX_TEST_BINARY_DIR) + "/classic_files/";

// The expectation does not stop the function: with the file missing it prints the directory first,
// and json::parse then throws on the unreadable stream, which ends the test.
json expected_files() {
  std::ifstream in(kDir + "expected.json");
  EXPECT_TRUE(in.good()) << "fixtures missing in " << kDir;
  return json::parse(in);
}

// The numbers are positions in the NcAttrValue variant, so reordering its alternatives means
// renumbering here.
const std::map<std::string, std::size_t> kAttrKind = {
    {"Bytes", 0}, {"Chars", 1}, {"Shorts", 2}, {"Ints", 3}, {"Floats", 4}, {"Doubles", 5},
    {"UBytes", 6}, {"UShorts", 7}, {"UInts", 8}, {"Int64s", 9}, {"UInt64s", 10}, {"Strings", 11}};

// A dtype without an entry makes at() throw, so a fixture with a new type fails instead of being
// skipped.
const std::map<std::string, NcType::Kind> kVarKind = {
    {"int8", NcType::Kind::Byte}, {"char", NcType::Kind::Char}, {"int16", NcType::Kind::Short},
    {"int32", NcType::Kind::Int}, {"float32", NcType::Kind::Float}, {"float64", NcType::Kind::Double},
    {"uint8", NcType::Kind::UByte}, {"uint16", NcType::Kind::UShort}, {"uint32", NcType::Kind::UInt},
    {"int64", NcType::Kind::Int64}, {"uint64", NcType::Kind::UInt64}};

// Integers compare exactly; floating values as the doubles Python printed.
void expect_attribute(const varfile::types::NcAttrValue& value, const json& want, const std::string& where) {
  // Checked first so that the std::get below cannot meet another alternative. A failed ASSERT
  // leaves only this function; the caller goes on with its next attribute.
  ASSERT_EQ(value.index(), kAttrKind.at(want["kind"])) << where;
  if (want["kind"] == "Chars") {
    EXPECT_EQ(std::get<std::string>(value), want["text"].get<std::string>()) << where;
    return;
  }
  const auto& texts = want["values"];
  std::visit(
      [&](const auto& list) {
        using L = std::decay_t<decltype(list)>;
        // Must be decided at compile time: the casts below would not compile for a list of
        // strings.
        if constexpr (!std::is_same_v<L, std::string> && !std::is_same_v<L, std::vector<std::string>>) {
          using T = typename L::value_type;
          ASSERT_EQ(list.size(), texts.size()) << where;
          for (std::size_t i = 0; i < list.size(); ++i) {
            const auto text = texts[i].get<std::string>();
            // Tested before signedness because is_signed_v is true for float and double too;
            // std::stoll would cut "0.5" down to 0.
            if constexpr (std::is_floating_point_v<T>) {
              EXPECT_EQ(static_cast<double>(list[i]), std::stod(text)) << where;
            } else if constexpr (std::is_signed_v<T>) {
              EXPECT_EQ(static_cast<long long>(list[i]), std::stoll(text)) << where;
            } else {
              // Needs std::stoull, since a uint64 above 9223372036854775807 is out of range for
              // std::stoll.
              EXPECT_EQ(static_cast<unsigned long long>(list[i]), std::stoull(text)) << where;
            }
          }
        }
      },
      value);
}

TEST(ReferenceFiles, MatchTheNetcdf4Module) {
  const auto files = expected_files();
  // Without a minimum, an empty expected.json would pass with nothing compared.
  ASSERT_GE(files.size(), 6u);
  for (const auto& [name, want] : files.items()) {
    SCOPED_TRACE(name);
    const auto file = varcask::File::open_with_options(kDir + name, {});
    const auto& root = file.nc_file()->root_group();

    // Sizes are asserted before each loop because the JSON arrays are indexed by the same i, and
    // reading past the end of a const array is undefined. Dimensions and attributes must also come
    // in the same order as in the JSON.
    ASSERT_EQ(root.dimensions.size(), want["dimensions"].size());
    for (std::size_t i = 0; i < root.dimensions.size(); ++i) {
      EXPECT_EQ(root.dimensions[i].name, want["dimensions"][i]["name"]);
      EXPECT_EQ(root.dimensions[i].size, want["dimensions"][i]["size"]);
      EXPECT_EQ(root.dimensions[i].is_unlimited, want["dimensions"][i]["unlimited"]);
    }
    ASSERT_EQ(root.attributes.size(), want["attributes"].size());
    for (std::size_t i = 0; i < root.attributes.size(); ++i) {
      EXPECT_EQ(root.attributes[i].name, want["attributes"][i]["name"]);
      expect_attribute(root.attributes[i].value, want["attributes"][i], root.attributes[i].name);
    }

    ASSERT_EQ(root.variables.size(), want["variables"].size());
    // Variables are looked up by name, so their order is not compared; the size check above is
    // what catches a surplus one.
    for (const auto& wv : want["variables"]) {
      const std::string vname = wv["name"];
      SCOPED_TRACE(vname);
      const auto var = file.variable(vname);
      ASSERT_TRUE(var.has_value());
      EXPECT_EQ(var->kind, kVarKind.at(wv["dtype"]));
      ASSERT_EQ(var->dimensions.size(), wv["dimensions"].size());
      for (std::size_t i = 0; i < var->dimensions.size(); ++i) {
        EXPECT_EQ(var->dimensions[i].name, wv["dimensions"][i]);
        EXPECT_EQ(var->dimensions[i].length, wv["shape"][i]);
      }
      ASSERT_EQ(var->attributes.size(), wv["attributes"].size());
      for (std::size_t i = 0; i < var->attributes.size(); ++i) {
        EXPECT_EQ(var->attributes[i].name, wv["attributes"][i]["name"]);
        expect_attribute(var->attributes[i].value.value, wv["attributes"][i], var->attributes[i].name);
      }
      // Variables listed without values have only their metadata compared.
      if (!wv.contains("values")) continue;
      const auto values = var->values_f64();
      ASSERT_EQ(values.size(), wv["values"].size());
      for (std::size_t i = 0; i < values.size(); ++i) {
        // Exact comparison, so a NaN in the fixtures could not match even itself.
        EXPECT_EQ(values[i], std::stod(wv["values"][i].get<std::string>())) << "element " << i;
      }
    }
  }
}

TEST(ReferenceFiles, RecordStrides) {
  // Two record variables share one record of 12 + 4 bytes; a lone Short
  // record variable's records follow each other with no padding.
  const auto records = varcask::File::open_with_options(kDir + "records_cdf1.nc", {});
  const auto& temp = *records.nc_file()->root_group().variable("temp");
  const auto& count = *records.nc_file()->root_group().variable("count");
  EXPECT_EQ(temp.record_size, 12u);
  EXPECT_EQ(count.record_size, 4u);
  // Record 0 holds elements 0 to 2, so index 3 is the first of record 1. Stepping by temp's own 12
  // bytes instead of 16 would land on bytes of count.
  EXPECT_EQ(records.variable("temp")->values_f64()[3], 290.0);  // record 1 starts 16 bytes after record 0

  const auto one = varcask::File::open_with_options(kDir + "one_record_cdf1.nc", {});
  EXPECT_EQ(one.nc_file()->root_group().variable("s")->record_size, 8u);
  const auto s = one.variable("s")->values_f64();
  // Comparing the whole run shows a wrong stride from the second record on.
  EXPECT_EQ(s, (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
}

// One file for each of the version bytes 1, 2 and 5.
TEST(ReferenceFiles, FormatsAreRecognised) {
  EXPECT_EQ(varcask::File::open_with_options(kDir + "records_cdf1.nc", {}).format(), varfile::NcFormat::Classic);
  EXPECT_EQ(varcask::File::open_with_options(kDir + "records_cdf2.nc", {}).format(), varfile::NcFormat::Offset64);
  EXPECT_EQ(varcask::File::open_with_options(kDir + "records_cdf5.nc", {}).format(), varfile::NcFormat::Cdf5);
}

}  // namespace
