#pragma once
// Where a device-local multiplexer file of the open vault lives, with the
// vault's id of this device, for a writer that keeps the file itself (the
// approval audit writes each entry durably on its own).
#include <filesystem>

#include "common/record_id.h"
#include "core/hostbook/host_book.h"

namespace korvane::core::hostbook {

struct MuxFileHome {
  RecordId device_id;
  std::filesystem::path path;
};

asio::awaitable<Result<MuxFileHome>> mux_file_home(HostBook& book, MuxFile file);

}  // namespace korvane::core::hostbook
