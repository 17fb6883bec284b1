#include "hosts/ibus/aux_text_hud_view.h"

#include <ibus.h>

#include "hosts/ibus/ibus_input_client.h"

namespace sorim::ibus {

AuxTextHUDView::AuxTextHUDView() { g_weak_ref_init(&shownOn_, nullptr); }

AuxTextHUDView::~AuxTextHUDView() { g_weak_ref_clear(&shownOn_); }

Size AuxTextHUDView::fitLabel(const std::string& text) { return estimatedLabelSize(text); }

void AuxTextHUDView::present(const std::string& text, platform::Rect /*frame*/,
                             platform::Rect /*labelFrame*/, platform::InputClient& client) {
  auto* ibusClient = dynamic_cast<IBusInputClient*>(&client);
  IBusEngine* engine = ibusClient != nullptr ? ibusClient->engine() : nullptr;
  // The weak reference yields a strong one or null, and the strong one must be released. Text on
  // the same engine is not hidden, only updated below.
  if (auto* previous = static_cast<IBusEngine*>(g_weak_ref_get(&shownOn_))) {
    if (previous != engine) ibus_engine_hide_auxiliary_text(previous);
    g_object_unref(previous);
  }
  g_weak_ref_set(&shownOn_, engine);
  if (engine == nullptr) return;
  ibus_engine_update_auxiliary_text(engine, ibus_text_new_from_string(text.c_str()), TRUE);
}

void AuxTextHUDView::fadeOut(double /*seconds*/) {
  if (auto* engine = static_cast<IBusEngine*>(g_weak_ref_get(&shownOn_))) {
    ibus_engine_hide_auxiliary_text(engine);
    g_object_unref(engine);
  }
  g_weak_ref_set(&shownOn_, nullptr);
}

}  // namespace sorim::ibus
