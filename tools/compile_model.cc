// sorim-compile-model [--check] RESOURCES_DIR: builds the three language models from the five word
// lists of a resources directory and writes them as the compiled model file beside them, the file
// the engine maps at start-up instead of reading the lists; then reads the file back with every
// check, its tables' checksum included, which start-up leaves out. With --check, only the latter:
// exit 0 when the file is whole and made from these lists, 1 with the reason otherwise.
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "engine/langid/compiled_model.h"
#include "engine/langid/engine.h"
#include "platform/file_io.h"
#include "platform/option_parser.h"

int main(int argc, char** argv) {
  constexpr const char* kUsage = "usage: sorim-compile-model [--check] RESOURCES_DIR\n";
  bool checkOnly = false;
  sorim::platform::OptionParser options;
  options.flag("check", checkOnly,
               "only read the compiled model back with every check (exit 1 with the reason)");
  const auto parsed =
      options.parse(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
  if (parsed.help) {
    std::cout << kUsage;
    return 0;
  }
  if (!parsed.error.empty() || parsed.arguments.size() != 1) {
    if (!parsed.error.empty()) std::cerr << "sorim-compile-model: " << parsed.error << '\n';
    std::cerr << kUsage;
    return 2;
  }
  const std::filesystem::path resources = parsed.arguments.front();
  const auto lists = sorim::Engine::wordLists(resources);
  const uint64_t digest = sorim::CompiledModel::listsDigest(lists);
  const auto file = resources / sorim::Engine::kCompiledModelFile;
  if (!checkOnly) {
    const sorim::IntentClassifier classifier = sorim::Engine::loadClassifier(resources);
    const auto encoded = sorim::CompiledModel::encode(classifier, digest);
    if (!encoded.bytes) {
      std::cerr << "sorim-compile-model: " << encoded.problem << '\n';
      return 1;
    }
    if (const int error = sorim::platform::writeAtomically(file, *encoded.bytes, 0644);
        error != 0) {
      std::cerr << "sorim-compile-model: cannot write " << file.string() << ": "
                << std::strerror(error) << '\n';
      return 1;
    }
  }
  const auto loaded = sorim::CompiledModel::load(file, digest, sorim::CompiledModel::Checks::all);
  if (!loaded.classifier) {
    std::cerr << "sorim-compile-model: " << file.string() << " cannot be used: " << loaded.problem
              << '\n';
    return 1;
  }
  return 0;
}
