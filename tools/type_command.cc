// sorim-engine type: lines of keystrokes from standard input, typed through a sentence buffer as
// the input controller does with spelling correction off; prints the committed text of each line.
#include <cstdio>
#include <iostream>
#include <string>

#include "engine/langid/engine.h"
#include "engine/typing/sentence_buffer.h"
#include "text/utf8.h"
#include "tools/commands.h"

namespace sorim::tools {

int typeLines(const std::vector<std::string>& args) {
  if (!args.empty()) {
    std::cerr << "sorim-engine: type reads keystrokes from standard input and takes no "
                 "arguments\n";
    return 2;
  }
  int status = loadWordLists() ? 0 : 1;
  SentenceBuffer buffer(TypingSession(Engine::classifier(), Intent::korean));
  std::string line;
  size_t lineNumber = 0;
  while (std::getline(std::cin, line)) {
    ++lineNumber;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto keys = utf8::decodeStrict(line);
    if (!keys) {
      std::cerr << "sorim-engine: line " << lineNumber << ": not valid UTF-8\n";
      std::cout << '\n';
      status = 1;
      continue;
    }
    std::string out;
    size_t column = 0;
    for (char32_t c : *keys) {
      ++column;
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
        buffer.type(c);
      } else if (c == '\t') {
        // Tab ends the sentence and goes on to the application.
        out += buffer.takeAll();
        out += '\t';
      } else if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) {
        // Not a key: said and skipped; the rest of the line is still typed.
        char code[16];
        std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
        std::cerr << "sorim-engine: line " << lineNumber << ", column " << column
                  << ": control character " << code << " is not a key, skipped\n";
        status = 1;
      } else if (buffer.isEmpty()) {
        // Into an empty buffer a space or a symbol goes straight to the application.
        out += utf8::encode(c);
        buffer.insertedOutside(utf8::encode(c));
      } else if (c == ' ') {
        buffer.space();
      } else {
        buffer.append(utf8::encode(c));
      }
      out += buffer.takeCommitted();
    }
    out += buffer.takeAll();  // Enter ends the sentence
    std::cout << out << '\n';
  }
  return status;
}

}  // namespace sorim::tools
