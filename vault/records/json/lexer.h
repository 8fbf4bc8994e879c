#pragma once
// Strict JSON text reader under the value tree. Unlike nlohmann's parser it
// refuses duplicate keys, keeps unsigned, signed and floating-point numbers
// apart, refuses invalid UTF-8 and lone surrogates, limits nesting, and lets
// callers stream parts of a text (the Blob's byte list) without a tree.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "vault/records/value.h"

namespace korvane::vault::records::json {

inline constexpr int kMaxDepth = 128;

class Lexer {
public:
  explicit Lexer(std::string_view text) : text_(text) {}

  void skip_ws() {
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c != ' ' && c != '\n' && c != '\r' && c != '\t') break;
      ++pos_;
    }
  }
  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
  bool consume(char c) {
    if (peek() != c || at_end()) return false;
    ++pos_;
    return true;
  }
  std::size_t pos() const { return pos_; }
  void set_pos(std::size_t p) { pos_ = p; }
  std::string_view text() const { return text_; }

  // A string token; `escaped` (when given) tells whether it held a backslash.
  Read<void> string(std::string& out, bool* escaped = nullptr);
  // One value. When `spans` is given, the raw text of each member of the
  // outermost container is appended to it, in order.
  Read<Value> value(int depth = 0, std::vector<std::string_view>* spans = nullptr);
  // Only whitespace may follow.
  Read<void> finish();

  ReadError error(std::string_view what) const;
  ReadError error_at(std::size_t pos, std::string_view what) const;

private:
  Read<Value> number();
  Read<Value> literal(std::string_view word, Value v);
  Read<Value> array(int depth, std::vector<std::string_view>* spans);
  Read<Value> object(int depth, std::vector<std::string_view>* spans);

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace korvane::vault::records::json
