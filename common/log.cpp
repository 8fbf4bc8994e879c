/*
 * Finds or builds a named logger in spdlog's registry.
 */
#include "common/log.h"

#include <mutex>
#include <string>

#include <spdlog/spdlog.h>

namespace korvane::log {

std::shared_ptr<spdlog::logger> logger(std::string_view target) {
  static std::mutex m;
  // Held across lookup and registration, because spdlog throws when a name is registered twice.
  std::lock_guard lock(m);
  std::string name(target);
  if (auto existing = spdlog::get(name)) return existing;
  auto base = spdlog::default_logger();
  auto made = std::make_shared<spdlog::logger>(name, base->sinks().begin(), base->sinks().end());
  made->set_level(base->level());
  spdlog::register_logger(made);
  return made;
}

}  // namespace korvane::log
