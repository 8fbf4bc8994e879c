#pragma once
// Writing an export of the vault into a folder the user chose: the content
// is built from the vault under the host book's lock, then written out with
// the lock given back, so a slow disk does not hold up the host book.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/awaitable.hpp>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>

#include "common/async/hop.h"
#include "core/hostbook/host_book.h"

namespace korvane::core::hostbook {

template <class Options>
struct ExportRequest {
  std::filesystem::path directory;
  Options options;
  std::uint32_t selection = 0;  // what to export; 0 is nothing, which is refused
};

// The two halves the export code supplies: reading the vault (run with the
// lock held), and writing every file in full and flushed (run without it).
template <class Options, class Content, class Outcome>
struct ExportSteps {
  std::function<vault::VaultResult<Content>(vault::storage::Storage&, const Options&, std::uint32_t selection)> build;
  std::function<Result<Outcome>(Content&, const std::filesystem::path& directory)> write;
};

template <class Options, class Content, class Outcome>
asio::awaitable<Result<Outcome>> export_task(HostBook& book, ExportRequest<Options> request,
                                             ExportSteps<Options, Content, Outcome> steps) {
  if (request.selection == 0) co_return fail(CodedError::core(ErrorCode::invalid_input));
  auto read = [build = steps.build, options = request.options, selection = request.selection](
                  vault::storage::Storage& s) { return build(s, options, selection); };
  auto content = co_await book.with_vault(std::move(read));
  CO_CHECK(content);
  auto rt = async::core_runtime();
  if (!rt) co_return fail(CodedError::internal());
  auto job = [write = steps.write, content = std::move(*content), dir = request.directory]() mutable {
    return write(content, dir);
  };
  std::optional<Result<Outcome>> out;
  try {
    out.emplace(co_await async::run_blocking(**rt, std::move(job)));
  } catch (...) {
    co_return fail(CodedError::internal());
  }
  co_return std::move(*out);
}

}  // namespace korvane::core::hostbook
