// Code signatures of application bundles. A bundle (a directory: the executable, Info.plist,
// Resources/) is signed by one file inside it, _CodeSignature/signature, that seals the SHA-256 of
// every other file, which of them are executable and the target of every link by relative path,
// the bundle identifier and the signing team's identifier with the team's Ed25519 key
// (libsodium). A bundle verifies only when the seal's signature is valid under the trusted key,
// both identifiers match, every sealed file is there with its digest and its mode (executable or
// not) and nothing is there that the seal does not list. The signature file is read only up to
// what the bundle's files and links can need, and never nested.
// Example: signBundle(dir, key, "dev.sorim.inputmethod", "SORIM") then
//          verifyBundle(dir, {"SORIM", publicKeyOf(key)}, "dev.sorim.inputmethod") is none.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace sorim {

// The input method's bundle identifier: an update must carry it in its Info.plist and its seal.
inline constexpr std::string_view kBundleIdentifier = "dev.sorim.inputmethod";

// The signature file's path inside a bundle. It is the one file a seal does not list.
inline constexpr std::string_view kSignatureFile = "_CodeSignature/signature";

// What a program trusts: its signing team and that team's public key (32 raw bytes).
struct SigningIdentity {
  std::string teamIdentifier;
  std::string publicKey;
  // Both present and the key of the right size.
  bool isComplete() const;
};

// The identity built into this program (empty in a development build, which then cannot verify
// anything).
SigningIdentity builtInSigningIdentity();

// Why a bundle does not verify or cannot be signed, in a sentence for developers.
struct SignatureProblem {
  std::string reason;
};

// A new Ed25519 key: secretKey is libsodium's 64-byte form, publicKey its 32-byte half.
struct SigningKeyPair {
  std::string publicKey;
  std::string secretKey;
};
SigningKeyPair generateSigningKey();
// The public half of a 64-byte secret key; none when it is not one.
std::optional<std::string> publicKeyOf(std::string_view secretKey);

// Standard base64, as keys are written in files, build options and on the command line.
std::string encodeBase64(std::string_view bytes);
std::optional<std::string> decodeBase64(std::string_view text);

// Writes the bundle's signature file (replacing an earlier one) over its files as they are now; a
// file executable by anyone is sealed as executable.
// Refuses files other than regular files, folders and links, and links that leave the bundle or
// pass through another link ("m -> l/.." with "l -> ."); a bundle holding one does not verify.
[[nodiscard]] std::optional<SignatureProblem> signBundle(const std::filesystem::path& bundle,
                                                         std::string_view secretKey,
                                                         std::string_view identifier,
                                                         std::string_view teamIdentifier);

// The signature file's two parts: the seal (a JSON text) and its 64-byte signature.
struct SignatureFile {
  std::string seal;
  std::string signature;
};
// The parts of a signature file's text: an object with the strings "seal" and "signature" (other
// members may be numbers, strings, booleans or null, never objects or arrays); the seal is not
// read here, nor the signature checked.
std::variant<SignatureFile, SignatureProblem> parseSignatureFile(std::string_view text);

// Gives every sealed file the mode the seal says, 0755 or 0644, once the seal's signature is valid
// under the identity: what an archive said of modes does not count. Files reached through a link
// are left alone. The bundle is not verified by this; verifyBundle does that.
[[nodiscard]] std::optional<SignatureProblem> applySealedModes(const std::filesystem::path& bundle,
                                                               const SigningIdentity& trusted,
                                                               std::string_view identifier);

// None when the bundle verifies under the identity and carries the expected bundle identifier.
[[nodiscard]] std::optional<SignatureProblem> verifyBundle(const std::filesystem::path& bundle,
                                                           const SigningIdentity& trusted,
                                                           std::string_view identifier);

}  // namespace sorim
