#include "vault/exchange/portable_export.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <set>
#include <type_traits>

#include "common/crypto/base64.h"
#include "common/text.h"
#include "vault/import/snippet_scrub.h"
#include "keys/private_key.h"
#include "vault/doc/records_access.h"
#include "vault/known_hosts/known_hosts_import.h"
#include "vault/params/effective.h"
#include "vault/records/certificate.h"
#include "vault/records/confirm_policy.h"
#include "vault/records/host.h"
#include "vault/records/json/reader.h"
#include "vault/records/json/strict_json.h"
#include "vault/records/snippet.h"
#include "vault/secrets/passwords.h"
#include "vault/security_keys/security_keys.h"
#include "vault/software_keys/software_keys.h"

namespace korvane::vault::exchange {
namespace {
using doc::Json;
using K = VaultError::Kind;
using Result = doc::ExportNormaliser::Result;

// Members of a key the file carries, in the order it writes them.
constexpr std::string_view kKeyMembers[] = {"id",         "created_at",     "updated_at", "name",  "kind",
                                            "algorithm",  "public_key",     "comment",    "device_id",
                                            "platform",   "confirm_policy", "state",      "application",
                                            "flags",      "aaguid",         "authenticator_label"};
constexpr std::string_view kDeviceMembers[] = {"id",           "name",       "platform",   "enrolled_via",
                                               "added_by",     "confirmed_at", "removed_at", "removed_by",
                                               "hardware_key_id", "app_version"};
// Left out of every export without a listing: sealed secrets, and what only
// the vault's own devices check.
constexpr std::string_view kKeySilent[] = {"private_key", "key_handle"};
constexpr std::string_view kDeviceSilent[] = {"created_at", "updated_at", "identity_sig", "sign_public_key",
                                              "kex_public_key"};

template <std::size_t N>
bool among(std::string_view name, const std::string_view (&list)[N]) {
  return std::find(std::begin(list), std::end(list), name) != std::end(list);
}

// A stored byte string (a list of numbers) as Base64 text; none when it is not one.
std::optional<std::string> base64_of(const Json& v) {
  auto b = records::rd::bytes(v);
  if (!b) return std::nullopt;
  return crypto::base64_encode(*b);
}

// A stored id set (id -> true) as the sorted list of its ids.
std::optional<Json> id_list(const Json& v) {
  if (v.is_null()) return Json(nullptr);
  if (!v.is_object()) return std::nullopt;
  std::vector<RecordId> ids;
  for (auto it = v.begin(); it != v.end(); ++it) {
    auto id = RecordId::parse(it.key());
    if (!id || !it.value().is_boolean()) return std::nullopt;
    if (it.value().get<bool>()) ids.push_back(*id);
  }
  std::sort(ids.begin(), ids.end());
  Json out = Json::array();
  for (const auto& id : ids) out.push_back(id.to_string());
  return out;
}

// Every member of `stored` that `form` does not carry, but those left out on purpose.
template <std::size_t N>
Result listed(std::optional<Json> form, const Json& stored, const std::string_view (&silent)[N]) {
  Result r{std::move(form), {}};
  if (!r.record) {
    r.dropped.push_back("*");
    return r;
  }
  for (auto it = stored.begin(); it != stored.end(); ++it)
    if (!r.record->contains(it.key()) && !among(it.key(), silent)) r.dropped.push_back(it.key());
  return r;
}

constexpr std::string_view kNone[] = {""};

std::optional<Json> key_form(const Json& stored) {
  Json out = Json::object();
  for (auto name : kKeyMembers) {
    auto it = stored.find(std::string(name));
    if (it == stored.end()) continue;
    Json v = *it;
    if (name == "public_key" || (name == "aaguid" && !v.is_null())) {
      auto text = base64_of(v);
      if (!text) return std::nullopt;
      v = std::move(*text);
    } else if (name == "confirm_policy") {
      write_confirm_policy(v);
    }
    out[std::string(name)] = std::move(v);
  }
  for (auto required : {"id", "kind", "public_key"})
    if (!out.contains(required)) return std::nullopt;
  return out;
}

std::optional<Json> device_form(const Json& stored) {
  Json out = Json::object();
  for (auto name : kDeviceMembers) {
    auto it = stored.find(std::string(name));
    out[std::string(name)] = it == stored.end() ? Json(nullptr) : *it;
  }
  if (!out["id"].is_string() || !out["name"].is_string() || !out["platform"].is_string()) return std::nullopt;
  return out;
}

// Through the record type, with the members it does not know left out (and
// listed); its id sets as lists.
template <class T>
std::optional<Json> typed_form(const Json& stored, std::initializer_list<const char*> sets) {
  static const Json known = T{}.to_value();
  Json kept = Json::object();
  for (auto it = stored.begin(); it != stored.end(); ++it)
    if (known.contains(it.key())) kept[it.key()] = it.value();
  auto r = T::deserialize(kept);
  records::json::scrub(kept);
  if (!r) return std::nullopt;
  Json out = r->to_value();
  if constexpr (std::is_same_v<T, records::Snippet>) {
    // A secret default may be in the body and the variables: wiped, not just freed.
    secure_zero(r->body.data(), r->body.size());
    for (auto& v : r->variables)
      if (v.default_value) secure_zero(v.default_value->data(), v.default_value->size());
  }
  for (const char* set : sets)
    if (auto it = out.find(set); it != out.end()) {
      auto list = id_list(*it);
      if (!list) return std::nullopt;
      *it = std::move(*list);
    }
  return out;
}

// A secret variable without a default writes none (the record type writes null).
std::optional<Json> snippet_form(const Json& stored) {
  auto out = typed_form<records::Snippet>(stored, {"tag_ids"});
  if (!out) return out;
  if (auto vars = out->find("variables"); vars != out->end() && vars->is_array())
    for (auto& v : *vars) {
      auto d = v.find("default");
      if (d != v.end() && d->is_null() && v["kind"].value("type", "") == "secret") v.erase(d);
    }
  return out;
}

VaultResult<Result> read_record(std::string_view container, const Json& stored) {
  if (!stored.is_object()) return Result{std::nullopt, {"*"}};
  try {
    if (container == doc::roots::keys) return listed(key_form(stored), stored, kKeySilent);
    if (container == doc::roots::devices) return listed(device_form(stored), stored, kDeviceSilent);
    if (container == doc::roots::tags) return listed(typed_form<records::Tag>(stored, {}), stored, kNone);
    if (container == doc::roots::snippets)
      return listed(snippet_form(stored), stored, kNone);
    if (container == doc::roots::tunnels)
      return listed(typed_form<records::Tunnel>(stored, {"autostart_device_ids"}), stored, kNone);
    if (container == doc::roots::certificates)
      return listed(typed_form<records::Certificate>(stored, {}), stored, kNone);
    if (container == doc::roots::known_hosts)
      return listed(known_hosts::portable_known_host(stored), stored, kNone);
  } catch (...) {
    return verr(K::document_invalid);
  }
  return verr(K::document_invalid);
}

// Unset parameters are left out: the reader takes a missing one as unset.
void prune_params(Json& record) {
  auto p = record.find("params");
  if (p == record.end() || !p->is_object()) return;
  for (auto it = p->begin(); it != p->end();)
    if (it.value().is_null()) it = p->erase(it);
    else ++it;
}

template <class T>
VaultResult<std::optional<Json>> record_form(const T& r, const doc::DocSnapshot& snap, std::string_view container) {
  try {
    Json form = r.to_value();
    snap.strip_omitted(container, r.id, form);
    prune_params(form);
    return std::optional<Json>(std::move(form));
  } catch (...) {
    return verr(K::document_invalid);
  }
}

// --- secrets, written only when the user asked for them ---

// The stored key as its OpenSSH text: the same bytes armoured, so two
// exports of one vault are the same text.
VaultResult<void> add_private_key(const storage::Storage& s, Json& key, const PrivateKeyTexts* texts) {
  auto id = RecordId::parse(key["id"].get<std::string>());
  if (!id) return verr(K::document_invalid);
  if (texts) {
    // The key file's own text (under its passphrase): the caller made it once for both.
    auto t = texts->find(*id);
    if (t == texts->end()) return verr(K::document_invalid);
    std::string text(t->second.view());
    key["private_key"] = text;
    secure_zero(text.data(), text.size());
    return {};
  }
  auto blob = TRY(software_keys::open_private_key(s, *id));
  if (!::korvane::keys::decode_private_key(blob.span())) return verr(K::document_invalid);
  std::string b64 = crypto::base64_encode(blob.span());
  constexpr std::string_view kBegin = "-----BEGIN OPENSSH PRIVATE KEY-----\n", kEnd = "-----END OPENSSH PRIVATE KEY-----\n";
  std::string text;
  text.reserve(kBegin.size() + b64.size() + b64.size() / 70 + 1 + kEnd.size());  // never regrown: no stray copy
  text += kBegin;
  for (std::size_t at = 0; at < b64.size(); at += 70) text.append(b64, at, 70).push_back('\n');
  text += kEnd;
  key["private_key"] = text;
  secure_zero(b64.data(), b64.size());
  secure_zero(text.data(), text.size());
  return {};
}

VaultResult<void> add_key_handle(const storage::Storage& s, Json& key) {
  auto id = RecordId::parse(key["id"].get<std::string>());
  if (!id) return verr(K::document_invalid);
  auto sealed = TRY(security_keys::read_key_handle(s.vdoc(), *id));
  if (!sealed) return verr(K::authentication_failed);
  auto handle = TRY(key_tree::open_field(s.field_key(), doc::roots::keys, *id, "key_handle", *sealed));
  if (handle.empty() || handle.size() > 1023) return verr(K::document_invalid);
  std::string text = crypto::base64_encode(handle.span());
  key["key_handle"] = text;
  secure_zero(text.data(), text.size());
  return {};
}

// The password saved on this layer itself, into `params`: a group's and the
// defaults' stay where they were saved, so the hosts below them inherit them
// again after an import instead of each holding its own copy.
VaultResult<void> add_password(const storage::Storage& s, const params::ParamLayer& layer, Json& owner,
                               std::string_view member) {
  auto sealed = TRY(params::stored_password(layer, s.vdoc()));
  if (!sealed) return {};
  auto& params = owner[std::string(member)];
  auto plain = TRY(secrets::open_password(s, layer));
  std::string_view plain_text(reinterpret_cast<const char*>(plain.data()), plain.size());
  if (!text::is_valid_utf8(plain_text)) return verr(K::document_invalid);
  if (!params.is_object()) params = Json::object();
  params["password"] = std::string(plain_text);
  return {};
}

VaultResult<void> add_record_password(const storage::Storage& s, params::ParamLayer::Kind kind, Json& rec) {
  auto id = RecordId::parse(rec["id"].get<std::string>());
  if (!id) return verr(K::document_invalid);
  return add_password(s, params::ParamLayer{kind, *id}, rec, "params");
}

// The file in zeroing pieces of a fixed size, joined once at the end into a
// text of its exact size. One growing text would hold its old and its new
// buffer at every doubling, close to three times the file at the last one;
// the pieces are given back one by one as the join copies them.
class PieceText {
public:
  void push_back(char c) {
    if (pieces_.empty() || pieces_.back().size() == kPiece) next();
    pieces_.back().push_back(c);
  }
  void append(std::string_view s) {
    while (!s.empty()) {
      if (pieces_.empty() || pieces_.back().size() == kPiece) next();
      auto& p = pieces_.back();
      const std::size_t n = std::min(s.size(), kPiece - p.size());
      p.append(s.substr(0, n));
      s.remove_prefix(n);
    }
  }
  SecretString join() {
    std::size_t total = 0;
    for (const auto& p : pieces_) total += p.size();
    SecretString out;
    out.reserve(total);
    for (auto& p : pieces_) {
      out.append(p.view());
      p = SecretString();
    }
    pieces_.clear();
    return out;
  }

private:
  static constexpr std::size_t kPiece = std::size_t(1) << 20;
  // Each piece holds its whole size from the start: it never moves.
  void next() {
    pieces_.emplace_back();
    pieces_.back().reserve(kPiece);
  }
  std::vector<SecretString> pieces_;
};

// Output straight into the zeroing text: a growing std::string would leave
// copies of the secrets behind in freed memory.
struct SecretOutput : nlohmann::detail::output_adapter_protocol<char> {
  explicit SecretOutput(PieceText& t) : text(t) {}
  void write_character(char c) override { text.push_back(c); }
  void write_characters(const char* p, std::size_t n) override { text.append(std::string_view(p, n)); }
  PieceText& text;
};

// The file written as the export produces it, each record serialised as it
// comes (with its secrets added, when asked for) and then dropped, laid out
// as a two-space indented dump of the whole document would be.
struct FileWriter : ops::json_export::Sink {
  FileWriter(const storage::Storage& st, bool with_secrets, const PrivateKeyTexts* key_texts)
      : s(st), included(with_secrets), texts(key_texts),
        ser(std::make_shared<SecretOutput>(text), ' ') {}

