#include "engine/typing/sentence_buffer.h"

#include <algorithm>
#include <cctype>

#include "engine/hangul/dubeolsik.h"
#include "engine/hangul/hangul_composer.h"
#include "engine/langid/intent_classifier.h"
#include "text/unicode.h"
#include "text/utf8.h"

namespace sorim {

namespace {

bool isAsciiDigit(std::string_view character) {
  return character.size() == 1 && character[0] >= '0' && character[0] <= '9';
}

}  // namespace

SentenceBuffer::SentenceBuffer(TypingSession session) : session_(std::move(session)) {}

void SentenceBuffer::insertedOutside(std::string_view character) {
  if (isEmpty()) session_.setAfterDigits(isAsciiDigit(character));
}

const std::set<std::string, std::less<>>& SentenceBuffer::codeSuffixes() {
  static const std::set<std::string, std::less<>> suffixes = {
      "com", "net",  "org",  "kr",  "io",   "ai",   "dev",   "app",  "co",   "me",   "so",
      "xyz", "gg",   "tv",   "info", "biz", "edu",  "gov",   "us",   "jp",   "uk",   "de",
      "sh",  "ly",   "to",   "cloud", "page", "site", "md",  "txt",  "swift", "py",  "js",
      "ts",  "tsx",  "jsx",  "json", "html", "css", "pdf",   "png",  "jpg",  "jpeg", "gif",
      "svg", "zip",  "yml",  "yaml", "toml", "csv", "xlsx",  "docx", "pptx", "sql",  "go",
      "rs",  "java", "kt",   "rb",   "php",  "c",   "h",     "cpp",
  };
  return suffixes;
}

bool SentenceBuffer::looksLikeCode(std::string_view raw, bool final, bool identifiers) {
  // One user-perceived character at a time: a letter written with a combining accent (e and
  // U+0301) is a letter before "@", "_" or ".", as a precomposed one is.
  const std::vector<std::string_view> chars = unicode::graphemes(raw);
  auto is = [&](size_t i, char c) { return chars[i].size() == 1 && chars[i][0] == c; };
  auto letterOrNumberAt = [&](size_t i) {
    size_t j = 0;
    const auto base = utf8::next(chars[i], j);
    return base && unicode::isLetterOrNumber(*base);
  };

  for (size_t i = 0; i < chars.size(); ++i) {
    if (!is(i, '@')) continue;
    if (i > 0 && letterOrNumberAt(i - 1)) return true;
    break;  // only the first "@" tells
  }
  if (raw.find("://") != std::string_view::npos) return true;
  const std::string lower = lowercased(raw);
  if (lower.starts_with("www.") || raw.starts_with("/") || raw.starts_with("~/") ||
      raw.starts_with("./"))
    return true;
  for (size_t i = 1; identifiers && i + 1 < chars.size(); ++i) {
    if (is(i, '_') && letterOrNumberAt(i - 1) && letterOrNumberAt(i + 1)) return true;
  }
  if (final) {
    for (size_t dot = chars.size(); dot-- > 1;) {
      if (!is(dot, '.')) continue;
      if (!letterOrNumberAt(dot - 1)) break;
      const auto after = raw.substr(static_cast<size_t>(chars[dot].data() - raw.data()) + 1);
      const std::string suffix = lowercased(after);
      if (!suffix.empty() && codeSuffixes().count(suffix)) return true;
      break;  // only the last "." tells
    }
  }
  return false;
}

std::optional<std::string_view> SentenceBuffer::particleAfterDottedName(
    std::string_view raw, const IntentClassifier& classifier) {
  const size_t dot = raw.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 >= raw.size()) return std::nullopt;
  const auto before = static_cast<unsigned char>(raw[dot - 1]);
  if (!std::isalnum(before)) return std::nullopt;
  const std::string_view after = raw.substr(dot + 1);
  if (!std::all_of(after.begin(), after.end(), [](char c) {
        return std::isalpha(static_cast<unsigned char>(c));
      }))
    return std::nullopt;
  const std::string lower = lowercased(after);
  // The longest suffix first: "com" before "co".
  for (size_t length = std::min<size_t>(lower.size() - 1, 5); length >= 1; --length) {
    const std::string_view suffix = std::string_view(lower).substr(0, length);
    if (!codeSuffixes().count(suffix)) continue;
    if (IntentClassifier::brokenCount(after.substr(0, length), true) == 0) continue;
    const std::string_view particle = after.substr(length);
    if (IntentClassifier::brokenCount(particle, true) != 0) continue;
    if (!classifier.koreanSuffix.wordMass(Dubeolsik::normalizeKeys(particle))) continue;
    return particle;
  }
  return std::nullopt;
}

