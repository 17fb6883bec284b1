// The correction guard: the input is the user's text, a NUL, and the engine's answer. Any pair
// is judged without a fault; an accepted text is never longer than the answer allows.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "spell/spell_guard.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find('\0');
  const std::string_view original = input.substr(0, split);
  const std::string_view answer =
      split == std::string_view::npos ? std::string_view() : input.substr(split + 1);
  (void)sorim::SpellGuard::needsCorrection(original);
  const auto accepted = sorim::SpellGuard::accept(original, answer);
  if (!accepted) return 0;
  // The accepted text is the cleaned answer inside the text's own surrounding whitespace.
  // (Invalid UTF-8 bytes come back as U+FFFD, three bytes each.)
  if (accepted->size() > 3 * (answer.size() + original.size())) std::abort();
  const std::vector<std::string> words = {std::string(original.substr(0, 8)), "카카오톡"};
  (void)sorim::SpellGuard::removedProtectedWord(original, *accepted, words);
  return 0;
}
