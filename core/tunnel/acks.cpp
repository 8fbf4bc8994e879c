/*
 * Reads, matches and rewrites the list of acknowledged listeners. save_acks() turns a request into
 * an AckJob and hands it to the host book, which runs run_ack_job() to load the file, look for a
 * match and, for a new acceptance to be kept, store the changed list. Reading is all or nothing:
 * one bad entry or repeated key voids the list. run_ack_job() takes no lock itself, so its load,
 * change and store depend on the caller to keep jobs apart.
 */
#include "core/tunnel/acks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "core/hostbook/host_book.h"
#include <nlohmann/json.hpp>

#include "vault/records/value.h"
#include "vault/sealed_files/fs.h"

namespace korvane::core::tunnel {
namespace {

namespace fs = std::filesystem;
using vault::Value;

// nlohmann keeps the last of two equal keys: the file's rules refuse them.
std::optional<Value> parse_without_repeats(std::string_view text) {
  // One set of keys per object still open, so {"a":1,"a":2} is refused while two entries may each
  // have a "tunnel".
  std::vector<std::set<std::string>> open;
  bool repeated = false;
  auto watch = [&](int, Value::parse_event_t e, Value& parsed) {
    switch (e) {
      case Value::parse_event_t::object_start: open.emplace_back(); break;
      case Value::parse_event_t::object_end: open.pop_back(); break;
      case Value::parse_event_t::key:
        if (!open.empty() && !open.back().insert(parsed.get<std::string>()).second) repeated = true;
        break;
      default: break;
    }
    return true;
  };
  // The final false turns exceptions off; bad JSON comes back as a discarded value.
  Value v = Value::parse(text.begin(), text.end(), watch, false);
  if (v.is_discarded() || repeated) return std::nullopt;
  return v;
}

std::optional<RecordId> tunnel_of(const Value& v) {
  // get_ref() throws on a value of another type, so this test must come first.
  if (!v.is_string()) return std::nullopt;
  return RecordId::parse(v.get_ref<const std::string&>());
}

std::optional<vault::records::Endpoint> endpoint_of(const Value& v) {
  auto e = vault::records::Endpoint::deserialize(v);
  if (!e) return std::nullopt;
  return std::move(*e);
}

// Accepts a two-element array or an object with both members; further object members are ignored.
// write_acks() produces the object form.
std::optional<Acknowledgement> entry_of(const Value& v) {
  const Value *tunnel = nullptr, *listen = nullptr;
  if (v.is_array()) {
    if (v.size() != 2) return std::nullopt;
    tunnel = &v[0];
    listen = &v[1];
  } else if (v.is_object()) {
    auto t = v.find("tunnel"), l = v.find("listen");
    if (t == v.end() || l == v.end()) return std::nullopt;
    tunnel = &*t;
    listen = &*l;
  } else {
    return std::nullopt;
  }
  auto id = tunnel_of(*tunnel);
  auto endpoint = endpoint_of(*listen);
  if (!id || !endpoint) return std::nullopt;
  return Acknowledgement{*id, std::move(*endpoint)};
}

constexpr std::size_t kMaxFile = 1 << 20;

// The file's text; none when there is no file.
Result<std::optional<std::string>> read_file_text(const fs::path& path) {
  struct stat st {};
  // lstat() does not follow links, so a dangling link counts as present and is not taken for a
  // missing file.
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::optional<std::string>{};
    return fail(CodedError::core(ErrorCode::local_io));
  }
  auto bytes = vault::sealed_files::read_file(path, kMaxFile);
  if (!bytes) return fail(CodedError::core(ErrorCode::local_io));
  return std::optional<std::string>(std::string(bytes->begin(), bytes->end()));
}

}  // namespace

std::optional<std::vector<Acknowledgement>> read_acks(std::string_view text) {
  auto v = parse_without_repeats(text);
  if (!v || !v->is_array()) return std::nullopt;
  std::vector<Acknowledgement> out;
  for (const auto& e : *v) {
    auto a = entry_of(e);
    if (!a) return std::nullopt;
    out.push_back(std::move(*a));
  }
  return out;
}

Result<std::string> write_acks(const std::vector<Acknowledgement>& acks) {
  Value list = Value::array();
  for (const auto& a : acks) {
    Value entry = Value::object();
    entry["tunnel"] = a.tunnel.to_string();
    entry["listen"] = a.listen.serialize();
    list.push_back(std::move(entry));
  }
  try {
    // dump() throws on text that is not UTF-8; the catch turns that into a Result error.
    return list.dump();
  } catch (const Value::exception&) {
    return fail(CodedError::internal());
  }
}

Result<bool> run_ack_job(const AckJob& job) {
  std::vector<Acknowledgement> acks;
  auto text = TRY(read_file_text(job.file));
  // A missing file is an empty list; one that does not read as a whole is
  // ignored until the next acknowledgement replaces it.
  if (text) acks = read_acks(*text).value_or(std::vector<Acknowledgement>{});
  // Both parts must match: with (T, A) stored, asking for (T, B) is a new question. Accepting and
  // persisting it leaves only (T, B), so A needs a fresh yes later.
  for (const auto& a : acks)
    if (a.tunnel == job.tunnel && a.listen == job.listen) return true;
  if (!job.accept) return false;
  // Accepted for this once: the answer is yes and the file stays as it was.
  if (!job.persist) return true;
  std::erase_if(acks, [&](const Acknowledgement& a) { return a.tunnel == job.tunnel; });
  acks.push_back(Acknowledgement{job.tunnel, job.listen});
  auto written = TRY(write_acks(acks));
  // A temporary left by a write that died would refuse every later one.
  fs::path tmp = job.file;
  tmp += ".tmp";
  ::unlink(tmp.c_str());
  auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(written.data()), written.size());
  if (!vault::sealed_files::write_file_atomic(job.file, bytes)) return fail(CodedError::core(ErrorCode::local_io));
  return true;
}

asio::awaitable<Result<bool>> save_acks(hostbook::HostBook& book, AckRequest request) {
  if (!request.listen) co_return fail(CodedError::core(ErrorCode::invalid_input));
  // The check above makes it valid to move the endpoint out of the optional.
  AckJob job{book.vault_dir() / std::string(kAcksFile), request.tunnel, std::move(*request.listen), request.accept,
             request.persist};
  // The closure owns the job, so it does not depend on this coroutine's locals. The storage
  // argument is there only for the signature.
  auto op = [job = std::move(job)](vault::storage::Storage&) { return run_ack_job(job); };
  co_return co_await book.with_vault(std::move(op));
}

}  // namespace korvane::core::tunnel
