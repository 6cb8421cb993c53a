/*
 * Pins the pixel geometry of a rendered map's page: where the map, colour bar and title go for a
 * given canvas size, visual mode and chrome scale. Each case works out a layout from plain numbers
 * and compares its unsigned pixel fields, so nothing is drawn and no state passes between tests.
 * The last test feeds a finished layout back into the domain frame functions, which shorten the
 * map so that its frame stays above the colour bar's labels. The aspect ratios checked here must
 * agree with the layout's own width and height.
 */
#include <gtest/gtest.h>

#include "ombrix_render/render/layout.hpp"
#include "ombrix_render/text.hpp"

namespace ombrix_render::render {
namespace {

using presentation::RenderPresentation;

RenderPresentation mode(ProductVisualMode m) { return RenderPresentation::for_mode(m); }

TEST(Layout, DefaultCanvasWithColourBar) {
  const auto l = compute_layout(1100, 850, true, false, mode(ProductVisualMode::FilledMeteorology),
                                ChromeScale::auto_default());
  // The side margins are equal: 1100 - 2 x 18 = 1064. The bar is inset a further 86 pixels at each
  // end: 18 + 86 = 104 and 1064 - 2 x 86 = 892.
  EXPECT_EQ(l.map_x, 18u);
  EXPECT_EQ(l.map_y, 0u);
  EXPECT_EQ(l.map_width, 1064u);
  EXPECT_EQ(l.map_height, 820u);
  EXPECT_EQ(l.colorbar_x, 104u);
  EXPECT_EQ(l.colorbar_y, 830u);
  EXPECT_EQ(l.colorbar_width, 892u);
  EXPECT_EQ(l.colorbar_height, 12u);
  EXPECT_EQ(l.title_y, 0u);
  EXPECT_EQ(l.subtitle_y, 0u);
  EXPECT_EQ(l.text_size_class, 4u);
  EXPECT_DOUBLE_EQ(map_frame_aspect_ratio(1100, 850, true, false), 1064.0 / 820.0);

  const auto n = compute_layout(1100, 850, false, false, mode(ProductVisualMode::FilledMeteorology),
                                ChromeScale::auto_default());
  EXPECT_EQ(n.map_height, 832u);
  // The fields are unsigned and cannot cancel out, so one zero sum shows that a layout without a
  // bar leaves all four at 0.
  EXPECT_EQ(n.colorbar_x + n.colorbar_y + n.colorbar_width + n.colorbar_height, 0u);
  // Mode 2 lays out like mode 0.
  EXPECT_EQ(compute_layout(1100, 850, true, true, mode(ProductVisualMode::OverlayAnalysis), ChromeScale::auto_default()),
            compute_layout(1100, 850, true, true, mode(ProductVisualMode::FilledMeteorology), ChromeScale::auto_default()));
}

TEST(Layout, ChromeScaleGrowsWithTheCanvas) {
  const auto p = mode(ProductVisualMode::FilledMeteorology);
  EXPECT_EQ(chrome_scale_factor(ChromeScale::auto_default(), 2400, 1800), 2.0f);
  const auto big = compute_layout(2400, 1800, true, true, p, ChromeScale::auto_default());
  EXPECT_EQ(big.map_x, 36u);
  EXPECT_EQ(big.text_size_class, 7u);
  EXPECT_EQ(compute_layout(6000, 4500, true, true, p, ChromeScale::auto_default()).text_size_class, 10u);
  // A factor of 0.2 would shrink the 18-pixel margin to about 4; the expected 9 is half of 18, so
  // very small fixed scales do not apply in full.
  const auto tiny = compute_layout(1100, 850, true, true, p, ChromeScale::fixed(0.2f));
  EXPECT_EQ(tiny.map_x, 9u);
  EXPECT_EQ(tiny.title_y, 3u);
  EXPECT_EQ(tiny.text_size_class, 3u);
  // NaN must still give a usable size: a length of one pixel and the same text class as the tiny
  // layout above.
  EXPECT_EQ(scaled_length(NAN, 7), 1u);
  EXPECT_EQ(text_size_class(NAN), 3u);
  ChromeScale bad{ChromeScale::Auto{1200, 900, 3.0f, 1.0f}};
  EXPECT_THROW(chrome_scale_factor(bad, 100, 100), std::invalid_argument);
}

TEST(Layout, PanelModesAndTinyCanvases) {
  const auto l = compute_layout(800, 600, true, false, mode(ProductVisualMode::PanelMember), ChromeScale::auto_default());
  EXPECT_EQ(l.map_x, 8u);
  EXPECT_EQ(l.colorbar_height, 10u);
  EXPECT_EQ(l.colorbar_x, 8u + 42u);
  const auto p = mode(ProductVisualMode::FilledMeteorology);
  // Two 18-pixel margins cannot fit in one column. The margin gives way to 0 and the map keeps one
  // pixel, where a plain unsigned subtraction would wrap to a huge width.
  const auto narrow = compute_layout(1, 500, true, true, p, ChromeScale::auto_default());
  EXPECT_EQ(narrow.map_x, 0u);
  EXPECT_EQ(narrow.map_width, 1u);
  const auto flat = compute_layout(500, 1, true, true, p, ChromeScale::auto_default());
  EXPECT_EQ(flat.map_y, 0u);
  EXPECT_EQ(flat.map_height, 1u);
  // The colour bar never starts above the bottom of the frame.
  const auto low = compute_layout(400, 20, true, false, p, ChromeScale::auto_default());
  EXPECT_EQ(low.colorbar_y, low.map_y + low.map_height);
}

TEST(Layout, BitmapFontLineHeights) {
  const auto p = mode(ProductVisualMode::FilledMeteorology);
  const auto l = compute_layout_with_fonts(1100, 850, true, true, p, ChromeScale::auto_default(), nullptr, nullptr);
  // Class 4: line height max(8 x 4, 12) = 32; title band max(2 x 5 + 32, 42) = 42.
  EXPECT_EQ(l.map_y, 42u);
  EXPECT_EQ(l.colorbar_label_height, 38u);
}

TEST(FrameAspect, DomainFrameKeepsClearOfTheColourBar) {
  const auto m = ProductVisualMode::SevereDiagnostic;
  // Without a colour bar, or without a domain frame, there is nothing to keep clear of and the
  // ratio is the ordinary one.
  EXPECT_DOUBLE_EQ(map_frame_aspect_ratio_for_mode_with_domain_frame(m, 1100, 850, false, true, true),
                   map_frame_aspect_ratio_for_mode(m, 1100, 850, false, true));
  EXPECT_DOUBLE_EQ(map_frame_aspect_ratio_for_mode_with_domain_frame(m, 1100, 850, true, true, false),
                   map_frame_aspect_ratio_for_mode(m, 1100, 850, true, true));
  const auto l = compute_layout(1100, 850, true, true, mode(m), ChromeScale::auto_default());
  // The last row the frame may use: above the bar, its label height and a gap of six pixels per
  // text size class.
  const std::uint32_t lowest = l.colorbar_y - l.colorbar_label_height - 6 * l.text_size_class;
  const std::uint32_t last = l.map_y + l.map_height - 1;
  // The map must really run past the limit, or the trimming below would go untested and last -
  // lowest would wrap.
  ASSERT_GT(last, lowest);
  EXPECT_EQ(domain_frame_map_height(l, true, true), l.map_height - (last - lowest));
  EXPECT_DOUBLE_EQ(map_frame_aspect_ratio_for_mode_with_domain_frame(m, 1100, 850, true, true, true),
                   double(l.map_width) / double(l.map_height - (last - lowest)));

  RenderLayout kept = l;
  kept.map_height = lowest - kept.map_y + 1;  // last row exactly on the limit
  EXPECT_EQ(domain_frame_map_height(kept, true, true), kept.map_height);
  RenderLayout crushed = l;
  crushed.colorbar_y = 10;  // the limit saturates at 0: all height would go
  // One row always remains, which keeps a ratio that divides by this height finite.
  EXPECT_EQ(domain_frame_map_height(crushed, true, true), 1u);
}

}  // namespace
}  // namespace ombrix_render::render
