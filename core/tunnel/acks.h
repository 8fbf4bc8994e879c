#pragma once
// The tunnels whose listener the user agreed to expose beyond this
// computer, remembered on this device only: "tunnel-acks.json" in the host
// book's folder, a JSON array of {"tunnel", "listen"} entries.
#include <cstddef>  // before asio: it picks its allocator from libstdc++ macros

#include <asio/awaitable.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/record_id.h"
#include "common/result.h"
#include "vault/records/host.h"

namespace korvane::core::hostbook {
class HostBook;
}

namespace korvane::core::tunnel {

inline constexpr std::string_view kAcksFile = "tunnel-acks.json";

struct Acknowledgement {
  RecordId tunnel;
  vault::records::Endpoint listen;
  bool operator==(const Acknowledgement&) const = default;
};

// The entries, or none when the text is not such a list as a whole.
std::optional<std::vector<Acknowledgement>> read_acks(std::string_view text);
// Compact JSON, members in a fixed order; fails on text that is not UTF-8.
Result<std::string> write_acks(const std::vector<Acknowledgement>& acks);

// One question to the file: is (tunnel, listen) acknowledged? With `accept`
// the answer becomes yes, and with `persist` as well the file then records
// it (replacing the tunnel's earlier entry). Blocking.
struct AckJob {
  std::filesystem::path file;
  RecordId tunnel;
  vault::records::Endpoint listen;
  bool accept = false;
  bool persist = false;
};
Result<bool> run_ack_job(const AckJob& job);

struct AckRequest {
  RecordId tunnel;
  std::optional<vault::records::Endpoint> listen;  // absent: not a request
  bool accept = false;
  bool persist = false;
};
// The job on the blocking pool under the host book's lock, so two never
// overlap on the file.
asio::awaitable<Result<bool>> save_acks(hostbook::HostBook& book, AckRequest request);

}  // namespace korvane::core::tunnel
