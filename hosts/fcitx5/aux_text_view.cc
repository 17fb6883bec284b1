#include "hosts/fcitx5/aux_text_view.h"

#include <fcitx/inputpanel.h>
#include <fcitx/text.h>
#include <fcitx/userinterface.h>

#include "hosts/fcitx5/fcitx_input_client.h"

namespace sorim::fcitx5 {

Size AuxTextView::fitLabel(const std::string& text) { return estimatedLabelSize(text); }

void AuxTextView::present(const std::string& text, platform::Rect /*frame*/,
                          platform::Rect /*labelFrame*/, platform::InputClient& client) {
  auto* fcitxClient = dynamic_cast<FcitxInputClient*>(&client);
  fcitx::InputContext* ic = fcitxClient != nullptr ? fcitxClient->inputContext() : nullptr;
  if (shownOn_.get() != ic) hide();
  if (ic == nullptr) return;
  shownOn_ = ic->watch();
  // A client that draws no preedit has it in the panel's first line, where the auxiliary text
  // above it would run into the word: the indicator takes the line below instead.
  if (ic->capabilityFlags().test(fcitx::CapabilityFlag::Preedit)) {
    ic->inputPanel().setAuxUp(fcitx::Text(text));
  } else {
    ic->inputPanel().setAuxDown(fcitx::Text(text));
  }
  ic->updateUserInterface(fcitx::UserInterfaceComponent::InputPanel);
}

void AuxTextView::fadeOut(double /*seconds*/) { hide(); }

void AuxTextView::hide() {
  if (fcitx::InputContext* ic = shownOn_.get()) {
    ic->inputPanel().setAuxUp(fcitx::Text());
    ic->inputPanel().setAuxDown(fcitx::Text());
    ic->updateUserInterface(fcitx::UserInterfaceComponent::InputPanel);
  }
  shownOn_.unwatch();
}

}  // namespace sorim::fcitx5
