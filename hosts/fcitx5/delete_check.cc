/*
 * Tests the reported text from the strictest match to the loosest, so an outcome is reached only
 * when those before it are ruled out.
 */
#include "hosts/fcitx5/delete_check.h"

namespace sorim::fcitx5 {

DeleteAnswer readDelete(const SentDelete& sent, std::u32string_view reportedBefore,
                        std::u32string_view reportedAfter) {
  const std::u32string_view before(sent.before);
  if (reportedAfter != sent.after) return {DeleteOutcome::changed, {}};
  if (reportedBefore == before) return {DeleteOutcome::untouched, {}};
  const std::u32string_view kept = before.substr(0, sent.keep);
  if (reportedBefore == kept) return {DeleteOutcome::deleted, {}};
  // Strictly shorter and a prefix: only then is the loss known to be the tail of `kept`.
  if (reportedBefore.size() < kept.size() && kept.starts_with(reportedBefore)) {
    return {DeleteOutcome::overDeleted, std::u32string(kept.substr(reportedBefore.size()))};
  }
  return {DeleteOutcome::changed, {}};
}

}  // namespace sorim::fcitx5
