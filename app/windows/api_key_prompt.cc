/*
 * Takes a pasted or imported key through a check to the key store. run builds the alert with
 * prompt, shows it and acts on the answer. A typed key goes straight to verify, an imported one
 * reaches verify through importLegacyKey, and save is called only from verify, either directly or
 * after a yes in confirm. The callbacks of these steps hold this, so the prompt must stay alive
 * until the last of them has run.
 */
#include "app/windows/api_key_prompt.h"

#include "app/settings.h"
#include "text/unicode.h"
#include "text/utf8.h"

namespace sorim {
namespace {

// These titles are both the button labels and what run compares the answer with, so they must
// differ from one another.
constexpr std::string_view kVerifyAndSave = "확인 후 저장";
constexpr std::string_view kCancel = "취소";
constexpr std::string_view kDeleteStored = "저장된 키 삭제";
constexpr std::string_view kImportLegacy = "penwise 키 가져오기";

}  // namespace

// With placeholder "AIzaSy…" the prefix is "AIzaSy": a clipboard of " AIzaSy12\n" gives
// "AIzaSy12", while "AIzaSy 12" gives none because of the inner space.
std::optional<std::string> keyFromClipboard(std::string_view placeholder,
                                            const std::optional<std::string>& clipboard) {
  if (!clipboard) return std::nullopt;
  // The placeholder ends in "…" (three bytes of UTF-8).
  constexpr std::string_view kEllipsis = "\u2026";
  std::string_view prefix = placeholder;
  // remove_suffix counts bytes, so it takes the ellipsis's full size; a placeholder without an
  // ellipsis is used whole as the prefix.
  if (prefix.ends_with(kEllipsis)) prefix.remove_suffix(kEllipsis.size());
  std::string text = unicode::trimWhitespace(*clipboard);
  if (!text.starts_with(prefix)) return std::nullopt;
  if (text.find(' ') != std::string::npos || text.find('\n') != std::string::npos)
    return std::nullopt;
  // Exactly 300 still passes.
  if (utf8::length(text) > APIKeyPrompt::kMaxClipboardKey) return std::nullopt;
  return text;
}

APIKeyPrompt::APIKeyPrompt(Dependencies dependencies) : d_(std::move(dependencies)) {}

// The last two buttons depend on what is stored, so their positions vary: for Claude the import
// button has index 2 without a stored key and 3 with one. That is why run goes by title.
Alert APIKeyPrompt::prompt(CloudProvider provider, const std::string& clipboardKey) const {
  const std::string providerName(name(provider));
  Alert alert;
  alert.message = providerName + " API 키";
  alert.informativeText = std::string(consoleURL(provider)) + "에서 만든 키(" +
                          std::string(keyPlaceholder(provider)) + ")를 붙여 넣으세요.\n" +
                          "키는 이 컴퓨터의 키체인에 암호화되어 저장되고, 다른 기기로 동기화되지 "
                          "않습니다.\n" +
                          providerName + "로 교정하면 교정할 문장이 " +
                          std::string(company(provider)) + "로 전송되고 사용량만큼 요금이 듭니다.";
  alert.unbroken = {std::string(keyPlaceholder(provider))};
  alert.form.securePlaceholder = std::string(keyPlaceholder(provider));
  alert.form.secureText = clipboardKey;
  alert.buttons = {std::string(kVerifyAndSave), std::string(kCancel)};
  if (keyStore(provider).exists(*d_.keychain)) alert.buttons.emplace_back(kDeleteStored);
  if (provider == CloudProvider::claude && d_.keys->legacyClaudeKeyExists())
    alert.buttons.emplace_back(kImportLegacy);
  return alert;
}

void APIKeyPrompt::run(CloudProvider provider, std::function<void()> onSaved,
                       std::function<void()> onClosed) {
  // Read when the prompt opens, so a model chosen while it is open does not affect this check.
  std::string model = Settings(d_.defaults).spellModel(provider);
  const std::string clipboardKey =
      keyFromClipboard(keyPlaceholder(provider), d_.alerts.clipboardText()).value_or("");
  Alert alert = prompt(provider, clipboardKey);
  // Copied before the alert is moved away, because the answer carries only an index.
  const std::vector<std::string> buttons = alert.buttons;
  d_.alerts.present(std::move(alert), [this, provider, buttons, model = std::move(model),
                                       onSaved = std::move(onSaved),
                                       onClosed = std::move(onClosed)](AlertAnswer answer) {
    // Index -1 (closed without a button) or one past the end counts as cancel, which matches no
    // branch below, so only onClosed runs.
    const std::string chosen =
        answer.button >= 0 && static_cast<size_t>(answer.button) < buttons.size()
            ? buttons[static_cast<size_t>(answer.button)]
            : std::string(kCancel);
    if (chosen == kVerifyAndSave) {
      std::string key = unicode::trimWhitespace(answer.text);
      // A blank field starts no check.
      if (!key.empty()) verify(provider, std::move(key), model, onSaved);
    } else if (chosen == kDeleteStored) {
      d_.keys->deleteKey(provider);
      show(notice("저장된 키를 삭제했습니다.", ""));
    } else if (chosen == kImportLegacy) {
      importLegacyKey(provider, model, onSaved);
    }
    // Runs after the branch: a deletion has already been carried out by now, but a check started
    // above may still be under way.
    if (onClosed) onClosed();
  });
}

// The job on the pool gets copies of the checker, key and model and does not touch this; only the
// second callback uses the prompt.
void APIKeyPrompt::verify(CloudProvider provider, std::string key, std::string model,
                          std::function<void()> onSaved) {
  KeyChecker check = d_.check;
  d_.pool.run(
      d_.main,
      [check, provider, key, model] { return check(provider, key, model, kCheckTimeout); },
      [this, provider, key, onSaved = std::move(onSaved)](APIKeyCheck result) {
        switch (result.kind) {
          case APIKeyCheck::Kind::valid:
            save(provider, key, onSaved);
            return;
          case APIKeyCheck::Kind::invalid:
            show(notice("키를 저장하지 않았습니다.", result.message));
            return;
          case APIKeyCheck::Kind::unreachable:
            // The key waits in the callback until the question is answered; a no drops it unsaved.
            confirm("키를 확인하지 못했습니다.", result.message + "\n확인 없이 저장할까요?",
                    [this, provider, key, onSaved](bool yes) {
                      if (yes) save(provider, key, onSaved);
                    });
            return;
        }
      });
}

// A failed write shows the status number and skips onSaved, so onSaved means the key is in the
// store.
void APIKeyPrompt::save(CloudProvider provider, const std::string& key,
                        const std::function<void()>& onSaved) {
  const platform::KeychainStatus status = d_.keys->saveKey(provider, key);
  if (status != platform::KeychainStatus::success) {
    show(notice("키체인에 저장하지 못했습니다.",
                "오류 코드 " + std::to_string(static_cast<int32_t>(status))));
    return;
  }
  if (onSaved) onSaved();
  show(notice("키를 저장했습니다.", "이제 " + std::string(name(provider)) + "로 교정할 수 있습니다."));
}

void APIKeyPrompt::importLegacyKey(CloudProvider provider, std::string model,
                                   std::function<void()> onSaved) {
  // Reading may wait for the user to allow access: never on the main thread.
  std::shared_ptr<APIKeys> keys = d_.keys;
  // The job holds its own share of the key store, so the store lives as long as the read does. The
  // key found takes the same check as a typed one; none or an empty one ends in the notice.
  d_.pool.run(
      d_.main, [keys] { return keys->readLegacyClaudeKey(); },
      [this, provider, model = std::move(model),
       onSaved = std::move(onSaved)](std::optional<std::string> key) {
        if (key && !key->empty()) {
          verify(provider, *key, model, onSaved);
          return;
        }
        show(notice("penwise 키를 읽지 못했습니다.",
                    "키체인 허용 창에서 허용을 눌러야 가져올 수 있습니다."));
      });
}

// The callback runs for a no as well: index 1 ("취소") and -1 (closed) both give false.
void APIKeyPrompt::confirm(std::string title, std::string text, std::function<void(bool)> yes) {
  d_.alerts.present({std::move(title), std::move(text), {"저장", "취소"}, {}},
                    [yes = std::move(yes)](AlertAnswer answer) { yes(answer.button == 0); });
}

void APIKeyPrompt::show(Alert alert) { d_.alerts.present(std::move(alert), [](AlertAnswer) {}); }

}  // namespace sorim
