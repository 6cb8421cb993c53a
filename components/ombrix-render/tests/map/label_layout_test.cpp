// Where place labels land, known before the map is drawn: each label's ink,
// as the layout of its request gives it, holds every pixel the render changes
// for that label, on plain and supersampled canvases, with and without a domain
// frame, at each tier, and for labels pushed inside the frame at its edges.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "ombrix_render/label_layout.hpp"
#include "ombrix_render/renderer.hpp"
#include "synthetic_maps.hpp"

namespace ombrix_render {
namespace {

using image::RgbaImage;
using request::MapRenderRequest;
using request::ProjectedPlaceLabel;

// How far a channel must move for a pixel to count as inked: the resampling of a
// supersampled canvas leaves a faint fringe around everything drawn, which
// reaches one pixel beyond it this strongly.
constexpr int kInkedStep = 24;

bool inked(const RgbaImage& with, const RgbaImage& without, std::uint32_t x, std::uint32_t y) {
  const auto a = with.get(x, y), b = without.get(x, y);
  return std::abs(int(a.r) - int(b.r)) > kInkedStep || std::abs(int(a.g) - int(b.g)) > kInkedStep ||
         std::abs(int(a.b) - int(b.b)) > kInkedStep;
}

// Inside a rectangle of the ink, or within `fringe` pixels of one.
bool inside(const std::vector<PixelBox>& ink, std::int64_t x, std::int64_t y, std::int64_t fringe) {
  return std::any_of(ink.begin(), ink.end(), [&](const PixelBox& b) {
    return x >= b.left - fringe && x <= b.right + fringe && y >= b.top - fringe && y <= b.bottom + fringe;
  });
}

struct Case {
  const char* name;
  std::uint32_t width, height, supersample;
  bool domain_frame;
  std::uint8_t tier;
};

TEST(PlaceLabelLayout, InkHoldsWhatTheRenderDrawsForTheLabel) {
  const auto grid = testing::lambert_grid(60, 40, 80'000.0);
  for (const Case& c : {Case{"plain canvas", 700, 520, 1, false, 0},
                        Case{"supersampled, domain frame", 700, 520, 2, true, 0},
                        Case{"small supersampled panel", 320, 240, 2, true, 0},
                        Case{"tier 2", 700, 520, 2, true, 2}}) {
    SCOPED_TRACE(c.name);
    MapRenderRequest base = testing::lambert_reference_request(grid, 6, c.supersample);
    base.width = c.width;
    base.height = c.height;
    base.contours.clear();
    base.wind_barbs.clear();
    if (!c.domain_frame) base.domain_frame.reset();
    std::vector<ProjectedPlaceLabel> labels = base.place_labels;
    // One label at the east edge of the extent, its text pushed back inside the map.
    ProjectedPlaceLabel edge = labels.front();
    const auto& d = *base.projected_domain;
    edge.text = "Edge of the map";
    edge.x = d.x_max - 0.04 * (d.x_max - d.x_min);
    edge.y = (d.y_min + d.y_max) / 2;
    labels.push_back(edge);
    base.place_labels.clear();
    for (auto& l : labels) l.style_tier = c.tier;

    const PlaceLabelLayout layout(base);
    const RgbaImage bare = QuillRenderer{}.render_image(base);
    for (const auto& label : labels) {
      SCOPED_TRACE(*label.text);
      MapRenderRequest one = base;
      one.place_labels = {label};
      const RgbaImage drawn = QuillRenderer{}.render_image(one);
      const auto ink = layout.ink(label);
      ASSERT_FALSE(ink.empty());
      std::size_t count = 0, outside = 0;
      std::int64_t left = drawn.width, right = -1;
      for (std::uint32_t y = 0; y < drawn.height; ++y) {
        for (std::uint32_t x = 0; x < drawn.width; ++x) {
          if (!inked(drawn, bare, x, y)) continue;
          ++count;
          outside += !inside(ink, x, y, c.supersample > 1 ? 1 : 0);
          left = std::min<std::int64_t>(left, x);
          right = std::max<std::int64_t>(right, x);
        }
      }
      EXPECT_GT(count, 20u);
      EXPECT_EQ(outside, 0u);
      // The ink is the label's own, not a box that would hold any label: its text reaches
      // within a few pixels of the ink's right or left edge.
      const auto ink_left = std::min_element(ink.begin(), ink.end(), [](auto& a, auto& b) { return a.left < b.left; });
      const auto ink_right = std::max_element(ink.begin(), ink.end(), [](auto& a, auto& b) { return a.right < b.right; });
      EXPECT_LE(left - ink_left->left, 4);
      EXPECT_LE(ink_right->right - right, 4);
    }
  }
}

// A label outside the window around the frame, or a map without a projected extent, inks nothing.
TEST(PlaceLabelLayout, NothingForWhatIsNotDrawn) {
  const auto grid = testing::lambert_grid(30, 20, 160'000.0);
  MapRenderRequest req = testing::lambert_reference_request(grid, 6);
  ProjectedPlaceLabel far = req.place_labels.front();
  const auto& d = *req.projected_domain;
  far.x = d.x_max + 0.5 * (d.x_max - d.x_min);
  EXPECT_TRUE(PlaceLabelLayout(req).ink(far).empty());
  EXPECT_FALSE(PlaceLabelLayout(req).ink(req.place_labels.front()).empty());
  req.projected_domain.reset();
  EXPECT_TRUE(PlaceLabelLayout(req).ink(req.place_labels.front()).empty());
}

TEST(PixelBox, MeetsWhenTheyShareAPixel) {
  const PixelBox a{10, 10, 20, 20};
  EXPECT_TRUE(a.meets({20, 20, 30, 30}));
  EXPECT_FALSE(a.meets({21, 10, 30, 20}));
  EXPECT_FALSE(a.meets({10, 21, 20, 30}));
  EXPECT_TRUE(a.meets({12, 12, 14, 14}));
  const std::vector<PixelBox> one = {a}, two = {{0, 0, 5, 5}, {19, 0, 25, 10}};
  EXPECT_TRUE(any_box_meets(one, two));
  EXPECT_FALSE(any_box_meets(one, std::vector<PixelBox>{{0, 0, 5, 5}}));
}

}  // namespace
}  // namespace ombrix_render
