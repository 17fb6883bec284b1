// The focused text field of an IBus input context, seen through the engine that serves it: marked
// text becomes preedit, inserted text a commit, a replacement range a delete-surrounding-text
// followed by a commit. Document positions are UTF-16 offsets into the surrounding text the
// client last reported (IBus counts characters); a client that reports none has no selection.
// Example: surrounding "ab가" with the cursor after 가 -> selectedRange() == {3, 0}.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/input/client_behaviour.h"
#include "platform/input_host.h"

typedef struct _IBusEngine IBusEngine;
typedef struct _GDBusConnection GDBusConnection;

namespace sorim::ibus {

class IBusInputClient : public platform::InputClient {
 public:
  // The height of the screen the caret is on, in the same units as IBus's cursor location; used
  // to turn IBus's y-downward coordinates into y-upward ones. 0 when no display is known.
  using ScreenHeight = std::function<double()>;

  // The engine must outlive the client or call detach() first.
  IBusInputClient(IBusEngine* engine, ScreenHeight screenHeight);

  // After this every call does nothing (the engine is gone; late work may still hold the client).
  void detach() { engine_ = nullptr; }
  IBusEngine* engine() const { return engine_; }

  // While the composition ends (focus change, reset, engine switched off) and the client or IBus
  // puts the shown preedit into the document itself, an insertion of exactly that text only
  // forgets it, so the text reaches the document once.
  void setHandingOver(bool handingOver) { handingOver_ = handingOver; }
  // While capturing, text to insert is kept (takeCaptured()) instead of reaching the client: the
  // text of a field that has lost the focus, for its next focus.
  void setCapturing(bool capturing) { capturing_ = capturing; }
  std::string takeCaptured() { return std::exchange(captured_, std::string()); }

  // The candidate list becomes IBus's lookup table, which the panel draws at the caret: one page
  // of it, labelled 1 to 9, with the highlighted entry.
  void showCandidates(const platform::CandidatePage& page) override;
  void hideCandidates() override;
  // The page of the lookup table shown now; none when hidden.
  const std::optional<platform::CandidatePage>& shownCandidates() const { return shownCandidates_; }

  // The focus came to a field of the client named `clientName` ("" when IBus has not said).
  void focusChanged(std::string clientName);
  // The client reported its surrounding text (IBus passes on only changes of it).
  void surroundingReported() { ++surroundingReports_; }

  // What the client does with the preedit, from the table of client kinds: its name and, as
  // they are now, its capabilities.
  ClientBehaviour behaviour() const;
  // Whether the engine itself must commit the shown preedit when the composition ends at a
  // focus-out and at a reset (a click, the application's reset); see ClientBehaviour.
  bool engineCommitsAtHandOver() const;
  bool engineCommitsAtReset() const;
  // Whether the client's document, as reported since the preedit was last shown, holds the
  // shown preedit just before the caret: the client has committed it itself (GTK and Qt do at a
  // click). False without trusted surrounding text, and when nothing was reported since.
  bool documentTookPreedit() const;

  // GTK 4's IBus module from IBus 1.5.28 on commits a preedit shown in the commit mode itself
  // when the field resets the input method, at a click too; GTK 4 then puts the caret where the
  // click was, counted in the text without the preedit, that is before the word just taken when
  // the click was on it or after it (IBus 1.5.27's module leaves the commit to the engine, which
  // lands at the caret already moved, after it). At such a reset the engine remembers the word;
  // when the next report of the document puts the caret just before it, the caret goes back
  // after it: the word is taken out and committed again. Call at a reset where
  // documentTookPreedit(), before the composition ends, and after every surrounding text.
  void rememberWordTakenAtReset();
  void surroundingChanged();

  // Commits made since the client was created; a key handler compares them to tell whether a
  // key it passes on followed a commit.
  uint64_t commits() const { return commits_; }
  // Whether a key passed on after a commit made for it must go back through IBus to reach the
  // application after that text. GTK 4's IBus module (1.5.27) waits for the engine's answer
  // with the commit already delivered, so a key passed on arrives after its text; a key sent
  // back reaches only the input method again and never the widget.
  bool keyAfterCommitIsForwarded() const;

