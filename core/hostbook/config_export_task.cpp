#include "core/hostbook/config_export_task.h"

#include <sys/stat.h>

#include "core/hostbook/export_task.h"
#include "vault/ops/config_file.h"
#include "vault/ops/config_input.h"
#include "vault/ops/identity_export.h"
#include "vault/sealed_files/fs.h"

namespace korvane::core::hostbook::config_export {
namespace {
namespace ce = vault::ops::config_export;
namespace fs = std::filesystem;

struct NoOptions {};

// Only plain relative paths inside the folder: the names come from the vault.
bool inside(const std::string& rel) {
  const fs::path p(rel);
  if (rel.empty() || p.is_absolute()) return false;
  for (const auto& part : p)
    if (part == ".." || part == ".") return false;
  return true;
}

Result<void> make_dir(const fs::path& dir) {
  if (::mkdir(dir.c_str(), 0700) == 0) return {};
  struct stat st{};
  if (errno == EEXIST && ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  return fail(CodedError::core(ErrorCode::local_io));
}
}  // namespace

vault::VaultResult<Files> build(const vault::storage::Storage& s) {
  auto in = TRY(ce::config_input(s));
  Files out;
  out.hosts = in.hosts.size();
  out.files = TRY(ce::export_identity_files(s)).files;
  out.files["ssh_config"] = TRY(ce::write_config(in));
  return out;
}

Result<std::vector<fs::path>> write(const Files& files, const fs::path& folder) {
  std::vector<fs::path> written;
  for (const auto& [rel, text] : files.files)
    if (!inside(rel)) return fail(CodedError::core(ErrorCode::invalid_input));
  TRY(make_dir(folder));
  for (const auto& [rel, text] : files.files) {
    const fs::path target = folder / rel;
    if (target.parent_path() != folder)
      TRY(make_dir(target.parent_path()));
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    if (!vault::sealed_files::write_file_atomic(target, crypto::ByteView(bytes, text.size())))
      return fail(CodedError::core(ErrorCode::local_io));
    written.push_back(target);
  }
  return written;
}

asio::awaitable<Result<std::vector<fs::path>>> export_to(HostBook& book, fs::path folder) {
  ExportSteps<NoOptions, Files, std::vector<fs::path>> steps;
  steps.build = [](vault::storage::Storage& s, const NoOptions&, std::uint32_t) { return build(s); };
  steps.write = [](Files& f, const fs::path& dir) { return write(f, dir); };
  // Named, not built inside the co_await: gcc 12 destroys such temporaries twice.
  ExportRequest<NoOptions> request{std::move(folder), {}, 1};
  auto out = co_await export_task(book, std::move(request), std::move(steps));
  co_return out;
}

}  // namespace korvane::core::hostbook::config_export
