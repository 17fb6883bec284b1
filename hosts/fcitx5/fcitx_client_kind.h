// What a Fcitx5 client does with the preedit the addon shows, and how it applies the addon's
// edits, as one row per kind of client, told apart by what the client announces: its frontend and
// its capability flags. The addon decides every reset, focus change and replacement from the row.
// Example: Fcitx5's Qt module ("dbus", ClientUnfocusCommit) -> FcitxClientKind::qt, whose
// row says it has committed the shown preedit itself before every reset it sends.
#pragma once

#include <string_view>

namespace sorim::fcitx5 {

enum class FcitxClientKind {
  qt,      // Fcitx5's Qt module
  gtk,     // Fcitx5's GTK modules (GTK 3 and GTK 4)
  panel,   // draws no preedit (XIM terminals): the panel shows it
  wayland, // Fcitx5's Wayland input-method front end (text-input-v3 through the compositor)
  other,   // another frontend that draws the preedit (the IBus protocol)
};

// What the client announces.
struct FcitxClientTraits {
  std::string_view frontend;         // InputContext::frontend(): "dbus", "xim", "ibus", "wayland_v2"
  bool preedit = false;              // CapabilityFlag::Preedit
  bool clientUnfocusCommit = false;  // CapabilityFlag::ClientUnfocusCommit
  bool surroundingText = false;      // CapabilityFlag::SurroundingText
};

struct FcitxClientRow {
  FcitxClientKind kind;
  const char* name;
  // At a reset (a click, the caret moved, the program reset the input method) the client has put
  // the shown preedit into the document itself, so the addon only forgets it.
  bool clientCommitsAtReset;
  // At a focus change the shown preedit reaches the document without the addon: the client
  // commits it (ClientUnfocusCommit) or Fcitx5 does (the client preedit of the others).
  bool committedForUsAtFocusOut;
  // The surrounding text, when the client reports it (SurroundingText), is the document's and
  // undo may edit it; terminals over XIM have no document to report.
  bool surroundingTrusted;
  // A replacement (delete-surrounding-text, then commit) made while a key is handled is sent
  // after the key's reply: GTK 4 asks for keys in batches and applies the reply's commit before
  // a delete signal sent during the key, so the two would land in reverse.
  bool replaceAfterKey;
  // The client may count a delete's length in characters where the protocol counts bytes (GTK
  // 4.8 on text-input-v3): a delete of text beyond ASCII goes alone, and the commit waits for the
  // document the client reports next (delete_check.h).
  bool checkDelete;
};

// The rows, in the order of FcitxClientKind.
// | kind    | reset                  | focus-out           | surrounding | replace             |
// | qt      | Qt committed its copy  | Qt commits          | trusted     | in the key          |
// | gtk     | the addon commits      | Fcitx5 commits      | trusted     | after key           |
// | panel   | the addon commits      | the addon commits   | no          | in the key          |
// | wayland | the addon commits      | Fcitx5 commits      | trusted     | checked, then commit |
// | other   | the addon commits      | Fcitx5 commits      | trusted     | in the key          |
const FcitxClientRow& fcitxClientRow(FcitxClientKind kind);

FcitxClientKind classifyFcitxClient(const FcitxClientTraits& traits);

inline const FcitxClientRow& fcitxClientRow(const FcitxClientTraits& traits) {
  return fcitxClientRow(classifyFcitxClient(traits));
}

}  // namespace sorim::fcitx5
