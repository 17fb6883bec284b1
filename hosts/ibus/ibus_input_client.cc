/*
 * Carries the composition between the input controller and one IBus engine: marked text,
 * insertions and candidate pages go out as engine calls, and the reported surrounding text comes
 * back as selection, text and caret answers. Showing a preedit also records the document and the
 * report count at that moment. Once the composition ends, that record and the shown preedit decide
 * whether the engine still has to commit the word or the client already has. IBus counts
 * characters while the callers count UTF-16 units, so positions are converted at this border.
 * Without an engine, calls to IBus are skipped.
 */
#include "hosts/ibus/ibus_input_client.h"

#include <ibus.h>

#include <algorithm>
#include <set>
#include <utility>

#include "text/utf16.h"

namespace sorim::ibus {
namespace {

// Reads up to the terminating zero; `written` leaves that zero out. Text that is not valid UTF-8
// gives an empty string rather than a partial one.
std::u16string toUtf16(const char* utf8) {
  glong written = 0;
  gunichar2* units = g_utf8_to_utf16(utf8, -1, nullptr, &written, nullptr);
  if (units == nullptr) return {};
  std::u16string result(reinterpret_cast<const char16_t*>(units), static_cast<size_t>(written));
  g_free(units);
  return result;
}

std::string toUtf8(const std::u16string& text) {
  gchar* bytes = g_utf16_to_utf8(reinterpret_cast<const gunichar2*>(text.data()),
                                 static_cast<glong>(text.size()), nullptr, nullptr, nullptr);
  if (bytes == nullptr) return {};
  std::string result(bytes);
  g_free(bytes);
  return result;
}

}  // namespace

IBusInputClient::IBusInputClient(IBusEngine* engine, ScreenHeight screenHeight)
    : engine_(engine), screenHeight_(std::move(screenHeight)) {}

std::optional<std::string> IBusInputClient::programFromClientName(const std::string& name) {
  // "gtk3-im:gedit" has its colon at 7, so the program is "gedit"; "xim" has no colon and gives
  // none.
  const auto colon = name.find(':');
  if (colon == std::string::npos) return std::nullopt;
  std::string program = name.substr(colon + 1);
  if (program.empty() || program.front() == '(') return std::nullopt;  // "(pid)": no name
  return program;
}

std::optional<std::string> IBusInputClient::bundleIdentifier() {
  return programFromClientName(clientName_);
}

void IBusInputClient::setMarkedText(const std::string& text, platform::TextRange selection,
                                    platform::TextRange /*replacement*/) {
  if (engine_ == nullptr) return;
  if (!text.empty()) wordTakenAtReset_.clear();  // typing goes on where the caret is
  // A new IBusText carries a floating reference that the engine call below consumes, so it is not
  // released here and must not be used after that call.
  IBusText* preedit = ibus_text_new_from_string(text.c_str());
  const guint length = ibus_text_get_length(preedit);
  // The cursor falls back to the end of the text when there is no selection or its UTF-16 location
  // maps to no character.
  guint cursor = length;
  if (selection.location != platform::TextRange::kNotFound) {
    const auto characters = utf16::characterOffset(toUtf16(text.c_str()), selection.location);
    if (characters) cursor = static_cast<guint>(*characters);
  }
  // Empty marked text gets no underline, and the same `length > 0` below passes it as not visible,
  // so marking an empty string hides the preedit.
  if (length > 0) {
    ibus_text_append_attribute(preedit, IBUS_ATTR_TYPE_UNDERLINE, IBUS_ATTR_UNDERLINE_SINGLE, 0,
                               static_cast<gint>(length));
  }
  // Who puts the shown preedit into the document when the composition ends depends on the
  // client (see ClientBehaviour): only the commit mode lets IBus or the client do it.
  ibus_engine_update_preedit_text_with_mode(engine_, preedit, cursor, length > 0,
                                            behaviour().preeditMode == PreeditMode::commit
                                                ? IBUS_ENGINE_PREEDIT_COMMIT
                                                : IBUS_ENGINE_PREEDIT_CLEAR);
  shownPreedit_ = text;
  // The count and the text are recorded together: documentTookPreedit() needs a later report whose
  // text also differs from this one.
  reportsAtPreedit_ = surroundingReports_;
  if (const auto around = surrounding()) {
    documentAtPreedit_ = around->text;
  } else {
    documentAtPreedit_.reset();
  }
}

// Text goes one of three ways: kept while capturing, put in place of a document range, or
// committed at the caret in place of any preedit. Only a commit that is really sent raises
// `commits_`, which runKeyPath() compares around each key.
void IBusInputClient::insertText(const std::string& text, platform::TextRange replacement) {
  if (engine_ == nullptr) return;
  if (!handingOver_) wordTakenAtReset_.clear();
  // Captured pieces are joined in order of arrival. The shown preedit is only forgotten, with no
  // hide call to the client.
  if (capturing_ && replacement.location == platform::TextRange::kNotFound) {
    captured_ += text;
    shownPreedit_.clear();
    return;
  }
  // IBus wants the start relative to the cursor, in characters. In "ab가" with the cursor at 3, the
  // range {2, 1} gives start 2 and end 3, so the deletion is offset -1, count 1. If the document
  // or a position is unknown, nothing is deleted or committed.
  if (replacement.location != platform::TextRange::kNotFound) {
    const auto around = surrounding();
    if (!around) return;
    const auto start = utf16::characterOffset(around->text, replacement.location);
    const auto end = utf16::characterOffset(around->text, replacement.location + replacement.length);
    const auto cursor = utf16::characterOffset(around->text, around->cursor);
    if (!start || !end || !cursor) return;
    ibus_engine_delete_surrounding_text(engine_, static_cast<gint>(*start - *cursor),
                                        static_cast<guint>(*end - *start));
  } else if (!shownPreedit_.empty()) {
    // The match must be exact: a composition that ends in different text falls through, so its
    // preedit is hidden and the new text committed.
    if (handingOver_ && text == shownPreedit_) {
      shownPreedit_.clear();  // IBus has committed it
      return;
    }
    // The text takes the place of the marked text: the preedit is hidden first.
    ibus_engine_hide_preedit_text(engine_);
    shownPreedit_.clear();
  }
  ibus_engine_commit_text(engine_, ibus_text_new_from_string(text.c_str()));
  ++commits_;
}

void IBusInputClient::showCandidates(const platform::CandidatePage& page) {
  if (engine_ == nullptr) return;
  // The last two arguments make the cursor visible and stop it from wrapping round at the ends of
  // the table.
  IBusLookupTable* table = ibus_lookup_table_new(static_cast<guint>(platform::kCandidatePageSize),
                                                 static_cast<guint>(page.cursor), TRUE, FALSE);
  for (size_t i = 0; i < page.entries.size(); ++i) {
    ibus_lookup_table_append_candidate(table, ibus_text_new_from_string(page.entries[i].c_str()));
    const std::string label = std::to_string(i + 1);
    ibus_lookup_table_append_label(table, ibus_text_new_from_string(label.c_str()));
  }
  // IBus accepts only a cursor position that lies within the entries already appended, so this
  // follows the loop.
  ibus_lookup_table_set_cursor_pos(table, static_cast<guint>(page.cursor));
  ibus_lookup_table_set_orientation(table, IBUS_ORIENTATION_VERTICAL);
  ibus_engine_update_lookup_table(engine_, table, TRUE);
  shownCandidates_ = page;
}

void IBusInputClient::hideCandidates() {
  // The stored page doubles as the "table is visible" flag, so repeated calls send nothing to the
  // panel.
  if (engine_ == nullptr || !shownCandidates_) return;
  ibus_engine_hide_lookup_table(engine_);
  shownCandidates_.reset();
}

bool IBusInputClient::keyAfterCommitIsForwarded() const {
  return !clientName_.starts_with("gtk4-im");
}

// A true result means the deletion and the commit were sent, not that the client applied them. It
// is declined while a preedit is shown.
bool IBusInputClient::replaceBeforeCaret(const std::string& before, const std::string& text) {
  if (engine_ == nullptr || !shownPreedit_.empty()) return false;
  const bool reportsText = (engine_->client_capabilities & IBUS_CAP_SURROUNDING_TEXT) != 0;
  const auto program = programFromClientName(clientName_).value_or("");
  const bool gecko = program.starts_with("firefox") || program.starts_with("thunderbird");
  if (!reportsText && !gecko) return false;
  IBusText* removed = ibus_text_new_from_string(before.c_str());
  const guint count = ibus_text_get_length(removed);
  // This text serves only to count characters and is never handed to IBus, so its floating
  // reference must be taken and dropped here or it would leak.
  g_object_unref(g_object_ref_sink(removed));
  ibus_engine_delete_surrounding_text(engine_, -static_cast<gint>(count), count);
  ibus_engine_commit_text(engine_, ibus_text_new_from_string(text.c_str()));
  ++commits_;
  return true;
}

void IBusInputClient::focusChanged(std::string clientName) {
  clientName_ = std::move(clientName);
  // The recorded document belonged to the previous field; without it documentTookPreedit() stays
  // false until a preedit is shown again.
  documentAtPreedit_.reset();
}

// Worked out afresh on each call, because the capabilities and the set of contexts seen with a
// preedit mode can change while a field has the focus.
ClientBehaviour IBusInputClient::behaviour() const {
  const bool surroundingText =
      engine_ != nullptr && (engine_->client_capabilities & IBUS_CAP_SURROUNDING_TEXT) != 0;
  return behaviourOf(
      {Framework::ibus, clientName_, surroundingText, contextTakesPreeditMode(contextPath_)});
}

bool IBusInputClient::engineCommitsAtHandOver() const {
  return behaviour().atFocusOut == Committer::engine;
}

bool IBusInputClient::engineCommitsAtReset() const {
  switch (behaviour().atReset) {
    case Committer::engine: return true;
    // The engine commits only when a trusted report is available and does not show the word
    // already in the document; without trusted text it leaves the word alone.
    case Committer::document: return surroundingTrusted() && !documentTookPreedit();
    case Committer::client:
    case Committer::nextFocus: return false;
  }
  return false;
}

// The surrounding text counts only from a client whose row trusts it and that offers it now.
// IBus passes a report on only when it differs from the one before, whoever sent it, so the
// text the engine holds is the focused client's own as soon as that client reports at all.
bool IBusInputClient::surroundingTrusted() const {
  return engine_ != nullptr && behaviour().surrounding == SurroundingText::trusted &&
         (engine_->client_capabilities & IBUS_CAP_SURROUNDING_TEXT) != 0;
}

// Example: the document was "ab" when "가" was shown. A new report "ab가" with the cursor at 3 has
// "가" at 2, so the answer is true. A report in which only the caret moved has equal text and gives
// false.
bool IBusInputClient::documentTookPreedit() const {
  if (engine_ == nullptr || shownPreedit_.empty() || !documentAtPreedit_ || !surroundingTrusted() ||
      surroundingReports_ == reportsAtPreedit_) {
    return false;
  }
  const auto around = surrounding();
  if (!around || around->text == *documentAtPreedit_) return false;
  const std::u16string shown = toUtf16(shownPreedit_.c_str());
  const auto cursor = static_cast<size_t>(around->cursor);
  // The length check comes first because the subtraction is unsigned and would wrap for a caret
  // nearer the start than the word is long.
  return cursor >= shown.size() &&
         around->text.compare(cursor - shown.size(), shown.size(), shown) == 0;
}

void IBusInputClient::rememberWordTakenAtReset() {
  // Cleared before the early returns, so a word from an earlier reset cannot be acted on by a
  // later report.
  wordTakenAtReset_.clear();
  if (!clientName_.starts_with("gtk4")) return;
  const auto around = surrounding();
  if (!around) return;
  // Reads the preedit still on record, which is why this has to run before insertText() forgets
  // it.
  wordTakenAtReset_ = toUtf16(shownPreedit_.c_str());
  caretAfterTakenWord_ = around->cursor;
}

// Example: "가" was taken with the caret at 3 in "ab가". A report with the caret at 2 satisfies 2 +
// 1 == 3 and has "가" at 2, so one character after the caret is deleted and committed again,
// leaving the caret behind it.
void IBusInputClient::surroundingChanged() {
  if (wordTakenAtReset_.empty() || engine_ == nullptr) return;
  // The word is good for one report only, whatever that report says. This also keeps the reports
  // caused by the deletion and commit below from starting the correction again.
  const std::u16string word = std::exchange(wordTakenAtReset_, {});
  const auto around = surrounding();
  if (!around || around->cursor != around->anchor) return;
  const auto cursor = static_cast<size_t>(around->cursor);
  if (around->cursor + static_cast<int64_t>(word.size()) != caretAfterTakenWord_ ||
      around->text.compare(cursor, word.size(), word) != 0) {
    return;
  }
  const auto characters = utf16::characterOffset(word, static_cast<int64_t>(word.size()));
  if (!characters) return;
  ibus_engine_delete_surrounding_text(engine_, 0, static_cast<guint>(*characters));
  ibus_engine_commit_text(engine_, ibus_text_new_from_string(toUtf8(word).c_str()));
}

namespace {
// One set for the whole process, shared by the clients of all contexts; paths are added and not
// removed.
std::set<std::string>& preeditModeContexts() {
  static std::set<std::string> paths;
  return paths;
}
}  // namespace

void watchPreeditModeClients(GDBusConnection* connection) {
  if (connection == nullptr) return;
  // The null sender and object path match any context. The subscription id is not kept, so the
  // watch lasts as long as the connection, and the callback runs in the main context of the
  // subscribing thread.
  g_dbus_connection_signal_subscribe(
      connection, nullptr, IBUS_INTERFACE_INPUT_CONTEXT, "UpdatePreeditTextWithMode", nullptr,
      nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      +[](GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar*, GVariant*,
          gpointer) { preeditModeContexts().insert(path); },
      nullptr, nullptr);
}

bool contextTakesPreeditMode(const std::string& contextPath) {
  return preeditModeContexts().contains(contextPath);
}

std::optional<IBusInputClient::Surrounding> IBusInputClient::surrounding() const {
  if (engine_ == nullptr) return std::nullopt;
  if ((engine_->client_capabilities & IBUS_CAP_SURROUNDING_TEXT) == 0) return std::nullopt;
  IBusText* text = nullptr;
  guint cursor = 0;
  guint anchor = 0;
  ibus_engine_get_surrounding_text(engine_, &text, &cursor, &anchor);
  if (text == nullptr) return std::nullopt;
  Surrounding result;
  result.text = toUtf16(ibus_text_get_text(text));
  // IBus gives character positions, and the members hold UTF-16 units: a cursor at 1 after a
  // character outside the basic plane becomes 2.
  result.cursor = utf16::unitOffset(result.text, cursor);
  result.anchor = utf16::unitOffset(result.text, anchor);
  return result;
}

platform::TextRange IBusInputClient::selectedRange() {
  const auto around = surrounding();
  if (!around) return {};
  // The anchor may lie on either side of the cursor: cursor 5 and anchor 2 give {2, 3}.
  const int64_t start = std::min(around->cursor, around->anchor);
  return {start, std::max(around->cursor, around->anchor) - start};
}

std::optional<std::string> IBusInputClient::textInRange(platform::TextRange range) {
  const auto around = surrounding();
  if (!around || range.location == platform::TextRange::kNotFound || range.location < 0 ||
      range.length < 0) {
    return std::nullopt;
  }
  const auto size = static_cast<int64_t>(around->text.size());
  // Compares with the remaining length instead of adding, so a huge length cannot overflow. With
  // size 3, the range {2, 2} fails because 2 > 1.
  if (range.location > size || range.length > size - range.location) return std::nullopt;
  // Both ends must map to a character position before the text is cut and converted.
  if (!utf16::characterOffset(around->text, range.location) ||
      !utf16::characterOffset(around->text, range.location + range.length)) {
    return std::nullopt;
  }
  return toUtf8(around->text.substr(static_cast<size_t>(range.location),
                                    static_cast<size_t>(range.length)));
}

platform::Rect caretLineOfCursorArea(platform::Rect area, std::string_view clientName,
                                     bool gtk4ReportsWindow) {
  // The shape of GTK 4's window report (see the header); a real caret is never 50 pixels wide.
  constexpr double kGtk4ReportWidth = 50;
  constexpr double kGtk4ReportDrop = 32;
  // Exact comparison works because the width comes from an integer. A report no taller than one
  // line is kept as it is, even at this width.
  if (gtk4ReportsWindow && clientName.starts_with("gtk4-im") && area.width == kGtk4ReportWidth &&
      area.height > kGtk4LineHeight) {
    return {area.x, area.y - kGtk4ReportDrop, 0, kGtk4LineHeight};
  }
  return area;
}

platform::Rect IBusInputClient::caretLineRect() {
  if (engine_ == nullptr) return {};
  const IBusRectangle& reported = engine_->cursor_area;
  if (reported.x == 0 && reported.y == 0 && reported.width == 0 && reported.height == 0) return {};
  const platform::Rect area = caretLineOfCursorArea(
      {static_cast<double>(reported.x), static_cast<double>(reported.y),
       static_cast<double>(reported.width), static_cast<double>(reported.height)},
      clientName_, !IBUS_CHECK_VERSION(1, 5, 29));
  const double height = screenHeight_ ? screenHeight_() : 0;
  // y upward: the line's bottom edge measured from the bottom of the screen.
  return {area.x, height - (area.y + area.height), area.width, area.height};
}

}  // namespace sorim::ibus
