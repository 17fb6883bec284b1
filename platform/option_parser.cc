/*
 * Keeps a table of options that point at the caller's variables, and turns it into GOption entries
 * for parse or into help text for describe. parse lets GOption write into temporary slots, one per
 * option at the same index, and copies them to the targets after the whole line has succeeded.
 * Options therefore have to be registered before parse, and their targets must still exist when it
 * runs.
 */
#include "platform/option_parser.h"

#include <glib.h>

#include <algorithm>
#include <memory>

namespace sorim::platform {

void OptionParser::flag(std::string name, bool& target, std::string help) {
  options_.push_back({std::move(name), {}, std::move(help), &target, nullptr});
}

void OptionParser::value(std::string name, std::string placeholder,
                         std::optional<std::string>& target, std::string help) {
  options_.push_back({std::move(name), std::move(placeholder), std::move(help), nullptr, &target});
}

OptionParser::Result OptionParser::parse(const std::vector<std::string>& args) {
  // GOption writes into these; the targets get them only once the whole line parsed.
  struct Slot {
    // GOption writes a gboolean, which is an int, so it cannot be pointed at a C++ bool.
    gboolean on = FALSE;
    gchar* text = nullptr;
  };
  // Sized once, before the entries take addresses into it; growing it later would move the slots
  // away from those addresses.
  std::vector<Slot> slots(options_.size());
  gboolean help = FALSE;
  gchar** rest = nullptr;

  // Filenames, not strings: GOption converts strings from the locale's character set and
  // refuses what does not convert (Hangul under the C locale); filenames are passed as they are.
  std::vector<GOptionEntry> entries;
  for (size_t i = 0; i < options_.size(); ++i) {
    // A reference, not a copy: the entry keeps the name's c_str(), which must stay valid until
    // parsing ends.
    const Option& option = options_[i];
    if (option.flag != nullptr) {
      entries.push_back({option.name.c_str(), 0, 0, G_OPTION_ARG_NONE, &slots[i].on, nullptr,
                         nullptr});
    } else {
      entries.push_back({option.name.c_str(), 0, 0, G_OPTION_ARG_FILENAME, &slots[i].text,
                         nullptr, nullptr});
    }
  }
  entries.push_back({"help", 'h', 0, G_OPTION_ARG_NONE, &help, nullptr, nullptr});
  entries.push_back(
      {G_OPTION_REMAINING, 0, 0, G_OPTION_ARG_FILENAME_ARRAY, &rest, nullptr, nullptr});
  entries.push_back({nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr});

  std::unique_ptr<GOptionContext, decltype(&g_option_context_free)> context(
      g_option_context_new(nullptr), g_option_context_free);
  // GOption's own help would print and exit the process; the "help" entry above merely reports the
  // request.
  g_option_context_set_help_enabled(context.get(), FALSE);
  g_option_context_add_main_entries(context.get(), entries.data(), nullptr);

  // GOption rearranges the array it is given and frees none of its strings.
  std::vector<gchar*> argv;
  // GOption skips the first element as the program name, so without this the first real argument
  // would be lost.
  argv.push_back(const_cast<gchar*>("tool"));
  for (const auto& arg : args) argv.push_back(const_cast<gchar*>(arg.c_str()));
  argv.push_back(nullptr);
  gchar** arguments = argv.data();
  gint count = static_cast<gint>(argv.size() - 1);
  GError* error = nullptr;

  Result result;
  if (g_option_context_parse(context.get(), &count, &arguments, &error) != TRUE) {
    result.error = error != nullptr ? error->message : "bad command line";
    if (error != nullptr) g_error_free(error);
  } else {
    for (size_t i = 0; i < options_.size(); ++i) {
      // An absent switch leaves its target alone, so a target that starts as true stays true.
      if (slots[i].on == TRUE) *options_[i].flag = true;
      if (slots[i].text != nullptr) *options_[i].value = slots[i].text;
    }
    for (gchar** arg = rest; arg != nullptr && *arg != nullptr; ++arg)
      result.arguments.emplace_back(*arg);
    result.help = help == TRUE;
  }
  // Runs after success and failure alike; both free functions accept null.
  for (auto& slot : slots) g_free(slot.text);
  g_strfreev(rest);
  return result;
}

std::string OptionParser::describe() const {
  auto head = [](const Option& option) {
    return "  --" + option.name + (option.placeholder.empty() ? "" : " " + option.placeholder);
  };
  size_t column = 16;
  // The widest head plus two spaces, at least 16: "  --out FILE" needs 14 and stays at 16, "
  // --dictionary PATH" needs 21.
  for (const auto& option : options_) column = std::max(column, head(option).size() + 2);
  std::string out;
  for (const auto& option : options_) {
    std::string line = head(option);
    line.resize(column, ' ');
    for (char c : option.help) {
      line += c;
      if (c == '\n') line.append(column, ' ');
    }
    out += line + '\n';
  }
  return out;
}

}  // namespace sorim::platform
