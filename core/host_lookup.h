#pragma once
// Synchronous looks into the host book for labelling notices: what a host is
// called and which records its parameters name, and the name behind an id.
// They take the host book's lock on the calling thread, so they suit callers
// that may block briefly; every failure is simply "nothing known".
#include <optional>
#include <string>

#include "common/record_id.h"

namespace korvane::core {

namespace hostbook {
class HostBook;
}

struct HostSummary {
  std::string display;  // the host's name, else its address
  std::optional<RecordId> group_id;
  std::optional<RecordId> startup_snippet_id;  // the effective one
  std::optional<RecordId> first_jump_host;     // of the effective route
  bool operator==(const HostSummary&) const = default;
};

// None for an unknown or deleted host, a closed or poisoned vault, or a host
// book that is gone.
std::optional<HostSummary> lookup_host_params(const hostbook::HostBook& book, const RecordId& host_id);

// The name of the device with this id; none when there is no such device (or
// it was removed) or the vault cannot be read.
std::optional<std::string> lookup_device_text(const hostbook::HostBook& book, const RecordId& id);

}  // namespace korvane::core
