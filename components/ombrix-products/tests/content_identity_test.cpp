/*
 * Pins the SHA-256 helper on known strings, then uses those digests and the helper itself to judge
 * the identity computed from files on disk. The file test therefore means little if the digest
 * test fails. Paths that cannot be read as a regular file must end in an Io error made of the path
 * and a reason.
 */
#include <gtest/gtest.h>

#include "ombrix_products/publication.hpp"
#include "special_files.hpp"
#include "temp_folder.hpp"

namespace {

using namespace ombrix_products::publication;
using ombrix_products::ProductsError;
using ombrix_products::testing::TempFolder;
using ombrix_products::testing::write_text;

// The span looks into the text's own bytes without a copy, so the text must outlive it.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(ContentIdentity, DigestsMatchTheStandardVectors) {
  EXPECT_EQ(sha256_hex(bytes_of("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex(bytes_of("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Two blocks: the padding spills into a second compression.
  EXPECT_EQ(sha256_hex(bytes_of("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST(ContentIdentity, FileIdentityIsItsLengthAndDigest) {
  TempFolder dir;
  write_text(dir / "empty.png", "");
  write_text(dir / "abc.png", "abc");
  EXPECT_EQ(artifact_identity_from_path(dir / "empty.png"),
            (ArtifactContentIdentity{0, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"}));
  EXPECT_EQ(artifact_identity_from_path(dir / "abc.png"),
            (ArtifactContentIdentity{3, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"}));

  // Longer than a piece of the read, and not a whole number of pieces: every byte counts once.
  std::string long_text;
  // The numbers run 0, 7919, 5831 and so on, so stretches of the text differ and a piece read
  // twice or out of order would change the digest.
  for (std::size_t i = 0; long_text.size() < 200'003; ++i) long_text += std::to_string(i * 7919 % 10007) + ",";
  write_text(dir / "long.png", long_text);
  EXPECT_EQ(artifact_identity_from_path(dir / "long.png"),
            (ArtifactContentIdentity{long_text.size(), sha256_hex(bytes_of(long_text))}));

  // ordered_json keeps insertion order, so comparing the dumped string also fixes bytes_len ahead
  // of sha256.
  nlohmann::ordered_json j;
  to_json(j, artifact_identity_from_path(dir / "abc.png"));
  EXPECT_EQ(j.dump(), R"({"bytes_len":3,"sha256":"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"})");
}

TEST(ContentIdentity, UnreadableFilesNameThePathAndTheSystemReason) {
  TempFolder dir;
  struct Case {
    std::filesystem::path path;
    std::string reason;
  };
  std::filesystem::create_directories(dir / "a_folder");
  ombrix_test::make_fifo(dir / "fifo.png");
  // Declared after the FIFO is made and kept alive past the loop, because the last check asks it
  // whether a reader came.
  const ombrix_test::FifoWriterStandIn writer(dir / "fifo.png");
  const Case cases[] = {{dir / "missing.png", "No such file or directory"},
                        {dir / "a_folder", "Is a directory"},
                        {dir / "fifo.png", "not a regular file"}};
  for (const auto& c : cases) {
    try {
      artifact_identity_from_path(c.path);
      ADD_FAILURE() << c.path << " gave an identity";
    } catch (const ProductsError& e) {
      EXPECT_EQ(e.kind(), ProductsError::Kind::Io);
      EXPECT_EQ(e.display(), c.path.string() + ": " + c.reason);
    }
  }
  EXPECT_FALSE(writer.reader_met()) << "the read waited on the FIFO";
}

}  // namespace
