#pragma once
// The host book as the multiplexer side's store: each operation reaches the
// book through a weak reference, so the store never keeps it open.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/awaitable.hpp>

#include <memory>

#include "core/hostbook/host_book.h"
#include "core/mux/store_access.h"

namespace korvane::core::services {

class HostBookMuxStore final : public multiplexer::MuxStoreAccess {
public:
  explicit HostBookMuxStore(std::weak_ptr<hostbook::HostBook> book) : book_(std::move(book)) {}
  asio::awaitable<Result<std::vector<vault::records::SessionRecord>>> list_sessions() override;
  bool open() const override { return !book_.expired(); }
  asio::awaitable<Result<void>> put_session(vault::records::SessionRecord record, bool changed) override;
  asio::awaitable<Result<void>> remove_session(std::string host_id, std::string key) override;
  asio::awaitable<Result<void>> prune_sessions(std::int64_t now_ms) override;
  asio::awaitable<Result<std::optional<Bytes>>> load_state() override;
  asio::awaitable<Result<void>> save_state(Bytes bytes) override;
  asio::awaitable<Result<std::optional<multiplexer::approval::AuditFile::Read>>> load_audit() override;
  asio::awaitable<Result<void>> save_audit(Bytes bytes) override;
  asio::awaitable<Result<void>> set_audit_aside(std::string suffix) override;
  std::optional<multiplexer::HostNaming> lookup_group(const std::string& host_id) const override;

private:
  std::weak_ptr<hostbook::HostBook> book_;
};

}  // namespace korvane::core::services
