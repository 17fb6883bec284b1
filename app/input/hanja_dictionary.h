// The tables the Hanja key converts with: an interface over what libhangul's Hanja table API
// answers, its implementation on libhangul's data files (hanja.txt, words by their Hangul
// reading; mssymbol.txt, symbols by compatibility jamo), and the process-wide loader that reads
// them once, on first use, off the main queue.
// Example: prefixMatches("대한민국은") lists 大韓民國 (reading 대한민국, meaning 대한민국) first,
// then the entries read 대한, then those read 대.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dispatch.h"

namespace sorim {

struct HanjaEntry {
  std::string reading;  // the Hangul it converts ("대한민국"), or the jamo of a symbol
  std::string value;    // "大韓民國", "★"
  std::string meaning;  // "대한민국", "클 대, 큰 대"; often empty
  bool operator==(const HanjaEntry&) const = default;
};

class HanjaDictionary {
 public:
  virtual ~HanjaDictionary() = default;
  // The entries whose reading starts the text, the longest reading first, in table order within
  // one reading.
  virtual std::vector<HanjaEntry> prefixMatches(std::string_view text) const = 0;
  // The entries whose reading is the text.
  virtual std::vector<HanjaEntry> exactMatches(std::string_view text) const = 0;
  // The symbols listed for a compatibility jamo ("ㅁ" -> "＃", "＆", …).
  virtual std::vector<HanjaEntry> symbols(std::string_view jamo) const = 0;
};

// libhangul's tables from a folder holding hanja.txt and mssymbol.txt.
class LibhangulHanjaDictionary : public HanjaDictionary {
 public:
  // Where Debian's libhangul-data puts them.
  static std::filesystem::path defaultFolder();
  // Reads both files; null when hanja.txt cannot be loaded (symbols are optional).
  static std::unique_ptr<LibhangulHanjaDictionary> load(const std::filesystem::path& folder);
  ~LibhangulHanjaDictionary() override;

  std::vector<HanjaEntry> prefixMatches(std::string_view text) const override;
  std::vector<HanjaEntry> exactMatches(std::string_view text) const override;
  std::vector<HanjaEntry> symbols(std::string_view jamo) const override;

 private:
  struct Tables;
  explicit LibhangulHanjaDictionary(std::unique_ptr<Tables> tables);
  std::unique_ptr<Tables> tables_;
};

// The dictionary every controller of the process shares, loaded at the first request. The
// loading runs on the pool; a request made meanwhile is answered when it ends.
class HanjaTables {
 public:
  // Loads the dictionary (off the main queue); null when the data cannot be read.
  using Loader = std::function<std::unique_ptr<HanjaDictionary>()>;
  // Whether the data is there at all, asked on the main queue before loading (a stat).
  using Present = std::function<bool()>;

  // The queue and the pool must outlive the tables' use; a load that ends after the tables are
  // gone is dropped.
  HanjaTables(platform::MainQueue& main, platform::ThreadPool& pool, Loader loader,
              Present present);
  // libhangul's files in the folder.
  static std::unique_ptr<HanjaTables> fromFolder(platform::MainQueue& main,
                                                 platform::ThreadPool& pool,
                                                 std::filesystem::path folder);

  enum class State { notLoaded, loading, ready, missing };
  State state() const { return shared_->state; }
  // The dictionary once ready; null otherwise.
  const HanjaDictionary* dictionary() const { return shared_->dictionary.get(); }
  // False when the data is known missing (no data file is missing without loading). Ready: true,
  // and `done` is not called. Otherwise loading starts unless it has, and `done` runs on the
  // main queue once the dictionary is ready or known missing.
  bool request(std::function<void()> done);
  // That the data is missing has been told to the user (once a process).
  bool missingTold = false;

 private:
  struct Shared {
    State state = State::notLoaded;
    std::shared_ptr<HanjaDictionary> dictionary;
    std::vector<std::function<void()>> waiting;
  };
  platform::MainQueue& main_;
  platform::ThreadPool& pool_;
  Loader loader_;
  Present present_;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace sorim
