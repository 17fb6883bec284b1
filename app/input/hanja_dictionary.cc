/*
 * Answers Hanja and symbol lookups from libhangul tables and loads those tables once, in the
 * background. A lookup passes its text to libhangul and copies the returned list into entries that
 * own their strings. The loader moves from notLoaded to loading and ends in ready or missing, both
 * final. Callers that arrive before the end wait in a list, which the completion empties after it
 * has set the result.
 */
#include "app/input/hanja_dictionary.h"

#include <hangul.h>

#include <system_error>
#include <utility>

namespace sorim {
namespace {

// Takes ownership of the list and frees it, so a caller must not use it afterwards. The strings
// are copied first because the list's pointers do not outlive it.
std::vector<HanjaEntry> entriesOf(HanjaList* list) {
  std::vector<HanjaEntry> out;
  if (list == nullptr) return out;
  const int n = hanja_list_get_size(list);
  out.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    const auto at = static_cast<unsigned>(i);
    const char* key = hanja_list_get_nth_key(list, at);
    const char* value = hanja_list_get_nth_value(list, at);
    const char* comment = hanja_list_get_nth_comment(list, at);
    // An entry without a value has nothing to insert. A null key or comment becomes "", since a
    // std::string cannot be built from null.
    if (value == nullptr || *value == '\0') continue;
    out.push_back({key ? key : "", value, comment ? comment : ""});
  }
  hanja_list_delete(list);
  return out;
}

}  // namespace

struct LibhangulHanjaDictionary::Tables {
  HanjaTable* hanja = nullptr;
  HanjaTable* symbols = nullptr;
  ~Tables() {
    if (hanja) hanja_table_delete(hanja);
    if (symbols) hanja_table_delete(symbols);
  }
};

std::filesystem::path LibhangulHanjaDictionary::defaultFolder() {
  return "/usr/share/libhangul/hanja";
}

std::unique_ptr<LibhangulHanjaDictionary> LibhangulHanjaDictionary::load(
    const std::filesystem::path& folder) {
  auto tables = std::make_unique<Tables>();
  tables->hanja = hanja_table_load((folder / "hanja.txt").c_str());
  if (tables->hanja == nullptr) return nullptr;
  tables->symbols = hanja_table_load((folder / "mssymbol.txt").c_str());
  // The constructor is private, so make_unique cannot call it.
  return std::unique_ptr<LibhangulHanjaDictionary>(new LibhangulHanjaDictionary(std::move(tables)));
}

LibhangulHanjaDictionary::LibhangulHanjaDictionary(std::unique_ptr<Tables> tables)
    : tables_(std::move(tables)) {}

// Defaulted here, where Tables is complete, as unique_ptr needs to delete it.
LibhangulHanjaDictionary::~LibhangulHanjaDictionary() = default;

std::vector<HanjaEntry> LibhangulHanjaDictionary::prefixMatches(std::string_view text) const {
  if (text.empty()) return {};
  // The copy adds the terminating zero that a string_view does not promise.
  return entriesOf(hanja_table_match_prefix(tables_->hanja, std::string(text).c_str()));
}

std::vector<HanjaEntry> LibhangulHanjaDictionary::exactMatches(std::string_view text) const {
  if (text.empty()) return {};
  return entriesOf(hanja_table_match_exact(tables_->hanja, std::string(text).c_str()));
}

std::vector<HanjaEntry> LibhangulHanjaDictionary::symbols(std::string_view jamo) const {
  if (jamo.empty() || tables_->symbols == nullptr) return {};
  return entriesOf(hanja_table_match_exact(tables_->symbols, std::string(jamo).c_str()));
}

HanjaTables::HanjaTables(platform::MainQueue& main, platform::ThreadPool& pool, Loader loader,
                         Present present)
    : main_(main), pool_(pool), loader_(std::move(loader)), present_(std::move(present)) {}

std::unique_ptr<HanjaTables> HanjaTables::fromFolder(platform::MainQueue& main,
                                                     platform::ThreadPool& pool,
                                                     std::filesystem::path folder) {
  return std::make_unique<HanjaTables>(
      main, pool,
      [folder] { return std::unique_ptr<HanjaDictionary>(LibhangulHanjaDictionary::load(folder)); },
      [folder] {
        std::error_code error;
        // With the error code, an unreadable path counts as absent instead of throwing.
        return std::filesystem::is_regular_file(folder / "hanja.txt", error);
      });
}

bool HanjaTables::request(std::function<void()> done) {
  Shared& shared = *shared_;
  if (shared.state == State::ready) return true;
  // Checked only before the first load; missing then stays, so data installed later is not noticed
  // by this object.
  if (shared.state == State::notLoaded && present_ && !present_()) shared.state = State::missing;
  if (shared.state == State::missing) return false;
  if (done) shared.waiting.push_back(std::move(done));
  if (shared.state == State::loading) return true;
  shared.state = State::loading;
  std::weak_ptr<Shared> weak = shared_;
  // The worker gets its own copy of the loader and never touches this object, which may be gone by
  // then.
  pool_.run(
      main_, [loader = loader_] { return std::shared_ptr<HanjaDictionary>(loader()); },
      [weak](std::shared_ptr<HanjaDictionary> loaded) {
        auto tables = weak.lock();
        if (!tables) return;
        tables->state = loaded ? State::ready : State::missing;
        tables->dictionary = std::move(loaded);
        // State and dictionary are set before this, so a callback sees the outcome. The list is
        // emptied first, so each callback runs once.
        for (auto& waiting : std::exchange(tables->waiting, {})) waiting();
      });
  return true;
}

}  // namespace sorim
