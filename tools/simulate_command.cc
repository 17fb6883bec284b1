// sorim-engine simulate FILE [--json] [--report FILE.html] [--plain] [--no-code-protection]
// [--no-ADDITION...]: types every line of a corpus through a fresh sentence buffer (or, without
// code protection, a typing session) and reports the words that came out wrong.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "engine/langid/engine.h"
#include "engine/simulation/simulation.h"
#include "text/split.h"
#include "text/utf8.h"
#include "tools/commands.h"

namespace sorim::tools {
namespace {

// Totals over the simulated lines. simulate() fills them after the worker threads have finished,
// and the text, JSON and HTML outputs all read the same figures.
struct Summary {
  size_t lines = 0;
  size_t words = 0;
  size_t wrong = 0;
  size_t linesRight = 0;
  size_t flickered = 0;
  double seconds = 0;
  // A fraction from 0 to 1 when wrong does not exceed words: 3 wrong out of 200 gives 0.985. No
  // words counts as fully accurate, which also avoids dividing by zero.
  double accuracy() const { return words == 0 ? 1.0 : 1.0 - double(wrong) / double(words); }
};

// Works byte by byte, which suits UTF-8: the bytes of multi-byte characters are all 0x80 or above
// and never match a case.
std::string htmlEscape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// The line's words with those that differ from the other side marked.
std::string markedLine(const std::string& line, const std::string& other) {
  const auto mine = text::split(line, ' ');
  const auto theirs = text::split(other, ' ');
  std::string out;
  for (size_t i = 0; i < mine.size(); ++i) {
    if (i > 0) out += ' ';
    // Words are compared by position, so differing word counts mark the whole line, as the
    // positions no longer pair up. "a b c" against "a x c" marks only b; against "a bc" it marks
    // all three words.
    const bool differs = mine.size() != theirs.size() || mine[i] != theirs[i];
    out += differs ? "<mark>" + htmlEscape(mine[i]) + "</mark>" : htmlEscape(mine[i]);
  }
  return out;
}

// numbers and results run in parallel: entry i of both belongs to the same corpus line. Returns
// false when the file cannot be opened or the stream has failed by the end.
bool writeReport(const std::string& path, const std::string& corpus, const Summary& summary,
                 const std::vector<size_t>& numbers,
                 const std::vector<Simulation::SimulatedLine>& results) {
  std::map<std::pair<std::string, std::string>, int> confusions;
  for (const auto& r : results)
    for (const auto& pair : r.wrongWords) ++confusions[pair];
  // A map cannot be ordered by its values, so the counts are copied into a vector for ranking.
  std::vector<std::pair<int, std::pair<std::string, std::string>>> ranked;
  for (const auto& [pair, count] : confusions) ranked.push_back({count, pair});
  // The map delivers the pairs in string order and a stable sort keeps that order among equal
  // counts, so the table does not vary between runs with the same results.
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });

  std::ofstream out(path);
  if (!out) return false;
  char accuracy[32];
  std::snprintf(accuracy, sizeof accuracy, "%.2f%%", summary.accuracy() * 100);
  out << "<!doctype html>\n<html lang=\"ko\"><head><meta charset=\"utf-8\">\n"
      << "<title>sorim 시뮬레이션: " << htmlEscape(corpus) << "</title>\n<style>\n"
      << "body{font-family:sans-serif;margin:2em auto;max-width:70em;color:#222}\n"
      << ".figures{display:flex;gap:1em;flex-wrap:wrap}\n"
      << ".figure{border:1px solid #ddd;border-radius:8px;padding:.8em 1.2em;min-width:8em}\n"
      << ".figure b{display:block;font-size:1.6em}\n"
      << "table{border-collapse:collapse;margin:1em 0}td,th{border-bottom:1px solid #eee;"
      << "padding:.3em .8em;text-align:left;vertical-align:top}\n"
      << "mark{background:#ffe08a}.got mark{background:#ffb3b3}.num{color:#888}\n"
      << "</style></head><body>\n<h1>sorim 시뮬레이션</h1>\n<p>" << htmlEscape(corpus)
      << "</p>\n<div class=\"figures\">\n"
      << "<div class=\"figure\"><b>" << accuracy << "</b>단어 정확도</div>\n"
      << "<div class=\"figure\"><b>" << summary.wrong << "</b>틀린 단어 / " << summary.words
      << "</div>\n<div class=\"figure\"><b>" << summary.linesRight << "</b>완전히 맞은 줄 / "
      << summary.lines << "</div>\n<div class=\"figure\"><b>" << summary.flickered
      << "</b>깜빡인 단어</div>\n</div>\n";
  out << "<h2>자주 틀린 단어</h2>\n<table><tr><th>횟수</th><th>의도</th><th>결과</th></tr>\n";
  // The table stops at the 40 most frequent pairs; the table of wrong lines after it has no such
  // limit.
  for (size_t i = 0; i < ranked.size() && i < 40; ++i) {
    out << "<tr><td>" << ranked[i].first << "</td><td>" << htmlEscape(ranked[i].second.first)
        << "</td><td>" << htmlEscape(ranked[i].second.second) << "</td></tr>\n";
  }
  out << "</table>\n<h2>틀린 줄</h2>\n<table><tr><th>줄</th><th>의도 / 결과</th></tr>\n";
  for (size_t i = 0; i < results.size(); ++i) {
    const auto& r = results[i];
    if (r.wrongWords.empty()) continue;
    // Called twice with the sides swapped, so that the intended line and the committed one each
    // mark their own words.
    out << "<tr><td class=\"num\">" << numbers[i] << "</td><td>" << markedLine(r.intended, r.got)
        << "<br><span class=\"got\">" << markedLine(r.got, r.intended) << "</span></td></tr>\n";
  }
  out << "</table>\n</body></html>\n";
  // Stream error flags stay set once raised, so one test here catches failures raised by the
  // earlier writes.
  return static_cast<bool>(out);
}

}  // namespace

