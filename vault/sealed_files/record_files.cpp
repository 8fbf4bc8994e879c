#include "vault/sealed_files/record_files.h"

#include <algorithm>
#include <memory>
#include <string_view>

#include "common/text.h"

namespace korvane::vault::sealed_files {

std::optional<RecordId> next_record_file(DIR* listing) {
  if (!listing) return std::nullopt;
  while (auto* e = ::readdir(listing)) {
    std::string_view name = e->d_name;
    if (name.size() < RecordId::kTextSize || !text::is_valid_utf8(name)) continue;
    // The id must end on a character boundary: byte 37 may not continue one.
    if (name.size() > RecordId::kTextSize &&
        (static_cast<unsigned char>(name[RecordId::kTextSize]) & 0xC0) == 0x80)
      continue;
    // Only the canonical lower-case text of a version 7 id parses.
    if (auto id = RecordId::parse(name.substr(0, RecordId::kTextSize))) return id;
  }
  return std::nullopt;
}

std::vector<RecordId> list_record_files(const std::filesystem::path& base) {
  std::vector<RecordId> out;
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir((base / "vault").c_str()), ::closedir);
  if (!d) return out;
  while (auto id = next_record_file(d.get())) out.push_back(*id);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace korvane::vault::sealed_files
