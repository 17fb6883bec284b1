// The user dictionary file: any bytes parse without a fault and in linear time; the parse in one
// pass gives the words that adding the lines one by one gives; the dictionary read can be written
// out and asked about keys.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/typing/user_lexicon.h"
#include "text/split.h"
#include "text/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const sorim::UserLexicon lexicon = sorim::UserLexicon::fromText(text);
  if (sorim::utf8::isValid(text)) {
    std::vector<std::string> lines;
    sorim::text::forEachLine(text, [&](std::string_view line, size_t) {
      const std::string_view word = sorim::UserLexicon::wordOfLine(line);
      if (!word.empty()) lines.emplace_back(word);
    });
    if (sorim::UserLexicon(lines).words() != lexicon.words()) __builtin_trap();
  }
  (void)lexicon.language(text.substr(0, 64));
  (void)sorim::UserLexicon::fromText(lexicon.text());
  return 0;
}
