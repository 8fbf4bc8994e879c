#pragma once
// The one stored form of the multiplexer records: compact JSON objects with
// every key in declaration order. The reader is strict (duplicate known keys,
// missing keys, numbers out of range and unknown enumeration texts fail) but
// skips unknown keys, and also takes each record as an array of its values.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "mux/records.h"

namespace korvane::mux::json_form {

// Nesting levels the reader accepts, counted from the top of the whole text.
inline constexpr int kMaxDepth = 127;

// A read failure: the text and, for failures of the JSON text itself, the byte offset.
struct ReadError {
  std::string text;
  std::size_t offset = 0;
  bool operator==(const ReadError&) const = default;
};
template <class T>
using ReadResult = std::expected<T, ReadError>;

void write(std::string& out, const Rect& r);
void write(std::string& out, const LayoutNode& n);
void write(std::string& out, const FloatingPane& f);
void write(std::string& out, const PaneInfo& p);
void write(std::string& out, const PendingRequest& r);
void write(std::string& out, const AgentInfo& a);
void write(std::string& out, const WindowInfo& w);
void write(std::string& out, const RemoteSession& s);
void write_string(std::string& out, std::string_view text);

template <class T>
std::string to_json(const T& v) {
  std::string out;
  write(out, v);
  return out;
}

// A parsed JSON value that keeps an object's keys in order, duplicates included.
struct Value {
  enum class Type : std::uint8_t { null, boolean, integer, whole, fraction, string, array, object };
  Type type = Type::null;
  bool boolean = false;
  std::int64_t integer = 0;  // negative numbers
  std::uint64_t whole = 0;   // non-negative numbers
  std::string text;
  std::vector<Value> items;       // array elements, or object values
  std::vector<std::string> keys;  // object keys, one per value
};
// Parses a whole JSON text with the depth limit.
ReadResult<Value> parse(std::string_view text);

ReadResult<Rect> read_rect(const Value& v);
ReadResult<LayoutNode> read_layout(const Value& v);
ReadResult<FloatingPane> read_floating(const Value& v);
ReadResult<PaneInfo> read_pane(const Value& v);
ReadResult<PendingRequest> read_request(const Value& v);
ReadResult<AgentInfo> read_agent(const Value& v);
ReadResult<WindowInfo> read_window(const Value& v);
ReadResult<RemoteSession> read_session(const Value& v);
ReadResult<std::vector<RemoteSession>> read_sessions(const Value& v);

}  // namespace korvane::mux::json_form
