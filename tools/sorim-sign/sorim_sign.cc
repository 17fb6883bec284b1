// sorim-sign: release keys and bundle signatures.
//
//   sorim-sign keygen KEY_FILE          new secret key into KEY_FILE (0600), public key printed
//   sorim-sign public-key KEY_FILE      the public key of a secret key
//   sorim-sign sign --key KEY_FILE --team TEAM [--identifier ID] DIR
//   sorim-sign verify --public-key KEY --team TEAM [--identifier ID] DIR
//
// Keys are base64 on one line. The secret key never belongs in the repository.
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <iterator>
#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/update/bundle_signature.h"

namespace {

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
    "The identifier defaults to dev.sorim.inputmethod.\n";

int usageError(const std::string& message) {
  std::cerr << "sorim-sign: " << message << "\n\n" << kUsage;
  return 2;
}

int failure(const std::string& message) {
  std::cerr << "sorim-sign: " << message << '\n';
  return 1;
}

// Options of the form --name VALUE, and the positional arguments.
struct Arguments {
  std::map<std::string, std::string> options;
  std::vector<std::string> positional;
};

std::optional<Arguments> parse(const std::vector<std::string>& args,
                               const std::vector<std::string>& known, std::string& problem) {
  Arguments parsed;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.rfind("--", 0) != 0) {
      parsed.positional.push_back(arg);
      continue;
    }
    const std::string name = arg.substr(2);
    if (std::find(known.begin(), known.end(), name) == known.end()) {
      problem = "unknown option " + arg;
      return std::nullopt;
    }
    if (i + 1 >= args.size()) {
      problem = arg + " needs a value";
      return std::nullopt;
    }
    parsed.options[name] = args[++i];
  }
  return parsed;
}

std::optional<std::string> readSecretKey(const std::string& file, std::string& problem) {
  std::ifstream in(file);
  std::string line;
  if (!in || !std::getline(in, line)) {
    problem = "cannot read " + file;
    return std::nullopt;
  }
  const auto key = sorim::decodeBase64(line);
  if (!key || !sorim::publicKeyOf(*key)) {
    problem = file + " does not hold a secret key";
    return std::nullopt;
  }
  return key;
}

int keygen(const std::vector<std::string>& args) {
  if (args.size() != 1) return usageError("keygen takes one KEY_FILE");
  const auto pair = sorim::generateSigningKey();
  if (pair.secretKey.empty()) return failure("the crypto library did not start");
  const int fd = ::open(args[0].c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (fd < 0) return failure("cannot create " + args[0] + " (it must not exist yet)");
  const std::string line = sorim::encodeBase64(pair.secretKey) + "\n";
  const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  if (::close(fd) != 0 || !written) return failure("cannot write " + args[0]);
  std::cout << sorim::encodeBase64(pair.publicKey) << '\n';
  return 0;
}

int publicKey(const std::vector<std::string>& args) {
  if (args.size() != 1) return usageError("public-key takes one KEY_FILE");
  std::string problem;
  const auto key = readSecretKey(args[0], problem);
  if (!key) return failure(problem);
  std::cout << sorim::encodeBase64(*sorim::publicKeyOf(*key)) << '\n';
  return 0;
}

int sign(const std::vector<std::string>& args) {
  std::string problem;
  const auto parsed = parse(args, {"key", "team", "identifier"}, problem);
  if (!parsed) return usageError(problem);
  if (parsed->positional.size() != 1 || !parsed->options.contains("key") ||
      !parsed->options.contains("team"))
    return usageError("sign needs --key, --team and one DIR");
  const auto key = readSecretKey(parsed->options.at("key"), problem);
  if (!key) return failure(problem);
  auto identifier = parsed->options.contains("identifier") ? parsed->options.at("identifier")
                                                           : std::string(sorim::kBundleIdentifier);
  if (auto signProblem = sorim::signBundle(parsed->positional[0], *key, identifier,
                                           parsed->options.at("team")))
    return failure(signProblem->reason);
  std::cout << "signed " << parsed->positional[0] << '\n';
  return 0;
}

int verify(const std::vector<std::string>& args) {
  std::string problem;
  const auto parsed = parse(args, {"public-key", "team", "identifier"}, problem);
  if (!parsed) return usageError(problem);
  if (parsed->positional.size() != 1 || !parsed->options.contains("public-key") ||
      !parsed->options.contains("team"))
    return usageError("verify needs --public-key, --team and one DIR");
  sorim::SigningIdentity identity;
  identity.teamIdentifier = parsed->options.at("team");
  identity.publicKey = sorim::decodeBase64(parsed->options.at("public-key")).value_or("");
  if (!identity.isComplete()) return usageError("--public-key is not a base64 public key");
  auto identifier = parsed->options.contains("identifier") ? parsed->options.at("identifier")
                                                           : std::string(sorim::kBundleIdentifier);
  if (auto verifyProblem = sorim::verifyBundle(parsed->positional[0], identity, identifier))
    return failure("does not verify: " + verifyProblem->reason);
  std::cout << "verified " << parsed->positional[0] << '\n';
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usageError("no command");
  const std::string command = argv[1];
  const std::vector<std::string> args(argv + 2, argv + argc);
  if (command == "keygen") return keygen(args);
  if (command == "public-key") return publicKey(args);
  if (command == "sign") return sign(args);
  if (command == "verify") return verify(args);
  if (command == "--help" || command == "-h") {
    std::cout << kUsage;
    return 0;
  }
  return usageError("unknown command " + command);
}
