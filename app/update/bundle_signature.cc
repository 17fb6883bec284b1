#include "app/update/bundle_signature.h"

#include <sodium.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/update/bundle_paths.h"
#include "app/update/sha256.h"
#include "platform/file_io.h"
#include "text/utf8.h"

namespace sorim {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::string_view kFormat = "sorim-bundle-signature/1";
// The most a signature file may ever be; a bundle's own limit (signatureFileLimit) is lower.
constexpr std::uintmax_t kMaxSignatureBytes = 16u << 20;
// What a signature file needs besides its entries: the braces and member names, the base64
// signature, the format, and the identifiers (each byte of which may be escaped twice, below).
constexpr std::uintmax_t kSignatureFileOverhead = 1024;
// What an entry needs besides its name and link target.
constexpr std::uintmax_t kSignatureEntryOverhead = 256;
// A byte of a name becomes at most 6 characters in the seal ("\u001f") and each of those at most
// 2 in the signature file's string; a file's name is there twice (its digest and, when it is
// executable, in "executables"), a link's target once.
constexpr std::uintmax_t kEscapedBytes = 12;

// sodium_init gives a negative number on failure and 1 when it was already done. The static runs
// it once, also under concurrent first calls, and keeps a failure for the life of the process.
bool initialiseSodium() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// One thing a seal lists: a regular file by its digest and whether it is executable, or a link
// by its target.
struct SealedItem {
  enum class Kind { file, link } kind;
  std::string value;
  bool executable = false;  // files: executable by anyone
  bool operator==(const SealedItem&) const = default;
};

bool isExecutable(const fs::file_status& status) {
  return (status.permissions() &
          (fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec)) != fs::perms::none;
}
using Contents = std::map<std::string, SealedItem>;

// Everything in the bundle except the signature file, or why it cannot be sealed.
std::variant<Contents, SignatureProblem> readContents(const fs::path& bundle) {
  std::error_code error;
  if (!fs::is_directory(fs::symlink_status(bundle, error)))
    return SignatureProblem{"not a folder: " + bundle.string()};
  Contents contents;
  std::set<std::string> folders;
  fs::recursive_directory_iterator it(bundle, fs::directory_options::none, error);
  if (error) return SignatureProblem{"cannot list " + bundle.string() + ": " + error.message()};
  for (const fs::recursive_directory_iterator end; it != end; it.increment(error)) {
    if (error) return SignatureProblem{"cannot list " + bundle.string() + ": " + error.message()};
    const fs::path& path = it->path();
    const std::string relative = path.lexically_relative(bundle).generic_string();
    const fs::file_status status = it->symlink_status(error);
    if (error) return SignatureProblem{"cannot read " + relative + ": " + error.message()};
    if (fs::is_directory(status)) {
      folders.insert(relative);
      continue;
    }
    if (relative == kSignatureFile) continue;
    if (fs::is_symlink(status)) {
      const fs::path target = fs::read_symlink(path, error);
      if (error) return SignatureProblem{"cannot read the link " + relative};
      contents[relative] = {SealedItem::Kind::link, target.generic_string()};
    } else if (fs::is_regular_file(status)) {
      const auto digest = sha256HexOfFile(path);
      if (!digest) return SignatureProblem{"cannot read " + relative};
      contents[relative] = {SealedItem::Kind::file, *digest, isExecutable(status)};
    } else {
      return SignatureProblem{"not a regular file, folder or link: " + relative};
    }
  }
  // Judged once every kind is known: a link may lead through another one listed after it.
  auto kindOf = [&](const std::string& path) -> std::optional<BundlePathKind> {
    if (folders.contains(path)) return BundlePathKind::folder;
    auto found = contents.find(path);
    if (found == contents.end()) return std::nullopt;
    return found->second.kind == SealedItem::Kind::link ? BundlePathKind::link : BundlePathKind::file;
  };
  for (const auto& [path, item] : contents)
    if (item.kind == SealedItem::Kind::link && !linkStaysInside(path, item.value, kindOf))
      return SignatureProblem{"the link " + path + " points outside the bundle or through a link"};
  return contents;
}

// The most the bundle's signature file can need for the bundle as it is: a little for every file
// and link and for the bytes of their names and targets; none when the bundle cannot be listed.
// Nothing of the signature file is read to know it.
std::optional<std::uintmax_t> signatureFileLimit(const fs::path& bundle, std::string_view identifier,
                                                 std::string_view teamIdentifier) {
  std::uintmax_t limit =
      kSignatureFileOverhead + kEscapedBytes * (identifier.size() + teamIdentifier.size());
  std::error_code error;
  fs::recursive_directory_iterator it(bundle, fs::directory_options::none, error);
  if (error) return std::nullopt;
  for (const fs::recursive_directory_iterator end; it != end; it.increment(error)) {
    if (error) return std::nullopt;
    const fs::file_status status = it->symlink_status(error);
    if (error) return std::nullopt;
    if (fs::is_directory(status)) continue;
    limit += kSignatureEntryOverhead +
             2 * kEscapedBytes * it->path().lexically_relative(bundle).native().size();
    if (fs::is_symlink(status)) limit += kEscapedBytes * fs::read_symlink(it->path(), error).native().size();
    if (limit >= kMaxSignatureBytes) return kMaxSignatureBytes;
  }
  return limit;
}

// The file's text when it is a regular file of at most limit bytes.
std::optional<std::string> readSmallFile(const fs::path& file, std::uintmax_t limit) {
  std::error_code error;
  const auto status = fs::symlink_status(file, error);
  if (error || !fs::is_regular_file(status)) return std::nullopt;
  const auto size = fs::file_size(file, error);
  if (error || size > limit) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(static_cast<size_t>(size), '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (in.gcount() != static_cast<std::streamsize>(text.size()) || in.peek() != EOF) return std::nullopt;
  return text;
}

// Reads a signature file as events: one object whose members are strings, numbers, booleans or
// null. It stops at the first object or array inside it, so nothing nested is ever built, and
// keeps only the strings "seal" and "signature" (each at most once).
class SignatureFileReader : public nlohmann::json_sax<json> {
 public:
  std::optional<std::string> seal, signature;

  bool null() override { return inObject_; }
  bool boolean(bool) override { return inObject_; }
  bool number_integer(number_integer_t) override { return inObject_; }
  bool number_unsigned(number_unsigned_t) override { return inObject_; }
  bool number_float(number_float_t, const string_t&) override { return inObject_; }
  bool string(string_t& value) override {
    if (!inObject_) return false;
    std::optional<std::string>* part = key_ == "seal" ? &seal : key_ == "signature" ? &signature : nullptr;
    if (!part) return true;
    if (*part) return false;
    *part = std::move(value);
    return true;
  }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override {
    if (opened_) return false;
    opened_ = inObject_ = true;
    return true;
  }
  bool key(string_t& name) override {
    key_ = std::move(name);
    return true;
  }
  bool end_object() override {
    inObject_ = false;
    return true;
  }
  bool start_array(std::size_t) override { return false; }
  bool end_array() override { return false; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  bool opened_ = false;
  bool inObject_ = false;
  std::string key_;
};

// What the team sealed, once the signature file's signature is valid under the trusted key and the
// seal names the expected identifiers; every file with whether it is executable.
std::variant<Contents, SignatureProblem> readSeal(const fs::path& bundle,
                                                  const SigningIdentity& trusted,
                                                  std::string_view identifier) {
  if (!initialiseSodium()) return SignatureProblem{"the crypto library did not start"};
  if (!trusted.isComplete()) return SignatureProblem{"no trusted signing identity"};
  std::error_code error;
  if (!fs::is_directory(fs::symlink_status(bundle, error)))
    return SignatureProblem{"not a folder: " + bundle.string()};
  const auto limit = signatureFileLimit(bundle, identifier, trusted.teamIdentifier);
  if (!limit) return SignatureProblem{"cannot list " + bundle.string()};
  const auto text = readSmallFile(bundle / kSignatureFile, *limit);
  if (!text) {
    if (fs::exists(fs::symlink_status(bundle / kSignatureFile, error)))
      return SignatureProblem{"the signature file is not a file of at most " +
                              std::to_string(*limit) + " bytes, as this bundle needs"};
    return SignatureProblem{"no signature file"};
  }
  auto parsed = parseSignatureFile(*text);
  if (auto* problem = std::get_if<SignatureProblem>(&parsed)) return *problem;
  const auto& [sealText, signature] = std::get<SignatureFile>(parsed);
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                  reinterpret_cast<const unsigned char*>(sealText.data()),
                                  sealText.size(),
                                  reinterpret_cast<const unsigned char*>(trusted.publicKey.data())) != 0)
    return SignatureProblem{"the signature is not valid under the trusted key"};

  // From here on the seal is the team's own text.
  const json seal = json::parse(sealText, nullptr, false);
  auto stringField = [&](const char* key) -> std::optional<std::string> {
    if (!seal.is_object() || !seal.contains(key) || !seal[key].is_string()) return std::nullopt;
    return seal[key].get<std::string>();
  };
  if (stringField("format") != std::string(kFormat) || !seal.contains("files") ||
      !seal["files"].is_object())
    return SignatureProblem{"the seal has an unknown format"};
  if (stringField("identifier") != std::string(identifier))
    return SignatureProblem{"the bundle identifier is not " + std::string(identifier)};
  if (stringField("team") != trusted.teamIdentifier)
    return SignatureProblem{"the team identifier is not " + trusted.teamIdentifier};
  // Seals made before modes were sealed have no "executables"; sign such a bundle again.
  if (!seal.contains("executables") || !seal["executables"].is_array())
    return SignatureProblem{
        "the seal does not say which files are executable (made by an earlier sorim-sign: sign "
        "the bundle again)"};
  Contents sealed;
  for (const auto& [path, item] : seal["files"].items()) {
    if (item.is_object() && item.size() == 1 && item.contains("sha256") && item["sha256"].is_string())
      sealed[path] = {SealedItem::Kind::file, item["sha256"].get<std::string>()};
    else if (item.is_object() && item.size() == 1 && item.contains("link") && item["link"].is_string())
      sealed[path] = {SealedItem::Kind::link, item["link"].get<std::string>()};
    else
      return SignatureProblem{"the seal has an unknown entry for " + path};
  }
  for (const auto& path : seal["executables"]) {
    auto it = path.is_string() ? sealed.find(path.get<std::string>()) : sealed.end();
    if (it == sealed.end() || it->second.kind != SealedItem::Kind::file)
      return SignatureProblem{"the seal lists an executable that is not a sealed file"};
    it->second.executable = true;
  }
  return sealed;
}

}  // namespace

