// NetCDF-4 files written by the netCDF4 module and h5py, read back as the
// netCDF4 module reads them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>

#include "varcask/varcask.hpp"

namespace {

using nlohmann::json;
using varfile::types::NcType;

const std::string kNc4Dir = std::string(OMBRIX_TEST_BINARY_DIR) + "/nc4_files/";

const json& expected() {
  static const json doc = [] {
    std::ifstream in(kNc4Dir + "expected.json");
    return json::parse(in);
  }();
  return doc;
}

varcask::File open(const std::string& name, bool lossy = true) {
  varcask::OpenOptions options;
  options.lossy = lossy;
  return varcask::File::open_with_options(kNc4Dir + name, options);
}

std::vector<double> expected_values(const json& variable) {
  std::vector<double> out;
  for (const auto& v : variable["values"]) out.push_back(std::stod(v.get<std::string>()));
  return out;
}

TEST(Nc4Files, RootDimensionsAttributesAndVariables) {
  const auto file = open("groups.nc");
  EXPECT_EQ(file.format(), varfile::NcFormat::Nc4);
  const auto& want = expected()["groups.nc"];
  const auto& root = file.nc_file()->root_group();

  // Dimension-id order; the unlimited one, whose scale has length 0, holds 24 records.
  ASSERT_EQ(root.dimensions.size(), want["dimensions"]["/"].size());
  for (std::size_t i = 0; i < root.dimensions.size(); ++i) {
    const auto& w = want["dimensions"]["/"][i];
    EXPECT_EQ(root.dimensions[i].name, w["name"]);
    EXPECT_EQ(root.dimensions[i].size, w["size"]);
    EXPECT_EQ(root.dimensions[i].is_unlimited, w["unlimited"]);
  }
  EXPECT_EQ(root.dimensions[0].size, 24u);

  ASSERT_EQ(root.attributes.size(), want["attributes"]["/"].size());
  for (std::size_t i = 0; i < root.attributes.size(); ++i) {
    EXPECT_EQ(root.attributes[i].name, want["attributes"]["/"][i]["name"]);
  }
  EXPECT_EQ(file.attribute("title")->as_string(), "groups and unlimited dimensions");
  EXPECT_EQ(file.attribute("one_string")->as_string(), "only");
  EXPECT_EQ(file.attribute("version")->value.as_f64(), 4.0);
  EXPECT_FALSE(file.attribute("_NCProperties").has_value());

  for (const auto& [path, w] : want["variables"].items()) {
    SCOPED_TRACE(path);
    if (path == "y") continue;  // a coordinate variable: a dimension here, checked below
    const auto var = file.variable(path);
    ASSERT_TRUE(var.has_value());
    ASSERT_EQ(var->dimensions.size(), w["dimensions"].size());
    for (std::size_t i = 0; i < var->dimensions.size(); ++i) {
      EXPECT_EQ(var->dimensions[i].name, w["dimensions"][i]);
      EXPECT_EQ(var->dimensions[i].length, w["shape"][i]);
    }
    ASSERT_EQ(var->attributes.size(), w["attributes"].size());
    for (std::size_t i = 0; i < var->attributes.size(); ++i) {
      EXPECT_EQ(var->attributes[i].name, w["attributes"][i]["name"]);
    }
    // Sub-group variables read from their own path, also grp/t beside the root's t.
    EXPECT_EQ(var->values_f64(), expected_values(w));
  }
  // Lists of variable-length strings, as netCDF4 writes them with setncattr_string.
  EXPECT_EQ(std::get<std::vector<std::string>>(file.attribute("names")->value.value),
            (std::vector<std::string>{"alpha", "beta", ""}));
  EXPECT_EQ(std::get<std::vector<std::string>>(file.variable("t")->attribute("flags")->value.value),
            (std::vector<std::string>{"a b", "c"}));
  const auto v = file.variable("v");
  EXPECT_EQ(v->attribute("scale_factor")->value.as_f64(), 0.01);
  EXPECT_EQ(v->attribute("add_offset")->value.as_f64(), 273.15);
  EXPECT_TRUE(file.nc_file()->root_group().variable("v")->is_record_var);
  EXPECT_EQ(file.variable("cloud")->kind, NcType::Kind::UByte);  // an enumeration reads as its base

  // Dimension scales are dimensions, never variables, yet their data stay readable.
  EXPECT_FALSE(file.variable("y").has_value());
  EXPECT_EQ(file.nc_file()->read_variable_as_f64("/y/").values, expected_values(want["variables"]["y"]));
}

TEST(Nc4Files, ChildGroupsSeeTheirOwnDimensionsFirst) {
  const auto file = open("groups.nc");
  const auto& root = file.nc_file()->root_group();
  ASSERT_EQ(root.groups.size(), 1u);
  const auto& grp = root.groups[0];
  EXPECT_EQ(grp.name, "grp");
  std::vector<std::string> names;
  for (const auto& d : grp.dimensions) names.push_back(d.name);
  EXPECT_EQ(names, (std::vector<std::string>{"x", "rec", "time", "y"}));
  EXPECT_EQ(grp.dimensions[0].size, 2u);
  EXPECT_EQ(file.variable("grp/u")->dimensions[0].length, 3u);
  EXPECT_EQ(file.nc_file()->read_variable_as_f64("grp/w").values, (std::vector<double>{7, -7}));

  // The sub-group's unlimited dimension, recorded as 0, has the length of its
  // data wherever it is seen from; the root's time keeps its own.
  const auto& want = expected()["groups.nc"]["dimensions"]["grp"];
  ASSERT_EQ(want[1]["name"], "rec");
  for (const char* path : {"grp/t", "/grp/sub/s/"}) {
    SCOPED_TRACE(path);
    const auto var = file.variable(path);
    ASSERT_TRUE(var.has_value());
    EXPECT_EQ(var->dimensions[0].name, "rec");
    EXPECT_TRUE(var->dimensions[0].is_unlimited);
    EXPECT_EQ(var->dimensions[0].length, want[1]["size"]);
  }
  EXPECT_EQ(file.variable("/grp/sub/s/")->dimensions[1].length, 2u);
  EXPECT_EQ(file.variable("t")->dimensions[0].length, 24u);
}

const varfile::types::NcGroup* group_at(const varfile::types::NcGroup& root, const std::string& path) {
  const auto* group = &root;
  for (std::size_t start = 0; path != "/" && start <= path.size();) {
    const auto slash = std::min(path.find('/', start), path.size());
    const auto part = path.substr(start, slash - start);
    start = slash + 1;
    const auto child = std::find_if(group->groups.begin(), group->groups.end(),
                                    [&](const auto& g) { return g.name == part; });
    if (child == group->groups.end()) return nullptr;
    group = &*child;
  }
  return group;
}

// Unlimited dimensions whose variables grew to different record counts, in
// several group layouts: each dimension, in the group tree and in every
// variable that uses it, is as long as netCDF4 says, the longest variable along
// it in its group and below.
TEST(Nc4Files, UnlimitedLengthsAsNetcdf4ReadsThem) {
  for (const char* name : {"unlimited_root_in_subgroup.nc", "unlimited_subgroup_and_deeper.nc",
                           "unlimited_used_only_deeper.nc", "unlimited_longest_wins.nc"}) {
    SCOPED_TRACE(name);
    const auto file = open(name);
    const auto& want = expected()[name];
    const auto& root = file.nc_file()->root_group();
    for (const auto& [path, dims] : want["dimensions"].items()) {
      SCOPED_TRACE(path);
      const auto* group = group_at(root, path);
      ASSERT_NE(group, nullptr);
      ASSERT_EQ(group->own_dimensions, dims.size());
      for (std::size_t i = 0; i < dims.size(); ++i) {
        EXPECT_EQ(group->dimensions[i].name, dims[i]["name"]);
        EXPECT_EQ(group->dimensions[i].size, dims[i]["size"]);
        EXPECT_EQ(group->dimensions[i].is_unlimited, dims[i]["unlimited"]);
      }
    }
    for (const auto& [path, w] : want["variables"].items()) {
      SCOPED_TRACE(path);
      if (w["dimensions"] == json::array({path})) continue;  // a coordinate variable is its dimension here
      const auto var = file.variable(path);
      const auto* recorded = root.variable(path);
      ASSERT_TRUE(var.has_value() && recorded != nullptr);
      ASSERT_EQ(var->dimensions.size(), w["shape"].size());
      for (std::size_t i = 0; i < w["shape"].size(); ++i) {
        EXPECT_EQ(var->dimensions[i].name, w["dimensions"][i]);
        EXPECT_EQ(var->dimensions[i].length, w["shape"][i]);
        EXPECT_EQ(recorded->dimensions[i].size, w["shape"][i]);
      }
    }
  }
}

// Packed 16-bit counts in shuffled, deflated chunks with partial edge chunks,
// as GOES-R bands are stored: the raw counts netCDF4 reads, and the packing
// attributes as written.
TEST(Nc4Files, PackedInt16BandReadsAsNetcdf4Does) {
  const auto file = open("packed_band.nc");
  const auto& want = expected()["packed_band.nc"]["variables"]["Rad"];
  const auto rad = file.variable("Rad");
  ASSERT_TRUE(rad.has_value());
  EXPECT_EQ(rad->kind, NcType::Kind::Short);
  ASSERT_EQ(rad->dimensions.size(), 2u);
  EXPECT_EQ(rad->dimensions[0].length, want["shape"][0]);
  EXPECT_EQ(rad->dimensions[1].length, want["shape"][1]);
  EXPECT_EQ(rad->values_f64(), expected_values(want));
  EXPECT_EQ(rad->attribute("_Unsigned")->as_string(), "true");
  EXPECT_EQ(rad->attribute("_FillValue")->value.as_f64(), 1023.0);
  EXPECT_EQ(rad->attribute("scale_factor")->value.as_f64(), static_cast<double>(0.3f));
  EXPECT_EQ(rad->attribute("add_offset")->value.as_f64(), -25.0);
}

TEST(Nc4Files, GroupCyclesEndTheWalk) {
  // A soft link a/up -> /a and a hard link a/b/root -> /: the tree is the one
  // without them (lossy), or a clear refusal (strict), never an endless walk.
  const auto lossy = open("group_cycles.nc", true);
  const auto& root = lossy.nc_file()->root_group();
  ASSERT_EQ(root.groups.size(), 1u);
  const auto& a = root.groups[0];
  EXPECT_EQ(a.name, "a");
  ASSERT_EQ(a.groups.size(), 1u);
  EXPECT_EQ(a.groups[0].name, "b");
  EXPECT_TRUE(a.groups[0].groups.empty());
  EXPECT_EQ(lossy.variable("a/b/u")->values_f64(), (std::vector<double>{7, 8, 9}));
  EXPECT_EQ(lossy.variable("a/w")->values_f64(), (std::vector<double>{4, 5, 6}));

  const auto strict = open("group_cycles.nc", false);
  // Without lossy the tree cannot be had, yet the data stay readable by path.
  EXPECT_FALSE(strict.variable("v").has_value());
  EXPECT_EQ(strict.nc_file()->read_variable_as_f64("a/b/u").values, (std::vector<double>{7, 8, 9}));
  try {
    strict.nc_file()->root_group();
    FAIL() << "a cyclic tree was built";
  } catch (const varfile::error::Error& e) {
    EXPECT_EQ(e.kind(), varfile::error::Error::Kind::InvalidData);
    EXPECT_NE(e.display().find("links back to an enclosing group"), std::string::npos) << e.display();
  }
}

TEST(Nc4Files, ClassicModelIsRecognised) {
  EXPECT_EQ(open("classic_model.nc").format(), varfile::NcFormat::Nc4Classic);
}

TEST(Nc4Files, MissingDimensionListStrictAndLossy) {
  const auto strict = open("no_dimension_list.h5", false);
  EXPECT_FALSE(strict.variable("data").has_value());
  try {
    strict.nc_file()->root_group();
    FAIL() << "strict metadata built without DIMENSION_LIST";
  } catch (const varfile::error::Error& e) {
    EXPECT_EQ(e.kind(), varfile::error::Error::Kind::InvalidData);
    EXPECT_NE(e.display().find("is missing required DIMENSION_LIST metadata"), std::string::npos) << e.display();
  }

  const auto lossy = open("no_dimension_list.h5", true);
  const auto data = lossy.variable("data");
  ASSERT_TRUE(data.has_value());
  ASSERT_EQ(data->dimensions.size(), 2u);
  EXPECT_EQ(data->dimensions[0].name, "n");  // the first axis takes the scale of its length
  EXPECT_EQ(data->dimensions[1].name, "dim_5");
  EXPECT_EQ(data->values_f64().size(), 25u);
}

TEST(Nc4Files, ReadErrors) {
  const auto file = open("groups.nc");
  try {
    file.nc_file()->read_variable_as_f64("/");
    FAIL();
  } catch (const varfile::error::Error& e) {
    EXPECT_EQ(e.display(), "variable not found: /");
  }
  try {
    file.nc_file()->read_variable_as_f64("missing");
    FAIL();
  } catch (const varfile::error::Error& e) {
    EXPECT_EQ(e.kind(), varfile::error::Error::Kind::Hdf5);
  }
}

}  // namespace
