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

// Every framework ends with a row that matches any client, so no client goes without a kind.
TEST(ClientBehaviourTest, EveryFrameworkEndsWithACatchAllRow) {
  for (const Framework framework : {Framework::ibus, Framework::fcitx5}) {
    for (const bool surrounding : {false, true}) {
      SCOPED_TRACE(static_cast<int>(framework) * 2 + surrounding);
      bool found = false;
      for (const ClientRow& row : clientRows()) {
        if (row.framework != framework || !row.namePrefix.empty()) continue;
        found = found || row.surrounding == ClientRow::Surrounding::any ||
                (row.surrounding == ClientRow::Surrounding::with) == surrounding;
      }
      EXPECT_TRUE(found);
    }
  }
}

}  // namespace
}  // namespace sorim
