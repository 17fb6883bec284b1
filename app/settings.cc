#include "app/settings.h"

#include <uuid/uuid.h>

#include <algorithm>

namespace sorim {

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
  for (ToggleKey key : kAllToggleKeys)
    if (rawValue(key) == raw) return key;
  return std::nullopt;
}

std::string_view rawValue(HanjaKey key) {
  switch (key) {
    case HanjaKey::hanjaOrF9:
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

bool Settings::boolean(std::string_view key, bool fallback) const {
  return d_.boolean(key).value_or(fallback);
}

SpellEngine Settings::spellEngine() const {
  const auto raw = d_.string(kSpellEngine);
  if (!raw) return SpellEngine::automatic;
  return spellEngineFromRaw(*raw).value_or(SpellEngine::automatic);
}

void Settings::setSpellEngine(SpellEngine engine) {
  d_.set(kSpellEngine, std::string(rawValue(engine)));
}

std::string Settings::spellModel(CloudProvider provider) const {
  const auto stored = d_.string(std::string(kSpellModelPrefix) + std::string(rawValue(provider)));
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
  return stored && !stored->empty() ? *stored : std::string(kDefaultLocalUrl);
}

void Settings::setSpellLocalUrl(std::string_view url) { d_.set(kSpellLocalUrl, std::string(url)); }

std::string Settings::spellLocalModel() const { return d_.string(kSpellLocalModel).value_or(""); }

void Settings::setSpellLocalModel(std::string_view id) {
  d_.set(kSpellLocalModel, std::string(id));
}

HanjaKey Settings::hanjaKey() const {
  const auto raw = d_.string(kHanjaKey);
  if (!raw) return HanjaKey::hanjaOrF9;
  return hanjaKeyFromRaw(*raw).value_or(HanjaKey::hanjaOrF9);
}

ToggleKey Settings::toggleKey() const {
  const auto raw = d_.string(kToggleKey);
  if (!raw) return ToggleKey::rightCommand;
  return toggleKeyFromRaw(*raw).value_or(ToggleKey::rightCommand);
}

int Settings::spellChunkWords() const {
  const auto stored = d_.integer(kSpellChunkWords);
  if (!stored) return 2;
  return static_cast<int>(std::clamp<int64_t>(*stored, 1, 3));
}

std::vector<std::string> Settings::englishApps() const {
  return d_.stringArray(kEnglishApps).value_or(std::vector<std::string>{});
}

std::string Settings::installId() {
  if (auto stored = d_.string(kInstallId); stored && !stored->empty()) return *stored;
  uuid_t id;
  uuid_generate_random(id);
  char text[37];
  uuid_unparse_upper(id, text);
  d_.set(kInstallId, std::string(text));
  return text;
}

}  // namespace sorim