// The length matters because libsodium takes the key as a bare pointer and reads 32 bytes from it.
bool SigningIdentity::isComplete() const {
  return !teamIdentifier.empty() && publicKey.size() == crypto_sign_PUBLICKEYBYTES;
}

// Both keys stay empty when libsodium does not start, which callers must test for.
SigningKeyPair generateSigningKey() {
  SigningKeyPair pair;
  if (!initialiseSodium()) return pair;
  unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
  unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
  crypto_sign_keypair(publicKey, secretKey);
  pair.publicKey.assign(reinterpret_cast<const char*>(publicKey), sizeof publicKey);
  pair.secretKey.assign(reinterpret_cast<const char*>(secretKey), sizeof secretKey);
  sodium_memzero(secretKey, sizeof secretKey);
  return pair;
}

// A libsodium Ed25519 secret key is 64 bytes, the seed followed by the public key, so the latter
// is copied out rather than computed.
std::optional<std::string> publicKeyOf(std::string_view secretKey) {
  if (!initialiseSodium() || secretKey.size() != crypto_sign_SECRETKEYBYTES) return std::nullopt;
  unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
  crypto_sign_ed25519_sk_to_pk(publicKey, reinterpret_cast<const unsigned char*>(secretKey.data()));
  return std::string(reinterpret_cast<const char*>(publicKey), sizeof publicKey);
}

