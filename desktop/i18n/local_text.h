#pragma once
// A text kept as the way to make it rather than as made, so that a text that
// stays on the screen (a notice, a banner line) follows a switch of the
// interface language while it is shown.
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "desktop/i18n/text.h"

namespace korvane::desktop::i18n {

class LocalText {
public:
  LocalText() = default;
  explicit LocalText(std::function<std::string(Language)> make) : make_(std::move(make)) {}

  // A text of no language (a name, a server's words): the same in both.
  static LocalText fixed(std::string s) {
    return LocalText([s = std::move(s)](Language) { return s; });
  }
  // tr(lang, key).
  static LocalText of(std::string key) {
    return LocalText([key = std::move(key)](Language l) { return tr(l, key); });
  }
  // plural(lang, base, count).
  static LocalText counted(std::string base, std::uint64_t count) {
    return LocalText([base = std::move(base), count](Language l) { return plural(l, base, count); });
  }

  std::string in(Language lang) const { return make_ ? make_(lang) : std::string(); }
  explicit operator bool() const { return bool(make_); }
  // A confirmation of something done ("Imported 4 records."): where it is
  // shown as a notice, it goes by itself after a few seconds.
  LocalText passing() && {
    passing_ = true;
    return std::move(*this);
  }
  bool passes() const { return passing_; }

private:
  std::function<std::string(Language)> make_;
  bool passing_ = false;
};

}  // namespace korvane::desktop::i18n
