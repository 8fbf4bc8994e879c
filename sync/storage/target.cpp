/*
 * Converts a sync target to JSON and back. Writing puts down a type tag and then the fields of the
 * alternative the variant holds; reading takes the tag first and lets it decide which fields are
 * required. A wrong type, a missing required field or an unknown tag all end in the same "target"
 * failure, while keys it does not look for are ignored.
 */
#include "sync/storage/target.h"

#include <limits>

#include <nlohmann/json.hpp>

namespace korvane::sync::storage {

namespace {

using Json = nlohmann::ordered_json;

std::unexpected<StorageError> invalid() { return std::unexpected(StorageError::other_failure("target")); }

// Leaves out untouched when the field is missing or not a string.
bool text_field(const Json& j, const char* name, std::string& out) {
  auto it = j.find(name);
  if (it == j.end() || !it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

}  // namespace

// The ordered JSON type keeps insertion order, so the order of these assignments is the order in
// the output.
Json target_to_json(const TargetConfig& t) {
  Json j;
  if (const auto* f = std::get_if<FolderTarget>(&t)) {
    j["type"] = "folder";
    j["path"] = f->path;
  } else if (const auto* w = std::get_if<WebDavTarget>(&t)) {
    j["type"] = "web_dav";
    j["url"] = w->url;
    j["user"] = w->user;
    j["allow_http"] = w->allow_http;
    j["pinned_certificate"] = w->pinned_certificate ? Json(*w->pinned_certificate) : Json(nullptr);
    j["poll_seconds"] = w->poll_seconds ? Json(*w->poll_seconds) : Json(nullptr);
  } else {
    j["type"] = "i_cloud";
  }
  return j;
}

Expected<TargetConfig, StorageError> target_from_json(const Json& j) {
  if (!j.is_object()) return invalid();
  std::string type;
  if (!text_field(j, "type", type)) return invalid();
  if (type == "folder") {
    FolderTarget f;
    if (!text_field(j, "path", f.path)) return invalid();
    return TargetConfig(f);
  }
  if (type == "i_cloud") return TargetConfig(ICloudTarget{});
  if (type != "web_dav") return invalid();
  WebDavTarget w;
  if (!text_field(j, "url", w.url) || !text_field(j, "user", w.user)) return invalid();
  if (auto http = j.find("allow_http"); http != j.end()) {
    if (!http->is_boolean()) return invalid();
    w.allow_http = http->get<bool>();
  }
  if (auto p = j.find("poll_seconds"); p != j.end() && !p->is_null()) {
    // Checked at 64 bits before narrowing: 4294967296 would otherwise turn into 0.
    if (!p->is_number_unsigned() || p->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) return invalid();
    w.poll_seconds = static_cast<std::uint32_t>(p->get<std::uint64_t>());
  }
  if (auto p = j.find("pinned_certificate"); p != j.end() && !p->is_null()) {
    if (!p->is_string()) return invalid();
    w.pinned_certificate = p->get<std::string>();
  }
  return TargetConfig(w);
}

}  // namespace korvane::sync::storage
