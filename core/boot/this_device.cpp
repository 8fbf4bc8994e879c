#include "core/boot/this_device.h"

#include <unistd.h>

#include <climits>
#include <system_error>

#include "common/log.h"
#include "sync/membership/join.h"

namespace korvane::core::boot {

std::optional<std::string> computer_name() {
  char buf[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return std::nullopt;
  std::string name(buf);
  name = name.substr(0, name.find('.'));
  if (name.empty() || name == "localhost" || name == "(none)") return std::nullopt;
  return name;
}

vault::storage::DeviceLabel this_device(const std::optional<std::string>& configured) {
  vault::storage::DeviceLabel d = vault::storage::platform_name();
  if (configured) d.name = *configured;
  d.name = vault::storage::clean_device_name(d);
  return d;
}

Result<void> settle_interrupted_join(const std::filesystem::path& vault_root) {
  std::error_code ec;
  const bool marked = std::filesystem::exists(vault_root / ::korvane::sync::membership::kJoinMarker, ec);
  auto settled = ::korvane::sync::membership::finish_interrupted_join(vault_root);
  auto log = log::logger("korvane_core::boot");
  if (!settled) {
    log->warn("an interrupted join could not be finished: {}", settled.error().display());
    return fail_core(ErrorCode::local_io);
  }
  if (marked) log->info("an interrupted join was finished");
  return {};
}

}  // namespace korvane::core::boot