// Parses the options, reads and filters the file, runs the lines on several threads, then reports
// from this thread alone. Usage errors return 2, and an unreadable file returns 1 at once. A bad
// word list or a skipped line only sets the status to 1, and the run goes on with what is left.
int simulate(const std::vector<std::string>& args) {
  bool json = false, plain = false, noCodeProtection = false;
  std::optional<std::string> reportPath;
  // Each addition of the classifier, and the flag that switches it off.
  IntentClassifier::Additions additions;
  // The pointers to members let one table drive both the flag registration and the switching off.
  // An entry's position also indexes switchedOff and additionHelp, so a new addition needs its
  // help text at the same position there.
  const std::pair<bool IntentClassifier::Additions::*, const char*> additionNames[] = {
      {&IntentClassifier::Additions::loneCapital, "lone-capital"},
      {&IntentClassifier::Additions::syllablePrefix, "syllable-prefix"},
      {&IntentClassifier::Additions::capitalisedName, "capitalised-name"},
      {&IntentClassifier::Additions::afterDigits, "after-digits"},
      {&IntentClassifier::Additions::meaningfulShift, "meaningful-shift"},
      {&IntentClassifier::Additions::shortTail, "short-tail"},
      {&IntentClassifier::Additions::koreanLookAhead, "korean-look-ahead"},
      {&IntentClassifier::Additions::knownWordParticle, "known-word-particle"},
      {&IntentClassifier::Additions::koreanCompound, "korean-compound"},
  };
  // Kept apart from additions because --plain replaces that whole set after parsing; these
  // switches are applied on top of it.
  bool switchedOff[std::size(additionNames)] = {};

  OptionParser options;
  options.flag("json", json,
               "print only the summary, as one JSON object, on standard output;\n"
               "the wrong words and the text summary go to standard error");
  options.value("report", "F", reportPath,
                "also write an HTML report of the wrong words and lines to F");
  options.flag("plain", plain,
               "the plain scores: every addition below off, and no code protection");
  options.flag("no-code-protection", noCodeProtection,
               "type each line straight through a typing session: no code protection\n"
               "(addresses, paths and file names are read like words)");
  const char* additionHelp[] = {
      "no English part of a single capital (A반, 3D로)",
      "no extra cost for English letters that type whole\n"
      "syllables before Korean (내가태어나기도)",
      "no bonus for a capitalised name before Korean (Dockerdp)",
      "a word straight after digits is read like any other",
      "no extra cost for English after Korean that holds a Shift\n"
      "meaningful in Korean (이건또)",
      "no extra cost for a two-key English word after Korean that\n"
      "types one syllable (기억하는데애)",
      "a Korean word after a word that waited counts as much as\n"
      "an English one (check 해 주세요)",
      "no bonus for an English word and a particle in place of a run\n"
      "that is no English word (array만)",
      "a run is never read as two Korean words typed without the\n"
      "space between them (다떠나서)",
  };
  // Checks only that the two tables are equally long; keeping them in the same order is up to
  // whoever edits them.
  static_assert(std::size(additionHelp) == std::size(additionNames));
  // The flag is built from the table, so "lone-capital" becomes --no-lone-capital.
  for (size_t i = 0; i < std::size(additionNames); ++i)
    options.flag(std::string("no-") + additionNames[i].second, switchedOff[i], additionHelp[i]);

  const auto parsed = options.parse(args);
  if (!parsed.error.empty()) return usageError(parsed.error);
  if (parsed.help) {
    return printHelp(
        "simulate FILE [--json] [--report FILE.html] [--plain] [--no-code-protection]\n"
        "                                  [--no-ADDITION...]",
        "Types every line of a corpus (UTF-8 text, one sentence per line; empty lines and\n"
        "lines starting with # are skipped) through a fresh sentence buffer and typing\n"
        "session, key by key as the input method would (code protection on), and compares\n"
        "what is committed with the line. Prints each\n"
        "wrong word as LINE: intended -> committed, then a summary: lines, words, wrong\n"
        "words, word accuracy, lines fully right and flickered words.\n"
        "A flickered word is one whose reading on screen went back, while it was typed, to a\n"
        "reading it had shown before (Korean, then English, then Korean again); a single\n"
        "change of reading is no flicker.\n"
        "Lines that are not valid UTF-8 are reported on standard error and skipped.\n",
        options, listsLocation());
  }
  // The argument count is checked only after the help has been handled, so --help works without a
  // FILE.
  if (parsed.arguments.size() > 1) return usageError("unexpected argument: " + parsed.arguments[1]);
  if (parsed.arguments.empty()) return usageError("simulate needs a FILE");
  const std::string& file = parsed.arguments[0];
  // The starting set comes first, and the loop after it can only switch additions off. The order
  // of flags on the command line therefore does not matter.
  if (plain) additions = IntentClassifier::Additions::none();
  for (size_t i = 0; i < std::size(additionNames); ++i)
    if (switchedOff[i]) additions.*additionNames[i].first = false;
  std::error_code error;
  // Opening a directory as a stream can succeed on some platforms and fail only on reading, so it
  // is ruled out first. The error_code overload does not throw; a missing file yields false here
  // and is reported by the failed open.
  if (std::filesystem::is_directory(file, error)) {
    std::cerr << "sorim-engine: cannot read " << file << ": it is a directory\n";
    return 1;
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::cerr << "sorim-engine: cannot read " << file << ": " << std::strerror(errno) << "\n";
    return 1;
  }
  // istream::read turns a read error into badbit (an istreambuf_iterator would throw).
  std::string contents;
  char chunk[1 << 16];
  // The last, short read sets failbit, yet gcount() still says how many bytes arrived. A
  // 100000-byte file comes as 65536 bytes, then 34464 with the stream failed, and the next read
  // yields 0 and ends the loop.
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0)
    contents.append(chunk, static_cast<size_t>(in.gcount()));
  if (in.bad()) {
    std::cerr << "sorim-engine: cannot read " << file << "\n";
    return 1;
  }

  // The corpus lines with their line numbers in the file; lines that are not UTF-8 are said
  // and left out of every figure.
  int status = loadWordLists() ? 0 : 1;
  // corpus and numbers grow together, one entry each per accepted line, so that an index into the
  // results leads back to the line in the file.
  std::vector<std::string> corpus;
  std::vector<size_t> numbers;
  size_t skipped = 0;
  text::forEachLine(contents, [&](std::string_view line, size_t number) {
    // Empty lines and comments leave before the checks, so they neither count as skipped nor
    // change the exit status. They still use up a line number.
    if (line.empty() || line.front() == '#') return;
    if (!utf8::isValid(line)) {
      std::cerr << "sorim-engine: " << file << ":" << number << ": not valid UTF-8, skipped\n";
      ++skipped;
      status = 1;
      return;
    }
    // A control character (a NUL from a binary file) is not text anyone types.
    for (size_t i = 0; i < line.size(); ++i) {
      const auto byte = static_cast<unsigned char>(line[i]);
      // Tab is allowed, and so is CR, because forEachLine splits at LF only and leaves the CR of a
      // CR LF file on the line. Testing single bytes is enough, as no byte of a multi-byte UTF-8
      // character falls in these ranges.
      if ((byte < 0x20 && byte != '\t' && byte != '\r') || byte == 0x7F) {
        char code[16];
        std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(byte));
        // The column counts bytes from 1: a control character right after "가" is reported at
        // column 4.
        std::cerr << "sorim-engine: " << file << ":" << number << ", column " << i + 1
                  << ": control character " << code << " is not a key, line skipped\n";
        ++skipped;
        status = 1;
        return;
      }
    }
    corpus.emplace_back(line);
    numbers.push_back(number);
  });

  const auto began = std::chrono::steady_clock::now();
  IntentClassifier classifier = Engine::classifier();
  // Set on the local object before any thread starts; the workers share this one classifier by
  // reference.
  classifier.additions = additions;
  // Sized in advance so that each worker writes to its own element without a lock and the vector
  // never reallocates while threads run. It also keeps the results in corpus order.
  std::vector<Simulation::SimulatedLine> results(corpus.size());
  // next hands out line indexes and done counts finished lines; they differ while lines are in
  // progress.
  std::atomic<size_t> next{0}, done{0};
  // The bar redraws itself with a carriage return, which would clutter a log, so it appears only
  // when standard error is a terminal.
  const bool progress = isatty(STDERR_FILENO);
  std::mutex progressMutex;
  auto worker = [&] {
    // fetch_add gives every index to exactly one worker, and a worker stops at its first index
    // past the end. Slow lines thus hold up one thread, not a fixed share of the corpus.
    for (size_t i; (i = next.fetch_add(1)) < corpus.size();) {
      results[i] = Simulation::run(corpus[i], classifier, !plain && !noCodeProtection);
      // The value comes from the increment itself, so each worker sees a different count and just
      // one of them sees the total.
      const size_t finished = ++done;
      // Redraws after every 25th line and after the last: for 60 lines, at 25, 50 and 60.
      if (progress && (finished % 25 == 0 || finished == corpus.size())) {
        std::lock_guard lock(progressMutex);
        const int width = 40;
        // Multiplying before dividing keeps the integer result useful: 50 of 200 lines gives 40 *
        // 50 / 200 = 10 marks and 30 dots.
        const int filled = static_cast<int>(width * finished / corpus.size());
        std::fprintf(stderr, "\r[%s%s] %zu/%zu", std::string(filled, '#').c_str(),
                     std::string(width - filled, '.').c_str(), finished, corpus.size());
      }
    }
  };
  // hardware_concurrency() may return 0 when the number is unknown; the outer max still leaves one
  // thread. The upper limit is 8.
  const unsigned threads = std::max(1u, std::min(std::thread::hardware_concurrency(), 8u));
  std::vector<std::thread> pool;
  // Starts at 1 because the calling thread works too; with a single thread the pool stays empty.
  for (unsigned t = 1; t < threads; ++t) pool.emplace_back(worker);
  worker();
  // All threads must be joined before results is read: the join is what makes their writes visible
  // here.
  for (auto& t : pool) t.join();
  if (progress && !corpus.empty()) std::fprintf(stderr, "\n");

  Summary summary;
  // Covers the copying of the classifier and the simulation, but not reading the file or loading
  // the word lists.
  summary.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  // The text output: on standard output, or on standard error when standard output carries JSON.
  std::ostream& text = json ? std::cerr : std::cout;
  // Runs in index order, so wrong words are printed in file order whichever thread finished first.
  for (size_t i = 0; i < results.size(); ++i) {
    const auto& r = results[i];
    ++summary.lines;
    summary.words += static_cast<size_t>(r.wordCount);
    summary.wrong += r.wrongWords.size();
    summary.flickered += r.flickered.size();
    // A line with flickered words still counts as right when what was committed has no wrong word.
    if (r.wrongWords.empty()) ++summary.linesRight;
    for (const auto& [intended, got] : r.wrongWords)
      text << numbers[i] << ": " << intended << " → " << got << '\n';
  }
  char line[256];
  // With no lines both percentages read as 100 instead of dividing by zero.
  std::snprintf(line, sizeof line,
                "lines %zu, words %zu, wrong words %zu, word accuracy %.2f%%, lines fully right "
                "%zu (%.1f%%), flickered words %zu, %.2f s",
                summary.lines, summary.words, summary.wrong, summary.accuracy() * 100,
                summary.linesRight,
                summary.lines ? 100.0 * double(summary.linesRight) / double(summary.lines) : 100.0,
                summary.flickered, summary.seconds);
  text << line;
  if (skipped > 0) text << ", " << skipped << " lines skipped (not UTF-8)";
  text << '\n';
  // ordered_json keeps the keys in the order written here. Rounding scales up and back: 0.98765432
  // becomes 987654 and then 0.987654.
  if (json) {
    // The accuracy to six decimals and the time to milliseconds, as the text says them.
    const nlohmann::ordered_json figures = {
        {"corpus", file},
        {"lines", summary.lines},
        {"words", summary.words},
        {"wrong", summary.wrong},
        {"accuracy", std::round(summary.accuracy() * 1e6) / 1e6},
        {"linesRight", summary.linesRight},
        {"flickered", summary.flickered},
        {"skipped", skipped},
        {"seconds", std::round(summary.seconds * 1e3) / 1e3},
    };
    // A file name that is not UTF-8 is shown with U+FFFD where it is not.
    std::cout << figures.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
              << '\n';
  }
  // The report comes last, so the figures have already been printed if writing it fails; that
  // failure returns 1 whatever status holds.
  if (reportPath && !writeReport(*reportPath, file, summary, numbers, results)) {
    std::cerr << "sorim-engine: cannot write " << *reportPath << "\n";
    return 1;
  }
  return status;
}

}  // namespace sorim::tools
