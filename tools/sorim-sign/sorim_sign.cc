// sorim-sign: release keys and bundle signatures.
//
//   sorim-sign keygen KEY_FILE          new secret key into KEY_FILE (0600), public key printed
//   sorim-sign public-key KEY_FILE      the public key of a secret key
//   sorim-sign sign --key KEY_FILE --team TEAM [--identifier ID] DIR
//   sorim-sign verify --public-key KEY --team TEAM [--identifier ID] DIR
//
// Keys are base64 on one line. The secret key never belongs in the repository. A usage error
// exits with 2, a failure (a key, a file, a bundle that does not verify) with 1.
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/update/bundle_signature.h"
#include "platform/option_parser.h"

namespace {

using sorim::platform::OptionParser;

// The same text serves both ways out: usageError() sends it to standard error after its message,
// and main() prints it to standard output for --help.
constexpr const char* kUsage =
    "usage: sorim-sign <command> [options]\n"
    "\n"
    "commands:\n"
    "  keygen KEY_FILE       write a new secret release key to KEY_FILE (never overwritten,\n"
    "                        mode 0600) and print its public key\n"
    "  public-key KEY_FILE   print the public key of the secret key in KEY_FILE\n"
    "  sign --key KEY_FILE --team TEAM [--identifier ID] DIR\n"
    "                        seal every file of the bundle DIR into DIR/_CodeSignature/signature\n"
    "  verify --public-key KEY --team TEAM [--identifier ID] DIR\n"
    "                        check the bundle DIR against the public key (base64) and team\n"
    "\n"
    "The identifier defaults to dev.sorim.inputmethod. sorim-sign COMMAND --help explains one\n"
    "command.\n";

// Returns the exit status as well as printing, so a caller can leave with "return usageError(...)"
// and main() passes the 2 on unchanged.
int usageError(const std::string& message) {
  std::cerr << "sorim-sign: " << message << "\n\n" << kUsage;
  return 2;
}

// Unlike usageError() this leaves the usage text out: the command line was understood, but the
// work could not be done.
int failure(const std::string& message) {
  std::cerr << "sorim-sign: " << message << '\n';
  return 1;
}

// A command's help: its usage line, what it does and its options.
int printHelp(std::string_view usage, std::string_view about, const OptionParser& options) {
  std::cout << "usage: sorim-sign " << usage << "\n\n" << about;
  if (const std::string described = options.describe(); !described.empty())
    std::cout << "\noptions:\n" << described;
  return 0;
}

// Reads just the first line of the file and returns the decoded key bytes, not the base64 text. On
// failure the result is empty and the problem holds the message for failure(); on success the
// problem is left untouched.
std::optional<std::string> readSecretKey(const std::string& file, std::string& problem) {
  std::ifstream in(file);
  std::string line;
  // An empty file opens but yields no line, so it gets the same "cannot read" answer as a file
  // that does not open.
  if (!in || !std::getline(in, line)) {
    problem = "cannot read " + file;
    return std::nullopt;
  }
  const auto key = sorim::decodeBase64(line);
  // Deriving the public key is the test that the decoded bytes are a usable secret key, since any
  // base64 text would pass the decoding alone. The order matters: the key is dereferenced only
  // once decoding has succeeded.
  if (!key || !sorim::publicKeyOf(*key)) {
    problem = file + " does not hold a secret key";
    return std::nullopt;
  }
  return key;
}

int keygen(const std::vector<std::string>& args) {
  OptionParser options;
  // The commands share this order: parse errors first, then help, then the count of arguments. So
  // "keygen --help" works without a KEY_FILE.
  const auto parsed = options.parse(args);
  if (!parsed.error.empty()) return usageError(parsed.error);
  if (parsed.help) {
    return printHelp("keygen KEY_FILE",
                     "Writes a new secret release key to KEY_FILE (never overwritten, mode 0600)\n"
                     "and prints its public key, base64 on one line.\n",
                     options);
  }
  if (parsed.arguments.size() != 1) return usageError("keygen takes one KEY_FILE");
  const std::string& file = parsed.arguments[0];
  // The pair is made before the file is created, so a crypto library that does not start leaves no
  // empty key file behind to block the next attempt.
  const auto pair = sorim::generateSigningKey();
  if (pair.secretKey.empty()) return failure("the crypto library did not start");
  // O_EXCL with O_CREAT makes the existence test and the creation one step, so an existing key is
  // never truncated, even if another process creates the name at the same moment. Passing 0600
  // here gives the file its mode from the start; a later chmod would leave a moment with wider
  // access.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (fd < 0) return failure("cannot create " + file + " (it must not exist yet)");
  const std::string line = sorim::encodeBase64(pair.secretKey) + "\n";
  // A short count is treated as a failure just like -1, because part of a key is of no use. The
  // cast keeps the comparison signed, as write() returns -1 on error.
  const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  // close() stands first in the condition so that it runs even when the write failed; swapping the
  // operands would leak the descriptor then. Its result counts too, as some file systems report a
  // write error only on closing.
  if (::close(fd) != 0 || !written) return failure("cannot write " + file);
  // The public key is printed last, so a caller that captures it from standard output gets one
  // only when the secret key has been written.
  std::cout << sorim::encodeBase64(pair.publicKey) << '\n';
  return 0;
}

int publicKey(const std::vector<std::string>& args) {
  OptionParser options;
  const auto parsed = options.parse(args);
  if (!parsed.error.empty()) return usageError(parsed.error);
  if (parsed.help) {
    return printHelp("public-key KEY_FILE",
                     "Prints the public key of the secret key in KEY_FILE, base64 on one line.\n",
                     options);
  }
  if (parsed.arguments.size() != 1) return usageError("public-key takes one KEY_FILE");
  std::string problem;
  const auto key = readSecretKey(parsed.arguments[0], problem);
  if (!key) return failure(problem);
  // The inner dereference relies on readSecretKey(), which returns a key only if publicKeyOf()
  // gave a result for it.
  std::cout << sorim::encodeBase64(*sorim::publicKeyOf(*key)) << '\n';
  return 0;
}

constexpr const char* kIdentifierHelp = "the bundle identifier (default dev.sorim.inputmethod)";

int sign(const std::vector<std::string>& args) {
  std::optional<std::string> keyFile, team, identifier;
  OptionParser options;
  // The targets are optionals so that an option left out can be told from one given: the key and
  // team are then demanded below, while the identifier falls back to kBundleIdentifier.
  options.value("key", "KEY_FILE", keyFile, "the secret release key (keygen writes one)");
  options.value("team", "TEAM", team, "the team identifier the bundle is sealed for");
  options.value("identifier", "ID", identifier, kIdentifierHelp);
  const auto parsed = options.parse(args);
  if (!parsed.error.empty()) return usageError(parsed.error);
  if (parsed.help) {
    return printHelp("sign --key KEY_FILE --team TEAM [--identifier ID] DIR",
                     "Seals every file of the bundle DIR (and the target of every link) into\n"
                     "DIR/_CodeSignature/signature. Sign last, after every change to the bundle.\n",
                     options);
  }
  if (parsed.arguments.size() != 1 || !keyFile || !team)
    return usageError("sign needs --key, --team and one DIR");
  std::string problem;
  const auto key = readSecretKey(*keyFile, problem);
  if (!key) return failure(problem);
  const std::string& bundle = parsed.arguments[0];
  // A returned value means a problem and an empty result means success, the reverse of
  // readSecretKey(). The condition is therefore true on failure, and the variable carries the
  // reason.
  if (auto signProblem = sorim::signBundle(
          bundle, *key, identifier.value_or(std::string(sorim::kBundleIdentifier)), *team))
    return failure(signProblem->reason);
  std::cout << "signed " << bundle << '\n';
  return 0;
}

int verify(const std::vector<std::string>& args) {
  std::optional<std::string> publicKeyText, team, identifier;
  OptionParser options;
  options.value("public-key", "KEY", publicKeyText, "the release key's public key (base64)");
  options.value("team", "TEAM", team, "the team identifier the bundle must be sealed for");
  options.value("identifier", "ID", identifier, kIdentifierHelp);
  const auto parsed = options.parse(args);
  if (!parsed.error.empty()) return usageError(parsed.error);
  if (parsed.help) {
    return printHelp("verify --public-key KEY --team TEAM [--identifier ID] DIR",
                     "Checks the bundle DIR against its signature: every file unchanged, none\n"
                     "added or removed, sealed with the key for the team and identifier.\n",
                     options);
  }
  if (parsed.arguments.size() != 1 || !publicKeyText || !team)
    return usageError("verify needs --public-key, --team and one DIR");
  sorim::SigningIdentity identity;
  identity.teamIdentifier = *team;
  // Text that is not base64 becomes an empty key instead of failing here, so that isComplete()
  // below gives the one answer for every unusable identity. That answer is a usage error, status
  // 2, and comes before the bundle is looked at; a bundle that does not verify ends with 1.
  identity.publicKey = sorim::decodeBase64(*publicKeyText).value_or("");
  if (!identity.isComplete()) return usageError("--public-key is not a base64 public key");
  const std::string& bundle = parsed.arguments[0];
  // The team travels inside the identity here, whereas signBundle() takes it as an argument of its
  // own. Both commands fall back to the same identifier, so a bundle signed without --identifier
  // is also checked without it.
  if (auto verifyProblem = sorim::verifyBundle(
          bundle, identity, identifier.value_or(std::string(sorim::kBundleIdentifier))))
    return failure("does not verify: " + verifyProblem->reason);
  std::cout << "verified " << bundle << '\n';
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // This guard also protects the range below: with argc at 1, argv + 2 would lie past argv + argc.
  // With argc at 2 the range is simply empty.
  if (argc < 2) return usageError("no command");
  const std::string command = argv[1];
  const std::vector<std::string> args(argv + 2, argv + argc);
  if (command == "keygen") return keygen(args);
  if (command == "public-key") return publicKey(args);
  if (command == "sign") return sign(args);
  if (command == "verify") return verify(args);
  // Reached only for help without a command. "sign --help" has already gone to sign(), which
  // prints its own help.
  if (command == "--help" || command == "-h") {
    std::cout << kUsage;
    return 0;
  }
  return usageError("unknown command " + command);
}
