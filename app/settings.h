// Typed access to the user's choices in the per-user defaults. Nothing is cached: every reader
// asks the store at the moment it needs the value, so a change from the menu or a window takes
// effect at the next key press.
// Example: Settings(store).spellChunkWords() is 2 until the menu stores 1 or 3.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/defaults_store.h"
#include "spell/spell_engine.h"

namespace sorim {

// Which key switches between automatic mode and a fixed language.
enum class ToggleKey { rightCommand, shiftSpace, off };
inline constexpr ToggleKey kAllToggleKeys[] = {ToggleKey::rightCommand, ToggleKey::shiftSpace,
                                               ToggleKey::off};
std::string_view rawValue(ToggleKey key);
std::optional<ToggleKey> toggleKeyFromRaw(std::string_view raw);

// Which key converts the word being typed into Hanja (a lone jamo into symbols): the Hanja key
// with F9, or the Hanja key with Right Control pressed alone, or none.
enum class HanjaKey { hanjaOrF9, rightControl, off };
inline constexpr HanjaKey kAllHanjaKeys[] = {HanjaKey::hanjaOrF9, HanjaKey::rightControl,
                                             HanjaKey::off};
std::string_view rawValue(HanjaKey key);
std::optional<HanjaKey> hanjaKeyFromRaw(std::string_view raw);

// The keys, their types and defaults are listed once, in app/settings_catalogue.h.
class Settings {
 public:
  static constexpr std::string_view kSpellEngine = "spell.engine";
  static constexpr std::string_view kSpellModelPrefix = "spell.model.";
  static constexpr std::string_view kSpellEnabled = "spell.enabled";
  static constexpr std::string_view kSpellOnTab = "spell.onTab";
  static constexpr std::string_view kSpellOnEnter = "spell.onEnter";
  static constexpr std::string_view kSpellWhileTyping = "spell.whileTyping";
  static constexpr std::string_view kSpellChunkWords = "spell.chunkWords";
  static constexpr std::string_view kSpellSendImmediately = "spell.sendImmediately";
  static constexpr std::string_view kSpellLocalUrl = "spell.local.url";
  static constexpr std::string_view kSpellLocalModel = "spell.local.model";
  // Whether the user has seen the menu tell how to set up a correction engine.
  static constexpr std::string_view kSpellSetupHintSeen = "spell.setupHintSeen";
  // The usual address of a model server on this machine.
  static constexpr std::string_view kDefaultLocalUrl = "http://127.0.0.1:11434/v1";
  static constexpr std::string_view kProtectCode = "protectCode";
  static constexpr std::string_view kEnglishApps = "englishApps";
  static constexpr std::string_view kToggleKey = "toggleKey";
  static constexpr std::string_view kHanjaKey = "hanjaKey";
  static constexpr std::string_view kReportAuto = "report.auto";
  static constexpr std::string_view kReportLastAutoSend = "report.lastAutoSend";
  static constexpr std::string_view kInstallId = "installId";
  static constexpr std::string_view kUpdateAuto = "update.auto";
  static constexpr std::string_view kUpdateLastChecked = "update.lastChecked";
  static constexpr std::string_view kUpdateJustUpdated = "update.justUpdated";

  // What the choices that keep the user's text and logs on this machine read as while the
  // defaults file holds settings that could not be read: off (automatic reports, correction), so
  // a damaged or unreadable file never turns them back to their defaults.
  static platform::FileDefaultsStore::Guarded guardedWhenUnreadable() {
    return {{std::string(kReportAuto), false}, {std::string(kSpellEnabled), false}};
  }

  // The store is read at every use; it must outlive this view.
  explicit Settings(platform::DefaultsStore& store) : d_(store) {}

  // The chosen engine; auto when absent or unknown.
  SpellEngine spellEngine() const;
  void setSpellEngine(SpellEngine engine);
  // The stored model of the provider when it is one of its catalogue models, else its default.
  std::string spellModel(CloudProvider provider) const;
  // spellModel for claude, openai and gemini, in that order.
  std::map<CloudProvider, std::string> spellModels() const;
  // Stores the identifier unchecked.
  void setSpellModel(CloudProvider provider, std::string_view id);
  // The local model server's base address as stored (the local corrector refuses plain http
  // to another machine); kDefaultLocalUrl when absent or empty.
  std::string spellLocalUrl() const;
  // Stores the address unchecked (the AI settings window checks it first).
  void setSpellLocalUrl(std::string_view url);
  // The chosen local model; empty (the server's first model) when absent.
  std::string spellLocalModel() const;
  void setSpellLocalModel(std::string_view id);
  // rightCommand when absent or unknown.
  ToggleKey toggleKey() const;
  // hanjaOrF9 when absent or unknown.
  HanjaKey hanjaKey() const;
  // The stored integer clamped to 1...3; 2 when absent or not an integer.
  int spellChunkWords() const;

  // The boolean settings: the stored value, or the catalogue's default when absent or not a
  // boolean (app/settings_catalogue.h).
  bool flag(std::string_view key) const;
  bool spellEnabled() const { return flag(kSpellEnabled); }
  bool spellOnTab() const { return flag(kSpellOnTab); }
  bool spellOnEnter() const { return flag(kSpellOnEnter); }
  bool spellWhileTyping() const { return flag(kSpellWhileTyping); }
  bool spellSendImmediately() const { return flag(kSpellSendImmediately); }
  bool spellSetupHintSeen() const { return flag(kSpellSetupHintSeen); }
  bool protectCode() const { return flag(kProtectCode); }
  bool reportAuto() const { return flag(kReportAuto); }
  bool updateAuto() const { return flag(kUpdateAuto); }
  // Bundle identifiers of applications that start in English; empty when absent.
  std::vector<std::string> englishApps() const;

  // The anonymous installation identifier: a random UUID (libuuid's random generator) in
  // upper case, 8-4-4-4-12 hexadecimal digits, stored on first use.
  std::string installId();

  platform::DefaultsStore& store() const { return d_; }

 private:
  platform::DefaultsStore& d_;
};

}  // namespace sorim
