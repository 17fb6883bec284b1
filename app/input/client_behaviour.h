// What a client of an input-method framework does with the text the engine shows when the
// composition ends, and whether its surrounding text tells the truth: one table, keyed by what
// the client announces, that every host reads so no adapter decides it on its own.
// Example: IBus, "gtk3-im:firefox-esr" without surrounding text -> the preedit in the commit
// mode; GTK commits it at a focus change and at a click, so the engine never commits it itself.
//
// Adding a client kind: add a row to kClientRows in client_behaviour.cc, above the catch-all
// row of its framework (the first row that matches wins), and a line to the table test. A row
// matches on the framework, a prefix of the client's name (IBus: the client name IBus reports,
// "toolkit:program"; Fcitx5: the frontend name, then ":" and the program) and, when it says so,
// on whether the client announces surrounding text, on whether it commits the preedit itself and
// on whether it draws a preedit at all.
#pragma once

#include <span>
#include <string_view>

namespace sorim {

enum class Framework { ibus, fcitx5 };

// How the engine asks the framework to show the preedit. IBus: in the commit mode, IBus (or a
// client that commits for itself, as GTK's module does) puts a preedit still shown into the
// document when the composition ends; in the clear mode it only clears it.
enum class PreeditMode { clear, commit };

// Who puts the preedit that is shown into the document when the composition ends.
enum class Committer {
  client,    // the client or the framework does; the engine only forgets it
  engine,    // nobody else does; the engine commits it
  document,  // the client does at some ends (a click) and not at others (the application's own
             // reset): the engine commits unless the document shows that the client took it,
             // and where the document cannot show it (no trusted surrounding text) it does not
  nextFocus  // the client drops text while it has no focus: the engine keeps it and shows it
             // again when the same field has the focus again
};

// What the surrounding text the client reports is worth.
enum class SurroundingText {
  trusted,  // it follows every change of the document before the next event
  lags,     // it arrives one change late (and holds the preedit as if it were text)
  absent    // the client reports none
};

struct ClientBehaviour {
  std::string_view kind;   // the row's name, for logs and tests ("gtk", "qt", "xim", ...)
  PreeditMode preeditMode;
  Committer atFocusOut;    // the field loses the focus (another field, another window)
  Committer atReset;       // a click in the field, the application's reset
  SurroundingText surrounding;
  // A replacement (delete the surrounding text, then commit) made while a key is handled is sent
  // after the key's answer: Fcitx5's GTK 4 module applies the answer's commit before a deletion
  // sent during the key, so the two would land in reverse.
  bool replaceAfterKey = false;
  // The client applies a deletion of surrounding text only inside the text it last reported
  // (Fcitx5's Qt module): while it has reported none, a deletion is lost.
  bool deletesOnlyReportedText = false;
  // The client may count a deletion's length in characters where the protocol counts bytes
  // (GTK 4.8 on text-input-v3 through Fcitx5's Wayland front end): a deletion of text beyond
  // ASCII goes alone, and the commit waits for the document the client reports next.
  bool checkDelete = false;
  bool operator==(const ClientBehaviour&) const = default;
};

// What the client announced: its framework, its name and whether it offers surrounding text.
struct ClientAnnouncement {
  Framework framework = Framework::ibus;
  std::string_view name;  // "" when the framework has not told it yet
  bool surroundingText = false;
  // The client said it commits the preedit itself (IBus: ClientCommitPreedit, which GTK's module
  // and Qt's newer plugins announce, and which IBus answers by sending it the preedit's mode).
  bool commitsPreedit = false;
  // The client draws the preedit in its field (Fcitx5: CapabilityFlag::Preedit); one that does
  // not (a terminal over XIM) has the framework's panel show it.
  bool drawsPreedit = true;
};

struct ClientRow {
  Framework framework;
  std::string_view namePrefix;  // "" matches every name
  enum class Surrounding { any, with, without } surrounding;
  ClientBehaviour behaviour;
  bool onlyCommittingPreedit = false;  // matches only a client that commits the preedit itself
  bool onlyDrawingNoPreedit = false;   // matches only a client that draws no preedit
};

// The rows, first match wins; the last row of each framework matches every client of it.
std::span<const ClientRow> clientRows();

// The behaviour of the first row that matches.
ClientBehaviour behaviourOf(const ClientAnnouncement& client);

}  // namespace sorim
