/*
 * Tests the in-memory model: finding variables and attributes by path, counting elements, sizing
 * types and wording errors. The lookup tests share the small group tree built by tree(), and the
 * counting tests use variable() to make one from a list of sizes. Much of the attention goes to
 * edge cases such as stray slashes, zero lengths and products that do not fit in 64 bits.
 */
#include <gtest/gtest.h>

#include "varfile/error.hpp"
#include "varfile/types.hpp"

namespace {

using varfile::error::Error;
using varfile::types::NcAttribute;
using varfile::types::NcDimension;
using varfile::types::NcGroup;
using varfile::types::NcType;
using varfile::types::NcVariable;

NcVariable variable(std::string name, std::vector<std::uint64_t> sizes = {}) {
  NcVariable v;
  v.name = std::move(name);
  for (auto s : sizes) v.dimensions.push_back(NcDimension{"d", s, false});
  return v;
}

NcGroup tree() {
  NcGroup sub{"sub", {}, {variable("v")}, {}, {}, 0};
  NcGroup grp{"grp", {}, {variable("w")}, {}, {sub}, 0};
  // The two variables named "dup" differ only in size, which lets the test tell which one a lookup
  // returned.
  NcGroup root{"/", {}, {variable("temp"), variable("dup", {1}), variable("dup", {2})}, {NcAttribute{"title", std::string("t")}}, {grp}, 0};
  return root;
}

TEST(GroupLookup, Paths) {
  const auto root = tree();
  struct Case { const char* path; const char* found_in; };
  // Empty path parts are skipped, the last part names the variable and those before it name
  // groups. A path with no parts finds nothing. "grp/v" fails because v is in sub and child groups
  // are not searched, and matching respects case and spaces.
  const Case cases[] = {
      {"temp", "temp"}, {"/temp", "temp"}, {"temp/", "temp"}, {"//temp//", "temp"},
      {"", nullptr}, {"/", nullptr}, {"///", nullptr},
      {"grp/sub/v", "v"}, {"grp//sub/v", "v"}, {"/grp/w", "w"}, {"grp/v", nullptr}, {"nosuch/temp", nullptr},
      {"Temp", nullptr}, {" temp", nullptr},
  };
  for (const auto& c : cases) {
    const auto* found = root.variable(c.path);
    if (c.found_in == nullptr) {
      EXPECT_EQ(found, nullptr) << c.path;
    } else {
      ASSERT_NE(found, nullptr) << c.path;
      EXPECT_EQ(found->name, c.found_in) << c.path;
    }
  }
  EXPECT_EQ(root.variable("dup")->dimensions[0].size, 1u);  // the first of two equal names
  ASSERT_NE(root.attribute("/title"), nullptr);
  // The title belongs to the root, and a lookup in grp does not fall back to the parent.
  EXPECT_EQ(root.attribute("grp/title"), nullptr);
}

TEST(ElementCount, ScalarZeroAndOverflow) {
  // With no dimensions the product is empty, so a scalar counts as 1.
  EXPECT_EQ(variable("s").checked_num_elements(), 1u);
  EXPECT_EQ(variable("z", {3, 0, 5}).checked_num_elements(), 0u);
  EXPECT_EQ(variable("n", {3, 4}).checked_num_elements(), 12u);
  try {
    // 2^32 * 2^32 is 2^64, one more than the largest u64.
    variable("big", {1ull << 32, 1ull << 32}).checked_num_elements();
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.display(), "invalid data: variable element count exceeds u64 capacity");
  }
}

TEST(NcTypeSize, CompositeKinds) {
  EXPECT_EQ(NcType::simple(NcType::Kind::String).size(), 8u);
  NcType vlen = NcType::simple(NcType::Kind::VLen);
  vlen.base = std::make_shared<NcType>(NcType::simple(NcType::Kind::Short));
  EXPECT_EQ(vlen.size(), 8u);
  NcType array = NcType::simple(NcType::Kind::Array);
  array.base = std::make_shared<NcType>(NcType::simple(NcType::Kind::Int));
  // An array without dims is sized as a single element. With dims 2 and 3 it becomes 2 * 3 * 4 =
  // 24.
  EXPECT_EQ(array.size(), 4u);
  array.dims = {2, 3};
  EXPECT_EQ(array.size(), 24u);
  array.dims = {1ull << 40, 1ull << 40};
  EXPECT_EQ(array.size(), ~std::uint64_t{0});  // saturates, never wraps
}

TEST(ErrorText, Display) {
  EXPECT_EQ(Error::unsupported_version(3).display(), "unsupported NetCDF format version 3");
  EXPECT_EQ(Error::type_mismatch("numeric type", "Char").display(), "type mismatch: expected numeric type, got Char");
  // The path is reported as the caller wrote it, slashes included.
  EXPECT_EQ(Error::variable_not_found("/missing/").display(), "variable not found: /missing/");
  EXPECT_EQ(Error::io("No such file").source(), "No such file");
  EXPECT_EQ(Error::invalid_magic().source(), "");
}

}  // namespace
