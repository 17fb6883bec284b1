/*
 * Turns the flat input menu into a two-level IBus property list and translates between menu tags
 * and property keys. The list is built in one pass with at most one sub-menu open at a time. The
 * keys given to items are later parsed back into tags when a panel reports an activation, so both
 * directions share one prefix.
 */
#include "hosts/ibus/property_menu.h"

#include <ibus.h>

#include <charconv>

namespace sorim::ibus {
namespace {

constexpr std::string_view kItemPrefix = "sorim.item.";

IBusProperty* makeItem(const platform::MenuItem& item) {
  IBusPropType type = PROP_TYPE_NORMAL;
  switch (item.kind) {
    case platform::MenuItem::Kind::radio:
      type = PROP_TYPE_RADIO;
      break;
    case platform::MenuItem::Kind::check:
      type = PROP_TYPE_TOGGLE;
      break;
    default:
      break;
  }
  return ibus_property_new(propertyKey(item.tag).c_str(), type,
                           ibus_text_new_from_string(item.title.c_str()), nullptr, nullptr,
                           item.enabled, TRUE,
                           item.checked ? PROP_STATE_CHECKED : PROP_STATE_UNCHECKED, nullptr);
}

IBusProperty* makeSeparator(int index) {
  const std::string key = "sorim.separator." + std::to_string(index);
  return ibus_property_new(key.c_str(), PROP_TYPE_SEPARATOR, nullptr, nullptr, nullptr, TRUE,
                           TRUE, PROP_STATE_UNCHECKED, nullptr);
}

}  // namespace

std::string propertyKey(int tag) { return std::string(kItemPrefix) + std::to_string(tag); }

// The whole remainder after the prefix has to be one number that fits an int: "sorim.item.30"
// gives 30, while "sorim.item.", "sorim.item.30x" and an overflowing number give none.
std::optional<int> tagOfPropertyKey(const std::string& key) {
  if (!key.starts_with(kItemPrefix)) return std::nullopt;
  const char* begin = key.data() + kItemPrefix.size();
  const char* end = key.data() + key.size();
  int tag = 0;
  const auto [rest, error] = std::from_chars(begin, end, tag);
  if (error != std::errc() || rest != end || begin == end) return std::nullopt;
  return tag;
}

IBusPropList* buildPropertyList(const std::vector<platform::MenuItem>& items) {
  IBusPropList* top = ibus_prop_list_new();
  IBusPropList* section = nullptr;  // the open sub-menu, if any
  std::string sectionKey;
  std::string sectionTitle;
  int sections = 0;
  int separators = 0;

  // A sub-menu property takes its finished list as an argument, so it is created when the section
  // ends. Resetting the pointer sends later items to the top level and makes a second call do
  // nothing.
  auto closeSection = [&] {
    if (section == nullptr) return;
    ibus_prop_list_append(top, ibus_property_new(sectionKey.c_str(), PROP_TYPE_MENU,
                                                 ibus_text_new_from_string(sectionTitle.c_str()),
                                                 nullptr, nullptr, TRUE, TRUE,
                                                 PROP_STATE_UNCHECKED, section));
    section = nullptr;
  };

  for (const auto& item : items) {
    switch (item.kind) {
      case platform::MenuItem::Kind::header:
        closeSection();
        section = ibus_prop_list_new();
        // Sections are numbered by position, which keeps keys distinct even when two headers share
        // a title.
        sectionKey = "sorim.section." + std::to_string(sections++);
        sectionTitle = item.title;
        break;
      case platform::MenuItem::Kind::separator:
        closeSection();
        ibus_prop_list_append(top, makeSeparator(separators++));
        break;
      default:
        ibus_prop_list_append(section != nullptr ? section : top, makeItem(item));
        break;
    }
  }
  // The last section has no header or separator after it to close it; without this call its items
  // would be lost.
  closeSection();
  return top;
}

}  // namespace sorim::ibus