  const storage::Storage& s;
  const bool included;
  const PrivateKeyTexts* texts;
  PieceText text;
  nlohmann::detail::serializer<Json> ser;
  std::string_view list;
  bool first_member = true, list_empty = true;

  void name(std::string_view n) {
    text.append(first_member ? "{\n  \"" : ",\n  \"");
    first_member = false;
    text.append(n);  // the document's own member names: nothing to escape
    text.append("\": ");
  }
  VaultResult<void> member(std::string_view n, Json&& value) override {
    if (n == "secrets" && included) value = "included";
    struct Scrub {
      Json& j;
      bool on;
      ~Scrub() {
        if (on) records::json::scrub(j);
      }
    } scrub{value, included && n == "settings"};
    if (scrub.on && value.is_object())
      TRY(add_password(s, params::ParamLayer{params::ParamLayer::Kind::defaults, RecordId{}}, value, "defaults"));
    name(n);
    ser.dump(value, true, false, 2, 2);
    return {};
  }
  VaultResult<void> open_list(std::string_view n) override {
    name(n);
    list = n;
    list_empty = true;
    return {};
  }
  VaultResult<void> record(Json&& rec) override {
    if (included) {
      // The record holds opened secrets once they are added: scrubbed on every way out.
      struct Scrub {
        Json& j;
        ~Scrub() { records::json::scrub(j); }
      } scrub{rec};
      TRY(add_secrets(rec));
      put(rec);
      return {};
    }
    put(rec);
    return {};
  }
  VaultResult<void> close_list() override {
    text.append(list_empty ? "[]" : "\n  ]");
    return {};
  }
  void finish() { text.append("\n}"); }

private:
  void put(const Json& rec) {
    text.append(list_empty ? "[\n    " : ",\n    ");
    list_empty = false;
    ser.dump(rec, true, false, 2, 4);
  }
  VaultResult<void> add_secrets(Json& rec) {
    if (list == doc::roots::keys) {
      const auto kind = rec.value("kind", std::string());
      if (kind == "software") return add_private_key(s, rec, texts);
      if (kind == "security_key") return add_key_handle(s, rec);
    } else if (list == doc::roots::hosts) {
      return add_record_password(s, params::ParamLayer::Kind::host, rec);
    } else if (list == doc::roots::groups) {
      return add_record_password(s, params::ParamLayer::Kind::group, rec);
    }
    return {};
  }
};

}  // namespace

void write_confirm_policy(Json& policy) {
  if (!policy.is_object() || policy.size() != 1) return;
  auto t = policy.find("timed");
  if (t == policy.end() || !t->is_object()) return;
  auto secs = t->find("seconds");
  if (secs == t->end() || !secs->is_number_integer() || *secs < 0) return;
  Json wire = Json::object();
  wire["type"] = "timed";
  wire["seconds"] = *secs;
  policy = std::move(wire);
}

std::optional<Json> stored_key_form(const Json& row) {
  if (!row.is_object()) return std::nullopt;
  Json out = row;
  for (const char* member : {"public_key", "aaguid"}) {
    auto it = out.find(member);
    if (it == out.end() || !it->is_string()) continue;
    auto b = crypto::base64_decode(it->get_ref<const std::string&>());
    if (!b) return std::nullopt;
    *it = records::rd::write_bytes(*b);
  }
  if (auto p = out.find("confirm_policy"); p != out.end() && !p->is_null()) {
    auto wire = records::WirePolicy::deserialize(*p);
    if (!wire) return out;  // not the file's form: the record type judges it
    auto stored = wire->to_stored();
    if (!stored) return std::nullopt;
    *p = stored->to_value();
  }
  return out;
}

doc::ExportNormaliser normaliser() {
  doc::ExportNormaliser n;
  n.read_record = read_record;
  n.scrub_snippet = import::read_snippet_variables;
  return n;
}

ops::json_export::RecordForms record_forms() {
  ops::json_export::RecordForms f;
  f.host = [](const records::Host& h, const doc::DocSnapshot& snap) { return record_form(h, snap, doc::roots::hosts); };
  f.group = [](const records::Group& g, const doc::DocSnapshot& snap) { return record_form(g, snap, doc::roots::groups); };
  f.confirm_policy = write_confirm_policy;
  return f;
}

VaultResult<SecretString> write(const storage::Storage& s, std::int64_t exported_at, Secrets secrets,
                                const PrivateKeyTexts* private_key_texts) {
  const bool included = secrets == Secrets::included;
  try {
    FileWriter file(s, included, private_key_texts);
    TRY(ops::json_export::produce(s, exported_at, included, normaliser(), record_forms(), file));
    file.finish();
    return file.text.join();
  } catch (...) {
    return verr(K::document_invalid);
  }
}

std::int64_t now_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return 0;
  auto ms = std::chrono::duration_cast<std::chrono::duration<long double, std::milli>>(since).count();
  if (ms >= static_cast<long double>(std::numeric_limits<std::int64_t>::max()))
    return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(ms);
}

}  // namespace korvane::vault::exchange
