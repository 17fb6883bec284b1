// Which row each Fcitx5 client gets from what it announces, and what the rows decide at a reset,
// a focus change and a replacement.
#include "hosts/fcitx5/fcitx_client_kind.h"

#include <gtest/gtest.h>

namespace sorim::fcitx5 {
namespace {

TEST(FcitxClientKind, TheClientsAnnouncementsChooseTheRow) {
  struct Case {
    const char* client;
    FcitxClientTraits traits;
    FcitxClientKind kind;
    bool forgetAtReset;
    bool forgetAtFocusOut;
    bool replaceAfterKey;
    bool checkDelete = false;
  };
  const Case cases[] = {
      // Qt commits its copy before the reset it sends, and at a focus change.
      {"Qt module", {"dbus", true, true, true}, FcitxClientKind::qt, true, true, false},
      // GTK's modules leave the preedit at a reset; Fcitx5 commits it at a focus change; GTK 4
      // applies a key's delete signal after the key's reply.
      {"GTK module", {"dbus", true, false, true}, FcitxClientKind::gtk, false, true, true},
      {"terminal over XIM", {"xim", false, false, false}, FcitxClientKind::panel, false, false,
       false},
      {"D-Bus client without preedit", {"dbus", false, true, false}, FcitxClientKind::panel, false,
       false, false},
      {"IBus protocol", {"ibus", true, true, true}, FcitxClientKind::other, false, true, false},
      // Programs on Wayland through the compositor: GTK 4.8 reads a delete's bytes as characters.
      {"Wayland input method", {"wayland_v2", true, false, true}, FcitxClientKind::wayland, false,
       true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.client);
    const FcitxClientRow& row = fcitxClientRow(c.traits);
    EXPECT_EQ(row.kind, c.kind);
    EXPECT_EQ(row.clientCommitsAtReset, c.forgetAtReset);
    EXPECT_EQ(row.committedForUsAtFocusOut, c.forgetAtFocusOut);
    EXPECT_EQ(row.replaceAfterKey, c.replaceAfterKey);
    EXPECT_EQ(row.checkDelete, c.checkDelete);
  }
}

}  // namespace
}  // namespace sorim::fcitx5