std::string encodeBase64(std::string_view bytes) {
  if (!initialiseSodium()) return {};
  // The length includes a terminating NUL: 32 bytes need 44 characters, so 45 are reserved and the
  // resize below cuts back to 44.
  std::string text(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  text.resize(text.find('\0'));
  return text;
}

std::optional<std::string> decodeBase64(std::string_view text) {
  if (!initialiseSodium()) return std::nullopt;
  // Room for every full group of four and for a remainder: 88 characters give 22 * 3 + 3 = 69
  // bytes, enough for a 64-byte signature.
  std::string bytes(text.size() / 4 * 3 + 3, '\0');
  size_t length = 0;
  const char* end = nullptr;
  // With an end pointer given, decoding stops at a foreign character without failing, so the end
  // must be compared as well. No characters are ignored, so a trailing line break is refused.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                        text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  bytes.resize(length);
  return bytes;
}

std::optional<SignatureProblem> signBundle(const fs::path& bundle, std::string_view secretKey,
                                           std::string_view identifier,
                                           std::string_view teamIdentifier) {
  if (!initialiseSodium()) return SignatureProblem{"the crypto library did not start"};
  if (secretKey.size() != crypto_sign_SECRETKEYBYTES) return SignatureProblem{"not a secret key"};
  if (identifier.empty() || teamIdentifier.empty())
    return SignatureProblem{"the bundle and team identifiers must not be empty"};
  auto read = readContents(bundle);
  if (auto* problem = std::get_if<SignatureProblem>(&read)) return *problem;
  // Names that are not UTF-8 cannot be sealed.
  bool sealable = utf8::isValid(identifier) && utf8::isValid(teamIdentifier);
  json files = json::object();
  json executables = json::array();
  for (const auto& [path, item] : std::get<Contents>(read)) {
    sealable = sealable && utf8::isValid(path) && utf8::isValid(item.value);
    files[path] = item.kind == SealedItem::Kind::file ? json{{"sha256", item.value}}
                                                      : json{{"link", item.value}};
    if (item.executable) executables.push_back(path);
  }
  // "executables" came after the first seals; programs that predate it ignore it, so they still
  // verify what this writes.
  const json seal = {{"format", kFormat},
                     {"identifier", identifier},
                     {"team", teamIdentifier},
                     {"files", files},
                     {"executables", executables}};
  if (!sealable) return SignatureProblem{"a file name or identifier is not valid UTF-8"};
  const std::string sealText = seal.dump();
  unsigned char signature[crypto_sign_BYTES];
  crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(sealText.data()),
                       sealText.size(), reinterpret_cast<const unsigned char*>(secretKey.data()));
  const json document = {
      {"seal", sealText},
      {"signature", encodeBase64({reinterpret_cast<const char*>(signature), sizeof signature})}};

  const fs::path file = bundle / kSignatureFile;
  // The folder as any folder of the bundle (the write would make a missing one private).
  std::error_code made;
  fs::create_directories(file.parent_path(), made);
  if (made) return SignatureProblem{"cannot create " + file.parent_path().string()};
  if (const int error = platform::writeAtomically(file, document.dump(2) + '\n', 0644); error != 0)
    return SignatureProblem{"cannot write " + file.string() + ": " + std::strerror(error)};
  return std::nullopt;
}

