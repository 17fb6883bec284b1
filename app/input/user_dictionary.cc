#include "app/input/user_dictionary.h"

#include <algorithm>
#include <cstring>
#include <system_error>

#include "app/input/user_words.h"
#include "platform/workspace.h"

namespace sorim {
namespace {

// When learned words found the dictionary locked by another process.
constexpr double kSaveRetrySeconds = 0.5;

}  // namespace

void UserDictionary::load() {
  // The dictionary file is the lasting store, read again only when it changed. When it exists
  // but cannot be read, it is never replaced: learned words stay in memory (and in the session)
  // until it can be read again.
  const auto& file = context_.userWordsFile;
  if (!loaded_) UserWords::removeStaleTemporaries(file);
  if (loaded_ && platform::stampOf(file) == stamp_) return;
  UserWords::Contents contents = UserWords::read(file);
  loaded_ = true;
  stamp_ = contents.stamp;
  for (const auto& word : unsavedWords_) contents.lexicon.add(word);
  session_.buffer.session().setUserLexicon(std::move(contents.lexicon));
  if (contents.status != UserWords::ReadStatus::unreadable) save({});
}

void UserDictionary::saveLearned() {
  std::vector<std::string> learned = session_.buffer.session().drainLearned();
  if (!learned.empty()) save(std::move(learned));
}

void UserDictionary::save(std::vector<std::string> learned) {
  const bool first = unsavedWords_.empty();
  for (auto& word : learned) {
    if (std::find(unsavedWords_.begin(), unsavedWords_.end(), word) == unsavedWords_.end()) {
      unsavedWords_.push_back(std::move(word));
    }
  }
  if (unsavedWords_.empty()) return;
  const auto& file = context_.userWordsFile;
  // A key press never waits for another process's lock: the words are tried again shortly.
  UserWords::AddResult result = UserWords::addWords(file, unsavedWords_, stamp_, 0);
  if (!result.saved) {
    // Kept for the next attempt; the session already knows the words.
    if (first && result.status == UserWords::ReadStatus::unreadable) {
      context_.log.write("Sorim: 사용자 사전 파일을 읽을 수 없어 배운 단어를 저장하지 않았습니다: " +
                         file.string());
    } else if (result.error != 0 && !context_.userWordsSaveFailureTold) {
      context_.userWordsSaveFailureTold = true;
      context_.log.write("Sorim: 사용자 사전에 쓸 수 없어 배운 단어를 저장하지 못합니다 (" +
                         std::string(std::strerror(result.error)) + "): " + file.string());
    }
    if (result.lockBusy && !retryScheduled_) {
      retryScheduled_ = true;
      context_.main.asyncAfter(kSaveRetrySeconds, session_.whileAlive([this] {
        retryScheduled_ = false;
        save({});
      }));
    }
    return;
  }
  unsavedWords_.clear();
  stamp_ = result.stamp;
  if (result.lexicon) session_.buffer.session().setUserLexicon(std::move(*result.lexicon));
}

void UserDictionary::open() {
  const auto& file = context_.userWordsFile;
  std::error_code error;
  if (!std::filesystem::exists(file, error) &&
      !UserWords::save(session_.buffer.session().userLexicon(), file)) {
    context_.log.write("Sorim: 사용자 사전 파일을 만들지 못했습니다: " + file.string());
    return;
  }
  if (!context_.workspace || !context_.workspace->open(file)) {
    context_.log.write("Sorim: 사용자 사전 파일을 열지 못했습니다: " + file.string());
  }
}

}  // namespace sorim
