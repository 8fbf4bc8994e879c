/*
 * Declares the snippet and session records as plain value types that convert to and from a JSON
 * value. A snippet owns its variables, and each variable owns its kind. Initial member values
 * matter beyond construction, since they stand in for keys a stored record may omit.
 */
#pragma once
// Saved snippets with their declared variables, and the remembered remote
// multiplexer sessions.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "vault/records/record_id.h"
#include "vault/records/value.h"

namespace korvane::vault::records {

struct VariableKind {
  enum class Type : std::uint8_t { text, secret, choice };
  Type type = Type::text;
  std::vector<std::string> choices;  // choice only
  // Choices count only for the choice type, so two text kinds with different leftover choices are
  // equal. The defaulted comparisons of SnippetVariable and Snippet build on this.
  bool operator==(const VariableKind& o) const {
    return type == o.type && (type != Type::choice || choices == o.choices);
  }
};

struct SnippetVariable {
  std::string name;
  std::optional<std::string> label;
  std::optional<std::string> default_value;  // key "default"
  VariableKind kind;

  bool operator==(const SnippetVariable&) const = default;
  Value to_value() const;
  static Read<SnippetVariable> deserialize(const Value& v);
};

struct Snippet {
  RecordId id;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::string name;
  std::string body;
  std::optional<std::string> description;
  std::vector<SnippetVariable> variables;
  bool send_newline = true;
  // Used as a set of ids. Under the defaulted comparison an id mapped to false still differs from
  // an absent id.
  std::map<RecordId, bool> tag_ids;
  std::optional<std::string> sort_key;

  bool operator==(const Snippet&) const = default;
  Value to_value() const;
  static Read<Snippet> deserialize(const Value& v);
};

// The order of these enumerators, and of those in VariableKind::Type, is tied to the name arrays
// in snippet.cpp.
enum class SessionBackend : std::uint8_t { tmux, herdr_tui, herdr_core, plain };
enum class SessionRecordState : std::uint8_t { needs_input, running };

struct SessionRecord {
  std::string key;
  RecordId host_id;
  SessionBackend backend = SessionBackend::tmux;
  std::string name;
  std::optional<std::string> subtitle;
  std::uint32_t window_count = 0;
  std::vector<std::string> agent_names;
  SessionRecordState last_state = SessionRecordState::running;
  std::int64_t last_seen = 0;
  RecordId last_seen_device;

  bool operator==(const SessionRecord&) const = default;
  Value to_value() const;
  static Read<SessionRecord> deserialize(const Value& v);
};

}  // namespace korvane::vault::records