void SentenceBuffer::checkForCode(bool final) {
  if (!protectCode_ || codeToken_) return;
  // A token of letters alone matches no rule: spare the per-key copy of a long word.
  if (token_.empty() && std::all_of(session_.keys().begin(), session_.keys().end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      }))
    return;
  // While typing, a long token is judged by its newest pieces: its start was judged when it was
  // short, and what a key adds can only complete a rule at the end. The whole token is judged
  // once, when it ends.
  const size_t first =
      !final && token_.size() > kCheckedPieces ? token_.size() - kRecheckedPieces : 0;
  // A window starts after a space, so the rules about a token's start do not fire inside it.
  std::string raw = first > 0 ? " " : "";
  for (size_t i = first; i < token_.size(); ++i) raw += token_[i].raw();
  raw += session_.keys();
  if (!looksLikeCode(raw, final)) return;
  if (allWordsKorean() && !looksLikeCode(raw, final, false)) return;
  codeToken_ = true;
  for (auto& piece : token_) {
    if (piece.isWord) piece.text = piece.keys;
  }
  if (!session_.keys().empty()) session_.force(Intent::english);
}

bool SentenceBuffer::allWordsKorean() const {
  const auto hasLatin = [](std::string_view text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return std::isalpha(static_cast<unsigned char>(c)); });
  };
  for (const auto& piece : token_) {
    if (piece.isWord && hasLatin(piece.text)) return false;
  }
  if (session_.keys().empty()) return true;
  const auto segments = session_.segments();
  return std::all_of(segments.begin(), segments.end(),
                     [](const Segment& s) { return s.language == Intent::korean; });
}

void SentenceBuffer::type(char32_t letter) {
  // A run of letters longer than any word is typed as words of about kMaxWordKeys keys, cut
  // where the session would cut it, so no syllable is torn (each word a piece of the token, so
  // code protection still sees the whole token).
  if (const auto cut = TypingSession::wordCut(session_.keys(), letter)) {
    const char carried = session_.keys().back();
    if (*cut == 1) session_.backspace();
    pushWord();
    if (*cut == 1) committed_ += session_.type(static_cast<unsigned char>(carried));
  }
  committed_ += session_.type(letter);
  if (codeToken_) {
    session_.force(Intent::english);
  } else if (token_.empty() || (session_.keys().size() == 1 && !token_.back().isWord)) {
    // A letter can complete a rule only right after a character that is not a letter ("a_b").
    checkForCode(false);
  }
  beforeCorrection_.reset();
}

void SentenceBuffer::pushWord() {
  auto parts = session_.commitParts();
  committed_ += parts.pending;
  if (parts.word.empty()) return;
  if (codeToken_) {
    token_.push_back({true, parts.keys, parts.keys});
  } else {
    token_.push_back({true, std::move(parts.keys), std::move(parts.word)});
  }
}

void SentenceBuffer::closeToken() {
  pushWord();
  checkForCode(true);
  if (protectCode_ && !codeToken_ && token_.size() >= 3 && token_.back().isWord) {
    // A dotted name with a particle (vuejs.org의; a word, a ".", a word at least): the name as
    // typed, the particle in Korean.
    std::string raw;
    for (const auto& piece : token_) raw += piece.raw();
    if (const auto particle = particleAfterDottedName(raw, session_.classifier())) {
      for (auto& piece : token_) {
        if (piece.isWord) piece.text = piece.keys;
      }
      Piece& last = token_.back();
      last.text = last.keys.substr(0, last.keys.size() - particle->size()) +
                  HangulComposer(*particle).text();
    }
  }
  for (const auto& piece : token_) committed_ += piece.text;
  token_.clear();
  codeToken_ = false;
}

