// The Hanja key and the candidate list it opens: what is converted (the word being typed, read
// as Korean, or else the Hangul syllables just before the caret), the candidates listed for it
// (the longest reading first; a lone jamo lists its symbols), paging, choosing and cancelling.
// It is the first of the controller's key handlers and also sees the modifier changes: while its
// list is shown it takes the keys it knows, and the Hanja key starts it.
// Example: keys e o g k s a l s r n r, then the Hanja key: "대한민국" is marked and the list
// reads "大韓民國 대한민국", "大寒 대한", …; then 1: "大韓民國" goes into the document.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/input/controller_context.h"
#include "app/input/hanja_dictionary.h"
#include "app/input/input_session.h"
#include "app/input/key_handler.h"
#include "app/input/spelling_hooks.h"
#include "platform/input_host.h"

namespace sorim {

class HanjaHandler : public KeyHandler {
 public:
  using Client = std::shared_ptr<platform::InputClient>;
  // Sends a key through the controller's whole key path again, as if typed now.
  using Replay = std::function<void(const platform::KeyEvent&, const Client&)>;
  // Candidates a page: the number keys 1 to 9 choose on the page shown.
  static constexpr int kPageSize = platform::kCandidatePageSize;
  // The most syllables before the caret that are looked up.
  static constexpr int kMaxReading = 12;
  static constexpr double kMissingSeconds = 4;

  HanjaHandler(InputSession& session, ControllerContext& context, const SpellingHooks& spelling,
               Replay replay)
      : session_(session), context_(context), spelling_(spelling), replay_(std::move(replay)) {}

  // A key-down event: accepted (consumed) or rejected (passed on) while the list is shown or
  // for the Hanja key, else noop and the next handler goes on with it. Keys typed while the
  // tables load are kept and replayed, in order, once they are there.
  Handled processKey(const platform::KeyEvent& event, platform::InputClient& client,
                     const KeyContext& key) override;
  // A change of modifier keys: Right Control released alone may be the Hanja key; while the
  // tables load the change is kept (the Hanja key) or passed on, and no other part sees it.
  Handled processFlags(const platform::KeyEvent& event, const Client& client);
  // The entry at `index` of the page shown was clicked in the framework's list: it is chosen.
  void clicked(size_t index);
  // The composition ends (focus change, reset): the list goes; what is marked stays the
  // controller's. Keys kept while loading are dropped with it.
  void cancel();

  // Whether a list is shown or awaited.
  bool active() const { return list_.has_value(); }
  // The page shown, when a list is.
  std::optional<platform::CandidatePage> shownPage() const;

 private:
  enum class Source { word, beforeCaret };
  struct List {
    Source source = Source::word;
    std::string reading;    // the text converted
    int64_t caretAt = 0;    // before the caret: where the caret was
    std::vector<HanjaEntry> entries;
    int cursor = 0;
    bool awaiting = false;  // the tables are loading
    std::vector<platform::KeyEvent> keptKeys;
    Client client;
  };

  // Whether the key is the Hanja key as the settings choose it (Right Control alone is judged
  // from the flags-changed events).
  bool isHanjaKey(const platform::KeyEvent& event);
  // The tables finished loading (on the main queue).
  void tablesReady();
  // Both kinds of event: what the handler does with it.
  Handled route(const platform::KeyEvent& event, const Client& client);
  Handled start(const Client& client);
  // Looks the reading up and shows the list; ends it when nothing is found.
  void lookUp();
  Handled listKey(const platform::KeyEvent& event);
  void choose(size_t index);
  void show();
  void close();
  void tellMissing(platform::InputClient& client);

  InputSession& session_;
  ControllerContext& context_;
  const SpellingHooks& spelling_;
  Replay replay_;
  std::optional<List> list_;
  bool rightControlDown_ = false;
  bool keyDuringRightControl_ = false;
};

}  // namespace sorim
