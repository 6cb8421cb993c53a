#include <gtest/gtest.h>

#include "ombrix_contour/engine.hpp"
#include "test_support.hpp"

namespace oc = ombrix_contour;
using oc::Ring;

namespace {

TEST(MergeFragments, RingsAndOpenChains) {
  struct Case {
    const char* name;
    std::vector<Ring> fragments;
    std::vector<Ring> rings;
  };
  const std::vector<Case> cases = {
      {"two triangles sharing the diagonal become the square",
       {{{0, 0}, {1, 0}, {1, 1}}, {{0, 0}, {1, 1}, {0, 1}}},
       {{{0, 0}, {1, 0}, {1, 1}, {0, 1}}}},
      // The second triangle runs the other way round, so the walk takes two of
      // its edges backwards.
      {"opposite orientations are walked backwards",
       {{{0, 0}, {1, 0}, {1, 1}}, {{0, 0}, {0, 1}, {1, 1}}},
       {{{0, 0}, {1, 0}, {1, 1}, {0, 1}}}},
      {"disjoint fragments stay apart",
       {{{0, 0}, {1, 0}, {0, 1}}, {{5, 5}, {6, 5}, {5, 6}}},
       {{{0, 0}, {1, 0}, {0, 1}}, {{5, 5}, {6, 5}, {5, 6}}}},
      // (0,0)-(1,0) is shared three times and vanishes; the first two triangles
      // close a ring, the third is left as an open chain and discarded.
      {"open chain is discarded",
       {{{0, 0}, {1, 0}, {0, 1}}, {{0, 0}, {1, 0}, {0, -1}}, {{0, 0}, {1, 0}, {0.5, 2}}},
       {{{1, 0}, {0, 1}, {0, 0}, {0, -1}}}},
      {"fragments that repeat their closing point or a vertex",
       {{{0, 0}, {1, 0}, {1, 0}, {1, 1}, {0, 0}}, {{0, 0}, {1, 1}, {0, 1}, {0, 0}}},
       {{{0, 0}, {1, 0}, {1, 1}, {0, 1}}}},
      {"points within 1e-9 are the same point",
       {{{0, 0}, {1, 0}, {1, 1}}, {{4e-10, 0}, {1, 1 + 3e-10}, {0, 1}}},
       {{{0, 0}, {1, 0}, {1, 1}, {0, 1}}}},
      {"degenerate fragments are ignored", {{{0, 0}, {1, 1}}, {{2, 2}, {2, 2}, {2, 2}}}, {}},
      {"a fragment and its mirror cancel out", {{{0, 0}, {1, 0}, {0, 1}}, {{0, 1}, {1, 0}, {0, 0}}}, {}},
      {"nothing", {}, {}},
  };
  for (const Case& c : cases) {
    const auto polygons = oc::engine::merge_fragments(c.fragments);
    ASSERT_EQ(polygons.size(), c.rings.size()) << c.name;
    for (std::size_t i = 0; i < polygons.size(); ++i) {
      ASSERT_EQ(polygons[i].exterior.size(), c.rings[i].size()) << c.name;
      for (std::size_t k = 0; k < c.rings[i].size(); ++k)
        EXPECT_TRUE(contour_test::near(polygons[i].exterior[k], c.rings[i][k], 1e-9)) << c.name << " point " << k;
      EXPECT_TRUE(polygons[i].holes.empty());
    }
  }
}

TEST(MergeFragments, HugeCoordinatesSaturateTheirKeys) {
  // Keys saturate rather than overflow; the distinct points still form a ring.
  const double big = 1e12;  // 1e21 after scaling, beyond the i64 range
  const auto polygons = oc::engine::merge_fragments({{{0, 0}, {big, 0}, {0, 1}}});
  ASSERT_EQ(polygons.size(), 1u);
  EXPECT_EQ(polygons[0].exterior.size(), 3u);
  EXPECT_EQ(oc::engine::PointKey::of({big, -big}).x, std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(oc::engine::PointKey::of({big, -big}).y, std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(oc::engine::PointKey::of({2.5e-9, -2.5e-9}), (oc::engine::PointKey{3, -3}));
}

}  // namespace
