// The table of client kinds: what each announcement is taken for.
#include "app/input/client_behaviour.h"

#include <gtest/gtest.h>

#include <string>

namespace sorim {
namespace {

TEST(ClientBehaviourTest, EachAnnouncementFindsItsRow) {
  struct Row {
    Framework framework;
    std::string name;
    bool surroundingText;
    std::string kind;
    PreeditMode mode;
    Committer atFocusOut;
    Committer atReset;
    SurroundingText surrounding;
    bool commitsPreedit = false;  // the client announced that it commits the preedit itself
  };
  using enum Committer;
  const Row rows[] = {
      // GTK commits at a focus change and a click; its document tells an application's reset.
      {Framework::ibus, "gtk3-im:gedit", true, "gtk", PreeditMode::commit, client, document,
       SurroundingText::trusted},
      {Framework::ibus, "gtk4-im:app", true, "gtk", PreeditMode::commit, client, document,
       SurroundingText::trusted},
      // Without a document (Firefox, a VTE terminal) a reset is never a second copy.
      {Framework::ibus, "gtk3-im:firefox-esr", false, "gtk without surrounding text",
       PreeditMode::commit, client, client, SurroundingText::absent},
      // LibreOffice's document is one change late: the engine keeps the word at a click.
      {Framework::ibus, "gtk3-im:soffice", true, "libreoffice", PreeditMode::commit, client,
       engine, SurroundingText::lags},
      // Qt drops text while unfocused and shows its own copy of the preedit.
      {Framework::ibus, "QIBusInputContext", true, "qt", PreeditMode::clear, nextFocus, document,
       SurroundingText::trusted},
      {Framework::ibus, "QIBusInputContext", false, "qt without surrounding text",
       PreeditMode::clear, nextFocus, client, SurroundingText::absent},
      // Qt 6.8 commits its preedit at a click and a focus change inside the window, but drops it
      // (and any commit) when its window loses the focus: the engine keeps it for the next focus.
      {Framework::ibus, "QIBusInputContext", true, "qt committing its preedit",
       PreeditMode::commit, nextFocus, document, SurroundingText::trusted, true},
      {Framework::ibus, "QIBusInputContext", false,
       "qt committing its preedit without surrounding text", PreeditMode::commit, nextFocus, client,
       SurroundingText::absent, true},
      {Framework::ibus, "xim", false, "xim", PreeditMode::clear, nextFocus, engine,
       SurroundingText::absent},
      // GNOME Shell's mutter commits a preedit in the commit mode before it tells the shell of
      // a reset or a focus change; the shell drops its capabilities before it resets.
      {Framework::ibus, "gnome-shell", true, "gnome-shell", PreeditMode::commit, client, client,
       SurroundingText::trusted},
      {Framework::ibus, "gnome-shell", false, "gnome-shell without surrounding text",
       PreeditMode::commit, client, client, SurroundingText::absent},
      // Not named yet: judged by its capabilities.
      {Framework::ibus, "", true, "unknown", PreeditMode::clear, engine, document,
       SurroundingText::trusted},
      {Framework::ibus, "", false, "unknown without surrounding text", PreeditMode::clear, engine,
       client, SurroundingText::absent},
      // A name only another framework uses does not pick that framework's row.
      {Framework::fcitx5, "QIBusInputContext", true, "fcitx5", PreeditMode::commit, client, engine,
       SurroundingText::trusted},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name + (row.surroundingText ? " with" : " without") + " surrounding text" +
                 (row.commitsPreedit ? ", committing its preedit" : ""));
    const ClientBehaviour got =
        behaviourOf({row.framework, row.name, row.surroundingText, row.commitsPreedit});
    EXPECT_EQ(std::string(got.kind), row.kind);
    EXPECT_EQ(got, (ClientBehaviour{got.kind, row.mode, row.atFocusOut, row.atReset,
                                    row.surrounding}));
  }
}

// Fcitx5's clients are told apart by the frontend (the name's first part) and the capabilities:
// Preedit, ClientUnfocusCommit and SurroundingText.
TEST(ClientBehaviourTest, Fcitx5ClientsByFrontendAndCapabilities) {
  struct Case {
    const char* client;
    ClientAnnouncement announcement;
    Committer atFocusOut;
    Committer atReset;
    SurroundingText surrounding;
    bool replaceAfterKey;
    bool deletesOnlyReportedText = false;
    bool checkDelete = false;
  };
  using enum Committer;
  const auto fcitx = [](const char* name, bool surrounding, bool unfocusCommit, bool preedit) {
    return ClientAnnouncement{Framework::fcitx5, name, surrounding, unfocusCommit, preedit};
  };
  const Case cases[] = {
      // Qt commits its copy before the reset it sends, and at a focus change; it deletes only
      // inside the text it reported.
      {"Qt module", fcitx("dbus:qt6_fields", true, true, true), client, client,
       SurroundingText::trusted, false, true},
      {"Qt module, no document", fcitx("dbus:qt6_fields", false, true, true), client, client,
       SurroundingText::absent, false, true},
      // GTK's modules leave the preedit at a reset; Fcitx5 commits it at a focus change; GTK 4
      // applies a key's deletion after the key's answer.
      {"GTK module", fcitx("dbus:gedit", true, false, true), client, engine,
       SurroundingText::trusted, true},
      {"GTK 4 module, no program", fcitx("dbus:", true, false, true), client, engine,
       SurroundingText::trusted, true},
      // Nothing commits the panel's preedit, and a terminal has no document to report.
      {"terminal over XIM", fcitx("xim:xterm", false, false, false), engine, engine,
       SurroundingText::absent, false},
      {"D-Bus client without preedit", fcitx("dbus:app", true, true, false), engine, engine,
       SurroundingText::absent, false},
      // Only Fcitx5's own D-Bus modules are GTK's or Qt's.
      {"IBus protocol", fcitx("ibus:app", true, true, true), client, engine,
       SurroundingText::trusted, false},
      // Programs on Wayland through the compositor: GTK 4.8 reads a deletion's bytes as
      // characters, so a replacement is checked against the document reported next.
      {"Wayland protocol", fcitx("wayland_v2:", true, false, true), client, engine,
       SurroundingText::trusted, false, false, true},
      {"Wayland protocol, no document", fcitx("wayland:", false, false, true), client, engine,
       SurroundingText::absent, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.client);
    const ClientBehaviour got = behaviourOf(c.announcement);
    EXPECT_EQ(got.atFocusOut, c.atFocusOut);
    EXPECT_EQ(got.atReset, c.atReset);
    EXPECT_EQ(got.surrounding, c.surrounding);
    EXPECT_EQ(got.replaceAfterKey, c.replaceAfterKey);
    EXPECT_EQ(got.deletesOnlyReportedText, c.deletesOnlyReportedText);
    EXPECT_EQ(got.checkDelete, c.checkDelete);
  }
}

// Every framework ends with a row that matches any client, so no client goes without a kind.
TEST(ClientBehaviourTest, EveryFrameworkEndsWithACatchAllRow) {
  for (const Framework framework : {Framework::ibus, Framework::fcitx5}) {
    for (const bool surrounding : {false, true}) {
      SCOPED_TRACE(static_cast<int>(framework) * 2 + surrounding);
      bool found = false;
      for (const ClientRow& row : clientRows()) {
        if (row.framework != framework || !row.namePrefix.empty() || row.onlyCommittingPreedit ||
            row.onlyDrawingNoPreedit)
          continue;
        found = found || row.surrounding == ClientRow::Surrounding::any ||
                (row.surrounding == ClientRow::Surrounding::with) == surrounding;
      }
      EXPECT_TRUE(found);
    }
  }
}

}  // namespace
}  // namespace sorim
