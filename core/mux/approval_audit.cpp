/*
 * Turns a list of approval entries into JSON and back, and keeps one such list in memory in step
 * with a file. Parsed values pass through fields() and the small typed readers into read_entry();
 * a mismatch throws Bad, which from_json() turns into an empty result. AuditLog changes its list
 * under m_, then takes io_ and runs load_held() before write_held(), so the file's own entries are
 * merged in before it is replaced. m_ is held only for short steps without a co_await, while io_
 * spans a whole read or write.
 */
#include "core/mux/approval_audit.h"

#include <array>
#include <limits>

#include <fmt/format.h>

#include "common/bytes.h"
#include "common/log.h"
#include "common/record_id.h"
#include "mux/records_json.h"
#include "common/clock.h"

namespace korvane::core::multiplexer::approval {
namespace {

using mux::json_form::Value;
using T = Value::Type;

// A word's position is cast to the enum and back, so the order here must follow mux::StatusSource;
// the next table follows mux::RequestKind in the same way.
constexpr std::array<std::string_view, 4> kSources{"herdr_api", "herdr_core_api", "tmux_format", "osc7501"};
constexpr std::array<std::string_view, 4> kRequestKinds{"permission", "question", "auth", "unclassified"};
// Same order as AuditOutcome. "failed" must stay last, because the loop in read_result() leaves
// out the final word.
constexpr std::array<std::string_view, 6> kOutcomes{"intent",          "confirmed",          "sent_no_effect",
                                                    "aborted_changed", "aborted_unverified", "failed"};
// read_entry() picks values by position here, and the array form of an entry uses this order too.
// A moved name needs the indexes there moved with it.
constexpr std::array<std::string_view, 16> kFields{
    "id",      "at",           "device_id",   "host_id",      "session_key", "pane",   "agent_app", "profile_id",
    "profile_schema", "request_kind", "fingerprint", "summary", "action",      "keys",   "transport", "result"};

// Thrown by the readers below and caught in from_json(), so one bad value rejects the whole text.
struct Bad {};

// A record's values by name, from an object (unknown keys skipped, each
// known key once) or an array of exactly the values in order.
template <std::size_t N>
std::array<const Value*, N> fields(const Value& v, const std::array<std::string_view, N>& names) {
  std::array<const Value*, N> got{};
  if (v.type == T::object) {
    for (std::size_t k = 0; k < v.keys.size(); ++k)
      for (std::size_t i = 0; i < N; ++i)
        if (v.keys[k] == names[i]) {
          // A known key given twice is an error, not a case of the last one winning.
          if (got[i]) throw Bad{};
          got[i] = &v.items[k];
        }
    // Keys that were not found stay null here; need() rejects them later, while opt_text() accepts
    // them.
    return got;
  }
  if (v.type == T::array && v.items.size() == N) {
    for (std::size_t i = 0; i < N; ++i) got[i] = &v.items[i];
    return got;
  }
  throw Bad{};
}

const Value& need(const Value* v) {
  if (!v) throw Bad{};
  return *v;
}
std::string text(const Value* v) {
  if (need(v).type != T::string) throw Bad{};
  return v->text;
}
// A missing key and an explicit null mean the same; a value of another type still throws.
std::optional<std::string> opt_text(const Value* v) {
  if (!v || v->type == T::null) return std::nullopt;
  return text(v);
}
// The id must print back exactly as it was read, so a second spelling of the same id is refused.
std::string record_id(const Value* v) {
  auto t = text(v);
  auto id = RecordId::parse(t);
  if (!id || id->to_string() != t) throw Bad{};
  return t;
}
std::int64_t signed64(const Value* v) {
  const auto& x = need(v);
  if (x.type == T::integer) return x.integer;
  // Compared as unsigned before the cast, so 9223372036854775807 passes and one more throws
  // instead of turning negative.
  if (x.type == T::whole && x.whole <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return static_cast<std::int64_t>(x.whole);
  throw Bad{};
}
// Takes only the unsigned form: 4294967295 passes, 4294967296 throws, and so does a value held as
// T::integer.
std::uint32_t unsigned32(const Value* v) {
  const auto& x = need(v);
  if (x.type == T::whole && x.whole <= std::numeric_limits<std::uint32_t>::max())
    return static_cast<std::uint32_t>(x.whole);
  throw Bad{};
}

// An enumeration: its word, or {word: null}; for a variant with data, {word: fields}.
struct Word {
  std::string word;
  const Value* data = nullptr;  // null for a plain variant
};
// "deny" and {"deny":null} both give the word with null data; an object with no key or with two
// throws.
Word enum_word(const Value* v) {
  const auto& x = need(v);
  if (x.type == T::string) return {x.text, nullptr};
  if (x.type == T::object && x.keys.size() == 1)
    return {x.keys[0], x.items[0].type == T::null ? nullptr : &x.items[0]};
  throw Bad{};
}
// Gives the word's index for the caller to cast, such as 3 for "osc7501" in kSources. A word that
// carries data is refused.
template <std::size_t N>
std::size_t plain(const Value* v, const std::array<std::string_view, N>& words) {
  auto w = enum_word(v);
  if (w.data) throw Bad{};
  for (std::size_t i = 0; i < N; ++i)
    if (words[i] == w.word) return i;
  throw Bad{};
}

AuditAction read_action(const Value* v) {
  auto w = enum_word(v);
  if (w.word == "approve" && !w.data) return AuditApprove{};
  if (w.word == "deny" && !w.data) return AuditDeny{};
  // Both {"reply":{"chars":12}} and {"reply":[12]} give AuditReply{12}; "reply" without data falls
  // through to the throw.
  if (w.word == "reply" && w.data) {
    auto f = fields(*w.data, std::array<std::string_view, 1>{"chars"});
    return AuditReply{unsigned32(f[0])};
  }
  throw Bad{};
}

AuditResult read_result(const Value* v) {
  auto w = enum_word(v);
  if (w.word == "failed") {
    if (!w.data) throw Bad{};
    auto f = fields(*w.data, std::array<std::string_view, 1>{"detail"});
    return {AuditOutcome::failed, text(f[0])};
  }
  if (w.data) throw Bad{};
  // The bound stops before "failed", which was handled above since it needs a detail. "confirmed"
  // is found at 1 and becomes AuditOutcome::confirmed.
  for (std::size_t i = 0; i + 1 < kOutcomes.size(); ++i)
    if (kOutcomes[i] == w.word) return {static_cast<AuditOutcome>(i), {}};
  throw Bad{};
}

ApprovalAuditEntry read_entry(const Value& v) {
  auto f = fields(v, kFields);
  // In the array form every value is there; in the object form two may be left out.
  if (v.type == T::array && (!f[7] || !f[10])) throw Bad{};
  ApprovalAuditEntry e;
  e.id = text(f[0]);
  e.at = signed64(f[1]);
  e.device_id = record_id(f[2]);
  e.host_id = record_id(f[3]);
  e.session_key = text(f[4]);
  e.pane = text(f[5]);
  e.agent_app = text(f[6]);
  e.profile_id = opt_text(f[7]);
  e.profile_schema = unsigned32(f[8]);
  e.request_kind = static_cast<mux::RequestKind>(plain(f[9], kRequestKinds));
  e.fingerprint = opt_text(f[10]);
  e.summary = text(f[11]);
  e.action = read_action(f[12]);
  const auto& keys = need(f[13]);
  if (keys.type != T::array) throw Bad{};
  for (const auto& k : keys.items) e.keys.push_back(text(&k));
  e.transport = static_cast<mux::StatusSource>(plain(f[14], kSources));
  e.result = read_result(f[15]);
  return e;
}

// Writes the comma before the key, so only the first key of an object passes true.
void put(std::string& out, std::string_view key, bool first = false) {
  if (!first) out += ',';
  mux::json_form::write_string(out, key);
  out += ':';
}
void put_text(std::string& out, std::string_view key, std::string_view value) {
  put(out, key);
  mux::json_form::write_string(out, value);
}
// An empty value is written as null rather than left out, so each written entry has all its keys.
void put_opt(std::string& out, std::string_view key, const std::optional<std::string>& value) {
  put(out, key);
  if (value) mux::json_form::write_string(out, *value);
  else out += "null";
}

// The key names are spelled out again here and must match kFields, or read_entry() will not find
// them.
void write_entry(std::string& out, const ApprovalAuditEntry& e) {
  out += '{';
  put(out, "id", true);
  mux::json_form::write_string(out, e.id);
  put(out, "at");
  out += std::to_string(e.at);
  put_text(out, "device_id", e.device_id);
  put_text(out, "host_id", e.host_id);
  put_text(out, "session_key", e.session_key);
  put_text(out, "pane", e.pane);
  put_text(out, "agent_app", e.agent_app);
  put_opt(out, "profile_id", e.profile_id);
  put(out, "profile_schema");
  out += std::to_string(e.profile_schema);
  put_text(out, "request_kind", kRequestKinds[static_cast<std::size_t>(e.request_kind)]);
  put_opt(out, "fingerprint", e.fingerprint);
  put_text(out, "summary", e.summary);
  put(out, "action");
  // A reply of 12 characters becomes {"reply":{"chars":12}}; the doubled braces in the format
  // string print as single ones.
  if (std::holds_alternative<AuditApprove>(e.action)) out += "\"approve\"";
  else if (std::holds_alternative<AuditDeny>(e.action)) out += "\"deny\"";
  else out += fmt::format("{{\"reply\":{{\"chars\":{}}}}}", std::get<AuditReply>(e.action).chars);
  put(out, "keys");
  out += '[';
  for (std::size_t i = 0; i < e.keys.size(); ++i) {
    if (i) out += ',';
    mux::json_form::write_string(out, e.keys[i]);
  }
  out += ']';
  put_text(out, "transport", kSources[static_cast<std::size_t>(e.transport)]);
  put(out, "result");
  if (e.result.outcome == AuditOutcome::failed) {
    out += "{\"failed\":{\"detail\":";
    mux::json_form::write_string(out, e.result.detail);
    out += "}}";
  } else {
    mux::json_form::write_string(out, kOutcomes[static_cast<std::size_t>(e.result.outcome)]);
  }
  out += '}';
}

}  // namespace

std::optional<ApprovalAudit> ApprovalAudit::from_json(std::string_view text) {
  auto v = mux::json_form::parse(text);
  if (!v) return std::nullopt;
  try {
    auto f = fields(*v, std::array<std::string_view, 2>{"schema", "entries"});
    // Another schema number looks the same to the caller as a damaged text: no audit.
    if (unsigned32(f[0]) != 1) return std::nullopt;
    const auto& list = need(f[1]);
    if (list.type != T::array) return std::nullopt;
    ApprovalAudit a;
    // Going through push() applies the capacity to the file as well: of 2005 entries the last 2000
    // stay.
    for (const auto& e : list.items) a.push(read_entry(e));
    return a;
  } catch (const Bad&) {
    return std::nullopt;
  }
}

std::string ApprovalAudit::to_json() const {
  std::string out = "{\"schema\":1,\"entries\":[";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i) out += ',';
    write_entry(out, entries[i]);
  }
  return out + "]}";
}

