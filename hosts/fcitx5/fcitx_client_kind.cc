/*
 * Sorts a client by what it announces and looks up the fixed row of behaviour for its kind.
 */
#include "hosts/fcitx5/fcitx_client_kind.h"

namespace sorim::fcitx5 {

namespace {

constexpr FcitxClientRow kRows[] = {
    {FcitxClientKind::qt, "qt", true, true, true, false, false},
    {FcitxClientKind::gtk, "gtk", false, true, true, true, false},
    {FcitxClientKind::panel, "panel", false, false, false, false, false},
    {FcitxClientKind::wayland, "wayland", false, true, true, false, true},
    {FcitxClientKind::other, "other", false, true, true, false, false},
};

}  // namespace

const FcitxClientRow& fcitxClientRow(FcitxClientKind kind) {
  // The enum's value is the index, so a row out of the enumerators' order would give a client
  // another kind's rules.
  return kRows[static_cast<int>(kind)];
}

FcitxClientKind classifyFcitxClient(const FcitxClientTraits& traits) {
  // Tested first: without a preedit the kind is `panel`, whatever the frontend.
  if (!traits.preedit) return FcitxClientKind::panel;
  if (traits.frontend.starts_with("wayland")) return FcitxClientKind::wayland;
  if (traits.frontend != "dbus") return FcitxClientKind::other;
  // Of Fcitx5's own modules only Qt's commits the preedit itself at a focus change.
  return traits.clientUnfocusCommit ? FcitxClientKind::qt : FcitxClientKind::gtk;
}

}  // namespace sorim::fcitx5
