// The input menu as an IBus property list: each section header becomes a sub-menu holding the
// items up to the next separator or header, radio items stay radio items, check items become
// toggles, actions plain items, and disabled items are insensitive. Every item's key names its
// menu tag, so an activation leads back to the controller's menuAction.
// Example: header "입력 모드" + radio "    자동" (tag 30) -> menu "sorim.section.0" holding radio
// "sorim.item.30".
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/input_host.h"

typedef struct _IBusPropList IBusPropList;

namespace sorim::ibus {

// A new, floating property list for the menu.
IBusPropList* buildPropertyList(const std::vector<platform::MenuItem>& items);

// The property key of an item with this tag, and the tag a key names (none for keys of headers,
// separators and anything else).
std::string propertyKey(int tag);
std::optional<int> tagOfPropertyKey(const std::string& key);

}  // namespace sorim::ibus
