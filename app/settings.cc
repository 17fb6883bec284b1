/*
 * Turns the text, numbers and flags held in the defaults store into typed choices, and writes
 * choices back. An enum choice is kept as its raw text, which the matching FromRaw function parses
 * when it is read. Most readers fall back to the settings catalogue when the store has no usable
 * value. The catalogue lookups here also serve callers that have only a key's name or an untyped
 * value. installId is the one reader that may write to the store.
 */
#include "app/settings.h"

#include <uuid/uuid.h>

#include <algorithm>

#include "app/settings_catalogue.h"

namespace sorim {

// These words are the stored form: changing one makes a value already saved under it unknown, so
// toggleKey would return the default.
std::string_view rawValue(ToggleKey key) {
  switch (key) {
    case ToggleKey::rightCommand:
      return "rightCommand";
    case ToggleKey::shiftSpace:
      return "shiftSpace";
    case ToggleKey::off:
      return "off";
  }
  return "rightCommand";
}

std::optional<ToggleKey> toggleKeyFromRaw(std::string_view raw) {
  // Searching the list keeps parsing the exact inverse of rawValue; an enumerator left out of
  // kAllToggleKeys would never be recognised.
  for (ToggleKey key : kAllToggleKeys)
    if (rawValue(key) == raw) return key;
  return std::nullopt;
}

std::string_view rawValue(HanjaKey key) {
  switch (key) {
    case HanjaKey::hanjaOrF9:
      // The stored word differs from the enumerator's name, and the catalogue's default must spell
      // it the same way.
      return "hanjaF9";
    case HanjaKey::rightControl:
      return "rightControl";
    case HanjaKey::off:
      return "off";
  }
  return "hanjaF9";
}

std::optional<HanjaKey> hanjaKeyFromRaw(std::string_view raw) {
  for (HanjaKey key : kAllHanjaKeys)
    if (rawValue(key) == raw) return key;
  return std::nullopt;
}

const SettingEntry* settingNamed(std::string_view key) {
  for (const SettingEntry& entry : kSettingCatalogue) {
    // A family's bare prefix is not a setting itself, so "spell.model." gives null.
    if (entry.key == key) return entry.perProvider ? nullptr : &entry;
    // For "spell.model.claude" the 12 characters of the prefix are cut off and "claude" must parse
    // as a provider.
    if (entry.perProvider && key.starts_with(entry.key) &&
        cloudProviderFromRaw(key.substr(entry.key.size()))) {
      return &entry;
    }
  }
  return nullptr;
}

bool holdsType(const platform::DefaultsValue& value, SettingType type) {
  switch (type) {
    case SettingType::boolean:
      return std::holds_alternative<bool>(value);
    case SettingType::integer:
      return std::holds_alternative<int64_t>(value);
    case SettingType::real:
      return std::holds_alternative<double>(value) || std::holds_alternative<int64_t>(value);
    case SettingType::text:
      return std::holds_alternative<std::string>(value);
    case SettingType::textList:
      return std::holds_alternative<std::vector<std::string>>(value);
    case SettingType::date:
      return std::holds_alternative<platform::Date>(value);
  }
  return false;
}

std::string_view typeName(SettingType type) {
  static constexpr std::string_view kNames[] = {"boolean", "integer", "real",
                                                "text",    "list",    "date"};
  // Indexed by the enumerator's position, so a new SettingType needs its name at the same place in
  // the array.
  return kNames[static_cast<size_t>(type)];
}

bool Settings::flag(std::string_view key) const {
  const SettingEntry* entry = settingNamed(key);
  // A key outside the catalogue reads as false unless the store holds a boolean for it.
  return d_.boolean(key).value_or(entry && entry->flag);
}

SpellEngine Settings::spellEngine() const {
  // Dereferenced unchecked: the catalogue's default must be a word spellEngineFromRaw knows.
  const auto fallback = *spellEngineFromRaw(catalogued(kSpellEngine).text);
  const auto raw = d_.string(kSpellEngine);
  if (!raw) return fallback;
  return spellEngineFromRaw(*raw).value_or(fallback);
}

void Settings::setSpellEngine(SpellEngine engine) {
  d_.set(kSpellEngine, std::string(rawValue(engine)));
}

std::string Settings::spellModel(CloudProvider provider) const {
  const auto stored = d_.string(std::string(kSpellModelPrefix) + std::string(rawValue(provider)));
  // The view borrows from stored, which outlives the call.
  return model(provider, stored ? std::optional<std::string_view>(*stored) : std::nullopt);
}

std::map<CloudProvider, std::string> Settings::spellModels() const {
  std::map<CloudProvider, std::string> all;
  for (CloudProvider provider : kAllCloudProviders) all[provider] = spellModel(provider);
  return all;
}

void Settings::setSpellModel(CloudProvider provider, std::string_view id) {
  d_.set(std::string(kSpellModelPrefix) + std::string(rawValue(provider)), std::string(id));
}

std::string Settings::spellLocalUrl() const {
  auto stored = d_.string(kSpellLocalUrl);
  return stored && !stored->empty() ? *stored : std::string(catalogued(kSpellLocalUrl).text);
}

void Settings::setSpellLocalUrl(std::string_view url) { d_.set(kSpellLocalUrl, std::string(url)); }

std::string Settings::spellLocalModel() const {
  // Unlike the address, a stored empty model is returned as it is.
  return d_.string(kSpellLocalModel).value_or(std::string(catalogued(kSpellLocalModel).text));
}

void Settings::setSpellLocalModel(std::string_view id) {
  d_.set(kSpellLocalModel, std::string(id));
}

HanjaKey Settings::hanjaKey() const {
  const auto fallback = *hanjaKeyFromRaw(catalogued(kHanjaKey).text);
  const auto raw = d_.string(kHanjaKey);
  if (!raw) return fallback;
  return hanjaKeyFromRaw(*raw).value_or(fallback);
}

ToggleKey Settings::toggleKey() const {
  const auto fallback = *toggleKeyFromRaw(catalogued(kToggleKey).text);
  const auto raw = d_.string(kToggleKey);
  if (!raw) return fallback;
  return toggleKeyFromRaw(*raw).value_or(fallback);
}

int Settings::spellChunkWords() const {
  const auto stored = d_.integer(kSpellChunkWords);
  if (!stored) return static_cast<int>(catalogued(kSpellChunkWords).integer);
  // Clamped while still 64 bits wide: 4294967298 becomes 3, whereas narrowing first could turn it
  // into 2.
  return static_cast<int>(std::clamp<int64_t>(*stored, 1, 3));
}

std::vector<std::string> Settings::englishApps() const {
  return d_.stringArray(kEnglishApps).value_or(std::vector<std::string>{});
}

std::string Settings::installId() {
  if (auto stored = d_.string(kInstallId); stored && !stored->empty()) return *stored;
  uuid_t id;
  uuid_generate_random(id);
  // 32 digits, 4 hyphens and the terminating null.
  char text[37];
  uuid_unparse_upper(id, text);
  // Stored before returning, so later calls find this identifier instead of making another.
  d_.set(kInstallId, std::string(text));
  return text;
}

}  // namespace sorim
