/*
 * Builds the list of menu items from the current settings and session state, and carries out the
 * action for a clicked tag. Building also records what was shown: the check states, the engine
 * line and whether it held the setup hint. The action path uses those records to work out a click
 * whose new state was not reported and to mark the hint as seen. The background path compares the
 * engine line with its record to decide whether the host must be told.
 */
#include "app/input/input_menu.h"

#include <algorithm>
#include <string_view>

#include "app/input/app_windows.h"
#include "app/input/update_hooks.h"
#include "app/settings_catalogue.h"
#include "platform/workspace.h"

namespace sorim {
namespace {

using Kind = platform::MenuItem::Kind;

// The check items that each store one boolean setting of the catalogue.
struct CheckSetting {
  // Links the row to its menu item; act() looks rows up by it, so a tag listed here never reaches
  // the switch.
  int tag;
  const SettingEntry& setting;
};
// A new boolean item needs a row here and an add() call in items(); without the row its tag falls
// to the default case and nothing is stored.
constexpr CheckSetting kCheckSettings[] = {
    {kSpellEnabled, catalogued(Settings::kSpellEnabled)},
    {kSpellOnEnter, catalogued(Settings::kSpellOnEnter)},
    {kSpellOnTab, catalogued(Settings::kSpellOnTab)},
    {kSpellSendImmediately, catalogued(Settings::kSpellSendImmediately)},
    {kSpellWhileTyping, catalogued(Settings::kSpellWhileTyping)},
    {kProtectCode, catalogued(Settings::kProtectCode)},
    {kReportAuto, catalogued(Settings::kReportAuto)},
};

// The name without a trailing ".app" (a bundle's folder name); a ".app" inside a name stays.
std::string withoutAppSuffix(std::string name) {
  // The size test keeps a name that is just ".app" from becoming empty. Only one suffix goes, so
  // "X.app.app" becomes "X.app".
  if (name.size() > 4 && name.ends_with(".app")) name.erase(name.size() - 4);
  return name;
}

}  // namespace

std::vector<platform::MenuItem> InputMenu::items() {
  const Settings s(context_.defaults);
  const InputMode mode = session_.buffer.session().mode();
  const ToggleKey toggle = s.toggleKey();
  const HanjaKey hanjaKey = s.hanjaKey();
  const bool spellOn = s.spellEnabled();
  const bool whileTyping = s.spellWhileTyping();
  const int chunkWords = s.spellChunkWords();

  std::vector<platform::MenuItem> items;
  const auto header = [&](std::string title) { items.push_back({Kind::header, std::move(title)}); };
  const auto separator = [&] { items.push_back({Kind::separator, ""}); };
  // Emptied before the rebuild, so an item left out this time leaves no old state behind for act()
  // to invert.
  shownChecks_.clear();
  const auto add = [&](Kind kind, std::string title, int tag, bool checked, bool enabled) {
    // Only check items are recorded: a radio click stores a fixed value and needs no earlier
    // state.
    if (kind == Kind::check) shownChecks_[tag] = checked;
    items.push_back({kind, std::move(title), tag, checked, enabled});
  };
  header("입력 모드");
  add(Kind::radio, "    자동", kModeAuto, mode == InputMode::automatic, true);
  add(Kind::radio, "    한글 고정", kModeKorean, mode == InputMode::korean, true);
  add(Kind::radio, "    영어 고정", kModeEnglish, mode == InputMode::english, true);
  if (session_.currentApp) {
    // The bundle identifier stands in when there is no workspace or it finds no name.
    std::string appName = *session_.currentApp;
    if (context_.workspace) {
      if (auto found = context_.workspace->applicationName(*session_.currentApp)) {
        appName = withoutAppSuffix(*found);
      }
    }
    const auto apps = s.englishApps();
    add(Kind::check, "    " + appName + "에서는 항상 영어", kAppAlwaysEnglish,
        std::find(apps.begin(), apps.end(), *session_.currentApp) != apps.end(), true);
  } else if (session_.programHidden) {
    // Said rather than left out, so the user does not look for it.
    add(Kind::action, "    프로그램별 항상 영어: 이 데스크톱에서는 쓸 수 없음", kAppAlwaysEnglish,
        false, false);
  }
  header("모드 전환 키 (자동 ↔ 반대 언어 고정)");
  add(Kind::radio, "    오른쪽 Alt 단독", kToggleRightCommand, toggle == ToggleKey::rightCommand,
      true);
  add(Kind::radio, "    Shift+Space", kToggleShiftSpace, toggle == ToggleKey::shiftSpace, true);
  add(Kind::radio, "    사용 안 함", kToggleOff, toggle == ToggleKey::off, true);
  header("한자 키 (한자·기호 목록)");
  add(Kind::radio, "    한자 키·F9", kHanjaKeyF9, hanjaKey == HanjaKey::hanjaOrF9, true);
  add(Kind::radio, "    한자 키·오른쪽 Ctrl 단독", kHanjaKeyRightControl,
      hanjaKey == HanjaKey::rightControl, true);
  add(Kind::radio, "    사용 안 함", kHanjaKeyOff, hanjaKey == HanjaKey::off, true);
  separator();
  add(Kind::check, "URL·이메일·코드는 영어로 유지", kProtectCode, s.protectCode(), true);
  separator();
  add(Kind::check, "맞춤법 교정", kSpellEnabled, spellOn, true);
  add(Kind::check, "    Tab에서 교정", kSpellOnTab, s.spellOnTab(), spellOn);
  add(Kind::check, "    Enter에서 교정", kSpellOnEnter, s.spellOnEnter(), spellOn);
  add(Kind::check, "    입력하면서 교정", kSpellWhileTyping, whileTyping, spellOn);
  add(Kind::radio, "        1단어마다", kChunkOne, chunkWords == 1, spellOn && whileTyping);
  add(Kind::radio, "        2단어마다", kChunkTwo, chunkWords == 2, spellOn && whileTyping);
  add(Kind::radio, "        3단어마다", kChunkThree, chunkWords == 3, spellOn && whileTyping);
  add(Kind::check, "    교정 후 바로 보내기 (되돌리기 없음)", kSpellSendImmediately,
      s.spellSendImmediately(), spellOn);
  separator();
  // Read once for both uses: the remembered line must equal the displayed one, or
  // engineAnswerArrived() would compare against text the user never saw.
  const std::string engineLine = spelling_.engineSummary();
  shownEngineLine_ = engineLine;
  shownSetupHint_ = spelling_.showsSetupHint();
  add(Kind::action, "교정 AI: " + engineLine, kEngineSummary, false, false);
  add(Kind::action, "    AI 설정…", kAISettings, false, spellOn);
  separator();
  add(Kind::action,
      "사용자 사전 열기… (" + std::to_string(session_.buffer.session().userLexicon().words().size()) +
          "개)",
      kOpenDictionary, false, true);
  separator();
  add(Kind::action, "문제 보내기…", kReportProblem, false, true);
  add(Kind::check, "오류 기록 자동 보내기 (입력 내용 제외)", kReportAuto, s.reportAuto(), true);
  // Without an update service the item still appears, reading "? · 빌드 0".
  const std::string version = context_.updates ? context_.updates->currentVersion() : "?";
  const int64_t build = context_.updates ? context_.updates->currentBuild() : 0;
  add(Kind::action,
      "정보·업데이트… (" + version + " · 빌드 " + std::to_string(build) + ")", kAbout, false,
      true);
  return items;
}

// What the queued work needs is copied out first, so it does not touch this menu object when it
// runs later. `what` is kept as a bare pointer and must outlive the call, as the string literals
// passed here do. With no windows object the request ends as a log line.
void InputMenu::openWindow(void (AppWindows::*open)(), const char* what) {
  AppWindows* windows = context_.windows;
  platform::SystemLog* log = &context_.log;
  context_.main.async([windows, open, log, what] {
    if (windows) {
      (windows->*open)();
    } else {
      log->write(std::string("Sorim: 이 환경에서는 창을 열 수 없습니다: ") + what);
    }
  });
}

// Tries the table of boolean settings first, then the switch. A tag neither knows returns noop
// before the setup hint is touched; the others end at the bottom, accepted even when nothing was
// stored.
Handled InputMenu::act(int tag, std::optional<bool> checked) {
  const Settings s(context_.defaults);
  platform::DefaultsStore& d = context_.defaults;
  TypingSession& typing = session_.buffer.session();
  const auto check = std::find_if(std::begin(kCheckSettings), std::end(kCheckSettings),
                                  [tag](const CheckSetting& row) { return row.tag == tag; });
  if (check != std::end(kCheckSettings)) {
    // Another program may have changed the setting since the menu was built: a click never
    // stores the opposite of what the user saw happen.
    const std::string_view key = check->setting.key;
    bool current = s.flag(key);
    // An explicit `checked` wins, then the opposite of the state last shown, then the opposite of
    // the stored one. If the menu showed on and another program has since stored off, a click
    // without `checked` stores off, not on.
    if (auto shown = shownChecks_.find(tag); !checked && shown != shownChecks_.end()) {
      current = shown->second;
    }
    d.set(key, checked.value_or(!current));
  } else {
    switch (tag) {
      // Shown disabled; if its tag arrives anyway it changes nothing here but still counts as
      // accepted.
      case kEngineSummary:
        break;
      case kAISettings:
        openWindow(&AppWindows::showAISettings, "AI 설정");
        break;
      case kOpenDictionary:
        dictionary_.open();
        break;
      case kModeAuto:
        typing.setMode(InputMode::automatic);
        break;
      case kModeKorean:
        typing.setMode(InputMode::korean);
        break;
      case kModeEnglish:
        typing.setMode(InputMode::english);
        break;
      case kAppAlwaysEnglish: {
        const auto& app = session_.currentApp;
        if (!app) break;
        auto apps = s.englishApps();
        if (std::find(apps.begin(), apps.end(), *app) != apps.end()) {
          // Drops each copy, so an identifier stored twice does not leave the application on the
          // list.
          apps.erase(std::remove(apps.begin(), apps.end(), *app), apps.end());
          d.set(Settings::kEnglishApps, apps);
          // The mode is set here as well because activateServer() consults the list only when the
          // application changes; storing alone would leave the present session in its old mode.
          typing.setMode(InputMode::automatic);
        } else {
          apps.push_back(*app);
          d.set(Settings::kEnglishApps, apps);
          typing.setMode(InputMode::english);
        }
        break;
      }
      case kToggleRightCommand:
      case kToggleShiftSpace:
      case kToggleOff: {
        const ToggleKey key = tag == kToggleRightCommand ? ToggleKey::rightCommand
                              : tag == kToggleShiftSpace ? ToggleKey::shiftSpace
                                                         : ToggleKey::off;
        d.set(Settings::kToggleKey, std::string(rawValue(key)));
        break;
      }
      case kHanjaKeyF9:
      case kHanjaKeyRightControl:
      case kHanjaKeyOff: {
        const HanjaKey key = tag == kHanjaKeyF9             ? HanjaKey::hanjaOrF9
                             : tag == kHanjaKeyRightControl ? HanjaKey::rightControl
                                                            : HanjaKey::off;
        d.set(Settings::kHanjaKey, std::string(rawValue(key)));
        break;
      }
      case kChunkOne:
      case kChunkTwo:
      case kChunkThree:
        // Depends on the three tags being consecutive: kChunkTwo gives 62 - 61 + 1 = 2.
        d.set(Settings::kSpellChunkWords, int64_t{tag - kChunkOne + 1});
        break;
      case kReportProblem:
        openWindow(&AppWindows::runProblemReport, "문제 보내기");
        break;
      case kAbout:
        openWindow(&AppWindows::showAbout, "정보·업데이트");
        break;
      default:
        return Handled::noop;
    }
  }
  // The user opened the menu: the setup hint it showed has been seen.
  if (shownSetupHint_) {
    // The flag is cleared after storing, so further actions on the same menu do not write it
    // again; the next items() call sets it anew.
    d.set(Settings::kSpellSetupHintSeen, true);
    shownSetupHint_ = false;
  }
  return Handled::accepted;
}

// Stays quiet with no handler, before the first menu is built, or while the line is unchanged. The
// remembered line is updated by items(), not here, so until the host rebuilds, each answer that
// still differs calls the handler again.
void InputMenu::engineAnswerArrived() {
  if (!changed_ || !shownEngineLine_) return;
  if (spelling_.engineSummary() == *shownEngineLine_) return;
  changed_();
}

}  // namespace sorim
