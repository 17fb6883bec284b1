// The on-device corrector: the same correction on a language model of the machine itself.
// No such model exists on this platform yet, so it is never available and never selected.
#pragma once

#include <string_view>

#include "spell/spell_error.h"

namespace sorim::OnDeviceCorrector {

// Whether the machine has a usable on-device model that supports Korean.
bool isAvailable();
// The model's answer; here always SpellError::unavailable.
EngineResult correct(std::string_view text);

}  // namespace sorim::OnDeviceCorrector