void SentenceBuffer::space() {
  if (!token_.empty() || codeToken_) {
    closeToken();
    committed_ += ' ';
  } else {
    committed_ += session_.space().value_or(" ");
  }
  session_.setAfterDigits(false);
  beforeCorrection_.reset();
}

void SentenceBuffer::append(std::string_view character) {
  pushWord();
  session_.setAfterDigits(isAsciiDigit(character));
  token_.push_back({false, {}, std::string(character)});
  checkForCode(false);
  beforeCorrection_.reset();
}

void SentenceBuffer::replaceWord(std::string_view text) {
  if (session_.keys().empty()) return;
  committed_ += session_.commitParts().pending;
  session_.setAfterDigits(false);
  token_.push_back({false, {}, std::string(text)});
  beforeCorrection_.reset();
}

bool SentenceBuffer::backspace() {
  bool result = true;
  if (!session_.backspace()) {
    if (token_.empty()) {
      result = unicode::removeLastGrapheme(committed_);
    } else {
      Piece piece = std::move(token_.back());
      token_.pop_back();
      if (piece.isWord) {
        session_.resume(std::move(piece.keys));
        session_.backspace();
      }
      if (token_.empty() && session_.keys().empty()) codeToken_ = false;
    }
  }
  beforeCorrection_.reset();
  return result;
}

bool SentenceBuffer::undo() {
  if (beforeCorrection_) {
    committed_ = std::move(*beforeCorrection_);
    beforeCorrection_.reset();
    correctionDeclined_ = true;
    return true;
  }
  if (session_.toggle()) return true;
  if (!token_.empty() || !session_.undo()) return false;
  const UndoInfo undo = *session_.undo();
  const std::string tail = undo.text + undo.trailing;
  if (!committed_.ends_with(tail)) return false;
  committed_.erase(committed_.size() - tail.size());
  committed_ += undo.alternative + undo.trailing;
  session_.didUndo();
  return true;
}

std::string SentenceBuffer::sentenceForCorrection() {
  closeToken();
  chunk_.reset();
  return committed_;
}

bool SentenceBuffer::showCorrection(const std::string& corrected) {
  // A correction that differs only in normalisation (a decomposed 안녕) changes nothing the
  // user can see: it is no correction, and the committed bytes stay as typed.
  if (unicode::canonicallyEquivalent(corrected, committed_)) return false;
  beforeCorrection_ = committed_;
  committed_ = corrected;
  return true;
}

std::string SentenceBuffer::takeAll() {
  closeToken();
  std::string out = std::move(committed_);
  committed_.clear();
  beforeCorrection_.reset();
  correctionDeclined_ = false;
  chunk_.reset();
  return out;
}

std::string SentenceBuffer::takeCommitted() {
  std::string out = std::move(committed_);
  committed_.clear();
  beforeCorrection_.reset();
  return out;
}

std::optional<SentenceBuffer::Chunk> SentenceBuffer::startChunk(int minWords) {
  if (chunk_ || beforeCorrection_ || correctionDeclined_) return std::nullopt;
  if (!committed_.ends_with(' ')) return std::nullopt;
  int words = 0;
  bool inWord = false;
  for (char c : committed_) {
    if (c == ' ') {
      inWord = false;
    } else if (!inWord) {
      inWord = true;
      ++words;
    }
  }
  if (words < minWords) return std::nullopt;
  chunk_ = Chunk{++chunkCounter_, committed_};
  return chunk_;
}

std::optional<std::string> SentenceBuffer::finishChunk(int id,
                                                       const std::optional<std::string>& corrected) {
  if (!chunk_ || chunk_->id != id) return std::nullopt;
  const std::string text = std::move(chunk_->text);
  chunk_.reset();
  if (!committed_.starts_with(text)) return std::nullopt;
  committed_.erase(0, text.size());
  return corrected ? *corrected : text;
}

std::string SentenceBuffer::display() const {
  std::string out = committed_;
  for (const auto& piece : token_) out += piece.text;
  out += session_.display();
  return out;
}

bool SentenceBuffer::isEmpty() const {
  return committed_.empty() && token_.empty() && session_.isEmpty();
}

}  // namespace sorim
