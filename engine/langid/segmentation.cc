// IntentClassifier::analyze: a run of keys read as one word of one language or split once into
// English then Korean or Korean then English. An English-then-Korean split costs switchPenalty
// (less the case-boundary bonus when the English part ends in two capitals and the Korean part
// starts lower-case: P C | f m f), a Korean-then-English one reverseSwitchPenalty. The run is
// read by a RunAnalyzer fed every key, which is what a typing session keeps between keys.
#include "engine/langid/intent_classifier.h"
#include "engine/langid/run_analyzer.h"

namespace sorim {

Analysis IntentClassifier::analyze(std::string_view keys, bool final, double prior) const {
  if (keys.empty() || !isPlainEnglish(keys)) return {};
  RunAnalyzer run;
  run.assign(*this, keys);
  return run.analyze(*this, final, prior);
}

}  // namespace sorim
