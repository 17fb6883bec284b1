// Every key of the per-user settings with its type and what it reads as while absent. The
// typed settings, the input menu and the scenario files' interpreter all read this one table,
// so a key or a type cannot drift between them.
// Example: settingNamed("spell.chunkWords") is an integer that reads 2 while absent;
// settingNamed("spell.model.claude") is the text family "spell.model."; "spell.enabeld" is none.
#pragma once

#include <cstdint>
#include <string_view>

#include "app/settings.h"
#include "platform/defaults_store.h"

namespace sorim {

// typeName names them in this order.
enum class SettingType { boolean, integer, real, text, textList, date };

struct SettingEntry {
  std::string_view key;
  SettingType type;
  // What the key reads as while absent, in the field of its type (a real, a list or a date
  // reads as none, an empty list, or never).
  bool flag = false;
  int64_t integer = 0;
  std::string_view text = {};
  // The key names a family: the key followed by a correction provider's raw name.
  bool perProvider = false;
};

inline constexpr SettingEntry kSettingCatalogue[] = {
    {Settings::kSpellEngine, SettingType::text, false, 0, "auto"},
    {Settings::kSpellModelPrefix, SettingType::text, false, 0, "", true},
    {Settings::kSpellEnabled, SettingType::boolean, true},
    {Settings::kSpellOnTab, SettingType::boolean, true},
    {Settings::kSpellOnEnter, SettingType::boolean, false},
    {Settings::kSpellWhileTyping, SettingType::boolean, false},
    {Settings::kSpellChunkWords, SettingType::integer, false, 2},
    {Settings::kSpellSendImmediately, SettingType::boolean, false},
    {Settings::kSpellLocalUrl, SettingType::text, false, 0, Settings::kDefaultLocalUrl},
    {Settings::kSpellLocalModel, SettingType::text},
    {Settings::kSpellSetupHintSeen, SettingType::boolean, false},
    {Settings::kProtectCode, SettingType::boolean, true},
    {Settings::kEnglishApps, SettingType::textList},
    {Settings::kToggleKey, SettingType::text, false, 0, "rightCommand"},
    {Settings::kHanjaKey, SettingType::text, false, 0, "hanjaF9"},
    {Settings::kReportAuto, SettingType::boolean, true},
    {Settings::kReportLastAutoSend, SettingType::real},
    {Settings::kInstallId, SettingType::text},
    {Settings::kUpdateAuto, SettingType::boolean, true},
    {Settings::kUpdateLastChecked, SettingType::date},
    {Settings::kUpdateJustUpdated, SettingType::text},
};

// The entry of a key the code names, found while compiling: a key missing from the catalogue
// does not build.
consteval const SettingEntry& catalogued(std::string_view key) {
  for (const SettingEntry& entry : kSettingCatalogue)
    if (entry.key == key) return entry;
  throw "the key is not in the settings catalogue";
}

// The entry of a key; none for a key the settings do not have (a family's key needs a known
// provider after its prefix).
const SettingEntry* settingNamed(std::string_view key);
// Whether the value is of the type (a real also accepts a whole number, as the store reads it).
bool holdsType(const platform::DefaultsValue& value, SettingType type);
// "boolean", "integer", "real", "text", "list", "date".
std::string_view typeName(SettingType type);

}  // namespace sorim
