#include "engine/langid/engine.h"

#include <cstdlib>
#include <iostream>
#include <mutex>
#include <system_error>

#include "engine/langid/compiled_model.h"

namespace sorim::Engine {
namespace {

std::mutex sinkMutex;
std::function<void(std::string_view)>& sink() {
  static std::function<void(std::string_view)> instance = [](std::string_view message) {
    std::cerr << message << '\n';
  };
  return instance;
}

}  // namespace

std::filesystem::path resourcesDirectory() {
  if (const char* env = std::getenv("SORIM_RESOURCES"); env && *env) return env;
  std::error_code error;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return "Resources";
  return exe.parent_path() / "Resources";
}

std::vector<std::filesystem::path> wordLists(const std::filesystem::path& resources) {
  return {resources / "ko_50k.txt", resources / "ko_extra.txt", resources / "en_50k.txt",
          resources / "en_extra.txt", resources / "ko_suffix.txt"};
}

IntentClassifier loadClassifier(const std::filesystem::path& resources) {
  return IntentClassifier::load({resources / "ko_50k.txt", resources / "ko_extra.txt"},
                                {resources / "en_50k.txt", resources / "en_extra.txt"},
                                {resources / "ko_suffix.txt"});
}

IntentClassifier openClassifier(const std::filesystem::path& resources, std::string& problem) {
  const auto file = resources / kCompiledModelFile;
  auto loaded = CompiledModel::load(file, CompiledModel::listsDigest(wordLists(resources)));
  if (loaded.classifier) {
    problem.clear();
    return std::move(*loaded.classifier);
  }
  problem = "sorim: the compiled model " + file.string() + " is not used: " + loaded.problem +
            "; building the models from the word lists";
  return loadClassifier(resources);
}

void setMessageSink(std::function<void(std::string_view)> newSink) {
  std::lock_guard lock(sinkMutex);
  sink() = std::move(newSink);
}

const IntentClassifier& classifier() {
  static const IntentClassifier instance = [] {
    std::string problem;
    IntentClassifier opened = openClassifier(resourcesDirectory(), problem);
    if (!problem.empty()) {
      std::lock_guard lock(sinkMutex);
      if (sink()) sink()(problem);
    }
    return opened;
  }();
  return instance;
}

}  // namespace sorim::Engine
