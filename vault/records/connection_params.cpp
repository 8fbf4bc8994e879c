/*
 * Reads and writes one layer of connection settings as JSON. Unset and explicitly none are kept
 * apart, because an unset value lets another layer decide while an explicit one does not. Reading
 * goes through a field table whose entries call small readers for lists, enums and tagged values;
 * writing builds the same keys by hand. Both directions share the name tables.
 */
#include "vault/records/connection_params.h"

#include "vault/records/json/reader.h"

namespace korvane::vault::records {
namespace {

using namespace rd;

// Writing indexes these tables by the enum's numeric value and reading casts the found index back,
// so the names must stand in the order of the enumerators.
constexpr std::array<std::string_view, 3> kAuth{"public_key", "keyboard_interactive", "password"};
constexpr std::array<std::string_view, 2> kProtocol{"ssh", "mosh_preferred"};
constexpr std::array<std::string_view, 3> kAttach{"ask", "auto", "never"};
// The index is also the position of the alternative in JumpSpec: "chain" is 1 here, in the switch
// of jump_spec and in the variant that to_value asks for its index.
constexpr std::array<std::string_view, 3> kJump{"none", "chain", "proxy_command"};

template <class E, std::size_t N>
auto enum_reader(const std::array<std::string_view, N>& names) {
  // The returned reader holds a reference to the table, so the table must outlive it. The ones
  // passed in this code are namespace constants.
  return [&names](const Value& v) -> Read<E> {
    return static_cast<E>(TRY(plain_enum(v, names)));
  };
}

Read<std::vector<RecordId>> id_list(const Value& v) { return list(v, record_id); }

Read<KeySelection> key_selection(const Value& v) {
  // The text "none" becomes NoKeys and a list becomes ids. An empty list stays a list and is not
  // turned into NoKeys.
  return untagged<KeySelection>(
      v, "data did not match any variant of untagged enum KeySelection",
      [](const Value& x) -> Read<KeySelection> {
        // With a single entry in the table, any other text fails this branch.
        constexpr std::array<std::string_view, 1> none{"none"};
        TRY(plain_enum(x, none));
        return KeySelection{NoKeys{}};
      },
      [](const Value& x) -> Read<KeySelection> {
        auto ids = TRY(id_list(x));
        return KeySelection{std::move(ids)};
      });
}

Read<JumpSpec> jump_spec(const Value& v) {
  const auto a = TRY(adjacent(v, kJump, "adjacently tagged enum JumpSpec"));
  switch (a.index) {
    case 0:
      // A missing value and a null one are both accepted, and to_value writes just the type for
      // this case.
      if (a.content && !a.content->is_null()) return fail(wrong_type(*a.content, "unit variant"));
      return JumpSpec{JumpNone{}};
    case 1: {
      if (!a.content) return fail(missing_field("value"));
      auto ids = TRY(id_list(*a.content));
      return JumpSpec{JumpChain{std::move(ids)}};
    }
    // Reached for index 2, the proxy command. A fourth name in kJump would land here as well
    // unless it got its own case.
    default: {
      if (!a.content) return fail(missing_field("value"));
      auto t = TRY(text(*a.content));
      return JumpSpec{ProxyCommand{std::move(t)}};
    }
  }
}

Read<std::map<std::string, std::optional<std::string>>> env_map(const Value& v) {
  // A null env is refused like any other non-object, since the field table calls this reader
  // without the optional wrapper. A layer that sets no variables has an empty map.
  if (!v.is_object()) return fail(wrong_type(v, "a map"));
  std::map<std::string, std::optional<std::string>> out;
  for (const auto& [k, val] : v.get_ref<const Value::object_t&>()) {
    // A null is kept as an entry without a value, which merging takes as removing the variable.
    // Skipping it here would let the inherited value come back.
    out[k] = TRY(optional(val, text));
  }
  return out;
}

using P = ConnectionParams;
constexpr Field<P> kFields[] = {
    {"startup_snippet_id", false, [](const Value& v, P& p) -> Status {
       // Null is a choice here and not an absence. A missing key leaves the field as constructed,
       // null stores none, and an id stores that snippet.
       if (v.is_null()) { p.startup_snippet_id = StartupSnippet::none(); return ok(); }
       p.startup_snippet_id = StartupSnippet::snippet(TRY(record_id(v)));
       return ok();
     }},
    {"user", false, [](const Value& v, P& p) { return put(p.user, optional(v, text)); }},
    {"port", false, [](const Value& v, P& p) { return put(p.port, optional(v, uint<std::uint16_t>)); }},
    {"auth_order", false, [](const Value& v, P& p) {
       return put(p.auth_order, optional(v, [](const Value& x) { return list(x, enum_reader<AuthMethod>(kAuth)); }));
     }},
    {"key_ids", false, [](const Value& v, P& p) { return put(p.key_ids, optional(v, key_selection)); }},
    {"jump", false, [](const Value& v, P& p) { return put(p.jump, optional(v, jump_spec)); }},
    {"forward_agent", false, [](const Value& v, P& p) { return put(p.forward_agent, optional(v, boolean)); }},
    {"env", false, [](const Value& v, P& p) { return put(p.env, env_map(v)); }},
    {"transport", false, [](const Value& v, P& p) {
       return put(p.transport, optional(v, enum_reader<ConnectProtocol>(kProtocol)));
     }},
    {"session_attach", false, [](const Value& v, P& p) {
       return put(p.session_attach, optional(v, enum_reader<SessionAttach>(kAttach)));
     }},
    {"keepalive_interval_s", false, [](const Value& v, P& p) { return put(p.keepalive_interval_s, optional(v, uint<std::uint32_t>)); }},
    {"connect_timeout_s", false, [](const Value& v, P& p) { return put(p.connect_timeout_s, optional(v, uint<std::uint32_t>)); }},
    {"theme_id", false, [](const Value& v, P& p) { return put(p.theme_id, optional(v, text)); }},
    {"tmux_path", false, [](const Value& v, P& p) { return put(p.tmux_path, optional(v, text)); }},
    {"herdr_path", false, [](const Value& v, P& p) { return put(p.herdr_path, optional(v, text)); }},
    {"tmux_socket", false, [](const Value& v, P& p) { return put(p.tmux_socket, optional(v, text)); }},
    {"image_upload_dir", false, [](const Value& v, P& p) { return put(p.image_upload_dir, optional(v, text)); }},
};

constexpr Struct<P> kStruct{"struct ConnectionParams", kFields, "struct ConnectionParams with 17 elements", 0};

Value opt_text(const std::optional<std::string>& s) { return s ? Value(*s) : Value(nullptr); }
// Widening to 64 bits gives ports and seconds the same unsigned JSON type; an unset number becomes
// null.
template <class T>
Value opt_num(const std::optional<T>& n) { return n ? Value(static_cast<std::uint64_t>(*n)) : Value(nullptr); }

Value id_list_value(const std::vector<RecordId>& ids) {
  Value a = Value::array();
  for (const auto& id : ids) a.push_back(id.to_string());
  return a;
}

}  // namespace

Value ConnectionParams::to_value() const {
  Value m = Value::object();
  m.get_ref<Value::object_t&>().reserve(20);  // every member: growing copies them
  // In the unset state neither line runs and the key is left out. Writing null for it would read
  // back as none and block an inherited snippet.
  if (startup_snippet_id.state == StartupSnippet::State::none) m["startup_snippet_id"] = nullptr;
  if (startup_snippet_id.state == StartupSnippet::State::snippet) m["startup_snippet_id"] = startup_snippet_id.id.to_string();
  m["user"] = opt_text(user);
  m["port"] = opt_num(port);
  // An empty order is written as an empty list, which stays distinct from the null of an unset
  // one.
  if (auth_order) {
    Value a = Value::array();
    for (auto x : *auth_order) a.push_back(std::string(kAuth[static_cast<std::size_t>(x)]));
    m["auth_order"] = std::move(a);
  } else {
    m["auth_order"] = nullptr;
  }
  // Unset gives null, NoKeys gives the text "none", and ids give a list, the same three shapes the
  // reader tells apart.
  if (!key_ids) m["key_ids"] = nullptr;
  else if (std::holds_alternative<NoKeys>(*key_ids)) m["key_ids"] = "none";
  else m["key_ids"] = id_list_value(std::get<std::vector<RecordId>>(*key_ids));
  if (!jump) {
    m["jump"] = nullptr;
  } else {
    Value j = Value::object();
    j["type"] = std::string(kJump[jump->index()]);
    // JumpNone matches neither check and gets no "value", while a chain of two hosts gives
    // {"type":"chain","value":[<id>,<id>]}.
    if (auto* c = std::get_if<JumpChain>(&*jump)) j["value"] = id_list_value(c->hosts);
    if (auto* c = std::get_if<ProxyCommand>(&*jump)) j["value"] = c->command;
    m["jump"] = std::move(j);
  }
  m["forward_agent"] = forward_agent ? Value(*forward_agent) : Value(nullptr);
  Value e = Value::object();
  // An entry without a value is written as null so that env_map restores it as a removal.
  for (const auto& [k, v] : env) e[k] = opt_text(v);
  m["env"] = std::move(e);
  m["transport"] = transport ? write_plain(static_cast<std::size_t>(*transport), kProtocol) : Value(nullptr);
  m["session_attach"] = session_attach ? write_plain(static_cast<std::size_t>(*session_attach), kAttach) : Value(nullptr);
  m["keepalive_interval_s"] = opt_num(keepalive_interval_s);
  m["connect_timeout_s"] = opt_num(connect_timeout_s);
  m["theme_id"] = opt_text(theme_id);
  m["tmux_path"] = opt_text(tmux_path);
  m["herdr_path"] = opt_text(herdr_path);
  m["tmux_socket"] = opt_text(tmux_socket);
  m["image_upload_dir"] = opt_text(image_upload_dir);
  return m;
}

Read<ConnectionParams> ConnectionParams::deserialize(const Value& v) { return read_struct(v, kStruct); }

}  // namespace korvane::vault::records
