/*
 * Picks and holds the process-wide classifier. The first call of classifier() or loadReport()
 * constructs one static Loaded, which finds the resources directory, tries the compiled model,
 * falls back to the word lists and passes any problem to the message sink. Later calls return the
 * same object, so a sink set after the first call misses that message.
 */
#include "engine/langid/engine.h"

#include <cstdlib>
#include <iostream>
#include <mutex>
#include <system_error>

#include "engine/langid/compiled_model.h"

namespace sorim::Engine {
namespace {

// Guards the function that sink() returns; hold it for every use of sink().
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

// The digest of these files decides whether the compiled model is stale, so each list that
// loadClassifier reads must be named here.
std::vector<std::filesystem::path> wordLists(const std::filesystem::path& resources) {
  return {resources / "ko_50k.txt", resources / "ko_extra.txt", resources / "en_50k.txt",
          resources / "en_extra.txt", resources / "ko_suffix.txt"};
}

IntentClassifier loadClassifier(const std::filesystem::path& resources, LoadReport* report) {
  return IntentClassifier::load({resources / "ko_50k.txt", resources / "ko_extra.txt"},
                                {resources / "en_50k.txt", resources / "en_extra.txt"},
                                {resources / "ko_suffix.txt"}, report);
}

IntentClassifier openClassifier(const std::filesystem::path& resources, std::string& problem,
                                LoadReport* report) {
  const auto file = resources / kCompiledModelFile;
  auto loaded = CompiledModel::load(file, CompiledModel::listsDigest(wordLists(resources)));
  if (loaded.classifier) {
    problem.clear();
    if (report) {
      *report = LoadReport();
      report->fromCompiledModel = true;
    }
    return std::move(*loaded.classifier);
  }
  problem = "sorim: the compiled model " + file.string() + " is not used: " + loaded.problem +
            "; building the models from the list files";
  return loadClassifier(resources, report);
}

void setMessageSink(std::function<void(std::string_view)> newSink) {
  std::lock_guard lock(sinkMutex);
  sink() = std::move(newSink);
}

namespace {

struct Loaded {
  // Must stay declared before classifier: members are constructed in declaration order, and open()
  // fills the report while classifier is being initialised.
  LoadReport report;
  IntentClassifier classifier;
  Loaded() : classifier(open(report)) {}

  static IntentClassifier open(LoadReport& report) {
    std::string problem;
    IntentClassifier opened = openClassifier(resourcesDirectory(), problem, &report);
    if (!problem.empty()) {
      std::lock_guard lock(sinkMutex);
      // Runs with sinkMutex held, so a sink must not call setMessageSink. An empty function
      // silences the message.
      if (sink()) sink()(problem);
    }
    return opened;
  }
};

const Loaded& loaded() {
  static const Loaded instance;
  return instance;
}

}  // namespace

const IntentClassifier& classifier() { return loaded().classifier; }

const LoadReport& loadReport() { return loaded().report; }

}  // namespace sorim::Engine