void ApprovalAudit::push(ApprovalAuditEntry e) {
  entries.push_back(std::move(e));
  while (entries.size() > kAuditCapacity) entries.pop_front();
}

bool ApprovalAudit::set_result(std::string_view id, AuditResult result) {
  // Searched from the back, so if an id occurs twice only the newer entry changes.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it)
    if (it->id == id) {
      it->result = std::move(result);
      return true;
    }
  return false;
}

// Reads and writes the text anew instead of passing it on, so keys this code does not know are
// dropped.
std::optional<std::string> export_json(std::string_view file_text) {
  auto audit = ApprovalAudit::from_json(file_text);
  if (!audit || audit->entries.empty()) return std::nullopt;
  return audit->to_json();
}

namespace {
auto act_log() { return log::logger("korvane_mux::act"); }
}  // namespace

asio::awaitable<bool> AuditLog::load(std::int64_t now_ms) {
  auto locking = io_.lock();
  auto guard = co_await std::move(locking);
  auto loading = load_held(now_ms);
  co_return co_await std::move(loading);
}

// The caller must hold io_. save_held() calls this and not load(), which would ask for io_ a
// second time.
asio::awaitable<bool> AuditLog::load_held(std::int64_t now_ms) {
  {
    // The scope ends before the first co_await: a std::mutex must be unlocked by the thread that
    // locked it, and a coroutine may resume on another.
    std::lock_guard l(m_);
    if (loaded_) co_return true;
  }
  if (!file_.load) co_return false;
  auto reading = file_.load();
  auto read = co_await std::move(reading);
  // An error leaves loaded_ false, so the next call reads again. A good result without a value
  // means there is no file, and the list in memory is then all there is.
  if (!read) {
    act_log()->warn("approval audit log not read: {}", code_text(read.error().code));
    co_return false;
  }
  bool seal = false;
  if (*read) {
    const auto& bytes = (*read)->bytes;
    auto a = ApprovalAudit::from_json(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (a) {
      std::lock_guard l(m_);
      // Entries recorded before the file was read come after its own.
      for (auto& e : audit_.entries) a->push(std::move(e));
      audit_ = std::move(*a);
      seal = (*read)->plain;
    } else {
      // A damaged file, or one a newer version wrote: kept beside, never overwritten.
      const auto suffix = fmt::format(".unreadable-{}", now_ms);
      // When the file cannot be moved, loaded_ stays false and write_held() refuses to write,
      // which keeps the file as it is.
      if (!file_.set_aside) co_return false;
      auto moving = file_.set_aside(suffix);
      auto moved = co_await std::move(moving);
      if (!moved) co_return false;
      act_log()->warn("approval audit log set aside as approval-audit.json{}", suffix);
    }
  }
  {
    std::lock_guard l(m_);
    // Set only once the file's entries are merged, the file is moved aside or none exists; from
    // here on writing is allowed.
    loaded_ = true;
  }
  // A file still in the clear is sealed at once; what it held stays.
  if (seal) {
    // The result is dropped on purpose of control flow: the entries are loaded either way, and the
    // next save writes the whole list again.
    auto sealing = write_held();
    (void)co_await std::move(sealing);
  }
  co_return true;
}

// The caller must hold io_, so that two saves cannot overlap and leave the older list in the file.
asio::awaitable<bool> AuditLog::write_held() {
  std::string text;
  {
    std::lock_guard l(m_);
    // A file that could not be read is never written over: what it holds stays.
    if (!loaded_) {
      act_log()->warn("approval audit log not saved: {}", "unreadable");
      co_return false;
    }
    // The text is a snapshot taken under m_. Entries pushed while the save runs are not in it and
    // reach the file with their own save.
    text = audit_.to_json();
  }
  auto saving = file_.save(AuditFile::Bytes(text.begin(), text.end()));
  auto saved = co_await std::move(saving);
  if (!saved) {
    act_log()->warn("approval audit log not saved: {}", code_text(saved.error().code));
    co_return false;
  }
  std::lock_guard l(m_);
  ++seq_;
  co_return true;
}

// The entry is pushed before waiting for io_, so it stays in memory even if reading or writing
// fails. With two calls at once, the first write may already hold both entries.
asio::awaitable<bool> AuditLog::record(ApprovalAuditEntry e) {
  {
    std::lock_guard l(m_);
    audit_.push(std::move(e));
  }
  auto saving = save_held();
  co_return co_await std::move(saving);
}

asio::awaitable<bool> AuditLog::set_result(std::string id, AuditResult result) {
  {
    std::lock_guard l(m_);
    // Only the list in memory is searched, and without a match nothing is read or written.
    if (!audit_.set_result(id, std::move(result))) co_return false;
  }
  auto saving = save_held();
  co_return co_await std::move(saving);
}

asio::awaitable<bool> AuditLog::save_held() {
  auto locking = io_.lock();
  // The guard lives to the end of the coroutine, making the read and the write one turn.
  auto guard = co_await std::move(locking);
  // The time only serves to name a file that has to be set aside.
  auto loading = load_held(clock::now_unix_ms());
  if (!co_await std::move(loading)) co_return false;
  auto writing = write_held();
  co_return co_await std::move(writing);
}

// Returns a copy made under m_, so the caller can go through it while other entries are recorded.
std::vector<ApprovalAuditEntry> AuditLog::entries() {
  std::lock_guard l(m_);
  return {audit_.entries.begin(), audit_.entries.end()};
}

}  // namespace korvane::core::multiplexer::approval
