// What a client did with a delete-surrounding-text, read from the document it reports next.
// The Wayland protocols count the deleted length in bytes of UTF-8; some clients (GTK 4.8's
// text-input-v3) read the count as characters, so a delete of Korean text takes more characters
// than it should, or, when the caret is nearer the start than the count, none. The addon sends a
// delete of text that is not all ASCII on its own, reads the client's answer here, and only then
// commits: what the client took beyond the word is put back, an untouched document gets the
// delete again counted in characters, and a document that changed otherwise gets nothing more.
// Example: "ab 한글 " with the caret at the end, the delete of "한글 " sent, the client reports
// "a" -> overDeleted, putBack "b ".
#pragma once

#include <string>
#include <string_view>

namespace sorim::fcitx5 {

// The document around the caret when the delete was sent, and how much of it should stay.
struct SentDelete {
  std::u32string before;  // the text before the caret
  std::u32string after;   // the text after the caret
  // Characters of `before` the delete leaves (the deleted text ends at the caret).
  size_t keep = 0;
};

enum class DeleteOutcome {
  deleted,      // exactly the text asked for is gone
  overDeleted,  // more is gone: `putBack` restores it before the commit
  untouched,    // the document is as it was
  changed,      // something else: the document cannot be verified
};

struct DeleteAnswer {
  DeleteOutcome outcome;
  std::u32string putBack;
};

DeleteAnswer readDelete(const SentDelete& sent, std::u32string_view reportedBefore,
                        std::u32string_view reportedAfter);

}  // namespace sorim::fcitx5
