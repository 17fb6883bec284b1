// The user dictionary file: any bytes parse without a fault, and the dictionary read can be
// written out and asked about keys.
#include <cstdint>
#include <string_view>

#include "engine/typing/user_lexicon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const sorim::UserLexicon lexicon = sorim::UserLexicon::fromText(text);
  (void)lexicon.language(text.substr(0, 64));
  (void)sorim::UserLexicon::fromText(lexicon.text());
  return 0;
}
