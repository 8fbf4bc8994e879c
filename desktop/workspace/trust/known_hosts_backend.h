#pragma once
// The known hosts page's calls into the core: each runs on the core runtime
// against the open host book and answers on the UI thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/result.h"
#include "core/hostbook/known_hosts_tasks.h"

namespace korvane::desktop::workspace {
class HostBookBackend;
}

namespace korvane::desktop::workspace::trust {

namespace kh = core::hostbook::known_hosts;

class KnownHostsBackend {
public:
  virtual ~KnownHostsBackend() = default;
  virtual void list(std::function<void(Result<kh::RowListing>)> done) = 0;
  virtual void preview(kh::PreviewRequest request, std::function<void(Result<kh::PreviewAnswer>)> done) = 0;
  virtual void add(std::vector<kh::KnownHostLine> lines, std::function<void(Result<std::uint64_t>)> done) = 0;
  virtual void replace(std::string host, kh::KnownHostLine line, std::function<void(Result<void>)> done) = 0;
  virtual void remove(kh::KnownHostRow row, std::function<void(Result<std::uint64_t>)> done) = 0;
  // 0 ask, 1 strict.
  virtual void checking(std::function<void(Result<std::uint8_t>)> done) = 0;
};

std::unique_ptr<KnownHostsBackend> core_known_hosts_backend(std::shared_ptr<HostBookBackend> book);

}  // namespace korvane::desktop::workspace::trust
