// The Hanja key and the candidate list it opens: what is converted (the word being typed, read
// as Korean, or else the Hangul syllables just before the caret), the candidates listed for it
// (the longest reading first; a lone jamo lists its symbols), paging, choosing and cancelling.
// The controller's router asks it first about every key: while its list is shown it takes the
// keys it knows, and the Hanja key starts it.
// Example: keys e o g k s a l s r n r, then the Hanja key: "대한민국" is marked and the list
// reads "大韓民國 대한민국", "大寒 대한", …; then 1: "大韓民國" goes into the document.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/input/hanja_dictionary.h"
#include "platform/input_host.h"

namespace sorim {

struct ControllerContext;
class SorimInputController;

class HanjaHandler {
 public:
  using Client = std::shared_ptr<platform::InputClient>;
  // Candidates a page: the number keys 1 to 9 choose on the page shown.
  static constexpr int kPageSize = platform::kCandidatePageSize;
  // The most syllables before the caret that are looked up.
  static constexpr int kMaxReading = 12;
  static constexpr double kMissingSeconds = 4;

  explicit HanjaHandler(ControllerContext& context) : context_(context) {}

  // What the handler does with the key: consumed (true) or passed on (false), or none when the
  // key is not the handler's and the controller goes on with it. Keys typed while the tables
  // load are kept and handled, in order, once they are there.
  std::optional<bool> route(const platform::KeyEvent& event, SorimInputController& controller,
                            const Client& client);
  // The entry at `index` of the page shown was clicked in the framework's list: it is chosen.
  void clicked(size_t index, SorimInputController& controller);
  // The tables finished loading (on the main queue).
  void tablesReady(SorimInputController& controller);
  // The composition ends (focus change, reset): the list goes; what is marked stays the
  // controller's. Keys kept while loading are dropped with it.
  void cancel();

  // Whether a list is shown or awaited.
  bool active() const { return list_.has_value(); }
  // The page shown, when a list is.
  std::optional<platform::CandidatePage> shownPage() const;
  // Hanja and symbols chosen by this controller: the correction guard keeps them as typed, as
  // words of the user's dictionary.
  const std::vector<std::string>& chosen() const { return chosen_; }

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
  std::optional<bool> start(SorimInputController& controller, const Client& client);
  // Looks the reading up and shows the list; ends it when nothing is found.
  void lookUp();
  std::optional<bool> listKey(const platform::KeyEvent& event, SorimInputController& controller);
  void choose(size_t index, SorimInputController& controller);
  void show();
  void close();
  void tellMissing(platform::InputClient& client);

  ControllerContext& context_;
  std::optional<List> list_;
  std::vector<std::string> chosen_;
  bool rightControlDown_ = false;
  bool keyDuringRightControl_ = false;
};

}  // namespace sorim
