// What the addon reads from the document a client reports after a delete it sent alone.
#include "hosts/fcitx5/delete_check.h"

#include <gtest/gtest.h>

namespace sorim::fcitx5 {
namespace {

TEST(DeleteCheck, TheReportedDocumentTellsWhatTheDeleteDid) {
  struct Case {
    const char* client;
    std::u32string before;  // before the caret when the delete of its end was sent
    size_t keep;
    std::u32string reportedBefore;
    std::u32string reportedAfter;
    DeleteOutcome outcome;
    std::u32string putBack;
  };
  const Case cases[] = {
      {"counts bytes, as the protocol says", U"ab 한글 ", 3, U"ab ", U"", DeleteOutcome::deleted,
       U""},
      // GTK 4.8 takes the 7 bytes of "한글 " as 7 characters.
      {"counts characters, text enough before", U"hello world 한글 ", 12, U"hello wo", U"",
       DeleteOutcome::overDeleted, U"rld "},
      {"counts characters, everything gone", U"ab 한글 ", 3, U"", U"", DeleteOutcome::overDeleted,
       U"ab "},
      {"counts characters, fewer than that before the caret", U"한글 ", 0, U"한글 ", U"",
       DeleteOutcome::untouched, U""},
      {"took part of the word only", U"ab 한글 ", 3, U"ab 한", U"", DeleteOutcome::changed, U""},
      {"text after the caret changed", U"ab 한글 ", 3, U"ab ", U"x", DeleteOutcome::changed, U""},
      {"other text before the caret", U"ab 한글 ", 3, U"xy", U"", DeleteOutcome::changed, U""},
      {"more text than before", U"ab 한글 ", 3, U"ab 한글 1", U"", DeleteOutcome::changed, U""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.client);
    const DeleteAnswer answer = readDelete({c.before, U"", c.keep}, c.reportedBefore,
                                           c.reportedAfter);
    EXPECT_EQ(answer.outcome, c.outcome);
    EXPECT_EQ(answer.putBack, c.putBack);
  }
}

TEST(DeleteCheck, TextAfterTheCaretMustStayAsItWas) {
  const SentDelete sent{U"ab 한글 ", U" 끝", 3};
  EXPECT_EQ(readDelete(sent, U"ab ", U" 끝").outcome, DeleteOutcome::deleted);
  EXPECT_EQ(readDelete(sent, U"ab 한글 ", U" 끝").outcome, DeleteOutcome::untouched);
  EXPECT_EQ(readDelete(sent, U"ab ", U"").outcome, DeleteOutcome::changed);
}

}  // namespace
}  // namespace sorim::fcitx5
