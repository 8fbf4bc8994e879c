#pragma once
// A synchronous look into the host book for labels: the name behind a
// device id. It takes the host book's lock on the calling thread, so it suits
// callers that may block briefly; every failure is simply "nothing known".
#include <optional>
#include <string>

#include "common/record_id.h"

namespace korvane::core {

namespace hostbook {
class HostBook;
}

// The name of the device with this id; none when there is no such device (or
// it was removed), the vault cannot be read or its lock is poisoned.
std::optional<std::string> lookup_device_text(const hostbook::HostBook& book, const RecordId& id);

}  // namespace korvane::core
