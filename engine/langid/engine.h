// The process-wide classifier. It comes from the compiled model in the resources directory
// (sorim-model.bin, made at build time from the word lists) when that file is present, intact and
// made from the lists now in the directory; otherwise the models are built from the lists, after
// one message saying why. The resources directory is $SORIM_RESOURCES when set, otherwise
// Resources/ beside the running executable (the build tree and an installed program have the
// same shape).
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

#include "engine/langid/intent_classifier.h"

namespace sorim::Engine {

inline constexpr std::string_view kCompiledModelFile = "sorim-model.bin";

std::filesystem::path resourcesDirectory();

// Built on first use under a thread-safe one-time initialisation; never changes afterwards.
// Missing lists contribute nothing. Messages about the compiled model go to the sink set with
// setMessageSink, standard error by default.
const IntentClassifier& classifier();
// What building classifier() found in the lists (built with it on first use of either). The
// owner says it once: the tool on standard error, the input method in the system log.
const LoadReport& loadReport();
// Where the one-line messages of classifier() go; set it before the first call.
void setMessageSink(std::function<void(std::string_view)> sink);

// The five word lists of a resources directory, in the order the models read them: Korean,
// English, suffixes.
std::vector<std::filesystem::path> wordLists(const std::filesystem::path& resources);
// The classifier built from the lists of a given resources directory.
IntentClassifier loadClassifier(const std::filesystem::path& resources,
                                LoadReport* report = nullptr);
// The classifier of a resources directory: its compiled model when usable, otherwise built from
// its lists; problem tells why the compiled model was not used (empty when it was). The report,
// when given, says what the lists held, or that the compiled model was used.
IntentClassifier openClassifier(const std::filesystem::path& resources, std::string& problem,
                                LoadReport* report = nullptr);

}  // namespace sorim::Engine
