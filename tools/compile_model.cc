// sorim-compile-model RESOURCES_DIR: builds the three language models from the five word lists of
// a resources directory and writes them as the compiled model file beside them, the file the
// engine maps at start-up instead of reading the lists.
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "engine/langid/compiled_model.h"
#include "engine/langid/engine.h"
#include "platform/file_io.h"
#include "platform/option_parser.h"

int main(int argc, char** argv) {
  constexpr const char* kUsage = "usage: sorim-compile-model RESOURCES_DIR\n";
  sorim::platform::OptionParser options;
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
  const sorim::IntentClassifier classifier = sorim::Engine::loadClassifier(resources);
  const auto file = resources / sorim::Engine::kCompiledModelFile;
  const auto encoded = sorim::CompiledModel::encode(classifier, digest);
  if (!encoded.bytes) {
    std::cerr << "sorim-compile-model: " << encoded.problem << '\n';
    return 1;
  }
  if (const int error = sorim::platform::writeAtomically(file, *encoded.bytes, 0644); error != 0) {
    std::cerr << "sorim-compile-model: cannot write " << file.string() << ": "
              << std::strerror(error) << '\n';
    return 1;
  }
  return 0;
}
