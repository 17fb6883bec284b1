// The API key prompt: the user pastes a cloud provider's key, which is checked against the
// provider on a background thread and stored only when the provider accepts it (or, when the
// provider cannot be reached, when the user agrees to store it unchecked). It also deletes a
// stored key and, for Claude, imports the key an earlier companion tool stored.
// Example: prompt.run(CloudProvider::gemini, onSaved) with "AIzaSy…" on the clipboard opens
// with the field filled; a key the provider rejects ends in "키를 저장하지 않았습니다.".
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/windows/alert.h"
#include "platform/defaults_store.h"
#include "platform/dispatch.h"
#include "platform/keychain.h"
#include "spell/api_key_store.h"
#include "spell/cloud_corrector.h"

namespace sorim {

// Checks a key against its provider (CloudCorrector::check); blocking, run off the main thread.
using KeyChecker = std::function<APIKeyCheck(CloudProvider provider, const std::string& key,
                                             const std::string& model, double timeoutSeconds)>;

// The clipboard text to put into the key field: the text trimmed of whitespace and line breaks,
// when it starts with the placeholder without its ellipsis, holds no space and no line feed and
// is at most 300 characters long; none otherwise.
std::optional<std::string> keyFromClipboard(std::string_view placeholder,
                                            const std::optional<std::string>& clipboard);

class APIKeyPrompt {
 public:
  static constexpr double kCheckTimeout = 8;  // seconds
  static constexpr size_t kMaxClipboardKey = 300;

  struct Dependencies {
    AlertPresenter& alerts;
    std::shared_ptr<APIKeys> keys;
    // The keychain the keys live in (whether a provider's item exists).
    std::shared_ptr<platform::Keychain> keychain;
    platform::DefaultsStore& defaults;
    KeyChecker check;
    platform::MainQueue& main;
    platform::ThreadPool& pool;
  };

  // Everything referenced must outlive the prompt and every check it starts.
  explicit APIKeyPrompt(Dependencies dependencies);

  // Opens the prompt for the provider and returns at once. onSaved runs on the main thread
  // after a key has been stored; onClosed when the prompt itself has been dismissed (the check
  // and the storing may follow later). Either may be empty.
  void run(CloudProvider provider, std::function<void()> onSaved,
           std::function<void()> onClosed = {});

  // The prompt as shown for the provider: its texts, buttons and the field's initial text.
  Alert prompt(CloudProvider provider, const std::string& clipboardKey) const;

 private:
  void verify(CloudProvider provider, std::string key, std::string model,
              std::function<void()> onSaved);
  void save(CloudProvider provider, const std::string& key, const std::function<void()>& onSaved);
  void importLegacyKey(CloudProvider provider, std::string model, std::function<void()> onSaved);
  // A two-button question "저장" / "취소"; yes(true) when "저장" was chosen.
  void confirm(std::string title, std::string text, std::function<void(bool)> yes);
  void show(Alert alert);

  Dependencies d_;
};

}  // namespace sorim
