/*
 * Keeps a map from host to its two last folders as one JSON object: a member per host, holding
 * "local" and "remote" texts where there are any. Reading reports no error; what cannot be read or
 * does not fit is left out, down to an empty map. The same path check guards both directions. The
 * two coroutines move the blocking calls onto the pool, where writes share a mutex and two
 * counters so that an older map does not replace a newer one.
 */
#include "core/session/files/saved_folders.h"

#include <mutex>

#include <nlohmann/json.hpp>

#include "sftp/browser/blocking.h"
#include "vault/sealed_files/fs.h"

namespace korvane::core::session::files {
namespace {

using json = nlohmann::ordered_json;

constexpr std::size_t kMaxFile = 1024 * 1024;

std::filesystem::path file_of(const std::filesystem::path& dir) { return dir / "files-folders.json"; }

// An absolute path of valid text, no NUL: anything else is not kept.
bool usable(const std::string& p) { return !p.empty() && p[0] == '/' && p.find('\0') == std::string::npos; }

}  // namespace

SavedFolderMap load_saved_folders(const std::filesystem::path& data_dir) {
  SavedFolderMap out;
  auto bytes = vault::sealed_files::read_file(file_of(data_dir), kMaxFile);
  if (!bytes) return out;
  // With exceptions turned off, malformed text comes back as a discarded value instead of a throw.
  auto parsed = json::parse(bytes->begin(), bytes->end(), nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return out;
  for (const auto& [host, o] : parsed.items()) {
    // The cap counts hosts kept, not members seen: one with no usable folder takes no place.
    if (!o.is_object() || out.size() >= kMaxSavedFolderHosts) continue;
    SavedFolders f;
    if (auto l = o.find("local"); l != o.end() && l->is_string() && usable(l->get<std::string>()))
      f.local = l->get<std::string>();
    if (auto r = o.find("remote"); r != o.end() && r->is_string() && usable(r->get<std::string>()))
      f.remote = r->get<std::string>();
    if (!f.local.empty() || f.remote) out[host] = std::move(f);
  }
  return out;
}

Result<void> store_saved_folders(const std::filesystem::path& data_dir, const SavedFolderMap& folders) {
  json o = json::object();
  for (const auto& [host, f] : folders) {
    json e = json::object();
    if (usable(f.local)) e["local"] = f.local;
    if (f.remote && usable(*f.remote)) e["remote"] = *f.remote;
    if (!e.empty()) o[host] = std::move(e);
  }
  // Texts that are not valid UTF-8 are written with replacement characters, never refused.
  const std::string text = o.dump(-1, ' ', false, json::error_handler_t::replace);
  auto view = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  if (!vault::sealed_files::write_file_atomic(file_of(data_dir), view)) return fail_core(ErrorCode::local_io);
  return {};
}

asio::awaitable<SavedFolderMap> read_saved_folders(std::filesystem::path data_dir) {
  auto read = [dir = std::move(data_dir)] { return load_saved_folders(dir); };
  auto got = co_await sftp::browser::on_pool(std::move(read));
  co_return got ? std::move(*got) : SavedFolderMap{};
}

asio::awaitable<Result<void>> write_saved_folders(std::filesystem::path data_dir, SavedFolderMap folders) {
  // Numbered as asked: a write that reaches the pool after a later one is dropped.
  static std::mutex m;
  static std::uint64_t asked = 0, written = 0;
  std::uint64_t mine;
  {
    std::lock_guard lock(m);
    mine = ++asked;
  }
  auto write = [dir = std::move(data_dir), folders = std::move(folders), mine]() -> Result<void> {
    std::lock_guard lock(m);
    // If writes 1 and 2 are asked and 2 gets the lock first, `written` is 2; write 1 then finds 1
    // < 2 and reports success without touching the file. The lock is held through the store, so
    // two writes do not overlap.
    if (mine < written) return {};
    written = mine;
    return store_saved_folders(dir, folders);
  };
  auto done = co_await sftp::browser::on_pool(std::move(write));
  if (!done) co_return fail_core(ErrorCode::local_io);
  co_return std::move(*done);
}

}  // namespace korvane::core::session::files
