/*
 * Builds dotted keys such as "error.<key>.title" from a coded error and looks them up in the
 * core's text table. A text that is not found is no failure: the field stays empty or unset.
 */
#include "core/localized.h"

#include "core/core_texts.h"

namespace korvane::localized {
namespace {

std::optional<std::string_view> lookup_with_fallback(const std::string& key, std::uint8_t language) {
  if (auto t = core_texts::lookup(key, language)) return t;
  if (language != core_texts::kEnglish) return core_texts::lookup(key, core_texts::kEnglish);
  return std::nullopt;
}

// nullopt when a brace is unclosed or names a missing detail.
std::optional<std::string> fill(std::string_view text, const CodedError& e) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto open = text.find('{', pos);
    if (open == std::string_view::npos) {
      out.append(text.substr(pos));
      break;
    }
    auto close = text.find('}', open + 1);
    if (close == std::string_view::npos) return std::nullopt;
    // With port = 22 in the details, "Port {port} busy" gives "Port ", "22", " busy". The inserted
    // value is not scanned again, so braces inside it stay as they are.
    out.append(text.substr(pos, open - pos));
    auto it = e.details.find(std::string(text.substr(open + 1, close - open - 1)));
    if (it == e.details.end()) return std::nullopt;
    out.append(it->second);
    pos = close + 1;
  }
  return out;
}

}  // namespace

std::optional<std::string_view> error_text(const CodedError& e, std::uint8_t language, std::string_view field) {
  std::string key = "error." + e.key + "." + std::string(field);
  // Both languages are tried here first, so an English text for the key wins over a German one for
  // the code.
  if (auto t = lookup_with_fallback(key, language)) return t;
  key = "error." + std::string(code_text(e.code)) + "." + std::string(field);
  return lookup_with_fallback(key, language);
}

Localized describe(std::uint8_t language, CodedError e) {
  Localized out;
  if (auto t = error_text(e, language, "title")) out.title = *t;
  std::optional<std::string> message;
  if (auto m = error_text(e, language, "message")) message = fill(*m, e);
  // Also reached when no message text exists. The plain text skips fill(), so a brace in it would
  // be shown literally.
  if (!message) {
    if (auto p = error_text(e, language, "message_plain")) message = std::string(*p);
  }
  out.message = message.value_or(std::string());
  if (!e.next_action.is_none()) {
    std::string key = "next." + std::string(e.next_action.action_name());
    if (auto l = lookup_with_fallback(key, language)) out.next_action_label = std::string(*l);
  }
  return out;
}

}  // namespace korvane::localized
