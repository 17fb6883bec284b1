#include "app/input/client_behaviour.h"

#include <array>

namespace sorim {
namespace {

using S = ClientRow::Surrounding;

// What each toolkit does, as seen against IBus 1.5.27 and Fcitx5 5.0:
// - GTK's IBus module (GTK 3 and 4) commits a preedit shown in the commit mode itself when the
//   field loses the focus and, in GTK 3, at a click in the field, and then asks the application
//   for its text again; it commits nothing when the application resets the input method. An
//   application without surrounding text (Firefox, a VTE terminal) gives no way to tell the two
//   apart, so the engine leaves a reset to the client there, as the stock Korean engine does.
// - LibreOffice (GTK 3) takes nothing itself at a click: it removes the preedit and resets, so
//   only the engine can keep the word; its surrounding text is one change late and already holds
//   the preedit, so it proves nothing.
// - Qt 5's IBus plugin ignores the preedit mode and shows the preedit in its own copy: it commits
//   that copy at a click and at a focus change inside the program, then resets; an application's
//   reset drops the copy and sends the same reset. At a window switch it reports the focus out
//   when it has no focused object any more, and drops whatever text arrives then, so the engine
//   keeps the text for the field's next focus. The clear mode keeps IBus from committing a
//   second copy at a reset.
// - Qt's newer IBus plugins (Qt 6.8) announce that the client commits the preedit itself and then
//   do as GTK's module does at a click and a focus change inside the program: they commit a
//   preedit shown in the commit mode, and drop one shown in the clear mode. They get the commit
//   mode. At a window switch they report the focus out first and only then try to commit, when
//   no object has the focus any more: the preedit is dropped, as is any text that arrives then,
//   and IBus commits nothing for a client that commits for itself. The engine keeps the text
//   for the field's next focus, as with Qt 5.
// - GNOME Shell (on Wayland the one IBus client, for every program) hands the preedit to mutter
//   with its mode: in the commit mode mutter commits it itself when the field resets or loses
//   the focus, and only then tells the shell, which resets the engine; in the clear mode the
//   preedit is dropped, and the engine's own commit, which arrives after the focus has gone, is
//   dropped too. The commit mode keeps the text (at a focus change it reaches the field that got
//   the focus, as with the stock engine), and the engine only forgets it.
// - XIM clients (through ibus-x11) drop a commit that comes while their window has no focus.
// - A client IBus has not named yet (the first after the engine starts) is judged by its
//   capabilities alone: the clear mode, the engine's own commit when the field loses the focus,
//   and at a reset only what the document shows.
constexpr std::array kRows = {
    ClientRow{Framework::ibus, "gtk3-im:soffice", S::any,
              {"libreoffice", PreeditMode::commit, Committer::client, Committer::engine,
               SurroundingText::lags}},
    ClientRow{Framework::ibus, "gtk3-im:libreoffice", S::any,
              {"libreoffice", PreeditMode::commit, Committer::client, Committer::engine,
               SurroundingText::lags}},
    ClientRow{Framework::ibus, "gnome-shell", S::with,
              {"gnome-shell", PreeditMode::commit, Committer::client, Committer::client,
               SurroundingText::trusted}},
    ClientRow{Framework::ibus, "gnome-shell", S::without,
              {"gnome-shell without surrounding text", PreeditMode::commit, Committer::client,
               Committer::client, SurroundingText::absent}},
    ClientRow{Framework::ibus, "gtk", S::with,
              {"gtk", PreeditMode::commit, Committer::client, Committer::document,
               SurroundingText::trusted}},
    ClientRow{Framework::ibus, "gtk", S::without,
              {"gtk without surrounding text", PreeditMode::commit, Committer::client,
               Committer::client, SurroundingText::absent}},
    ClientRow{Framework::ibus, "QIBusInputContext", S::with,
              {"qt committing its preedit", PreeditMode::commit, Committer::nextFocus,
               Committer::document, SurroundingText::trusted},
              true},
    ClientRow{Framework::ibus, "QIBusInputContext", S::without,
              {"qt committing its preedit without surrounding text", PreeditMode::commit,
               Committer::nextFocus, Committer::client, SurroundingText::absent},
              true},
    ClientRow{Framework::ibus, "QIBusInputContext", S::with,
              {"qt", PreeditMode::clear, Committer::nextFocus, Committer::document,
               SurroundingText::trusted}},
    ClientRow{Framework::ibus, "QIBusInputContext", S::without,
              {"qt without surrounding text", PreeditMode::clear, Committer::nextFocus,
               Committer::client, SurroundingText::absent}},
    ClientRow{Framework::ibus, "xim", S::any,
              {"xim", PreeditMode::clear, Committer::nextFocus, Committer::engine,
               SurroundingText::absent}},
    ClientRow{Framework::ibus, "", S::with,
              {"unknown", PreeditMode::clear, Committer::engine, Committer::document,
               SurroundingText::trusted}},
    ClientRow{Framework::ibus, "", S::without,
              {"unknown without surrounding text", PreeditMode::clear, Committer::engine,
               Committer::client, SurroundingText::absent}},
    // Fcitx5 (5.0), told apart by the frontend and the capabilities: a client that draws no
    // preedit (a terminal over XIM) has it in the panel, which nobody commits, and no document.
    ClientRow{.framework = Framework::fcitx5, .namePrefix = "", .surrounding = S::any,
              .behaviour = {"fcitx5 panel", PreeditMode::clear, Committer::engine,
                            Committer::engine, SurroundingText::absent},
              .onlyDrawingNoPreedit = true},
    // Fcitx5's Qt module ("dbus", ClientUnfocusCommit) commits its copy of the preedit at a focus
    // change and before every reset it sends, and deletes only inside the text it reported.
    ClientRow{.framework = Framework::fcitx5, .namePrefix = "dbus:", .surrounding = S::with,
              .behaviour = {"fcitx5 qt", PreeditMode::commit, Committer::client,
                            Committer::client, SurroundingText::trusted, false, true},
              .onlyCommittingPreedit = true},
    ClientRow{.framework = Framework::fcitx5, .namePrefix = "dbus:", .surrounding = S::without,
              .behaviour = {"fcitx5 qt without surrounding text", PreeditMode::commit,
                            Committer::client, Committer::client, SurroundingText::absent, false,
                            true},
              .onlyCommittingPreedit = true},
    // Fcitx5's GTK modules (GTK 3 and 4) leave the preedit at a reset, which keeps what was typed
    // only when the engine commits it; Fcitx5 commits the client preedit at a focus change.
    ClientRow{Framework::fcitx5, "dbus:", S::with,
              {"fcitx5 gtk", PreeditMode::commit, Committer::client, Committer::engine,
               SurroundingText::trusted, true}},
    ClientRow{Framework::fcitx5, "dbus:", S::without,
              {"fcitx5 gtk without surrounding text", PreeditMode::commit, Committer::client,
               Committer::engine, SurroundingText::absent, true}},
    // Programs on Wayland through the compositor (text-input-v3 behind Fcitx5's input-method-v2
    // front end): as any other frontend, but GTK 4.8 reads a deletion's bytes as characters, so
    // a replacement beyond ASCII is checked against the document the program reports.
    ClientRow{.framework = Framework::fcitx5, .namePrefix = "wayland", .surrounding = S::with,
              .behaviour = {.kind = "fcitx5 wayland", .preeditMode = PreeditMode::commit,
                            .atFocusOut = Committer::client, .atReset = Committer::engine,
                            .surrounding = SurroundingText::trusted, .checkDelete = true}},
    // Another frontend that draws the preedit (the IBus protocol): Fcitx5 commits the client
    // preedit at a focus change, and a reset keeps what was typed.
    ClientRow{Framework::fcitx5, "", S::with,
              {"fcitx5", PreeditMode::commit, Committer::client, Committer::engine,
               SurroundingText::trusted}},
    ClientRow{Framework::fcitx5, "", S::without,
              {"fcitx5 without surrounding text", PreeditMode::commit, Committer::client,
               Committer::engine, SurroundingText::absent}},
};

bool matches(const ClientRow& row, const ClientAnnouncement& client) {
  if (row.framework != client.framework || !client.name.starts_with(row.namePrefix)) return false;
  if (row.onlyCommittingPreedit && !client.commitsPreedit) return false;
  if (row.onlyDrawingNoPreedit && client.drawsPreedit) return false;
  switch (row.surrounding) {
    case S::any: return true;
    case S::with: return client.surroundingText;
    case S::without: return !client.surroundingText;
  }
  return false;
}

}  // namespace

std::span<const ClientRow> clientRows() { return kRows; }

ClientBehaviour behaviourOf(const ClientAnnouncement& client) {
  for (const ClientRow& row : kRows) {
    if (matches(row, client)) return row.behaviour;
  }
  return kRows.back().behaviour;  // unreachable: each framework ends with a catch-all row
}

}  // namespace sorim
