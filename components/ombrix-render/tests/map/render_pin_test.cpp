// Regression pin for the speed work on the pipeline: the SHA-256 of the RGBA
// buffers of a few reference renders. The digests were recorded by running
// the renderer as it stood before the rasteriser and contour stages were
// tuned; a change that should leave every output byte alone must keep them.
// A change meant to alter the pictures updates them, and says so. The maps
// carry the coarse basemap, so the digests hold for the shared basemap folder
// the test runs over, and the test is skipped without one. Each map is drawn
// twice on one thread: the second fill comes from the pixel coverage the
// thread keeps for the grid, and must give the same bytes as the first.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <array>
#include <cstdio>
#include <string>

#include "ombrix_render/renderer.hpp"
#include "synthetic_maps.hpp"

namespace ombrix_render {
namespace {

std::string rgba_sha256(const image::RgbaImage& img) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(img.pixels.data(), img.pixels.size(), digest.data());
  std::string hex;
  for (const unsigned char b : digest) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", b);
    hex += two;
  }
  return hex;
}

TEST(RenderPin, ReferenceRendersKeepTheirBytes) {
  if (!testing::basemap_available()) GTEST_SKIP() << "OMBRIX_BASEMAP_DIR not set to the basemap folder";
  struct Case {
    const char* name;
    std::size_t nx, ny;
    double dx_m;
    std::size_t barb_stride;
    std::uint32_t supersample;
    bool extrema;
    const char* sha256;
  };
  // A coarse grid spans several pixels per cell, the fine one about a pixel,
  // the HRRR-sized one puts several cells in a pixel.
  const Case cases[] = {
      {"coarse", 180, 106, 30'000.0, 6, 1, true,
       "f96c51c6f013e73e68c329b72244fd2fc1ddcb3e978165c04632efd0a2ff062e"},
      {"coarse_ss2", 180, 106, 30'000.0, 6, 2, false,
       "f94667ac1e2e8d7c05a5095320572365da6397ff544ba2d4b9e1b8913543f1b8"},
      {"fine", 900, 530, 6'000.0, 30, 1, true,
       "3ccb1fa3371fe531931e3058b88ab39aafa3387ea9833c333c4624033fd366a3"},
      {"fine_ss2", 900, 530, 6'000.0, 30, 2, false,
       "7dc0963ef22b1565c0c14d3380783b8b2ce6293436248450c742b6f9aef0299b"},
      {"hrrr", 1799, 1059, 3'000.0, 60, 1, true,
       "e70a5ea1fa5606a80300791711f86892aebab70ced48e772b61f7f2e204e0bcd"},
  };
  const QuillRenderer renderer;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto req = testing::lambert_reference_request(testing::lambert_grid(c.nx, c.ny, c.dx_m), c.barb_stride,
                                                  c.supersample);
    for (auto& contour : req.contours) contour.show_extrema = c.extrema;
    for (const char* pass : {"first render", "second render"}) {
      SCOPED_TRACE(pass);
      const auto img = renderer.render_image(req);
      ASSERT_EQ(img.width, 1100u);
      ASSERT_EQ(img.height, 850u);
      EXPECT_EQ(rgba_sha256(img), c.sha256);
    }
  }
}

}  // namespace
}  // namespace ombrix_render
