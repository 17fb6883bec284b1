// The state the parts of one input controller share, apart from the collaborators: the sentence
// buffer, the marked text the client shows, what was inserted last, the toggle key's flags and
// the application in front. Its operations keep the client's marked and committed text in step
// with the buffer.
// Example: with "dkssud" typed, updateMarked shows "안녕" as marked text; flushAll then inserts
// "안녕" in its place and nothing is marked.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/langid/intent_classifier.h"
#include "engine/typing/sentence_buffer.h"
#include "platform/input_host.h"

namespace sorim {

class InputSession {
 public:
  explicit InputSession(const IntentClassifier& classifier)
      : buffer(TypingSession(classifier, Intent::korean)) {}

  SentenceBuffer buffer;
  // The bundle identifier of the application in front, when the framework names it.
  std::optional<std::string> currentApp;
  bool programHidden = false;  // the framework can never name the application
  // The mode-toggle key is held, and whether another key was pressed since it went down.
  bool toggleKeyDown = false;
  bool keyPressedDuringToggle = false;
  // The text inserted last, while the caret is known to be just after it: cleared when a key
  // goes on to the application or the composition ends (focus change, click, reset).
  std::string lastInserted;
  // Hanja and symbols chosen from the Hanja list: the correction keeps them as typed, as it
  // keeps the words of the user's dictionary.
  std::vector<std::string> chosenHanja;
  // The decision a Control+Z could not undo in the document: it kept the text, once.
  std::optional<UndoInfo> declinedUndo;
  // The controller that owns this session; work queued for later runs only while it lives.
  std::weak_ptr<void> owner;

  // Inserts the text in place of the marked text.
  void insertAtMarkedText(platform::InputClient& client, const std::string& text);
  // Inserts what the buffer has committed, if anything.
  void flushCommitted(platform::InputClient& client);
  // Inserts everything the buffer holds, committed and composing, and empties it.
  void flushAll(platform::InputClient& client);
  // Shows the buffer's display as marked text, the caret at its end.
  void updateMarked(platform::InputClient& client);
  // The marked text as last shown, which is then taken as no longer shown.
  std::string takeShownMarked() { return std::exchange(shownMarked_, std::string()); }

  // The work, wrapped to do nothing once the owning controller is gone.
  template <class Work>
  auto whileAlive(Work work) const {
    return [owner = owner, work = std::move(work)](auto&&... args) {
      if (auto alive = owner.lock()) work(std::forward<decltype(args)>(args)...);
    };
  }

 private:
  std::string shownMarked_;  // the marked text the client shows now
};

}  // namespace sorim
