#include "engine/langid/engine.h"

#include <cstdlib>
#include <system_error>

namespace sorim::Engine {

std::filesystem::path resourcesDirectory() {
  if (const char* env = std::getenv("SORIM_RESOURCES"); env && *env) return env;
  std::error_code error;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return "Resources";
  return exe.parent_path() / "Resources";
}

IntentClassifier loadClassifier(const std::filesystem::path& resources, LoadReport* report) {
  return IntentClassifier::load({resources / "ko_50k.txt", resources / "ko_extra.txt"},
                                {resources / "en_50k.txt", resources / "en_extra.txt"},
                                {resources / "ko_suffix.txt"}, report);
}

namespace {

struct Loaded {
  LoadReport report;
  IntentClassifier classifier;
  Loaded() : classifier(loadClassifier(resourcesDirectory(), &report)) {}
};

const Loaded& loaded() {
  static const Loaded instance;
  return instance;
}

}  // namespace

const IntentClassifier& classifier() { return loaded().classifier; }

const LoadReport& loadReport() { return loaded().report; }

}  // namespace sorim::Engine
