/*
 * Runs bytes from memory, or a file in 64 KiB chunks, through one incremental OpenSSL digest and
 * spells the result in hex. A failed step sticks in ok_, so later updates do nothing and hex()
 * gives none. sha256Hex turns that failure into an empty string, while sha256HexOfFile passes it
 * on.
 */
#include "app/update/sha256.h"

#include <openssl/evp.h>

#include <array>
#include <fstream>
#include <memory>

namespace sorim {
namespace {

// Feeds chunks into one digest; reports failure of any OpenSSL step.
class Sha256 {
 public:
  Sha256() : context_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
    ok_ = context_ && EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) == 1;
  }
  void update(const void* data, size_t size) {
    if (ok_ && size > 0) ok_ = EVP_DigestUpdate(context_.get(), data, size) == 1;
  }
  // Finishes the context, so call it once, after the last update.
  std::optional<std::string> hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!ok_ || EVP_DigestFinal_ex(context_.get(), digest, &length) != 1) return std::nullopt;
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
      // High four bits first: byte 0xba gives 'b', then 'a'.
      text.push_back(kDigits[digest[i] >> 4]);
      text.push_back(kDigits[digest[i] & 0x0f]);
    }
    return text;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context_;
  bool ok_ = false;
};

}  // namespace

std::string sha256Hex(std::string_view data) {
  Sha256 digest;
  digest.update(data.data(), data.size());
  return digest.hex().value_or(std::string());
}

std::optional<std::string> sha256HexOfFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  Sha256 digest;
  std::array<char, 1 << 16> buffer;
  while (in) {
    in.read(buffer.data(), buffer.size());
    digest.update(buffer.data(), static_cast<size_t>(in.gcount()));
  }
  // A short last read sets failbit as well as eofbit, so eof tells a complete read from one that
  // stopped early.
  if (in.bad() || !in.eof()) return std::nullopt;
  return digest.hex();
}

}  // namespace sorim
