#include "core/hostbook/image_folder.h"

#include "vault/params/effective.h"

namespace korvane::core::hostbook {

vault::VaultResult<std::string> image_folder_of(const vault::storage::Storage& s, const RecordId& host) {
  auto e = TRY(vault::params::hosts::resolve(s, host));
  return e.image_upload_dir.value;
}

}  // namespace korvane::core::hostbook
