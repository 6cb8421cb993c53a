// Regression pin for the speed work on the pipeline: the SHA-256 of the RGBA
// buffers of a few reference renders. The digests were recorded by running
// the renderer as it stood before the rasteriser and contour stages were
// tuned; a change that should leave every output byte alone must keep them.
// A change meant to alter the pictures updates them, and says so: the
// digests were last updated when the colour bar got its open ends, which
// changed only the pixels of the two triangles beyond the bar's ends. The maps
// carry the basemap, so the digests hold for the project's own basemap folder
// the test runs over. Each map is drawn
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
       "aedf9e48a8ef781758a0f7611e947c31941813b429c8a5c4d8ab68f3129642e3"},
      {"coarse_ss2", 180, 106, 30'000.0, 6, 2, false,
       "ee5b99b8c8dc1a57481ac78ea4ce60daa2fb0a58c2ebb2907d6d2a0c9ae162ce"},
      {"fine", 900, 530, 6'000.0, 30, 1, true,
       "736feade3a40501c7e771d05fe285eb5fbba19b1c31321cc0aafc696b7f1b5a8"},
      {"fine_ss2", 900, 530, 6'000.0, 30, 2, false,
       "d8855b070dd3dcaf96d2d2d59c4c708522d9525d6332eb718a3552a03e552616"},
      {"hrrr", 1799, 1059, 3'000.0, 60, 1, true,
       "20e929908f4e220a8dc6d0f9d03fc4adedceaf1265644ca3098918ee25910ac5"},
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
