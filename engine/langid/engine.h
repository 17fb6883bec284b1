// The process-wide classifier, built once from the word lists in the resources directory.
// The resources directory is $SORIM_RESOURCES when set, otherwise Resources/ beside the running
// executable (the build tree and an installed program have the same shape).
#pragma once

#include <filesystem>

#include "engine/langid/intent_classifier.h"

namespace sorim::Engine {

std::filesystem::path resourcesDirectory();

// Built on first use under a thread-safe one-time initialisation; never changes afterwards.
// Missing lists contribute nothing.
const IntentClassifier& classifier();
// What building classifier() found in the lists (built with it on first use of either). The
// owner says it once: the tool on standard error, the input method in the system log.
const LoadReport& loadReport();

// The classifier built from the lists of a given resources directory.
IntentClassifier loadClassifier(const std::filesystem::path& resources,
                                LoadReport* report = nullptr);

}  // namespace sorim::Engine
