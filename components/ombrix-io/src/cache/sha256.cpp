/*
 * Computes SHA-256 through OpenSSL and returns it as 64 lowercase hex digits, either in one call
 * over a span or piece by piece through a stream. Pieces added in order give the same text as one
 * call over their concatenation. A failed OpenSSL step throws.
 */
#include <openssl/evp.h>

#include <array>
#include <stdexcept>

#include "ombrix_io/cache.hpp"

namespace ombrix_io::cache {

namespace {

std::string hex_of(const unsigned char* digest, unsigned int length) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (unsigned int i = 0; i < length; ++i) {
    // The high half of the byte comes first, so 0xA5 becomes "a5".
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0xF];
  }
  return out;
}

[[noreturn]] void digest_failed() { throw std::runtime_error("SHA-256 digest failed"); }

}  // namespace

std::string sha256_hex(std::span<const std::uint8_t> bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 || length != 32) {
    digest_failed();
  }
  return hex_of(digest.data(), length);
}

struct Sha256Stream::Context {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  ~Context() { EVP_MD_CTX_free(md); }
};

Sha256Stream::Sha256Stream() : context_(std::make_unique<Context>()) {
  // If this throws, the already built context_ still frees the OpenSSL context.
  if (context_->md == nullptr || EVP_DigestInit_ex(context_->md, EVP_sha256(), nullptr) != 1) digest_failed();
}

Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::add(std::span<const std::uint8_t> bytes) {
  if (EVP_DigestUpdate(context_->md, bytes.data(), bytes.size()) != 1) digest_failed();
}

// Finishes the OpenSSL context, so it belongs after the last add and is called once per stream.
std::string Sha256Stream::hex() {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context_->md, digest.data(), &length) != 1 || length != 32) digest_failed();
  return hex_of(digest.data(), length);
}

}  // namespace ombrix_io::cache