  // The path of the client's input context on IBus's bus, reported at focus-in with the name.
  void setContextPath(std::string path) { contextPath_ = std::move(path); }

  // The client name IBus reported at focus-in ("gtk3-im:gedit", "xim", "QIBusInputContext", "").
  const std::string& clientName() const { return clientName_; }
  // The program named in a client name: the part after "toolkit:" when there is one.
  static std::optional<std::string> programFromClientName(const std::string& name);

  std::optional<std::string> bundleIdentifier() override;
  // GNOME Shell on Wayland is the one client of every program: it never names them.
  bool programHidden() override { return clientName_ == "gnome-shell"; }
  void setMarkedText(const std::string& text, platform::TextRange selection,
                     platform::TextRange replacement) override;
  void insertText(const std::string& text, platform::TextRange replacement) override;
  platform::TextRange selectedRange() override;
  std::optional<std::string> textInRange(platform::TextRange range) override;
  platform::Rect caretLineRect() override;
  // Deletes the text before the caret with IBus's delete-surrounding-text and commits the new
  // text, for the clients known to apply the deletion: those that report surrounding text (GTK
  // and Qt widgets) and Firefox, which reports none. Declined for the others: XIM cannot
  // delete, and Chromium (on X11) ignores the deletion, so only the new text would arrive.
  bool replaceBeforeCaret(const std::string& before, const std::string& text) override;

 private:
  struct Surrounding {
    std::u16string text;
    int64_t cursor = 0;  // UTF-16
    int64_t anchor = 0;  // UTF-16
  };
  std::optional<Surrounding> surrounding() const;
  bool surroundingTrusted() const;

  IBusEngine* engine_;
  ScreenHeight screenHeight_;
  std::string clientName_;
  std::string contextPath_;
  std::string shownPreedit_;  // what the client shows as preedit now
  bool handingOver_ = false;
  bool capturing_ = false;
  std::string captured_;
  uint64_t surroundingReports_ = 0;
  uint64_t reportsAtPreedit_ = 0;  // surroundingReports_ when the preedit was last shown
  std::optional<std::u16string> documentAtPreedit_;  // the surrounding text when it was shown
  std::u16string wordTakenAtReset_;  // GTK 4: the word its module took at a reset
  int64_t caretAfterTakenWord_ = 0;  // UTF-16, where the caret was then
  uint64_t commits_ = 0;
  std::optional<platform::CandidatePage> shownCandidates_;
};

// Watches, on the engine's connection to IBus, the input contexts that IBus sends the preedit
// with its mode, which it does for a client that commits the preedit itself (IBus passes its
// messages to every connection that asks for them); their paths answer
// contextTakesPreeditMode. The first preedit of a context shows the mode, so from its second
// update on the context is known, whenever the engine started.
void watchPreeditModeClients(GDBusConnection* connection);
bool contextTakesPreeditMode(const std::string& contextPath);

// The caret's line in IBus's screen coordinates (y downward) from the cursor location the client
// reported (IBus's cursor area); a zero rectangle when it reported none. Most clients report the
// line itself. GTK 4's IBus module before IBus 1.5.29 (`gtk4ReportsWindow`) reports on X11 its
// window instead: the window's origin plus the caret's place inside its text widget, 32 pixels
// lower, 50 wide and as tall as the window; where the widget lies in the window is lost. That
// report is read as a line of kGtk4LineHeight at the caret's place in its widget, counted from
// the window's origin: the caret itself for a field at the window's top, above it by the
// widget's offset elsewhere, and inside the window rather than below it.
// Example: "gtk4-im:app", {132, 232, 50, 400} -> {132, 200, 0, 34} for a window at (100, 200)
// and a caret 32 pixels into its field.
// The height of a GTK 4 entry's text in the default theme: the indicator clears a one-line field.
inline constexpr double kGtk4LineHeight = 34;
platform::Rect caretLineOfCursorArea(platform::Rect area, std::string_view clientName,
                                     bool gtk4ReportsWindow);

}  // namespace sorim::ibus

