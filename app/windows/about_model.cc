#include "app/windows/about_model.h"

#include <cstdio>
#include <ctime>

#include "app/settings.h"
#include "spell/local_corrector.h"

namespace sorim {
namespace {

std::tm localTime(double secondsSince1970) {
  const std::time_t seconds = static_cast<std::time_t>(secondsSince1970);
  std::tm parts{};
  localtime_r(&seconds, &parts);
  return parts;
}

}  // namespace

std::string koreanDateTime(platform::Date date) {
  const std::tm t = localTime(date.secondsSince1970);
  // The remainder alone would show 0 for midnight and noon: hour 0 becomes 오전 12, 12 becomes 오후
  // 12, and 18 becomes 오후 6.
  const int hour12 = t.tm_hour % 12 == 0 ? 12 : t.tm_hour % 12;
  char minutes[3];
  std::snprintf(minutes, sizeof minutes, "%02d", t.tm_min);
  // tm counts years from 1900 and months from 0, so 126 and 2 print as "2026. 3. ".
  return std::to_string(t.tm_year + 1900) + ". " + std::to_string(t.tm_mon + 1) + ". " +
         std::to_string(t.tm_mday) + ". " + (t.tm_hour < 12 ? "오전 " : "오후 ") +
         std::to_string(hour12) + ":" + minutes;
}

AboutModel::AboutModel(Dependencies dependencies) : d_(std::move(dependencies)) {}

std::shared_ptr<AboutModel> AboutModel::create(Dependencies dependencies) {
  // The constructor is private, so std::make_shared cannot reach it.
  std::shared_ptr<AboutModel> model(new AboutModel(std::move(dependencies)));
  // Fills the fields directly instead of calling refresh(), which would also write "update.auto"
  // and notify.
  model->status_ = model->d_.updater.statusText();
  model->lastChecked_ = model->d_.updater.lastChecked();
  model->checking_ = model->d_.updater.checking();
  model->autoUpdate_ = Settings(model->d_.defaults).updateAuto();
  // The updater posts on the main thread; the registration ends with the model.
  std::weak_ptr<AboutModel> weak = model;
  model->d_.notifications.addObserver(std::string(UpdaterState::kChanged), model, [weak] {
    if (auto self = weak.lock()) self->refresh();
  });
  return model;
}

void AboutModel::setAutoUpdate(bool on) {
  autoUpdate_ = on;
  d_.defaults.set(Settings::kUpdateAuto, on);
  observers_.notify();
}

// Has no notify of its own: setAutoUpdate comes last and notifies, so observers see the new
// status, date and flag together.
void AboutModel::refresh() {
  status_ = d_.updater.statusText();
  lastChecked_ = d_.updater.lastChecked();
  checking_ = d_.updater.checking();
  setAutoUpdate(Settings(d_.defaults).updateAuto());
}

void AboutModel::checkNow() {
  // The refresh right after shows what the check has changed so far without waiting for the
  // updater's notification.
  d_.updater.check(true);
  refresh();
}

std::string AboutModel::versionLine() const {
  return "버전 " + d_.updater.currentVersion() + " (빌드 " +
         std::to_string(d_.updater.currentBuild()) + ") · " + d_.updater.channel();
}

std::optional<std::string> AboutModel::lastCheckedLine() const {
  if (!lastChecked_) return std::nullopt;
  return "마지막 확인: " + koreanDateTime(*lastChecked_);
}

std::string AboutModel::engineLine() const {
  const Settings settings(d_.defaults);
  const SpellEngine engine = settings.spellEngine();
  if (!settings.spellEnabled()) return "맞춤법 교정 꺼짐";
  // The engine that would run can differ from the stored one, so the line describes the resolved
  // engine and falls back to the stored choice only when nothing resolves.
  const std::optional<SpellEngine> resolved = d_.resolve(engine);
  if (resolved) {
    const std::optional<CloudProvider> provider = cloud(*resolved);
    if (!provider) return LocalCorrector::placeLabel(settings.spellLocalUrl());
    const std::string id = settings.spellModel(*provider);
    // An id that is not in the provider's catalogue is shown as it is; otherwise its label
    // replaces it.
    std::string line = id;
    for (const CloudModel& row : models(*provider))
      if (row.id == id) line = row.label;
    return line + (d_.apiKey(*provider) ? " · 키 저장됨" : " · 키 다시 입력 필요");
  }
  // Nothing can run. A stored cloud engine is named with its missing key; a choice without a cloud
  // provider gets the general text below.
  if (const std::optional<CloudProvider> chosen = cloud(engine))
    return std::string(name(*chosen)) + " · API 키 없음";
  return "쓸 수 있는 AI 없음";
}

std::string AboutModel::copyrightLine() const {
  const std::tm now = localTime(d_.wallClock());
  return "© " + std::to_string(now.tm_year + 1900) + " sorim 개발팀";
}

std::string AboutModel::dataCreditLine() {
  // Every source of the shipped word lists, as resources/CREDITS-wordlists.md credits them.
  return "단어 빈도 자료: FrequencyWords (Hermit Dave, OpenSubtitles 2018, CC BY-SA 4.0);\n"
         "LibreOffice 한국어 도움말·번역 (The Document Foundation, MPL-2.0);\n"
         "Firefox·Thunderbird 한국어 번역 (Mozilla, MPL-2.0);\n"
         "hunspell-dict-ko (spellcheck-ko, CC BY-SA 4.0 / MPL-1.1·GPL-2+·LGPL-2.1+).";
}

}  // namespace sorim
