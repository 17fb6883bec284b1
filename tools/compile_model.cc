// sorim-compile-model RESOURCES_DIR: builds the three language models from the five word lists of
// a resources directory and writes them as the compiled model file beside them, the file the
// engine maps at start-up instead of reading the lists.
#include <iostream>

#include "engine/langid/compiled_model.h"
#include "engine/langid/engine.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: sorim-compile-model RESOURCES_DIR\n";
    return 2;
  }
  const std::filesystem::path resources = argv[1];
  const auto lists = sorim::Engine::wordLists(resources);
  const uint64_t digest = sorim::CompiledModel::listsDigest(lists);
  const sorim::IntentClassifier classifier = sorim::Engine::loadClassifier(resources);
  const auto file = resources / sorim::Engine::kCompiledModelFile;
  if (auto error = sorim::CompiledModel::write(classifier, digest, file)) {
    std::cerr << "sorim-compile-model: " << *error << '\n';
    return 1;
  }
  return 0;
}
