/*
 * Builds an AuditFile whose three callbacks read, replace and rename one ordinary file. Each
 * callback starts a coroutine that does its file work directly and reports trouble as local_io. No
 * state is kept between calls beyond the path.
 */
#include "testsupport/core_mux/audit_file.h"

#include "vault/sealed_files/fs.h"

namespace korvane::testsupport {
namespace {

namespace fs = std::filesystem;
using Audit = core::multiplexer::approval::AuditFile;

Result<void> failed() { return std::unexpected(CodedError::core(ErrorCode::local_io)); }

// The path is taken by value so that the coroutine frame owns it, however late it is awaited.
asio::awaitable<Result<std::optional<Audit::Read>>> load(fs::path path) {
  std::error_code ec;
  // An absent file is a success holding an empty optional, distinct from a failed read.
  if (!fs::exists(path, ec)) co_return std::optional<Audit::Read>{};
  auto bytes = vault::sealed_files::read_file(path, 64 * 1024 * 1024);
  if (!bytes) co_return std::unexpected(CodedError::core(ErrorCode::local_io));
  co_return std::optional<Audit::Read>(Audit::Read{Audit::Bytes(bytes->begin(), bytes->end()), false});
}

asio::awaitable<Result<void>> save(fs::path path, Audit::Bytes bytes) {
  auto w = vault::sealed_files::write_file_atomic(path, crypto::ByteView(bytes.data(), bytes.size()));
  if (!w) co_return failed();
  co_return Result<void>{};
}

asio::awaitable<Result<void>> set_aside(fs::path path, std::string suffix) {
  auto aside = path;
  // += appends without a separator, so "audit" with ".bad" becomes "audit.bad" in the same folder.
  aside += suffix;
  std::error_code ec;
  fs::rename(path, aside, ec);
  if (ec) co_return failed();
  co_return Result<void>{};
}

}  // namespace

Audit plain_audit_file(fs::path path) {
  Audit f;
  f.load = [path] { return load(path); };
  f.save = [path](Audit::Bytes bytes) { return save(path, std::move(bytes)); };
  f.set_aside = [path](std::string suffix) { return set_aside(path, std::move(suffix)); };
  return f;
}

}  // namespace korvane::testsupport
