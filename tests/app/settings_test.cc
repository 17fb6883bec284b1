/*
 * Checks how Settings turns stored values into typed ones, and how the spelling catalogue maps
 * text to engines, providers and models. Most tests wrap a MemoryDefaultsStore in a Settings,
 * write values straight into the store and read them back through the getters; two use a real file
 * to reach write and parse failures. The store is the shared state: it must outlive the Settings
 * built on it, and a later change to it shows in the next getter call. Bad values are mostly not
 * rejected on writing but replaced by a default on reading.
 */
#include "app/settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

namespace sorim {
namespace {

TEST(SettingsTest, DefaultsWhenNothingIsStored) {
  platform::MemoryDefaultsStore store;
  const Settings settings(store);
  EXPECT_EQ(settings.spellEngine(), SpellEngine::automatic);
  EXPECT_EQ(settings.toggleKey(), ToggleKey::rightCommand);
  EXPECT_EQ(settings.spellChunkWords(), 2);
  EXPECT_TRUE(settings.spellEnabled());
  EXPECT_TRUE(settings.spellOnTab());
  EXPECT_FALSE(settings.spellOnEnter());
  EXPECT_FALSE(settings.spellWhileTyping());
  EXPECT_FALSE(settings.spellSendImmediately());
  EXPECT_TRUE(settings.protectCode());
  EXPECT_TRUE(settings.reportAuto());
  EXPECT_TRUE(settings.updateAuto());
  EXPECT_TRUE(settings.englishApps().empty());
  EXPECT_EQ(settings.spellModels(),
            (std::map<CloudProvider, std::string>{{CloudProvider::claude, "claude-haiku-5-5"},
                                                  {CloudProvider::openai, "gpt-6-luna"},
                                                  {CloudProvider::gemini, "gemini-3.5-flash-lite"}}));
}

// Integers are pulled into the range 1 to 3, so -4 reads as 1 and 7 as 3. A string is not parsed:
// "3" gives the default 2. For 2.9 the expected 2 is both the default and the truncated value, so
// this case does not tell the two apart.
TEST(SettingsTest, ChunkWordsAreClamped) {
  platform::MemoryDefaultsStore store;
  const Settings settings(store);
  const std::vector<std::pair<platform::DefaultsValue, int>> cases = {
      {int64_t{0}, 1}, {int64_t{-4}, 1}, {int64_t{1}, 1}, {int64_t{3}, 3},
      {int64_t{7}, 3}, {std::string("3"), 2}, {2.9, 2},
  };
  for (const auto& [stored, expected] : cases) {
    store.set(Settings::kSpellChunkWords, stored);
    EXPECT_EQ(settings.spellChunkWords(), expected);
  }
}

TEST(SettingsTest, UnknownStoredValuesReadAsDefaults) {
  platform::MemoryDefaultsStore store;
  Settings settings(store);
  store.set(Settings::kToggleKey, std::string("leftOption"));
  EXPECT_EQ(settings.toggleKey(), ToggleKey::rightCommand);
  store.set(Settings::kToggleKey, std::string("shiftSpace"));
  EXPECT_EQ(settings.toggleKey(), ToggleKey::shiftSpace);
  EXPECT_EQ(settings.hanjaKey(), HanjaKey::hanjaOrF9);
  // Each key accepts its own set of names: this text is refused here although ToggleKey has a
  // rightCommand value.
  store.set(Settings::kHanjaKey, std::string("rightCommand"));
  EXPECT_EQ(settings.hanjaKey(), HanjaKey::hanjaOrF9);
  store.set(Settings::kHanjaKey, std::string("rightControl"));
  EXPECT_EQ(settings.hanjaKey(), HanjaKey::rightControl);
  // Matching is case-sensitive. The default appears here, while the exact spelling "onDevice"
  // written by the setter below reads back as the engine.
  store.set(Settings::kSpellEngine, std::string("OnDevice"));
  EXPECT_EQ(settings.spellEngine(), SpellEngine::automatic);
  settings.setSpellEngine(SpellEngine::onDevice);
  EXPECT_EQ(store.string(Settings::kSpellEngine), "onDevice");
  EXPECT_EQ(settings.spellEngine(), SpellEngine::onDevice);
  store.set(Settings::kSpellEnabled, std::string("no"));
  EXPECT_TRUE(settings.spellEnabled());  // not a boolean: the default
  store.set(Settings::kSpellEnabled, false);
  EXPECT_FALSE(settings.spellEnabled());
}

TEST(SettingsTest, ModelsFallBackToTheProvidersDefault) {
  platform::MemoryDefaultsStore store;
  Settings settings(store);
  settings.setSpellModel(CloudProvider::openai, "claude-sonnet-5-5");  // stored unchecked
  EXPECT_EQ(store.string("spell.model.openai"), "claude-sonnet-5-5");
  // The model is checked against the provider's own list on reading, so another provider's model
  // gives the default while the stored text stays as written.
  EXPECT_EQ(settings.spellModel(CloudProvider::openai), "gpt-6-luna");
  settings.setSpellModel(CloudProvider::claude, "claude-sonnet-5-5");
  EXPECT_EQ(settings.spellModel(CloudProvider::claude), "claude-sonnet-5-5");
  // The map still has an entry for all three providers, though gemini was never set and openai
  // holds an unusable value.
  EXPECT_EQ(settings.spellModels().size(), 3u);
}

TEST(SettingsTest, LocalServerAddressAndModel) {
  platform::MemoryDefaultsStore store;
  Settings settings(store);
  EXPECT_EQ(settings.spellLocalUrl(), "http://127.0.0.1:11434/v1");
  EXPECT_EQ(settings.spellLocalModel(), "");
  // An empty string and a value of the wrong type both give the default address; other text comes
  // back unchanged.
  const std::vector<std::pair<platform::DefaultsValue, std::string>> urls = {
      {std::string(""), "http://127.0.0.1:11434/v1"},
      {int64_t{11434}, "http://127.0.0.1:11434/v1"},
      {std::string("http://localhost:1234/v1"), "http://localhost:1234/v1"},
  };
  for (const auto& [stored, expected] : urls) {
    store.set(Settings::kSpellLocalUrl, stored);
    EXPECT_EQ(settings.spellLocalUrl(), expected);
  }
  settings.setSpellLocalModel("qwen2.5:1.5b");
  // The key is spelled out instead of using a constant, so renaming it, which would orphan users'
  // stored values, fails here.
  EXPECT_EQ(store.string("spell.local.model"), "qwen2.5:1.5b");
  EXPECT_EQ(settings.spellLocalModel(), "qwen2.5:1.5b");
}

TEST(SettingsTest, InstallIdIsStoredOnFirstUse) {
  platform::MemoryDefaultsStore store;
  Settings settings(store);
  const std::string id = settings.installId();
  EXPECT_EQ(id.size(), 36u);
  // In the 36-character UUID form, index 14 follows 8 digits, a dash, 4 digits and a dash, and
  // holds the version digit, here 4 for a random UUID.
  EXPECT_EQ(id[14], '4');
  EXPECT_EQ(settings.installId(), id);
  EXPECT_EQ(store.string(Settings::kInstallId), id);
}

TEST(SettingsTest, InstallIdStaysTheSameWhenTheDefaultsCannotBeWritten) {
  char pattern[] = "/tmp/sorim-settings-XXXXXX";
  // mkdtemp writes the generated name into its argument, so pattern has to be a writable array and
  // not a pointer to a literal.
  const std::filesystem::path dir = mkdtemp(pattern);
  // A regular file stands where the store needs a folder, so defaults.json cannot be created
  // beneath it. The id must then stay stable without reaching the disk.
  std::ofstream(dir / "file") << "not a folder";
  platform::CapturingLog log;
  platform::FileDefaultsStore store(dir / "file" / "defaults.json", log);
  Settings settings(store);
  const std::string id = settings.installId();
  EXPECT_EQ(settings.installId(), id);
  std::filesystem::remove_all(dir);
}

// A settings file whose privacy choices cannot be read never turns them back on: automatic
// reports and correction read as off, whatever else the file says.
TEST(SettingsTest, PrivacyChoicesStayOffWhenTheFileCannotBeReadWhole) {
  char pattern[] = "/tmp/sorim-settings-XXXXXX";
  const std::filesystem::path dir = mkdtemp(pattern);
  const auto path = dir / "defaults.json";
  // Two values are broken JSON, while the toggleKey entry is intact. The temporary stream closes
  // at the end of this statement, so the text is on disk before the store opens it.
  std::ofstream(path) << R"({"report.auto": fals, "spell.enabled": , "toggleKey": "off"})";
  platform::CapturingLog log;
  platform::FileDefaultsStore store(path, log, 1.0, Settings::guardedWhenUnreadable());
  const Settings settings(store);
  // Both choices default to true, so reading false proves the guard list took effect and not the
  // ordinary fallback.
  EXPECT_FALSE(settings.reportAuto());
  EXPECT_FALSE(settings.spellEnabled());
  // The default is rightCommand, so off can only have come from the intact part of the damaged
  // file.
  EXPECT_EQ(settings.toggleKey(), ToggleKey::off);
  EXPECT_TRUE(settings.protectCode());  // a default that sends nothing anywhere
  std::filesystem::remove_all(dir);
}

TEST(SpellCatalogueTest, EnginesProvidersAndModels) {
  EXPECT_EQ(spellEngineFromRaw("onDevice"), SpellEngine::onDevice);
  EXPECT_EQ(spellEngineFromRaw("OnDevice"), std::nullopt);
  EXPECT_EQ(spellEngineFromRaw("apple"), std::nullopt);
  EXPECT_EQ(spellEngineFromRaw("auto"), SpellEngine::automatic);
  EXPECT_EQ(cloud(SpellEngine::gemini), CloudProvider::gemini);
  EXPECT_EQ(cloud(SpellEngine::onDevice), std::nullopt);
  for (CloudProvider provider : kAllCloudProviders) {
    SCOPED_TRACE(std::string(rawValue(provider)));
    // ASSERT ends the test here on a wrong count, since the next lines index both elements.
    ASSERT_EQ(models(provider).size(), 2u);
    EXPECT_TRUE(models(provider)[0].recommended);
    EXPECT_FALSE(models(provider)[1].recommended);
    // A missing, empty or unlisted choice all lead to the provider's default model.
    EXPECT_EQ(model(provider, std::nullopt), defaultModel(provider));
    EXPECT_EQ(model(provider, ""), defaultModel(provider));
    EXPECT_EQ(model(provider, "unlisted"), defaultModel(provider));
    EXPECT_TRUE(std::string(keyPlaceholder(provider)).ends_with("…"));
    EXPECT_EQ(cloudProviderFromRaw(rawValue(provider)), provider);
  }
  EXPECT_EQ(model(CloudProvider::claude, "claude-sonnet-5-5"), "claude-sonnet-5-5");
  EXPECT_EQ(model(CloudProvider::openai, "claude-sonnet-5-5"), "gpt-6-luna");
  EXPECT_EQ(name(CloudProvider::openai), "ChatGPT");
  EXPECT_EQ(company(CloudProvider::gemini), "Google");
}

}  // namespace
}  // namespace sorim
