#pragma once
// Named loggers, one per target ("korvane", "korvane_mux::manager").
#include <memory>
#include <string_view>

#include <spdlog/logger.h>

namespace korvane::log {

// The logger of a target, made on first use with the default logger's sinks and level.
std::shared_ptr<spdlog::logger> logger(std::string_view target);

}  // namespace korvane::log