std::variant<SignatureFile, SignatureProblem> parseSignatureFile(std::string_view text) {
  // JSON has no control characters but the whitespace between its tokens; refused here, a long
  // run of them never reaches the parser's error message, which would spell each out at length.
  for (const char c : text)
    if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r')
      return SignatureProblem{"the signature file is malformed"};
  SignatureFileReader reader;
  if (!json::sax_parse(text, &reader) || !reader.seal || !reader.signature)
    return SignatureProblem{"the signature file is malformed"};
  auto signature = decodeBase64(*reader.signature);
  if (!signature || signature->size() != crypto_sign_BYTES)
    return SignatureProblem{"the signature file is malformed"};
  return SignatureFile{std::move(*reader.seal), std::move(*signature)};
}

std::optional<SignatureProblem> applySealedModes(const fs::path& bundle,
                                                 const SigningIdentity& trusted,
                                                 std::string_view identifier) {
  auto read = readSeal(bundle, trusted, identifier);
  if (auto* problem = std::get_if<SignatureProblem>(&read)) return *problem;
  for (const auto& [path, item] : std::get<Contents>(read)) {
    if (item.kind != SealedItem::Kind::file) continue;
    // Only a file reached without passing a link: a mode set through one would land elsewhere.
    fs::path at = bundle;
    std::error_code error;
    bool plain = true;
    for (const auto& part : fs::path(path)) {
      at /= part;
      if (fs::is_symlink(fs::symlink_status(at, error))) plain = false;
    }
    if (!plain || !fs::is_regular_file(fs::symlink_status(at, error))) continue;
    fs::permissions(at, fs::perms(item.executable ? 0755 : 0644), error);
    if (error) return SignatureProblem{"cannot set the mode of " + path + ": " + error.message()};
  }
  return std::nullopt;
}

std::optional<SignatureProblem> verifyBundle(const fs::path& bundle,
                                             const SigningIdentity& trusted,
                                             std::string_view identifier) {
  auto sealedRead = readSeal(bundle, trusted, identifier);
  if (auto* problem = std::get_if<SignatureProblem>(&sealedRead)) return *problem;
  const Contents& sealed = std::get<Contents>(sealedRead);
  auto read = readContents(bundle);
  if (auto* problem = std::get_if<SignatureProblem>(&read)) return *problem;
  const Contents& present = std::get<Contents>(read);
  for (const auto& [path, item] : sealed) {
    auto it = present.find(path);
    if (it == present.end()) return SignatureProblem{"missing: " + path};
    if (it->second.kind != item.kind || it->second.value != item.value)
      return SignatureProblem{"changed: " + path};
    if (it->second.executable != item.executable) return SignatureProblem{"mode changed: " + path};
  }
  for (const auto& [path, item] : present)
    if (!sealed.contains(path)) return SignatureProblem{"not sealed: " + path};
  return std::nullopt;
}

}  // namespace sorim
