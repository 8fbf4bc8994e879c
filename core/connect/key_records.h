#pragma once
// What a sign-in learns about a vault key, written back to the vault without
// holding up the dial: where the key signed in, and that a key of this
// computer can never sign again.
#include <memory>

#include "common/record_id.h"

namespace korvane::core::hostbook {
class HostBook;
}

namespace korvane::core::connect {

// A vault key that signed in is on that host: the keys page counts it there.
void record_signed_in_key(std::shared_ptr<hostbook::HostBook> book, RecordId key, RecordId host);
// A hardware key whose private part is gone is marked invalidated, so no
// later dial offers it and the keys page shows it for replacing.
void record_invalidated_key(std::shared_ptr<hostbook::HostBook> book, RecordId key);

}  // namespace korvane::core::connect
